"""The kiv_py_renderer module and its class KivRenderer: module attributes and
registration order, method signatures and docstrings, argument conversion,
start-up and shut-down of the process-wide services, and the import-order rule
for the SDK's math classes.

Rendering itself (scenes, frames, shared buffers) is tested in test_renderer_frames.py;
here a bridge that is not started reports that from every method and returns False or
None.
"""

import pathlib

import pytest

from conftest import doc_body, flush_c_stdout, log_lines, run_python

import kiv_py_renderer as kr
import kiv_py_sdk as sdk

ASSERT = "[ERROR][KIV][ASSERT_FAILURE] "
U32_MAX = 2**32 - 1

MODULE_DOC = (
    "Kiv GPU renderer bindings: bridges a Vulkan scene to CUDA tensors for use from Python. Every call must come "
    "from the main thread: GLFW restricts window creation and event processing to it, Python runs signal handlers "
    "only there, and it is the thread 'startup' registers with the SDK's allocators."
)

# (method, parameter names, docstring), in registration order after __init__.
METHODS = [
    ("startup", ["params"], "Initialize the renderer with the given BridgeStartupParams, retain the requested CUDA "
                            "device, and load shipped shader/asset resources."),
    ("shutdown", [], "Release all renderer, CUDA-interop and SDK global resources. Asserts that no memory was "
                     "leaked."),
    ("load_scene_from_file", ["file_path"], "Load a scene file from disk into the renderer. Returns True on "
                                            "success."),
    ("update_scene", [], "Apply pending CPU-side scene edits to the GPU rendering state. Returns True on success."),
    ("unload_scene", [], "Unload the currently loaded scene and free its GPU resources."),
    ("allocate_scene_buffers", ["desc"], "Allocate the GPU buffers needed to drive the scene from Python according "
                                         "to the given BridgeUpdateDesc."),
    ("update_scene_buffers", ["data"], "Update the GPU scene buffers from CUDA pointers carried by a "
                                       "BridgeUpdateData."),
    ("set_deform_entity_active_triangles", None, None),
    ("update", [], "Advance per-frame renderer bookkeeping. Call once per frame before 'render_frame'."),
    ("render_frame", ["camera_index"], "Render the scene from the given camera. For non-main cameras returns the "
                                       "color buffer as an (H, W, 3) uint8 CUDA tensor (DLPack); for the main "
                                       "camera returns None."),
    ("trace_ray", ["origin", "direction", "range", "position_ws", "scene_ref"],
     "Trace a ray against the scene. On hit, fills 'position_ws' with the world-space hit position and 'scene_ref' "
     "with the hit object reference."),
    ("pick_pixel", ["camera_index", "pixel", "position_ws", "scene_ref"],
     "Pick the scene object visible under 'pixel' from the given camera. Fills 'position_ws' and 'scene_ref' on "
     "success."),
    ("set_env_map", ["env_map_index"], "Select the active environment map by index in the scene's environment map "
                                       "array."),
]


def ray_args():
    return sdk.float3(0, 0, 0), sdk.float3(0, 0, 1), sdk.float2(0, 100), sdk.float3(4, 5, 6), kr.SceneReference()


# Every bridge method with valid arguments: (name of its not-started line, call, result).
BRIDGE_CALLS = [
    ("load_scene_from_file", lambda r: r.load_scene_from_file("scene.json"), False),
    ("update_scene", lambda r: r.update_scene(), False),
    ("unload_scene", lambda r: r.unload_scene(), False),
    ("allocate_scene_buffers", lambda r: r.allocate_scene_buffers(kr.BridgeUpdateDesc()), False),
    ("update_scene_buffers", lambda r: r.update_scene_buffers(kr.BridgeUpdateData()), False),
    ("set_deform_entity_active_triangles", lambda r: r.set_deform_entity_active_triangles(0, 100), False),
    ("update", lambda r: r.update(), False),
    ("render_frame", lambda r: r.render_frame(kr.kMainCameraIndex), None),
    ("render_frame", lambda r: r.render_frame(camera_index=0), None),
    ("trace_ray", lambda r: r.trace_ray(*ray_args()), False),
    ("pick_pixel", lambda r: r.pick_pixel(0, sdk.uint2(3, 4), sdk.float3(), kr.SceneReference()), False),
    ("set_env_map", lambda r: r.set_env_map(env_map_index=0), False),
]


