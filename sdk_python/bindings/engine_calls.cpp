#include "kiv_bindings/engine_calls.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/log.h"
#include "core/singleton.h"
#include "core/string_cache.h"

namespace nb = nanobind;

namespace
{
// Calls in flight, in every thread and in this one. Both change with the
// interpreter lock held; the exit functions read the first without it.
std::atomic<unsigned> gCalls{0};
thread_local unsigned tCalls = 0;
// Set by the exit functions, with the lock held, on the thread that runs them
// (and then takes the interpreter down).
bool gExiting = false;
pthread_t gExitingThread;
// Wakes the exit functions when the last call in flight ends.
std::mutex gCallsMutex;
std::condition_variable gCallsDone;

PyThreadState* current_thread_state()
{
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

// Parks the calling thread for good; the process's end takes it.
[[noreturn]] void stop_thread_for_good()
{
    for (;;)
        pause();
}

// Runs f, which may let other threads run (it gives the interpreter lock up
// and takes it back). Should the interpreter end the calling thread meanwhile,
// by unwinding it, the thread stops for good here instead: unwinding on would
// reach a frame that may not throw. No Python object may be released on the
// way from f to here.
template <typename F>
decltype(auto) stopping_here_if_ended(F&& f)
{
    try
    {
        return f();
    }
    catch (abi::__forced_unwind&)
    {
        stop_thread_for_good();
    }
}

// The exception pending on the thread, taken aside while the object lives and
// set again by restore().
class PendingError
{
public:
    PendingError()
    {
#if PY_VERSION_HEX >= 0x030C0000
        mValue = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&mType, &mValue, &mTraceback);
#endif
    }
    ~PendingError()
    {
        Py_XDECREF(mType);
        Py_XDECREF(mValue);
        Py_XDECREF(mTraceback);
    }
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;

    void restore()
    {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(mValue);
#else
        PyErr_Restore(mType, mValue, mTraceback);
#endif
        mType = mValue = mTraceback = nullptr;
    }

private:
    PyObject* mType = nullptr;
    PyObject* mValue = nullptr;
    PyObject* mTraceback = nullptr;
};

// The engine's lines that a call logs with the interpreter lock held are held
// back: written then, they could wait on a full pipe whose reader is a thread
// of the program that needs the lock. The call writes them at its next point
// without the lock, at the latest at its end: in their order, and before the
// caller prints anything more.
bool holds_console_lines() { return tCalls > 0 && interpreter_lock_held(); }

// Writes out the lines held back, with the lock released meanwhile.
void write_held_lines()
{
    if (!log_globals::console_lines_held())
        return;
    PyThreadState* state = PyEval_SaveThread();
    log_globals::write_held_console_lines();
    stopping_here_if_ended([&] { PyEval_RestoreThread(state); });
}

// A call begins: on a thread other than the one taking the interpreter down,
// once that has begun, the thread stops here with the lock released.
void begin_call()
{
    if (gExiting && !pthread_equal(pthread_self(), gExitingThread))
    {
        PyEval_SaveThread();
        stop_thread_for_good();
    }
    gCalls.fetch_add(1);
    ++tCalls;
}

void end_call()
{
    --tCalls;
    if (gCalls.fetch_sub(1) == 1 && gExiting)
    {
        std::lock_guard<std::mutex> lock(gCallsMutex);
        gCallsDone.notify_all();
    }
}

// This module's part of the interpreter's exit: waits, with the lock
// released, until every call in flight has come back; calls begun afterwards
// on other threads stop there.
void wait_for_calls_in_flight()
{
    gExiting = true;
    gExitingThread = pthread_self();
    if (gCalls.load() == 0)
        return;
    PyThreadState* state = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> lock(gCallsMutex);
        gCallsDone.wait(lock, [] { return gCalls.load() == 0; });
    }
    PyEval_RestoreThread(state);
}

PyObject* wait_for_calls_in_flight_py(PyObject*, PyObject*)
{
    wait_for_calls_in_flight();
    Py_RETURN_NONE;
}

PyMethodDef gWaitForCallsDef = {"kiv_wait_for_calls_in_flight", &wait_for_calls_in_flight_py, METH_NOARGS,
                                nullptr};

// The interpreter's exit. Python runs its exit functions last registered
// first, also those registered while it begins to end (by threading's exit
// hooks, by a thread that is no daemon as it is joined); one that an exit
// function registers does not run. The waits may come before none of them:
// one may stop and join a worker thread, which would stop for good at its
// next call. Python lets go of its exit functions only once it has run them
// all, whatever their order. So one entry among them serves every module of
// the interpreter: the object it holds is let go of with it, and that runs
// each module's wait, once the entry has run. An entry dropped without having
// run (atexit._clear()) runs no wait: the program goes on.
//
// The waits of the modules, in the interpreter's dictionary: a list of
// functions, each module's gWaitForCallsDef.
constexpr const char* kExitWaitsKey = "kiv_bindings.exit_waits";
constexpr const char* kExitEntryName = "kiv_bindings.exit_entry";

// Whether Python's exit functions have reached the modules' entry.
bool gExitReached = false;

PyObject* exit_waits()
{
    PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get()); // borrowed
    return dict == nullptr ? nullptr : PyDict_GetItemString(dict, kExitWaitsKey); // borrowed
}

PyObject* reach_exit(PyObject*, PyObject*)
{
    gExitReached = true;
    Py_RETURN_NONE;
}

PyMethodDef gReachExitDef = {"kiv_exit", &reach_exit, METH_VARARGS, nullptr};

