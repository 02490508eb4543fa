#pragma once
// GPU capture tools attached to the process.
//
// Two outside tools are recognised: the PIX event runtime, which does not exist on
// this platform and is always reported absent, and RenderDoc, which is used only
// when it is already loaded into the process (it injects itself when it launches
// the program). Nothing is ever loaded from a path found in the environment or in
// a settings store. Device creation leaves the external-memory extensions out while
// a capture tool is present.
#include "core/types.h"

struct Device;

namespace gpu_capture {

// True when a capture tool is present (RenderDoc already loaded, or the PIX runtime).
bool gpu_capture_tool_present();
// True when the PIX event runtime can be loaded; never on this platform.
bool pix_runtime_present();
// Attaches RenderDoc's in-application API when RenderDoc is already loaded into the
// process; returns whether the API is attached (true at once when PIX is present).
bool renderdoc_load();
// True once renderdoc_load has attached the API.
bool renderdoc_loaded();
// Start and end a frame capture of the device; nothing while the API is not attached.
void renderdoc_start_frame_capture(Device* device);
void renderdoc_end_frame_capture(Device* device);
// Reads the default value of a key of the platform's class registry; there is no
// such registry here, so it always returns false and leaves the buffer empty.
bool read_registry_default_value(const char* subKey, char* output, u32 outputBytes);

}  // namespace gpu_capture
