// KivRenderer: the Python class around one GPUBridge, with the process-wide
// services that startup() brings up and shutdown() takes down (memory globals,
// the calling thread's scratch allocators, the string cache, the CUDA primary
// context). A start that fails takes them down again and raises RuntimeError
// naming why; the renderer is then not started and startup() may be called again.
//
// The services belong to the thread that called startup(); other threads are
// refused. The owner is known by its thread serial, which no other thread ever
// receives (a thread id is handed out again once its thread has ended), and it
// counts as ended once its Python thread state is gone: Thread.join() returns
// only after that, so a call right after the join finds it ended, whenever the
// thread's own last clean-up runs. The next thread that calls then takes the
// renderer over, with scratch allocators of its own; the ended thread's are
// released at the take-over (or by the thread's own end, whichever comes first).
// A started renderer that Python collects is shut down; collected on another
// thread than its own (which lives on), its engine is kept aside and shut down
// by the next startup().
//
// A process forked while the services are up has none of the driver's threads
// (the Vulkan implementation's among them): every call there is refused at once,
// and a renderer collected there is left alone.
//
// Every method first writes out what Python printed (EngineCall). Every method
// but the constructor, set_deform_entity_active_triangles and set_env_map
// releases the interpreter lock around the bridge call; startup, shutdown,
// update and render_frame report it as an assertion line when they find it
// held. The lock is taken again before any Python object is made or any Python
// error is raised. The state below is read and changed with the lock held.
#include <Python.h>
#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "binding_common.h"
#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/math.h"
#include "core/memory_globals.h"
#include "core/platform.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "renderer_python/bridge_main_camera.h"
#include "renderer_python/cuda_backend.h"
#include "renderer_python/gpu_bridge.h"

namespace {
// The CUDA device ordinal given to startup() (the device of every exported
// frame) and its retained primary context; 0 and null outside startup() ...
// shutdown().
u32 g_cuda_device = 0;
CudaContext* g_cuda_context = nullptr;

// Whether the process-wide services are started, and the thread they belong to
// (the one registered with the memory globals): its thread serial and the id of
// its current Python thread state (ids are never reused in an interpreter).
bool gServicesStarted = false;
u64 gOwnerSerial = 0;
u64 gOwnerThreadState = 0;
// The engine of a started renderer that was collected on another thread while
// its own lived on: it waits here for a thread that may shut it down (the next
// startup()). Process heap.
GPUBridge* gOrphan = nullptr;

// From the moment startup() begins to bring the services up until they are
// down again. A child that fork() makes meanwhile inherits them without the
// threads behind them: it notes so, and refuses every call.
std::atomic<bool> gServicesUp{false};
bool gForkedWithServices = false;

void note_fork_in_child() {
    if (gServicesUp.load(std::memory_order_relaxed)) gForkedWithServices = true;
}

void refuse_after_fork(const char* method) {
    if (gForkedWithServices)
        throw std::runtime_error(std::string("KivRenderer.") + method +
                                 ": this process was forked from one whose renderer was started, and the renderer "
                                 "cannot run without the driver threads that fork() left behind: start renderers "
                                 "after forking, or use the 'spawn' start method of multiprocessing.");
}

struct KivRenderer {
    GPUBridge mBridge{};
    // Whether this object's startup() brought the process-wide services up.
    bool mStartedServices = false;

    KivRenderer() = default;
    KivRenderer(const KivRenderer&) = delete;
    KivRenderer& operator=(const KivRenderer&) = delete;
    // A started renderer that Python collects is shut down (defined below).
    ~KivRenderer();
};

void check_lock_released() {
    if (interpreter_lock_held()) report_assertion_failed("!PyGILState_Check()");
}

// The id of the calling thread's Python thread state (the lock is held).
u64 current_thread_state() { return PyThreadState_GetID(PyThreadState_Get()); }

// Whether a Python thread state with this id still exists. A thread that Python
// runs (threading.Thread) loses its state before join() returns: the thread
// removes it while it holds the lock, and the joining thread needs the lock to
// return. Thread states end with the lock held, so the list keeps still while
// it is read here.
bool thread_state_exists(u64 id) {
    for (PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Get()); t; t = PyThreadState_Next(t))
        if (PyThreadState_GetID(t) == id) return true;
    return false;
}

