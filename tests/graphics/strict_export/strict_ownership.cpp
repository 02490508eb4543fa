/*
 * Builds the per-buffer event strings that ownership_breaks checks. Barriers and uses are staged
 * per command buffer while it is recorded, and only on submission are they appended, in recorded
 * order, to the record of each buffer they touch; the tests append 'X' straight to the record.
 */
#include "strict_ownership.h"

#include <map>
#include <utility>
#include <vector>

namespace strict_ownership {

namespace {

// Both the external and the foreign queue family count as outside the device.
bool external(uint32_t family) { return family == VK_QUEUE_FAMILY_EXTERNAL || family == VK_QUEUE_FAMILY_FOREIGN_EXT; }

// Events recorded into each command buffer, not yet submitted.
std::map<VkCommandBuffer, std::vector<std::pair<VkBuffer, char>>> g_recorded;
// What the GPU (and, marked by the tests, another API) did with each buffer.
std::map<uint64_t, std::string> g_record;

}  // namespace

void recording_begun(VkCommandBuffer cmd) { g_recorded[cmd].clear(); }

void barrier(VkCommandBuffer cmd, VkBuffer buffer, uint32_t srcFamily, uint32_t dstFamily) {
    // A barrier between two outside families, or between two inside ones, transfers no ownership
    // and records nothing.
    if (external(srcFamily) && !external(dstFamily)) g_recorded[cmd].push_back({buffer, 'A'});
    if (!external(srcFamily) && external(dstFamily)) g_recorded[cmd].push_back({buffer, 'R'});
}

void used(VkCommandBuffer cmd, VkBuffer buffer) { g_recorded[cmd].push_back({buffer, 'U'}); }

void submitted(VkCommandBuffer cmd) {
    auto it = g_recorded.find(cmd);
    if (it == g_recorded.end()) return;
    // The staged events stay with the command buffer, so submitting it again appends them once
    // more, as a second run on the GPU would.
    for (const auto& [buffer, event] : it->second) g_record[reinterpret_cast<uint64_t>(buffer)] += event;
}

void forget(VkBuffer buffer) {
    g_record.erase(reinterpret_cast<uint64_t>(buffer));
    // Staged events of the buffer are dropped too, so a later buffer with the same handle does not
    // inherit them at its next submission.
    for (auto& [cmd, events] : g_recorded)
        for (auto e = events.begin(); e != events.end();) e = e->first == buffer ? events.erase(e) : e + 1;
}

void external_use(uint64_t buffer) { g_record[buffer] += 'X'; }

std::string record(uint64_t buffer) {
    auto it = g_record.find(buffer);
    return it == g_record.end() ? std::string() : it->second;
}

void reset() {
    g_recorded.clear();
    g_record.clear();
}

}  // namespace strict_ownership
