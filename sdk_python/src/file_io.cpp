#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "binding_common.h"
#include "core/log.h"
#include "sdk_state.h"

namespace sdk
{
namespace
{
// Why a whole-file read or write failed, in words.
std::string failure_text(FileResult result, int error, bool writing)
{
    if (result == FileResult::EmptyFile)
        return "the file is empty";
    if (result == FileResult::AllocationFailed)
        return "out of memory";
    if (writing && error == ENXIO)
        return "no process reads the pipe";
    // A pipe or socket has no size (the read refuses it with ESPIPE), and a
    // file of 4 GiB or more does not fit; neither is a failure of the system.
    if (!writing && result == FileResult::ReadFailed && (error == 0 || error == ESPIPE))
        return "the file cannot be read whole (a pipe, a device or a file of 4 GiB or more)";
    if (error != 0)
        return std::strerror(error);
    return writing ? "the file cannot be written" : "the file cannot be read";
}
} // namespace

FileBytes::FileBytes(const char* path) : mPath(path)
{
    EngineCallUnlocked unlocked;
    errno = 0;
    mResult = read_file(path, mBlob, default_allocator());
    mErrno = errno;
}

FileBytes::~FileBytes()
{
    if (mBlob.data)
        default_allocator().deallocate(mBlob.data);
}

bool FileBytes::read_ok(const char* what) const
{
    if (mResult == FileResult::Ok && mBlob.size > 0)
        return true;
    const FileResult result = mResult == FileResult::Ok ? FileResult::EmptyFile : mResult;
    KIV_LOG_ERROR("Kiv Python SDK", "Kiv Python SDK: Could not read the %s file \"%s\" (%s).", what, mPath,
                  failure_text(result, mErrno, false).c_str());
    return false;
}

void raise_write_refused(const JsonWriteFailure& failure, const char* what)
{
    if (failure.path[0] != 0)
        throw nb::value_error((std::string("Kiv Python SDK: ") + failure.path +
                               " is not a finite number; the " + what + " file was not written.")
                                  .c_str());
    PyErr_SetString(PyExc_MemoryError,
                    (std::string("Kiv Python SDK: No memory for the ") + what + " text; the file was not written.")
                        .c_str());
    throw nb::python_error();
}

void write_text_file(const char* path, const String& text, const char* what)
{
    Blob blob{};
    blob.size = text.length();
    blob.data = reinterpret_cast<u8*>(const_cast<char*>(text.c_str()));
    FileResult result;
    int error;
    {
        EngineCallUnlocked unlocked;
        errno = 0;
        result = write_file(path, blob);
        error = errno;
    }
    if (result == FileResult::Ok)
        return;
    // OSError(errno, text, filename) becomes the errno's subclass
    // (FileNotFoundError, PermissionError, ...). The file name is the path's
    // bytes decoded as os.fsdecode does, so a name that is not UTF-8 reads back
    // as the str that names the file.
    const std::string message =
        std::string("Kiv Python SDK: Could not write the ") + what + " file (" + failure_text(result, error, true) + ")";
    const nb::str filename = file_name_str(path, std::strlen(path));
    PyObject* exception =
        error != 0 ? PyObject_CallFunction(PyExc_OSError, "isO", error, message.c_str(), filename.ptr())
                   : PyObject_CallFunction(PyExc_OSError, "N",
                                           PyUnicode_FromFormat("%s: %R", message.c_str(), filename.ptr()));
    if (exception)
    {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
        Py_DECREF(exception);
    }
    throw nb::python_error();
}
} // namespace sdk