// Whether the calling thread may drive the engine: the thread the services
// belong to does; when that thread has ended, the caller takes them over (with
// scratch allocators of its own). Any other thread may not: it has no scratch
// allocators, and with the interpreter lock released two threads would drive
// the one rendering server at once.
bool claim_services_thread() {
    if (!gServicesStarted) return true;
    if (memory_globals::thread_serial() == gOwnerSerial) {
        // A thread that comes back to Python from native code may do so with a
        // new thread state.
        gOwnerThreadState = current_thread_state();
        return true;
    }
    if (thread_state_exists(gOwnerThreadState)) return false;
    // The owner ended: its scratch allocators go now (unless its own end gave
    // them back already), and the caller gets its own.
    memory_globals::release_thread(gOwnerSerial);
    memory_globals::register_thread();
    gOwnerSerial = memory_globals::thread_serial();
    gOwnerThreadState = current_thread_state();
    KIV_LOG_WARNING("KivRenderer", "The thread that started the renderer has ended; this thread carries on with it.");
    return true;
}

// A renderer that is not started only reports that from its bridge, from any
// thread. Inside the method's EngineCall.
void check_calling_thread(const KivRenderer& self, const char* method) {
    refuse_after_fork(method);
    if (self.mStartedServices && !claim_services_thread())
        throw std::runtime_error(std::string("KivRenderer.") + method +
                                 ": must be called from the thread that called startup().");
}

// Takes the bridge and the process-wide services down on the calling thread,
// which holds them, in the order of shut-down; with or without the interpreter
// lock.
void take_services_down(GPUBridge& bridge) {
    if (bridge.mStarted) bridge.shutdown();
    if (g_cuda_context) backend::release_cuda_device(g_cuda_context);
    g_cuda_context = nullptr;
    g_cuda_device = 0;
    Singleton<StringCache>::destroy();
    memory_globals::unregister_thread();
    if (!memory_globals::has_no_leaks())
        log_globals::get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, "KivRendererImplPy: Memory leak detected.");
    {
        // Descs that Python still holds (counted as leaks above) leave the
        // allocator that ends here.
        nb::gil_scoped_acquire locked;
        detach_live_update_descs();
    }
    memory_globals::shutdown();
    gServicesUp.store(false, std::memory_order_relaxed);
}

// Shuts a started bridge and the process-wide services down. With releaseLock
// the interpreter lock is released meanwhile (the methods); a collected renderer
// keeps it.
void stop_services(GPUBridge& bridge, bool releaseLock) {
    if (releaseLock) {
        EngineCallUnlocked unlocked;
        check_lock_released();
        take_services_down(bridge);
    } else {
        take_services_down(bridge);
    }
    gServicesStarted = false;
    gOwnerSerial = 0;
    gOwnerThreadState = 0;
}

// Installed while the bridge starts: passes every line on to the logger it
// replaces and keeps the bridge's last ERROR line, the reason a start failed.
class StartFailureLog final : public Logger {
public:
    StartFailureLog() : mNext(log_globals::get_logger()) {
        // What the replaced logger prints, and the errors it is here for.
        set_level_mask(mNext->level_mask() | u8(LogLevel::Error));
        log_globals::override_logger(this);
    }
    ~StartFailureLog() override { log_globals::override_logger(mNext); }

    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override {
        if (level == LogLevel::Error && tag && std::strcmp(tag, "GPUBridge") == 0 && format) {
            // The whole line, however long: a refusal names every device looked through.
            va_list measure;
            va_copy(measure, args);
            const int length = std::vsnprintf(nullptr, 0, format, measure);
            va_end(measure);
            if (length >= 0) {
                mLine.resize(size_t(length) + 1);
                va_list copy;
                va_copy(copy, args);
                std::vsnprintf(mLine.data(), mLine.size(), format, copy);
                va_end(copy);
                mLine.resize(size_t(length));
            }
        }
        mNext->log_v(level, tag, format, args);
    }

    // The reason without the method's prefix ("startup: ").
    std::string reason() const {
        const char* prefix = "startup: ";
        if (mLine.empty()) return "The renderer could not start (the lines above say why).";
        return mLine.compare(0, std::strlen(prefix), prefix) == 0 ? mLine.substr(std::strlen(prefix)) : mLine;
    }

private:
    Logger* mNext;
    std::string mLine;
};

