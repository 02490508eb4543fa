#pragma once
// The asset system as one whole: the asset database with the loaders of its
// thirteen asset types, the texture processor and the disk cache, started and
// stopped together by the rendering server (after its shader library is
// loaded, and before it is destroyed).
//
// Registration order of the types: binary, primitive, texture, sampler, ibl,
// material, mesh, scene, gaussian field, sparse grid, captured dataset, LUT,
// camera profile (types 1, 7, 2, 6, 3, 5, 4, 14, 10, 12, 15, 13, 8).
//
// The three objects are singletons (Singleton<T>): a second creation reports
// "Singleton already initialized." and replaces the pointer (the old object is
// abandoned), a use or destruction without one reports "Singleton not
// initialized.".
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_types.h"

class TextureProcessor;

// Starts the asset system: "AssetDB: Shader library not started." (assertion
// line) when no shader library exists, and the start goes on; creates and
// starts the database, registers the thirteen types, creates the texture
// processor from the database's allocator and initialises it with the device
// (its failures are its own lines), creates the disk cache with the root
// "__cache", and, with a cache directory, roots the cache there and switches
// caching on. Without one the cache exists but is never consulted.
void start_asset_system(Allocator& allocator, const char* resourcesPath, Device* device, const char* cacheDir);
// Stops it in reverse: the texture processor (shut down and destroyed), the
// cache (flushed and destroyed), the database (every remaining asset
// auto-destroyed). A missing object is reported only.
void stop_asset_system();

// True while the shader library singleton exists.
bool is_shader_library_started();

// The texture processor singleton: created (and started) on the allocator;
// false when it cannot be allocated. destroy shuts it down first.
bool create_texture_processor(Allocator& allocator);
void destroy_texture_processor();
// The singleton, or null with "Singleton not initialized.".
TextureProcessor* get_texture_processor();
// True while it exists; no message.
bool texture_processor_exists();
// The limits of the device the asset system works for (the texture
// processor's, as read when it started); without one, what every Vulkan
// device offers (gfx::device_limits(nullptr)). What loads for the renderer is
// sized by them.
DeviceLimits asset_device_limits();