def run_renderer_child(code, env=None):
    return run_python("import kiv_py_sdk as sdk\nimport kiv_py_renderer as kr\n" + code, env=env)


def test_module_attributes_in_registration_order():
    assert kr.__doc__ == MODULE_DOC
    assert kr.__version__ == "0.1.5"
    assert kr.kMainCameraIndex == 2**32 - 1 and type(kr.kMainCameraIndex) is int
    names = [n for n in vars(kr) if n in ("__doc__", "__version__") or not n.startswith("_")]
    assert names == ["__doc__", "__version__", "KivRenderer", "SceneReference", "BridgeUpdateDesc",
                     "BridgeUpdateData", "ERenderMode", "EDebugView", "BridgeStartupParams", "kMainCameraIndex"]
    # The math classes are the SDK's; the renderer registers none of its own.
    for name in ("float2", "float3", "uint2", "quaternion", "SceneAsset"):
        assert not hasattr(kr, name)


def test_methods_signatures_and_docstrings():
    cls = kr.KivRenderer
    assert cls.__doc__ == ("GPU rendering bridge. Owns a Vulkan rendering server and exposes CUDA-interop frame "
                           "buffers to Python.")
    assert doc_body(cls.__init__) == "Construct an uninitialized renderer; call 'startup' before use."
    assert [n for n in vars(cls) if not n.startswith("_")] == [m for m, _, _ in METHODS]
    for name, params, doc in METHODS:
        method = getattr(cls, name)
        signature = method.__doc__.split("\n\n", 1)[0]
        if doc is None:
            # No docstring, and the two ints are positional only: the signature
            # names them, the call takes no keywords.
            assert "\n\n" not in method.__doc__
            assert signature == name + "(self, deform_index: int, active_triangles: int, /) -> bool"
            continue
        assert doc_body(method) == doc, name
        inside = signature[signature.index("(") + 1:signature.rindex(")")]
        assert [p.split(":")[0].strip() for p in inside.split(",")][1:] == params, name
    # The SDK's classes name the float and uint arguments.
    assert "origin: kiv_py_sdk.float3" in cls.trace_ray.__doc__
    assert "range: kiv_py_sdk.float2" in cls.trace_ray.__doc__
    assert "pixel: kiv_py_sdk.uint2" in cls.pick_pixel.__doc__
    # No copy or comparison of renderers.
    for dunder in ("__copy__", "__deepcopy__", "__eq__", "__repr__"):
        assert dunder not in vars(cls)


def test_bridge_methods_before_startup_report_not_started(capfd):
    # A desc needs the started services, so allocate_scene_buffers is tried after startup.
    calls = [c for c in BRIDGE_CALLS if c[0] != "allocate_scene_buffers"]
    r = kr.KivRenderer()
    flush_c_stdout()
    capfd.readouterr()
    for name, call, expected in calls:
        assert call(r) is expected, name
    flush_c_stdout()
    assert log_lines(capfd.readouterr().out) == [
        f"[ERROR][GPUBridge] {name}: Bridge not started." for name, _, _ in calls
    ]