// A sentinel of the enumerations is no value to start with.
void refuse_sentinels(const BridgeStartupParams& params) {
    if (params.renderMode >= ERenderMode::Count)
        throw nb::value_error(
            "KivRenderer.startup: params.renderMode is ERenderMode.Count, which marks the end of the render modes "
            "and is none of them.");
    if (params.debugView >= EDebugView::Count)
        throw nb::value_error(
            "KivRenderer.startup: params.debugView is EDebugView.Count, which marks the end of the debug views and "
            "is none of them.");
}

void renderer_startup(KivRenderer& self, const BridgeStartupParams& params) {
    EngineCall call;
    refuse_after_fork("startup");
    // Memory globals, string cache and CUDA context exist once per process. A
    // renderer collected on another thread is shut down here first, when this
    // thread may.
    if (gServicesStarted) {
        if (!gOrphan)
            throw std::runtime_error(
                "KivRenderer.startup: a renderer is already started in this process: call its shutdown() first.");
        if (!claim_services_thread())
            throw std::runtime_error(
                "KivRenderer.startup: a renderer collected without shutdown() is still started on another thread: it "
                "is shut down by the next startup() on that thread, or on any thread once that one has ended.");
        GPUBridge* orphan = gOrphan;
        gOrphan = nullptr;
        stop_services(*orphan, true);
        delete orphan;
    }
    refuse_sentinels(params);
    BridgeStartupParams copy = params;
    std::string failure;
    {
        EngineCallUnlocked unlocked;
        check_lock_released();
        gServicesUp.store(true, std::memory_order_relaxed);
        memory_globals::init(SystemAllocatorType::Track);
        memory_globals::register_thread();
        Singleton<StringCache>::create(memory_globals::default_allocator());

        bool started = false;
        {
            StartFailureLog log;
            g_cuda_device = static_cast<u32>(copy.cudaDevice);
            g_cuda_context = backend::retain_cuda_device(static_cast<int>(g_cuda_device));
            // The bridge takes its context from here.
            copy.cudaDevice = reinterpret_cast<u64>(g_cuda_context);

            LinearAllocator* scratch = memory_globals::thread_linear_allocator();
            const u32 mark = scratch ? scratch->offset() : 0;
            {
                String path(scratch ? static_cast<Allocator*>(scratch) : memory_globals::default_allocator());
                module_directory(path);
                path.append("/" KIV_RESOURCES_DIR_NAME);
                if (g_cuda_context)
                    started = self.mBridge.startup(copy, path.c_str());
                else
                    KIV_LOG_ERROR("GPUBridge", "startup: No CUDA context for device %u.", g_cuda_device);
            }
            if (scratch && !scratch->locked()) scratch->reset(mark);
            if (!started) failure = log.reason();
        }
        // Nothing of a failed start stays up.
        if (!started) take_services_down(self.mBridge);
    }
    if (!failure.empty()) throw std::runtime_error("KivRenderer.startup: " + failure);
    gServicesStarted = true;
    gOwnerSerial = memory_globals::thread_serial();
    gOwnerThreadState = current_thread_state();
    self.mStartedServices = true;
}

void renderer_shutdown(KivRenderer& self) {
    EngineCall call;
    refuse_after_fork("shutdown");
    if (!self.mStartedServices)
        throw std::runtime_error("KivRenderer.shutdown: this renderer is not started.");
    // The scratch allocators to release and the memory globals belong to the
    // thread that called startup() (or took the renderer over once it ended).
    if (!claim_services_thread())
        throw std::runtime_error("KivRenderer.shutdown: must be called from the thread that called startup().");
    stop_services(self.mBridge, true);
    self.mStartedServices = false;
}

KivRenderer::~KivRenderer() {
    if (!mStartedServices) return;
    mStartedServices = false;
    // In a forked child the engine's threads are gone: shutting it down would
    // wait for them for ever. The process's end takes its memory.
    if (gForkedWithServices) return;
    EngineCall call("kiv_py_renderer.KivRenderer being collected");
    // Collected by Python (the interpreter lock is held): a started renderer
    // goes down as shutdown() takes it down, so that its memory, GPU objects
    // and CUDA imports go back and a new renderer can start. On another thread
    // than the one it belongs to it cannot: its engine waits for the next
    // startup() (or for any thread, once its own has ended).
    try {
        if (claim_services_thread()) {
            stop_services(mBridge, false);
        } else {
            gOrphan = new GPUBridge(mBridge);
            mBridge = GPUBridge{};
            KIV_LOG_WARNING("KivRenderer",
                            "A started renderer was collected on another thread than its own: it is shut down by the "
                            "next startup().");
        }
    } catch (...) {
        // Nothing may leave a destructor; the bridge calls do not throw.
    }
}