// Python lets go of the entry: after every exit function, where it has run.
void release_exit_entry(PyObject*)
{
    if (!gExitReached)
        return;
    PendingError pending;
    if (PyObject* waits = exit_waits())
    {
        Py_INCREF(waits);
        for (Py_ssize_t i = 0; i < PyList_Size(waits); ++i)
        {
            PyObject* wait = Py_NewRef(PyList_GET_ITEM(waits, i));
            PyObject* result = PyObject_CallNoArgs(wait);
            if (result == nullptr)
                PyErr_WriteUnraisable(wait);
            Py_XDECREF(result);
            Py_DECREF(wait);
        }
        Py_DECREF(waits);
    }
    pending.restore();
}

// Adds this module's wait to the interpreter's exit; the first module to do
// so registers the entry that runs the waits.
void install_exit_wait()
{
    PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get()); // borrowed
    if (dict == nullptr)
        throw std::runtime_error("kiv_bindings: the interpreter has no dictionary for the exit wait");
    nb::object wait = nb::steal(PyCFunction_New(&gWaitForCallsDef, nullptr));
    if (!wait.is_valid())
        throw nb::python_error();
    if (PyObject* waits = exit_waits())
    {
        // Another module's entry waits for this one too; a module imported
        // again is there already.
        const int present = PySequence_Contains(waits, wait.ptr());
        if (present < 0 || (present == 0 && PyList_Append(waits, wait.ptr()) < 0))
            throw nb::python_error();
        return;
    }
    nb::object entry = nb::steal(PyCFunction_New(&gReachExitDef, nullptr));
    nb::object released = nb::steal(PyCapsule_New(&gExitReached, kExitEntryName, &release_exit_entry));
    if (!entry.is_valid() || !released.is_valid())
        throw nb::python_error();
    gExitReached = false;
    nb::module_::import_("atexit").attr("register")(entry, released);
    nb::list waits;
    waits.append(wait);
    if (PyDict_SetItemString(dict, kExitWaitsKey, waits.ptr()) < 0)
        throw nb::python_error();
}

// fork() in the middle of calls: the child has only the forking thread.
void lock_calls_for_fork() { gCallsMutex.lock(); }
void unlock_calls_in_parent() { gCallsMutex.unlock(); }
void keep_own_calls_in_child()
{
    gCalls.store(tCalls);
    gCallsMutex.unlock();
}
} // namespace

void EngineCall::flush_stdout()
{
    static PyObject* const flushName = PyUnicode_InternFromString("flush");
    PyObject* out = PySys_GetObject("stdout"); // borrowed; no error when missing
    if (out == nullptr || out == Py_None || flushName == nullptr)
        return;
    Py_INCREF(out); // the flush may replace sys.stdout
    PyObject* result = stopping_here_if_ended([&] { return PyObject_CallMethodNoArgs(out, flushName); });
    if (result == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError))
    {
        // A stream without flush() (a writer of the caller's own) holds nothing
        // back; an AttributeError raised inside an existing flush() stays.
        PendingError error;
        if (PyObject_HasAttrString(out, "flush"))
            error.restore();
        else
            result = Py_NewRef(Py_None);
    }
    Py_DECREF(out);
    if (result == nullptr)
        throw nb::python_error();
    Py_DECREF(result);
}

EngineCall::EngineCall()
{
    begin_call();
    try
    {
        flush_stdout();
    }
    catch (...)
    {
        end_call();
        throw;
    }
}

EngineCall::EngineCall(const char* destructorContext) noexcept
{
    begin_call();
    PendingError pending;
    try
    {
        flush_stdout();
    }
    catch (nb::python_error& e)
    {
        e.discard_as_unraisable(destructorContext);
    }
    pending.restore();
}

EngineCall::~EngineCall()
{
    write_held_lines();
    log_globals::close_console_spare();
    end_call();
}

EngineCallUnlocked::EngineCallUnlocked() : mState(PyEval_SaveThread())
{
    log_globals::write_held_console_lines();
}

EngineCallUnlocked::~EngineCallUnlocked()
{
    // Inside an EngineCall the interpreter is not taken down meanwhile; should
    // a thread be ended all the same, it stops here.
    stopping_here_if_ended([&] { PyEval_RestoreThread(mState); });
}

bool interpreter_lock_held()
{
#if PY_VERSION_HEX >= 0x030C0000
    // The current thread state is the calling thread's own.
    return current_thread_state() != nullptr;
#else
    // Python 3.11's current thread state is that of whichever thread holds the
    // lock: the calling thread holds it when that is its own. Only the
    // pointers are compared; another thread's state may be gone meanwhile.
    PyThreadState* holder = current_thread_state();
    return holder != nullptr && holder == PyGILState_GetThisThreadState();
#endif
}

StringCache* string_cache_or_line()
{
    if (Singleton<StringCache>::exists())
        return Singleton<StringCache>::get();
    EngineCall call;
    return Singleton<StringCache>::get();
}

bool in_main_interpreter(const char* moduleName)
{
    if (PyInterpreterState_Get() == PyInterpreterState_Main())
        return true;
    PyErr_Format(PyExc_ImportError, "module %s does not support loading in subinterpreters", moduleName);
    return false;
}

void install_engine_calls()
{
    // Once per process: the module is never unloaded.
    static const bool forkHandlers =
        pthread_atfork(&lock_calls_for_fork, &unlock_calls_in_parent, &keep_own_calls_in_child) == 0;
    (void)forkHandlers;
    log_globals::set_console_hold_check(&holds_console_lines);
    install_exit_wait();
}