# Start-ups that fail: what changes in the default params, the exception and its text.
FAILED_STARTS = [
    ({"maxViewportWidth": 0, "maxViewportHeight": 0}, RuntimeError,
     "KivRenderer.startup: The maximum viewport size (0 x 0) has no pixels."),
    ({"maxViewportWidth": 640, "maxViewportHeight": 0}, RuntimeError,
     "KivRenderer.startup: The maximum viewport size (640 x 0) has no pixels."),
    ({"maxViewportWidth": 100000, "maxViewportHeight": 100000}, RuntimeError,
     "KivRenderer.startup: The maximum viewport size (100000 x 100000) needs a colour buffer of 30000000000 "
     "bytes; at most 4294967295 can be shared."),
    ({"maxViewportWidth": 30000, "maxViewportHeight": 16}, RuntimeError,
     "KivRenderer.startup: The maximum viewport size (30000 x 16) is larger than the device's largest image "),
    # The path tracers' denoiser data (24 bytes a pixel, 6 GiB here) in one of
    # lavapipe's buffers (2 GiB at most): refused, where it once started
    # without denoising after "Failed to create a buffer.".
    ({"maxViewportWidth": 16384, "maxViewportHeight": 16384, "renderMode": kr.ERenderMode.FastPathTracer},
     RuntimeError,
     "KivRenderer.startup: The maximum viewport size (16384 x 16384) needs 6442450944 bytes of denoiser data in "
     "one buffer; this device denoises at most "),
    ({"cudaDevice": 5}, RuntimeError, "KivRenderer.startup: No CUDA context for device 5."),
    ({"renderMode": kr.ERenderMode.Count}, ValueError,
     "KivRenderer.startup: params.renderMode is ERenderMode.Count, which marks the end of the render modes and "
     "is none of them."),
    ({"renderMode": kr.ERenderMode.Debug, "debugView": kr.EDebugView.Count}, ValueError,
     "KivRenderer.startup: params.debugView is EDebugView.Count, which marks the end of the debug views and is "
     "none of them."),
]


def test_a_failed_start_raises_and_leaves_nothing_started(capfd):
    # Each start fails on the same renderer, one after the other: none leaves a
    # service up (the next would find it started), and the last start works.
    r = kr.KivRenderer()
    flush_c_stdout()
    capfd.readouterr()
    for changes, error, message in FAILED_STARTS:
        p = kr.BridgeStartupParams()
        for name, value in changes.items():
            setattr(p, name, value)
        with pytest.raises(error) as raised:
            r.startup(p)
        assert str(raised.value).startswith(message), changes
        flush_c_stdout()
        lines = log_lines(capfd.readouterr().out)
        # The bridge's line names the cause; the sentinels are refused before anything starts.
        bridge = [line for line in lines if line.startswith("[ERROR][GPUBridge]")]
        if error is ValueError:
            assert lines == []
        else:
            assert bridge == ["[ERROR][GPUBridge] startup: " + str(raised.value)[len("KivRenderer.startup: "):]]
        # Nothing leaked, nothing brought up twice or used while missing.
        assert not [line for line in lines if "leak" in line.lower() or "Memory Globals" in line
                    or "Singleton" in line], changes
        # Not started: no memory globals for a desc, nothing to shut down.
        with pytest.raises(RuntimeError):
            kr.BridgeUpdateDesc()
        with pytest.raises(RuntimeError, match="this renderer is not started"):
            r.shutdown()
        flush_c_stdout()
        capfd.readouterr()
    r.startup(kr.BridgeStartupParams())
    kr.BridgeUpdateDesc()
    assert r.update() is True
    r.shutdown()
    other = kr.KivRenderer()
    with pytest.raises(RuntimeError, match="has no pixels"):
        p = kr.BridgeStartupParams()
        p.maxViewportHeight = 0
        other.startup(p)
    other.startup(kr.BridgeStartupParams())
    other.shutdown()


def test_a_start_without_a_vulkan_device_raises_and_can_be_tried_again():
    # A Vulkan loader that finds no driver: no device, so the rendering server cannot start.
    result = run_renderer_child(
        """
for r in (kr.KivRenderer(),) * 2 + (kr.KivRenderer(),):
    try:
        r.startup(kr.BridgeStartupParams())
    except RuntimeError as e:
        print("RuntimeError:", e)
try:
    kr.BridgeUpdateDesc()
except RuntimeError:
    print("nothing started")
""",
        env={"VK_DRIVER_FILES": "/nonexistent/kiv_no_driver.json", "VK_ICD_FILENAMES": "/nonexistent/kiv.json"},
    )
    assert result.returncode == 0, result.stderr
    out = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert out == ["RuntimeError: KivRenderer.startup: Failed to startup rendering server: no Vulkan device."] * 3 + [
        "nothing started"]
    lines = log_lines(result.stdout)
    assert lines.count("[ERROR][GPUBridge] startup: Failed to startup rendering server: no Vulkan device.") == 3
    assert not [line for line in lines if "leak" in line.lower() or "already" in line or "Singleton" in line]