// A new uint8 tensor of shape (height, width, 3) made by torch on the device of
// the frames (the CPU on the host-memory CUDA device), uninitialised: the frame
// is copied into it once. Its memory is torch's own.
nb::object new_frame_tensor(u32 width, u32 height) {
    nb::object torch;
    try {
        torch = nb::module_::import_("torch");
    } catch (nb::python_error& e) {
        // Without torch there is nothing to return the frame as; the import's
        // error is the cause.
        nb::raise_from(e, PyExc_TypeError,
                       "KivRenderer.render_frame: frames are returned as torch tensors, and torch cannot be imported.");
    }
    const bool host = backend::device_is_host_memory();
    nb::object device = host ? torch.attr("device")("cpu") : torch.attr("device")("cuda", g_cuda_device);
    nb::object tensor = torch.attr("empty")(nb::make_tuple(height, width, 3), "dtype"_a = torch.attr("uint8"),
                                            "device"_a = device);
    // torch hands out memory that is free on its current stream, where work
    // queued earlier may still read it; the frame is copied on another stream
    // (the context's default one), so that work finishes first.
    if (!host) torch.attr("cuda").attr("current_stream")(device).attr("synchronize")();
    return tensor;
}

nb::object renderer_render_frame(KivRenderer& self, u32 camera_index) {
    EngineCall call;
    check_calling_thread(self, "render_frame");
    bool rendered = false;
    {
        EngineCallUnlocked unlocked;
        check_lock_released();
        rendered = self.mBridge.render_camera(camera_index);
    }
    // Ctrl+C in a render loop surfaces here; the frame is dropped.
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
    // The main camera is rendered but never exported.
    u32 width = 0, height = 0;
    if (!rendered || camera_index == kMainCameraIndex ||
        !self.mBridge.camera_resolution(camera_index, &width, &height))
        return nb::none();
    // The camera's rows go from the shared colour buffer straight into the memory
    // of the tensor that is returned: one copy, none by torch.
    nb::object tensor = new_frame_tensor(width, height);
    const CUdeviceptr destination = static_cast<CUdeviceptr>(nb::cast<uintptr_t>(tensor.attr("data_ptr")()));
    bool copied = false;
    // What Python printed meanwhile goes out before the engine is entered again.
    EngineCall::flush_stdout();
    {
        EngineCallUnlocked unlocked;
        copied = self.mBridge.copy_frame(destination, u64(width) * height * 3);
    }
    return copied ? tensor : nb::none();
}
}  // namespace

