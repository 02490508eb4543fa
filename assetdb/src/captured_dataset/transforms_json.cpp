// "transforms.json": reading into and writing from a CapturedDataset.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "asset_model/json_helpers.h"
#include "assetdb/captured_dataset.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/scratch_scope.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// A string member copied into an engine string; an empty text leaves it empty.
bool read_string_member(const JsonValue& object, const char* name, String& out) {
    // A missing member also returns true and leaves out as it was. False comes only from a failed
    // assign, which callers report as out of memory.
    JsonText text;
    if (!json_read_string(object, name, &text) || text.length == 0) return true;
    return out.assign(text.data, text.length);
}

// Appends the frame before reading it, so an element with none of its members still becomes a
// default frame.
bool read_frame(const JsonValue& element, CapturedDataset& out) {
    CapturedFrame* frame = out.frames.append_default(1);
    if (!frame) return false;
    if (!read_string_member(element, "file_path", frame->filePath)) return false;
    json_read_float(element, "sharpness", &frame->sharpness);
    const JsonValue* matrix = json_find_member(element, "transform_matrix");
    // A missing or non-array matrix keeps the frame's default transform and is not an error.
    if (!matrix || !matrix->IsArray()) return true;
    // Only the first four rows and four columns are read. Extra ones are ignored, while short rows
    // or non-number cells leave those entries at their defaults.
    const u32 rows = matrix->Size() < 4 ? matrix->Size() : 4;
    for (u32 r = 0; r < rows; ++r) {
        const JsonValue& row = (*matrix)[r];
        if (!row.IsArray()) continue;
        const u32 columns = row.Size() < 4 ? row.Size() : 4;
        // The matrix is stored column-major: row r, column c goes to index r + 4c, so row 1,
        // column 2 lands at index 9.
        for (u32 c = 0; c < columns; ++c)
            if (row[c].IsNumber()) frame->transform[r + 4 * c] = f32(row[c].GetDouble());
    }
    return true;
}

// The pretty writer's output: the text in an engine string. A character that
// finds no room ends the writing.
struct TextSink {
    using Ch = char;
    explicit TextSink(String& text) : mText(text) {}
    // After the first failed append, every later character is dropped, so the text stops at the
    // failure and failed() reports it.
    void Put(char c) {
        if (!mFailed && !mText.append(c)) mFailed = true;
    }
    // There is nothing to flush, since each character is already in the string.
    void Flush() {}
    bool failed() const { return mFailed; }

    String& mText;
    bool mFailed = false;
};

using PrettyWriter = rapidjson::PrettyWriter<TextSink>;

// The writer's Double refuses values that are not finite, which is how a NaN or an infinity fails
// the whole write.
bool write_number(PrettyWriter& writer, const char* key, f32 value) {
    return writer.Key(key) && writer.Double(double(value));
}

// Writes the members in a fixed order, with each step chained on ok so that the first failure
// stops all further output.
bool write_dataset(PrettyWriter& writer, const CapturedDataset& dataset) {
    bool ok = writer.StartObject();
    ok = ok && write_number(writer, "camera_angle_x", dataset.cameraAngleX);
    ok = ok && write_number(writer, "camera_angle_y", dataset.cameraAngleY);
    ok = ok && write_number(writer, "fl_x", dataset.flX);
    ok = ok && write_number(writer, "fl_y", dataset.flY);
    ok = ok && write_number(writer, "k1", dataset.k1);
    ok = ok && write_number(writer, "k2", dataset.k2);
    ok = ok && write_number(writer, "k3", dataset.k3);
    ok = ok && write_number(writer, "k4", dataset.k4);
    ok = ok && write_number(writer, "p1", dataset.p1);
    ok = ok && write_number(writer, "p2", dataset.p2);
    ok = ok && writer.Key("is_fisheye") && writer.Bool(dataset.isFisheye);
    ok = ok && write_number(writer, "cx", dataset.cx);
    ok = ok && write_number(writer, "cy", dataset.cy);
    ok = ok && write_number(writer, "w", dataset.w);
    ok = ok && write_number(writer, "h", dataset.h);
    ok = ok && write_number(writer, "aabb_scale", dataset.aabbScale);
    ok = ok && writer.Key("frames") && writer.StartArray();
    for (u32 i = 0; ok && i < dataset.frames.size(); ++i) {
        const CapturedFrame& frame = dataset.frames.mData[i];
        // ok is reset for each frame; the loop condition already guarantees it was true.
        ok = writer.StartObject();
        ok = ok && writer.Key("file_path") && writer.String(frame.filePath.c_str(), frame.filePath.length());
        ok = ok && write_number(writer, "sharpness", frame.sharpness);
        ok = ok && writer.Key("transform_matrix") && writer.StartArray();
        for (u32 r = 0; ok && r < 4; ++r) {
            ok = writer.StartArray();
            // Rows are written in order by reading index r + 4c, the same layout read_frame fills,
            // so a read followed by a write keeps each matrix in place.
            for (u32 c = 0; ok && c < 4; ++c) ok = writer.Double(double(frame.transform[r + 4 * c]));
            ok = ok && writer.EndArray();
        }
        ok = ok && writer.EndArray() && writer.EndObject();
    }
    return ok && writer.EndArray() && writer.EndObject();
}

}  // namespace