def stand_in_cuda_driver():
    """The tests' stand-in for the CUDA driver library (every entry point, two
    GPUs that no Vulkan device is), built with the C++ tests: beside the build
    tree of these modules, or in the main build of this source tree."""
    name = "kiv_fake_cuda_driver_full.so"
    candidates = [pathlib.Path(kr.__file__).parents[1] / "tests" / "renderer_python" / name,
                  pathlib.Path(__file__).parents[2] / "build" / "main" / "tests" / "renderer_python" / name]
    found = [c for c in candidates if c.is_file()]
    if not found:
        pytest.skip("the stand-in CUDA driver is built with the C++ tests (scripts/build.sh main)")
    return found[0]


def test_a_start_on_a_gpu_that_vulkan_does_not_have_raises_the_whole_refusal(tmp_path):
    # A CUDA driver whose GPU is none of 17 Vulkan devices (lavapipe, listed
    # once per driver manifest): the refusal names every device, in a line far
    # longer than 512 characters, and the exception carries all of it.
    (tmp_path / "libcuda.so.1").symlink_to(stand_in_cuda_driver())
    manifests = []
    for i in range(17):
        manifest = tmp_path / f"lavapipe_{i}.json"
        manifest.write_text('{"file_format_version": "1.0.0", "ICD": {"library_path": "libvulkan_lvp.so", '
                            '"api_version": "1.3.0"}}')
        manifests.append(str(manifest))
    result = run_renderer_child(
        """
try:
    kr.KivRenderer().startup(kr.BridgeStartupParams())
except RuntimeError as e:
    print("RuntimeError:", e)
""",
        env={"LD_LIBRARY_PATH": str(tmp_path), "VK_DRIVER_FILES": ":".join(manifests)},
    )
    assert result.returncode == 0, result.stderr
    lines = log_lines(result.stdout)
    refusal = [line for line in lines if line.startswith("[ERROR][GPUBridge] startup: ")]
    assert len(refusal) == 1, lines
    reason = refusal[0][len("[ERROR][GPUBridge] startup: "):]
    assert reason.startswith("CUDA device 0 (UUID 01010101-0101-0101-0101-010101010101) is none of the Vulkan "
                             "devices: ")
    assert reason.endswith(". Memory cannot be shared across GPUs.")
    assert reason.count('" (UUID ') == 17 and len(reason) > 1000
    out = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert out == ["RuntimeError: KivRenderer.startup: " + reason]