void register_kiv_renderer(nb::module_& m) {
    // Once per process (the module is never unloaded): a child of fork() learns
    // whether it inherited started services.
    static const bool forkHandlerInstalled = pthread_atfork(nullptr, nullptr, &note_fork_in_child) == 0;
    (void)forkHandlerInstalled;
    nb::class_<KivRenderer>(m, "KivRenderer",
                            "GPU rendering bridge. Owns a Vulkan rendering server and exposes CUDA-interop frame "
                            "buffers to Python.")
        .def(nb::init<>(), "Construct an uninitialized renderer; call 'startup' before use.")
        .def("startup", &renderer_startup, "params"_a,
             "Initialize the renderer with the given BridgeStartupParams, retain the requested CUDA device, and load "
             "shipped shader/asset resources.")
        .def("shutdown", &renderer_shutdown,
             "Release all renderer, CUDA-interop and SDK global resources. Asserts that no memory was leaked.")
        .def(
            "load_scene_from_file",
            [](KivRenderer& self, const FilePath& file_path) {
                EngineCall call;
                check_calling_thread(self, "load_scene_from_file");
                const char* path = file_path.c_str();
                EngineCallUnlocked unlocked;
                return self.mBridge.load_scene_from_file(path);
            },
            "file_path"_a, "Load a scene file from disk into the renderer. Returns True on success.")
        .def(
            "update_scene",
            [](KivRenderer& self) {
                EngineCall call;
                check_calling_thread(self, "update_scene");
                EngineCallUnlocked unlocked;
                return self.mBridge.update_scene();
            },
            "Apply pending CPU-side scene edits to the GPU rendering state. Returns True on success.")
        .def(
            "unload_scene",
            [](KivRenderer& self) {
                EngineCall call;
                check_calling_thread(self, "unload_scene");
                EngineCallUnlocked unlocked;
                return self.mBridge.unload_scene();
            },
            "Unload the currently loaded scene and free its GPU resources.")
        .def(
            "allocate_scene_buffers",
            [](KivRenderer& self, const PyBridgeUpdateDesc& desc) {
                EngineCall call;
                check_calling_thread(self, "allocate_scene_buffers");
                EngineCallUnlocked unlocked;
                return self.mBridge.allocate_scene_buffers(desc);
            },
            "desc"_a,
            "Allocate the GPU buffers needed to drive the scene from Python according to the given "
            "BridgeUpdateDesc.")
        .def(
            "update_scene_buffers",
            [](KivRenderer& self, const BridgeUpdateData& data) {
                EngineCall call;
                check_calling_thread(self, "update_scene_buffers");
                EngineCallUnlocked unlocked;
                return self.mBridge.update_scene_buffers(data);
            },
            "data"_a, "Update the GPU scene buffers from CUDA pointers carried by a BridgeUpdateData.")
        // Positional only and without a docstring; the signature names the two
        // arguments for help() and the typing stubs while the call still refuses them
        // as keywords.
        .def("set_deform_entity_active_triangles",
             [](KivRenderer& self, u32 deformIdx, u32 activeTriangles) {
                 EngineCall call;
                 check_calling_thread(self, "set_deform_entity_active_triangles");
                 return self.mBridge.set_deform_entity_active_triangles(deformIdx, activeTriangles);
             },
             nb::sig("def set_deform_entity_active_triangles(self, deform_index: int, active_triangles: int, /) "
                     "-> bool"))
        .def(
            "update",
            [](KivRenderer& self) {
                EngineCall call;
                check_calling_thread(self, "update");
                EngineCallUnlocked unlocked;
                check_lock_released();
                return self.mBridge.update();
            },
            "Advance per-frame renderer bookkeeping. Call once per frame before 'render_frame'.")
        .def("render_frame", &renderer_render_frame, "camera_index"_a,
             nb::sig("def render_frame(self, camera_index: int) -> torch.Tensor | None"),
             "Render the scene from the given camera. For non-main cameras returns the color buffer as an (H, W, 3) "
             "uint8 CUDA tensor (DLPack); for the main camera returns None.")
        .def(
            "trace_ray",
            [](KivRenderer& self, const float3& origin, const float3& direction, const float2& range,
               float3& position_ws, SceneReference& scene_ref) {
                EngineCall call;
                check_calling_thread(self, "trace_ray");
                EngineCallUnlocked unlocked;
                return self.mBridge.trace_ray(origin, direction, range, position_ws, scene_ref);
            },
            "origin"_a, "direction"_a, "range"_a, "position_ws"_a, "scene_ref"_a,
            "Trace a ray against the scene. On hit, fills 'position_ws' with the world-space hit position and "
            "'scene_ref' with the hit object reference.")
        .def(
            "pick_pixel",
            [](KivRenderer& self, u32 camera_index, const uint2& pixel, float3& position_ws,
               SceneReference& scene_ref) {
                EngineCall call;
                check_calling_thread(self, "pick_pixel");
                EngineCallUnlocked unlocked;
                return self.mBridge.pick_pixel(camera_index, pixel, position_ws, scene_ref);
            },
            "camera_index"_a, "pixel"_a, "position_ws"_a, "scene_ref"_a,
            "Pick the scene object visible under 'pixel' from the given camera. Fills 'position_ws' and "
            "'scene_ref' on success.")
        .def(
            "set_env_map",
            [](KivRenderer& self, u32 env_map_index) {
                EngineCall call;
                check_calling_thread(self, "set_env_map");
                return self.mBridge.set_env_map(env_map_index);
            },
            "env_map_index"_a, "Select the active environment map by index in the scene's environment map array.");
}
