#pragma once
// Whole-file reading and writing for the scene and camera-profile functions. Both
// run on the thread that called startup(), with the SDK started.
#include "core/file_utils.h"
#include "core/string.h"
#include "core/types.h"

namespace sdk
{
// The bytes of a whole file in one block of the default allocator, returned when
// the object goes. A file that cannot be opened, is empty or cannot be read gives
// no bytes: the JSON readers refuse an empty text with their own log line.
class FileBytes
{
public:
    explicit FileBytes(const char* path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    const char* data() const { return reinterpret_cast<const char*>(mBlob.data); }
    u32 size() const { return mBlob.size; }

private:
    Blob mBlob{};
};

// Writes the text (without its terminating NUL) as the whole file. The write
// replaces the file atomically; when it fails, one line names the file and the
// failure, and the caller still returns normally.
void write_text_file(const char* path, const String& text, const char* what);
} // namespace sdk
