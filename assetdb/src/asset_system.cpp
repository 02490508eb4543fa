// Start and stop of the asset system: the database with every asset type, the
// texture processor and the disk cache.
#include "assetdb/asset_system.h"

#include "assetdb/asset_cache.h"
#include "assetdb/asset_db.h"
#include "assetdb/binary_loader.h"
#include "assetdb/camera_profile_loader.h"
#include "assetdb/captured_dataset.h"
#include "assetdb/gaussian_field_loader.h"
#include "assetdb/ibl_asset.h"
#include "assetdb/material_loader.h"
#include "assetdb/mesh_loader.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/scene_loader.h"
#include "assetdb/sparse_grid.h"
#include "assetdb/texture_loader.h"
#include "assetdb/texture_processor.h"
#include "core/log.h"
#include "core/singleton.h"
#include "graphics/shader_library.h"

bool is_shader_library_started() { return Singleton<ShaderLibrary>::exists(); }

bool create_texture_processor(Allocator& allocator) {
    // Returns false if either creation or startup fails. After a failed startup the singleton
    // still exists until destroy_texture_processor removes it.
    if (!Singleton<TextureProcessor>::create(&allocator)) return false;
    return Singleton<TextureProcessor>::get()->startup();
}

void destroy_texture_processor() {
    TextureProcessor* processor = Singleton<TextureProcessor>::get();
    // With no processor, nothing is shut down, so calling this twice is harmless.
    if (!processor) return;
    processor->shutdown();
    Singleton<TextureProcessor>::destroy();
}

TextureProcessor* get_texture_processor() { return Singleton<TextureProcessor>::get(); }

bool texture_processor_exists() { return Singleton<TextureProcessor>::exists(); }

DeviceLimits asset_device_limits() {
    // The limits come from the processor only when it has a device; otherwise
    // gfx::device_limits(nullptr) supplies them.
    if (texture_processor_exists())
        if (const TextureProcessor* processor = get_texture_processor(); processor && processor->mDevice)
            return processor->mLimits;
    return gfx::device_limits(nullptr);
}

void start_asset_system(Allocator& allocator, const char* resourcesPath, Device* device, const char* cacheDir) {
    // A missing shader library is only reported, and startup goes on.
    if (!is_shader_library_started()) report_assertion("AssetDB: Shader library not started.");
    create_asset_db(allocator);
    AssetDB* db = AssetDB::instance();
    if (!db) return;

    // The loaders are registered before the processor and the cache exist, and they only need the
    // database.
    register_binary_loader();
    register_primitive_loader();
    register_texture_loader();
    register_sampler_loader();
    register_ibl_loader();
    register_material_loader();
    register_mesh_loader();
    register_scene_loader();
    register_gaussian_field_loader();
    register_sparse_grid_loader();
    register_captured_dataset_loader();
    register_lut_loader();
    register_camera_profile_loader();

    // The processor is initialised only if it was created and started. The cache is enabled only
    // when a directory is given. Both take the database's allocator.
    if (create_texture_processor(db->allocator())) get_texture_processor()->init(device, resourcesPath);
    if (create_asset_cache(db->allocator()) && cacheDir) enable_asset_cache(cacheDir);
}

void stop_asset_system() {
    // The stop order is the reverse of the start order. The processor and the cache allocate from
    // the database's allocator, so the database is destroyed last.
    destroy_texture_processor();
    destroy_asset_cache();
    destroy_asset_db();
}