@pytest.mark.parametrize(
    "call",
    [
        lambda r: r.startup(None),
        lambda r: r.startup(kr.BridgeUpdateData()),
        # What open() refuses: a str with a surrogate that is no escape of a byte,
        # a mutable byte array, a number.
        lambda r: r.load_scene_from_file("\ud800.json"),
        lambda r: r.load_scene_from_file(bytearray(b"scene.json")),
        lambda r: r.load_scene_from_file(3),
        lambda r: r.load_scene_from_file(None),
        lambda r: r.allocate_scene_buffers(None),
        lambda r: r.allocate_scene_buffers(kr.BridgeUpdateData()),
        lambda r: r.update_scene_buffers(None),
        lambda r: r.update_scene_buffers(kr.BridgeStartupParams()),
        lambda r: r.set_deform_entity_active_triangles(deformIdx=0, activeTriangles=100),
        lambda r: r.set_deform_entity_active_triangles(deform_index=0, active_triangles=100),
        lambda r: r.set_deform_entity_active_triangles(0, active_triangles=100),
        lambda r: r.set_deform_entity_active_triangles(0),
        lambda r: r.set_deform_entity_active_triangles(-1, 0),
        lambda r: r.render_frame(-1),
        lambda r: r.render_frame(2**32),
        lambda r: r.render_frame(0.0),
        lambda r: r.render_frame(None),
        lambda r: r.render_frame("0"),
        lambda r: r.render_frame(b"0"),
        lambda r: r.set_env_map("0"),
        lambda r: r.set_deform_entity_active_triangles("0", 1),
        lambda r: r.set_deform_entity_active_triangles(0, bytearray(b"1")),
        lambda r: r.pick_pixel("0", sdk.uint2(), sdk.float3(), kr.SceneReference()),
        lambda r: r.set_env_map(-1),
        lambda r: r.trace_ray((0.0, 0.0, 0.0), *ray_args()[1:]),
        lambda r: r.trace_ray(*ray_args()[:2], (0.0, 1.0), *ray_args()[3:]),
        lambda r: r.trace_ray(*ray_args()[:3], [0.0, 0.0, 0.0], ray_args()[4]),
        lambda r: r.trace_ray(*ray_args()[:4], None),
        lambda r: r.trace_ray(sdk.float4(), *ray_args()[1:]),
        lambda r: r.trace_ray(*ray_args()[:2], sdk.float3(), *ray_args()[3:]),
        lambda r: r.pick_pixel(0, (3, 4), sdk.float3(), kr.SceneReference()),
        lambda r: r.pick_pixel(0, sdk.float2(), sdk.float3(), kr.SceneReference()),
        lambda r: r.pick_pixel(0, sdk.uint2(), sdk.float3(), None),
        lambda r: r.pick_pixel(-1, sdk.uint2(), sdk.float3(), kr.SceneReference()),
    ],
)
def test_refused_arguments_raise_before_any_bridge_call(call, capfd):
    r = kr.KivRenderer()
    flush_c_stdout()
    capfd.readouterr()
    with pytest.raises(TypeError):
        call(r)
    flush_c_stdout()
    assert log_lines(capfd.readouterr().out) == []


def test_a_path_with_an_embedded_nul_is_refused_as_open_refuses_it(capfd):
    # Cut at the NUL it would name another file.
    r = kr.KivRenderer()
    flush_c_stdout()
    capfd.readouterr()
    with pytest.raises(ValueError, match="^embedded null character in path$"):
        r.load_scene_from_file("scene\0.json")
    flush_c_stdout()
    assert log_lines(capfd.readouterr().out) == []


def test_keyword_arguments_and_subclasses_are_accepted():
    r = kr.KivRenderer()

    class Params(kr.BridgeStartupParams):
        pass

    class Point(sdk.float3):
        pass

    ref = kr.SceneReference()
    assert r.trace_ray(origin=Point(), direction=sdk.float3(), range=sdk.float2(), position_ws=Point(),
                       scene_ref=ref) is False
    assert r.pick_pixel(camera_index=U32_MAX, pixel=sdk.uint2(), position_ws=sdk.float3(), scene_ref=ref) is False
    assert r.load_scene_from_file(file_path=str(pathlib.Path("a") / "scene.json")) is False
    p = Params()
    p.maxViewportWidth = 640
    r.startup(params=p)
    r.shutdown()


def test_import_and_construction_create_nothing_native():
    result = run_python(
        """
import sys
import kiv_py_renderer as kr
assert "kiv_py_sdk" not in sys.modules
renderers = [kr.KivRenderer() for _ in range(3)]
print(renderers[0].update(), renderers[1].render_frame(0))
del renderers
import gc; gc.collect()
# Still no memory globals: a desc cannot be made yet.
try:
    kr.BridgeUpdateDesc()
except RuntimeError:
    print("no memory globals")
print("end")
"""
    )
    assert result.returncode == 0, result.stderr
    out = result.stdout.splitlines()
    assert [line for line in out if not line.startswith("[")] == ["False None", "no memory globals", "end"]
    # Neither the CUDA layer nor anything but the bridge's own lines spoke.
    assert log_lines(result.stdout) == [
        "[ERROR][GPUBridge] update: Bridge not started.",
        "[ERROR][GPUBridge] render_frame: Bridge not started.",
        ASSERT + "Memory Globals: Memory globals not initialized.",
    ]


