#pragma once
// Whole-file reading and writing for the scene and camera-profile functions. Both
// run on the thread that called startup(), with the SDK started; the file work
// itself runs with the interpreter lock released, so that other Python threads
// go on while a slow disk, a network share or a pipe is served.
#include "asset_model/json_helpers.h"
#include "core/file_utils.h"
#include "core/string.h"
#include "core/types.h"

namespace sdk
{
// The bytes of a whole file in one block of the default allocator, returned when
// the object goes.
class FileBytes
{
public:
    explicit FileBytes(const char* path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // True when the file was read and holds bytes; otherwise logs one line that
    // names the file ('what' says which kind: "scene", "camera profile") and why.
    bool read_ok(const char* what) const;

    const char* data() const { return reinterpret_cast<const char*>(mBlob.data); }
    u32 size() const { return mBlob.size; }

private:
    const char* mPath;
    Blob mBlob{};
    FileResult mResult = FileResult::Ok;
    int mErrno = 0;
};

// Raises the exception of a record that a writer refused: ValueError naming the
// field whose number is not finite, or MemoryError when the text found no memory.
[[noreturn]] void raise_write_refused(const JsonWriteFailure& failure, const char* what);

// Writes the text (without its terminating NUL) as the whole file. The write
// replaces the file atomically, so a failure leaves the previous file intact;
// it raises OSError (of the errno's subclass) naming the file and the reason.
void write_text_file(const char* path, const String& text, const char* what);
} // namespace sdk
