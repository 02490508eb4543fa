#pragma once
// The ownership record of the strict export layer: for every buffer created
// with exportable memory, the ownership transfers to and from the external
// queue family and the copies that touch it, in the order the GPU runs them
// (the order of submission), so that a test can check that each use by another
// API comes after a release and before an acquire. The layer calls these from
// its entry points, under its own lock; the tests read the record through the
// layer's exported controls.
//
// The record is one character per event:
//   'A'  acquired from the external queue family (source VK_QUEUE_FAMILY_EXTERNAL)
//   'R'  released to it (destination VK_QUEUE_FAMILY_EXTERNAL)
//   'U'  used by a copy, fill or update on the GPU
//   'X'  used by another API: marked by the test itself
#include <vulkan/vulkan.h>

#include <string>

namespace strict_ownership {

// Recording a command buffer starts afresh.
void recording_begun(VkCommandBuffer cmd);
// A buffer barrier on an exported buffer, or a transfer command that uses one.
void barrier(VkCommandBuffer cmd, VkBuffer buffer, uint32_t srcFamily, uint32_t dstFamily);
void used(VkCommandBuffer cmd, VkBuffer buffer);
// The command buffer's events join the record of their buffers.
void submitted(VkCommandBuffer cmd);
// The buffer is gone: its record goes with it (a later buffer may reuse the handle).
void forget(VkBuffer buffer);

// The tests' side.
void external_use(uint64_t buffer);
std::string record(uint64_t buffer);
void reset();

}  // namespace strict_ownership