// Deletes the dataset through the allocator recorded as its owner; null is ignored.
void CapturedDataset::destroy(CapturedDataset* dataset) {
    if (dataset) allocator_delete(dataset->owner, dataset);
}

// Parses into out using only scratch memory, which the scope releases on return. Nothing in out
// may therefore point into the document, and read_string_member copies strings for that reason.
EAssetResult parse_transforms_json(const char* text, CapturedDataset* out, LinearAllocator* scratch) {
    if (!out) return EAssetResult::InvalidData;
    ScratchScope scope(scratch);
    JsonMemory memory(scratch);
    JsonAllocator allocator(&memory);
    JsonDocument document(&allocator, 0, memory.document_stack());
    JsonParseFailure failure;
    // A null text is parsed as zero bytes.
    if (!json_parse_text_at(document, memory, text, text ? std::strlen(text) : 0, &failure)) {
        KIV_LOG_ERROR(kTag, "JSON parse error at offset %zu: %s", size_t(failure.offset), failure.message);
        return EAssetResult::InvalidData;
    }
    if (!document.IsObject()) {
        KIV_LOG_ERROR(kTag, "JSON parse error at offset %zu: %s", size_t(0), "The root value is not an object.");
        return EAssetResult::InvalidData;
    }

    // The results of these reads are ignored, so no single field makes the parse fail.
    json_read_float(document, "camera_angle_x", &out->cameraAngleX);
    json_read_float(document, "camera_angle_y", &out->cameraAngleY);
    json_read_float(document, "fl_x", &out->flX);
    json_read_float(document, "fl_y", &out->flY);
    json_read_float(document, "k1", &out->k1);
    json_read_float(document, "k2", &out->k2);
    json_read_float(document, "k3", &out->k3);
    json_read_float(document, "k4", &out->k4);
    json_read_float(document, "p1", &out->p1);
    json_read_float(document, "p2", &out->p2);
    json_read_bool(document, "is_fisheye", &out->isFisheye);
    json_read_float(document, "cx", &out->cx);
    json_read_float(document, "cy", &out->cy);
    json_read_float(document, "w", &out->w);
    json_read_float(document, "h", &out->h);
    json_read_float(document, "aabb_scale", &out->aabbScale);
    bool ok = read_string_member(document, "camera_model", out->cameraModel);

    const JsonValue* frames = json_find_member(document, "frames");
    // Non-object elements are skipped. The loop stops at the first allocation failure, and frames
    // appended before it stay in out.
    if (ok && frames && frames->IsArray()) {
        for (u32 i = 0; ok && i < frames->Size(); ++i) {
            const JsonValue& element = (*frames)[i];
            if (element.IsObject()) ok = read_frame(element, *out);
        }
    }
    // Only allocation failures clear ok, so the error is reported as out of memory.
    if (!ok) {
        KIV_LOG_ERROR(kTag, "No memory for the captured dataset.");
        return EAssetResult::OutOfMemory;
    }
    KIV_LOG_INFO(kTag, "Loaded dataset with %u frames (%.0fx%.0f)", out->frames.size(), double(out->w), double(out->h));
    return EAssetResult::Success;
}

// Builds the whole pretty-printed text in out, and clears out again on failure. The sink's flag
// tells a full string apart from a number the writer refused.
bool transforms_json_text(const CapturedDataset& dataset, String& out) {
    out.clear();
    TextSink sink(out);
    PrettyWriter writer(sink);
    const bool written = write_dataset(writer, dataset);
    if (written && !sink.failed()) return true;
    out.clear();
    if (sink.failed())
        KIV_LOG_ERROR(kTag, "No memory for the transforms JSON text.");
    else
        KIV_LOG_ERROR(kTag, "The captured dataset holds a number that is not finite; it cannot be written.");
    return false;
}

// The blob borrows text's storage without copying, so text must outlive write_file. A null
// directory gives the path "/transforms.json".
bool write_transforms_json(const CapturedDataset& dataset, const char* directory) {
    Allocator* allocator = dataset.owner;
    String text(allocator);
    if (!transforms_json_text(dataset, text)) return false;
    String path(allocator, directory ? directory : "");
    Blob blob;
    blob.size = text.length();
    blob.data = reinterpret_cast<u8*>(text.data());
    if (!path.append("/transforms.json") || write_file(path.c_str(), blob) != FileResult::Ok) {
        KIV_LOG_ERROR(kTag, "Failed to write transforms JSON: %s", path.c_str());
        return false;
    }
    return true;
}

// Creates the directory tree when it is missing, before checking the dataset type. Only type 0 is
// written, though a rejected type may leave a new empty directory behind.
bool save_captured_dataset(const CapturedDataset& dataset, const char* directory) {
    if (!directory || directory[0] == 0) {
        KIV_LOG_ERROR(kTag, "No directory to save the captured dataset to.");
        return false;
    }
    if (!path_exists(directory)) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) {
            KIV_LOG_ERROR(kTag, "Failed to create dataset directory: %s (%s)", directory, error.message().c_str());
            return false;
        }
    }
    if (dataset.type != 0) {
        KIV_LOG_ERROR(kTag, "Unsupported dataset type for saving: %u", dataset.type);
        return false;
    }
    return write_transforms_json(dataset, directory);
}
