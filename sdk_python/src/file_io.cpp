#include "file_io.h"

#include "core/log.h"
#include "sdk_state.h"

namespace sdk
{
namespace
{
const char* file_result_text(FileResult result)
{
    switch (result)
    {
    case FileResult::Ok:
        return "done";
    case FileResult::OpenFailed:
        return "the file cannot be created";
    case FileResult::AllocationFailed:
        return "out of memory";
    case FileResult::EmptyFile:
        return "empty file";
    case FileResult::ReadFailed:
        return "the write failed";
    }
    return "unknown failure";
}
} // namespace

FileBytes::FileBytes(const char* path)
{
    // The result is not examined: every failure leaves the blob empty.
    read_file(path, mBlob, default_allocator());
}

FileBytes::~FileBytes()
{
    if (mBlob.data)
        default_allocator().deallocate(mBlob.data);
}

void write_text_file(const char* path, const String& text, const char* what)
{
    Blob blob{};
    blob.size = text.length();
    blob.data = reinterpret_cast<u8*>(const_cast<char*>(text.c_str()));
    const FileResult result = write_file(path, blob);
    if (result != FileResult::Ok)
        KIV_LOG_ERROR("Kiv Python SDK", "Kiv Python SDK: Could not write the %s file \"%s\" (%s).", what, path,
                      file_result_text(result));
}
} // namespace sdk
