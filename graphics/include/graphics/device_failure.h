#pragma once
// A device can stop being of use. It is lost (VK_ERROR_DEVICE_LOST: a driver
// reset, a GPU fault, a removed card) and runs nothing any more; or the driver
// refused a submission (out of memory), after which what the engine recorded
// of the GPU's state at recording time (image layouts, uploads, structures
// marked as built) is no longer what the GPU holds, so nothing may use it
// either. The backend notes either where a call reports it (a submission, a
// wait, an acquisition or presentation of a swap-chain image, a timestamp
// read); from then on submissions and waits return that result at once,
// without asking the driver, so that nothing waits for a fence that will
// never signal. The device's objects may still be destroyed, and
// destroy_device still works: that is how the engine is brought down before
// a new device is made.
//
// A wait that fails while the work still finishes (out of memory) leaves the
// device of use: the wait's caller has a failure to report, nothing else.
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"

namespace gfx {

// What ended the device's use: DeviceLost, or a refused submission's result.
// Success while the device is of use, and for a null device.
EQueueResult device_failure(Device* device);

}  // namespace gfx