def test_float_arguments_need_the_sdk_imported_first():
    result = run_python(
        """
import sys
import kiv_py_renderer as kr
assert "kiv_py_sdk" not in sys.modules
r = kr.KivRenderer()
ref = kr.SceneReference()
for call in (lambda: r.trace_ray((0.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, 1.0), (0.0, 0.0, 0.0), ref),
             lambda: r.trace_ray(None, None, None, None, ref),
             lambda: r.pick_pixel(0, (1, 2), (0.0, 0.0, 0.0), ref)):
    try:
        call()
    except TypeError as e:
        print("TypeError")
    else:
        print("accepted")
# Importing the SDK afterwards makes the same renderer take its objects.
import kiv_py_sdk as sdk
print(r.trace_ray(sdk.float3(), sdk.float3(0, 0, 1), sdk.float2(0, 1), sdk.float3(), ref),
      r.pick_pixel(0, sdk.uint2(1, 2), sdk.float3(), ref))
"""
    )
    assert result.returncode == 0, result.stderr
    out = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert out == ["TypeError"] * 3 + ["False False"]


def test_startup_keeps_the_callers_params_and_shutdown_restores_the_process(capfd):
    p = kr.BridgeStartupParams()
    p.cudaDevice = 0
    p.maxViewportWidth = 640
    r = kr.KivRenderer()
    flush_c_stdout()
    capfd.readouterr()
    r.startup(p)
    # The bridge received a copy holding the context; the caller's object keeps the ordinal.
    assert (p.cudaDevice, p.maxViewportWidth) == (0, 640)
    r.shutdown()
    flush_c_stdout()
    # The bridge started and shut down without a word of its own.
    assert not [line for line in log_lines(capfd.readouterr().out) if "[GPUBridge]" in line]
    # The services are down again: a desc cannot be made, a new start-up works.
    with pytest.raises(RuntimeError):
        kr.BridgeUpdateDesc()
    r.startup(p)
    kr.BridgeUpdateDesc()
    r.shutdown()


def test_start_up_and_shut_down_out_of_order():
    result = run_renderer_child(
        """
import threading

def attempt(label, call):
    try:
        call()
    except RuntimeError as e:
        print(label, "->", e)
    else:
        print(label, "-> done")

a, b = kr.KivRenderer(), kr.KivRenderer()
attempt("shutdown unstarted", a.shutdown)
a.startup(kr.BridgeStartupParams())
attempt("second startup", lambda: a.startup(kr.BridgeStartupParams()))
attempt("other renderer startup", lambda: b.startup(kr.BridgeStartupParams()))
attempt("other renderer shutdown", b.shutdown)
t = threading.Thread(target=attempt, args=("other thread shutdown", a.shutdown))
t.start(); t.join()
attempt("shutdown", a.shutdown)
attempt("second shutdown", a.shutdown)
attempt("other renderer startup", lambda: b.startup(kr.BridgeStartupParams()))
attempt("other renderer shutdown", b.shutdown)
"""
    )
    assert result.returncode == 0, result.stderr
    outcomes = [line for line in result.stdout.splitlines() if " -> " in line]
    assert outcomes == [
        "shutdown unstarted -> KivRenderer.shutdown: this renderer is not started.",
        "second startup -> KivRenderer.startup: a renderer is already started in this process: call its "
        "shutdown() first.",
        "other renderer startup -> KivRenderer.startup: a renderer is already started in this process: call its "
        "shutdown() first.",
        "other renderer shutdown -> KivRenderer.shutdown: this renderer is not started.",
        "other thread shutdown -> KivRenderer.shutdown: must be called from the thread that called startup().",
        "shutdown -> done",
        "second shutdown -> KivRenderer.shutdown: this renderer is not started.",
        "other renderer startup -> done",
        "other renderer shutdown -> done",
    ]
    # No service was brought up twice or used while missing.
    assert not [line for line in log_lines(result.stdout) if "ASSERT_FAILURE" in line]


