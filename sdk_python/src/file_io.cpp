#include "file_io.h"

#include "core/log.h"
#include "sdk_state.h"

namespace sdk
{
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
                      file_result_name(result));
}
} // namespace sdk
