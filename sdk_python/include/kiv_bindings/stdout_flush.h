#pragma once
// The engine's log lines and Python's own output on standard output. Python's
// sys.stdout keeps what print() writes in a buffer of its own (a whole block
// when the stream is a pipe or a file), while the engine's console logger writes
// each line straight to the stream: without a flush, the line would reach the
// file ahead of text the caller printed before the call. Each module, when it is
// imported, makes flush_python_stdout the hook its logger calls before a line
// (install_stdout_flush); a call that releases the interpreter lock for the
// engine flushes first (EngineCallUnlocked), since the hook cannot flush on a
// thread without the lock.
#include <nanobind/nanobind.h>

#include "core/log.h"

// Writes out what sys.stdout holds, when the logging thread holds the
// interpreter lock and the interpreter is not shutting down; otherwise does
// nothing. The lock is never taken here: a caller that holds it may be waiting
// on the engine thread that logs. An exception pending on the thread (a line
// logged while one propagates) stays pending; one the flush raises is dropped,
// as the line goes out all the same.
inline void flush_python_stdout() noexcept
{
    if (!Py_IsInitialized() || !PyGILState_Check())
        return;
#if PY_VERSION_HEX >= 0x030D0000
    if (Py_IsFinalizing())
        return;
#else
    if (_Py_IsFinalizing())
        return;
#endif
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* pending = PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
#endif
    PyObject* out = PySys_GetObject("stdout"); // borrowed
    if (out != nullptr && out != Py_None)
    {
        PyObject* result = PyObject_CallMethod(out, "flush", nullptr);
        if (result == nullptr)
            PyErr_Clear();
        Py_XDECREF(result);
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(pending);
#else
    PyErr_Restore(type, value, traceback);
#endif
}

// Called from each module's execution step.
inline void install_stdout_flush() { log_globals::set_console_line_hook(&flush_python_stdout); }

// Releases the interpreter lock for the rest of the scope, after writing out
// what sys.stdout holds: the lines the engine logs meanwhile come after what the
// caller printed before the call.
class EngineCallUnlocked
{
    struct FlushFirst
    {
        FlushFirst() { flush_python_stdout(); }
    };
    FlushFirst mFlushed; // before the lock is released: members start in order
    nanobind::gil_scoped_release mUnlocked;
};