def test_a_started_renderer_refuses_calls_from_other_threads():
    # Another thread has no scratch allocators of the engine, and with the lock
    # released it would drive the rendering server alongside the main thread.
    result = run_renderer_child(
        """
import sys, threading

calls = [
    ("load_scene_from_file", lambda r: r.load_scene_from_file("scene.json")),
    ("update_scene", lambda r: r.update_scene()),
    ("unload_scene", lambda r: r.unload_scene()),
    ("allocate_scene_buffers", lambda r: r.allocate_scene_buffers(kr.BridgeUpdateDesc())),
    ("update_scene_buffers", lambda r: r.update_scene_buffers(kr.BridgeUpdateData())),
    ("set_deform_entity_active_triangles", lambda r: r.set_deform_entity_active_triangles(0, 1)),
    ("update", lambda r: r.update()),
    ("render_frame", lambda r: r.render_frame(0)),
    ("trace_ray", lambda r: r.trace_ray(sdk.float3(), sdk.float3(0, 0, 1), sdk.float2(0, 1), sdk.float3(),
                                        kr.SceneReference())),
    ("pick_pixel", lambda r: r.pick_pixel(0, sdk.uint2(0, 0), sdk.float3(), kr.SceneReference())),
    ("set_env_map", lambda r: r.set_env_map(0)),
]

def from_other_thread(r):
    for name, call in calls:
        try:
            call(r)
        except RuntimeError as e:
            print("refused", name, "->", e)
        else:
            print("ran", name)
    sys.stdout.flush()

r = kr.KivRenderer()
r.startup(kr.BridgeStartupParams())
print("START", flush=True)
t = threading.Thread(target=from_other_thread, args=(r,))
t.start(); t.join()
print("END", flush=True)
r.update()
r.shutdown()
"""
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    between = lines[lines.index("START") + 1:lines.index("END")]
    names = ["load_scene_from_file", "update_scene", "unload_scene", "allocate_scene_buffers",
             "update_scene_buffers", "set_deform_entity_active_triangles", "update", "render_frame", "trace_ray",
             "pick_pixel", "set_env_map"]
    # Refused before the bridge is reached: no log line of the engine either.
    assert between == [
        f"refused {name} -> KivRenderer.{name}: must be called from the thread that called startup()."
        for name in names
    ]


def test_ctrl_c_in_a_render_loop_raises_keyboard_interrupt():
    result = run_renderer_child(
        """
import os, signal, threading
# Python raises KeyboardInterrupt only where SIGINT was not ignored when it
# started; a background job (nohup, a shell's &) inherits it ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
r = kr.KivRenderer()
r.startup(kr.BridgeStartupParams())
timer = threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT))
timer.start()
frames = 0
try:
    while True:
        r.update()
        r.render_frame(0)
        frames += 1
except KeyboardInterrupt:
    print("interrupted after frames:", frames > 0)
r.shutdown()
print("shut down")
"""
    )
    assert result.returncode == 0, result.stderr
    out = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert out == ["interrupted after frames: True", "shut down"]


def test_resources_are_looked_up_beside_the_module(tmp_path):
    # A copy of the module in a directory without its resources folder: start-up
    # names the directory it looked in; once the folder exists there, the path is
    # accepted. The folder is named after the module: site-packages is shared.
    copy = tmp_path / pathlib.Path(kr.__file__).name
    copy.write_bytes(pathlib.Path(kr.__file__).read_bytes())
    code = f"""
import sys
sys.path.insert(0, {str(tmp_path)!r})
import kiv_py_renderer as kr
assert kr.__file__ == {str(copy)!r}
r = kr.KivRenderer()
try:
    r.startup(kr.BridgeStartupParams())
except RuntimeError as e:
    print(e)
else:
    r.shutdown()
"""
    first = run_python(code)
    (tmp_path / "kiv_py_renderer_assets").mkdir()
    second = run_python(code)
    for result in (first, second):
        assert result.returncode == 0, result.stderr
    assert (f"[ERROR][GPUBridge] startup: Internal resources path does not exist or is not a directory: "
            f"{tmp_path}/kiv_py_renderer_assets") in log_lines(first.stdout)
    assert (f"KivRenderer.startup: Internal resources path does not exist or is not a directory: "
            f"{tmp_path}/kiv_py_renderer_assets") in first.stdout.splitlines()
    assert not any("Internal resources path" in line for line in log_lines(second.stdout))
