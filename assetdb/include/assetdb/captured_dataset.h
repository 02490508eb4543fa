#pragma once
// Captured datasets: a directory of captured images described by its file
// "transforms.json" (the camera's angles of view, focal lengths, principal
// point, image size and distortion coefficients, and per frame the image's
// path, a sharpness value and a 4 x 4 transform). The captured_dataset asset
// type loads such a directory ("read_captured_dataset", then
// "load_captured_dataset"); save_captured_dataset writes one back. The images
// themselves are not loaded: each frame keeps the path the file gives.
//
// "transforms.json" is one JSON object. Every key is optional; a missing key,
// or one whose value has another JSON type than expected, leaves the default:
//   "camera_angle_x", "camera_angle_y", "fl_x", "fl_y", "k1", "k2", "k3",
//   "k4", "p1", "p2"   numbers
//   "is_fisheye"       true or false
//   "cx", "cy", "w", "h", "aabb_scale"   numbers ("aabb_scale" 1 by default)
//   "camera_model"     a string (read, never written)
//   "frames"           an array of objects: "file_path" (string), "sharpness"
//                      (number), "transform_matrix" (up to four rows of up to
//                      four numbers; entry c of row r is transform[r + 4c])
// A root that is not an object is refused; a frame that is not an object is
// skipped, and so is a matrix row that is not an array or an entry that is
// not a number (its place keeps 0).
#include "assetdb/asset_record.h"
#include "core/allocator.h"
#include "core/linear_allocator.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"

struct CapturedFrame {
    Allocator* allocator;
    String filePath;     // "file_path"
    f32 sharpness = 0;   // "sharpness"
    f32 transform[16] = {};  // column by column: JSON row r, entry c is element r + 4c; zero by default

    explicit CapturedFrame(Allocator* owner) : allocator(owner), filePath(owner) {}
    CapturedFrame(const CapturedFrame&) = delete;
    CapturedFrame& operator=(const CapturedFrame&) = delete;
};

struct CapturedDataset {
    Allocator* owner;
    u32 type = 0;  // the kind of dataset; 0, a directory with "transforms.json", is the only one
    f32 cameraAngleX = 0;
    f32 cameraAngleY = 0;
    f32 flX = 0;
    f32 flY = 0;
    f32 k1 = 0;
    f32 k2 = 0;
    f32 k3 = 0;
    f32 k4 = 0;
    f32 p1 = 0;
    f32 p2 = 0;
    bool isFisheye = false;
    f32 cx = 0;
    f32 cy = 0;
    f32 w = 0;
    f32 h = 0;
    f32 aabbScale = 1;
    String cameraModel;
    Vector<CapturedFrame> frames;

    explicit CapturedDataset(Allocator* allocator) : owner(allocator), cameraModel(allocator), frames(allocator) {}
    CapturedDataset(const CapturedDataset&) = delete;
    CapturedDataset& operator=(const CapturedDataset&) = delete;

    // A new dataset with the defaults above; null when the allocator has no room.
    static CapturedDataset* create(Allocator* allocator) { return allocator_new<CapturedDataset>(allocator, allocator); }
    // Frees every frame's path, the frames, the camera model, then the record.
    static void destroy(CapturedDataset* dataset);
};

// The payload between the two stages: the text of "transforms.json" and a NUL.
struct CapturedDatasetSource {
    Allocator* owner;
    u32 type = 0;
    Vector<u8> bytes;

    explicit CapturedDatasetSource(Allocator* allocator) : owner(allocator), bytes(allocator) {}
    CapturedDatasetSource(const CapturedDatasetSource&) = delete;
    CapturedDatasetSource& operator=(const CapturedDatasetSource&) = delete;
};

// Reads a NUL-terminated "transforms.json" text into out (a dataset with its
// defaults), the document's memory on the scratch allocator. A text that is
// not JSON: ERROR "JSON parse error at offset %zu: %s" and Invalid Data; a root
// that is not an object: one ERROR line and Invalid Data. Success logs INFO
// "Loaded dataset with %u frames (%.0fx%.0f)". Out of Memory when a frame finds
// no room. Under the tag "ASSETDB".
EAssetResult parse_transforms_json(const char* text, CapturedDataset* out, LinearAllocator* scratch);

// Creates the directory when missing, then writes its "transforms.json". False
// with one ERROR line when the directory cannot be made, the dataset is of
// another kind ("Unsupported dataset type for saving: %u"), or the file cannot
// be written.
bool save_captured_dataset(const CapturedDataset& dataset, const char* directory);

// The text of "transforms.json" for a dataset: the keys in the order above,
// "camera_model" left out, numbers as doubles in their shortest exact form,
// four spaces per level. False (out empty) with one ERROR line when a number
// is not finite or the text finds no memory.
bool transforms_json_text(const CapturedDataset& dataset, String& out);

// Writes that text to directory + "/transforms.json", replacing the file.
// False with one ERROR line when the text cannot be made or the file written.
bool write_transforms_json(const CapturedDataset& dataset, const char* directory);

// The asset type: registers the two stages and the release callback.
void register_captured_dataset_loader();
EAssetResult read_captured_dataset(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult load_captured_dataset(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult release_captured_dataset(const char* uri, AssetRecord* record);
