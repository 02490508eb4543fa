/* A host that embeds Python: runs its first argument on a native thread of
 * its own, then its second on the thread that started the interpreter, and
 * ends the interpreter. Exits with 0 when both ran without an exception and
 * the interpreter ended cleanly. Its interpreter imports no site module (what
 * the installation's .pth files import would come first); PYTHONPATH gives
 * the path. */
#include <Python.h>
#include <pthread.h>
#include <stdint.h>

static void* run_on_native_thread(void* code)
{
    PyGILState_STATE state = PyGILState_Ensure();
    intptr_t failed = PyRun_SimpleString((const char*)code) != 0;
    PyGILState_Release(state);
    return (void*)failed;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.site_import = 0;
    PyStatus started = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(started))
        return 4;
    PyThreadState* state = PyEval_SaveThread();
    pthread_t thread;
    void* failed = NULL;
    if (pthread_create(&thread, NULL, run_on_native_thread, argv[1]) != 0 || pthread_join(thread, &failed) != 0)
        return 3;
    PyEval_RestoreThread(state);
    int status = PyRun_SimpleString(argv[2]) != 0 || failed != NULL;
    return Py_FinalizeEx() < 0 ? 120 : status;
}
