#pragma once
// Where Python calls the engine, in both modules.
//
// Standard output: print() keeps its text in sys.stdout's buffer (a whole block
// when the stream is a pipe or a file), while the engine's console logger
// writes each line straight to the file and never calls Python. So a binding
// that enters the engine first writes out what sys.stdout holds, on the calling
// thread, with the interpreter lock held and before the engine holds any lock
// of its own (EngineCall): the lines the engine logs then come after what the
// caller printed. An exception the flush raises (BrokenPipeError,
// KeyboardInterrupt from a flush blocked on a full pipe, ...) is the call's
// exception, raised before the engine does anything, as print() would raise it.
//
// The program may read its own standard output through a thread (a pipe that a
// log-forwarding thread empties), which needs the interpreter lock between
// reads. So no engine line waits for a full pipe while its thread holds the
// lock: a line logged inside a call with the lock held is written as it comes
// where standard output has room for it (a file always has), and held back
// only where it would wait, in the order of the engine's lines and up to a
// bound past which lines are counted in one line (core/log.h). What is held
// goes out as soon as the output has room for it at a later line, at the
// latest at the call's next point without the lock (an EngineCallUnlocked
// scope) or at its end, with the lock released meanwhile. Each line is still
// one write, after what the caller printed before the call and before what it
// prints after it.
//
// Exit: once every exit function of the program has run, the modules wait for
// the calls that daemon threads have in flight to come back. A call that a
// daemon thread begins after that stops its thread for good, with the
// interpreter lock released, before it does anything (newer Pythons stop
// daemon threads the same way as the interpreter goes down). So the engine
// never runs while the interpreter is taken down, and no call of the modules
// is in the middle of giving the lock up or taking it back then: Python 3.11
// and 3.12 end a daemon thread that takes the lock back at that moment by
// unwinding it, which the binding library's frames cannot pass (the process
// would abort). Until then the program's own exit functions may still stop and
// join threads that call the modules, whenever it registered them.
//
// The modules live in the main interpreter only: an import in any other one is
// refused before anything is registered or shared.
#include <Python.h>
#include <cxxabi.h>

#include <nanobind/nanobind.h>

class StringCache;

// The first thing in a binding that enters the engine (or runs Python code and
// then the engine again): a scope for the whole call, made with the
// interpreter lock held, before anything else is done. At its end, with the
// lock held, it writes out the engine lines held back during the call,
// releasing the lock meanwhile, and lets the console logger close the
// descriptor it writes to a terminal through.
class EngineCall
{
public:
    // Writes out what sys.stdout holds (nothing when there is no sys.stdout, it
    // is None or it has no flush()); throws nanobind::python_error with what the
    // flush raised.
    EngineCall();
    // For a destructor: an exception pending on the thread stays as it was, and
    // one the flush raises is reported as Python reports one raised in __del__
    // ("Exception ignored in: <context>").
    explicit EngineCall(const char* destructorContext) noexcept;
    ~EngineCall();
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;

    // Writes out sys.stdout again, within the call: after Python code ran in
    // the middle of it, before the engine is entered again.
    static void flush_stdout();
};

// Releases the interpreter lock for the scope and takes it back at its end;
// inside an EngineCall. The engine lines held back so far go out as it begins.
// Make no Python call and raise no Python error in the scope.
class EngineCallUnlocked
{
public:
    EngineCallUnlocked();
    ~EngineCallUnlocked();
    EngineCallUnlocked(const EngineCallUnlocked&) = delete;
    EngineCallUnlocked& operator=(const EngineCallUnlocked&) = delete;

private:
    PyThreadState* mState;
};

// Whether the calling thread holds the interpreter lock. Unlike
// PyGILState_Check, right on every thread also once a sub-interpreter has
// existed, and on Python 3.11 also while another thread holds the lock.
bool interpreter_lock_held();

// The module's string cache; without one, null after the cache's "Singleton not
// initialized." line, which comes after what Python printed (an EngineCall).
StringCache* string_cache_or_line();

// The first step of each module's execution: true in the main interpreter;
// in any other, false with ImportError "module <name> does not support loading
// in subinterpreters" set (the binding library's shared state and the exit
// wait are the process's, and the modules' engine state exists once).
bool in_main_interpreter(const char* moduleName);

// Called from each module's execution step: has the interpreter's exit wait
// for the module's calls in flight once every other exit function has run,
// forgets the calls of other threads in a child of fork(), where those threads
// do not exist, and holds back the lines the module's calls log with the lock.
void install_engine_calls();
