// The commands the backend records, noted on their way to the loader.
#include "command_log.h"

#include <dlfcn.h>

#include <mutex>

namespace {

std::mutex gMutex;
VkCommandBuffer gLogged = VK_NULL_HANDLE;
std::vector<LoggedCommand> gCommands;

void note(VkCommandBuffer cmd, LoggedCommand command) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (cmd == gLogged && cmd != VK_NULL_HANDLE) gCommands.push_back(std::move(command));
}

// The loader's own function of that name.
template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

VKAPI_ATTR void VKAPI_CALL vkCmdPipelineBarrier2(VkCommandBuffer cmd, const VkDependencyInfo* dependency) {
    static const auto forward = next<PFN_vkCmdPipelineBarrier2>("vkCmdPipelineBarrier2");
    LoggedCommand c{LoggedCommand::Barrier, {}, {}, {}, {}, VK_NULL_HANDLE};
    c.memory.assign(dependency->pMemoryBarriers, dependency->pMemoryBarriers + dependency->memoryBarrierCount);
    c.buffers.assign(dependency->pBufferMemoryBarriers,
                     dependency->pBufferMemoryBarriers + dependency->bufferMemoryBarrierCount);
    c.images.assign(dependency->pImageMemoryBarriers,
                    dependency->pImageMemoryBarriers + dependency->imageMemoryBarrierCount);
    note(cmd, std::move(c));
    forward(cmd, dependency);
}

VKAPI_ATTR void VKAPI_CALL vkCmdBeginRendering(VkCommandBuffer cmd, const VkRenderingInfo* info) {
    static const auto forward = next<PFN_vkCmdBeginRendering>("vkCmdBeginRendering");
    LoggedCommand c{LoggedCommand::BeginRendering, {}, {}, {}, {}, VK_NULL_HANDLE};
    auto add = [&](const VkRenderingAttachmentInfo* a) {
        if (!a) return;
        if (a->imageView) c.views.push_back(a->imageView);
        if (a->resolveImageView) c.views.push_back(a->resolveImageView);
    };
    for (uint32_t i = 0; i < info->colorAttachmentCount; ++i) add(&info->pColorAttachments[i]);
    add(info->pDepthAttachment);
    if (info->pStencilAttachment != info->pDepthAttachment) add(info->pStencilAttachment);
    note(cmd, std::move(c));
    forward(cmd, info);
}

VKAPI_ATTR void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer cmd, const VkRenderPassBeginInfo* info,
                                                VkSubpassContents contents) {
    static const auto forward = next<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass");
    note(cmd, LoggedCommand{LoggedCommand::BeginRendering, {}, {}, {}, {}, VK_NULL_HANDLE});
    forward(cmd, info, contents);
}

VKAPI_ATTR void VKAPI_CALL vkCmdClearColorImage(VkCommandBuffer cmd, VkImage image, VkImageLayout layout,
                                                const VkClearColorValue* colour, uint32_t count,
                                                const VkImageSubresourceRange* ranges) {
    static const auto forward = next<PFN_vkCmdClearColorImage>("vkCmdClearColorImage");
    note(cmd, LoggedCommand{LoggedCommand::Clear, {}, {}, {}, {}, image});
    forward(cmd, image, layout, colour, count, ranges);
}

VKAPI_ATTR void VKAPI_CALL vkCmdClearDepthStencilImage(VkCommandBuffer cmd, VkImage image, VkImageLayout layout,
                                                       const VkClearDepthStencilValue* value, uint32_t count,
                                                       const VkImageSubresourceRange* ranges) {
    static const auto forward = next<PFN_vkCmdClearDepthStencilImage>("vkCmdClearDepthStencilImage");
    note(cmd, LoggedCommand{LoggedCommand::Clear, {}, {}, {}, {}, image});
    forward(cmd, image, layout, value, count, ranges);
}

VKAPI_ATTR void VKAPI_CALL vkCmdDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z) {
    static const auto forward = next<PFN_vkCmdDispatch>("vkCmdDispatch");
    note(cmd, LoggedCommand{LoggedCommand::Dispatch, {}, {}, {}, {}, VK_NULL_HANDLE});
    forward(cmd, x, y, z);
}

VKAPI_ATTR void VKAPI_CALL vkCmdDraw(VkCommandBuffer cmd, uint32_t vertices, uint32_t instances, uint32_t firstVertex,
                                     uint32_t firstInstance) {
    static const auto forward = next<PFN_vkCmdDraw>("vkCmdDraw");
    note(cmd, LoggedCommand{LoggedCommand::Draw, {}, {}, {}, {}, VK_NULL_HANDLE});
    forward(cmd, vertices, instances, firstVertex, firstInstance);
}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset,
                                             uint32_t count, uint32_t stride) {
    static const auto forward = next<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect");
    note(cmd, LoggedCommand{LoggedCommand::Draw, {}, {}, {}, {}, VK_NULL_HANDLE});
    forward(cmd, buffer, offset, count, stride);
}

}  // extern "C"

const VkImageMemoryBarrier2* LoggedCommand::image_barrier(VkImage wanted) const {
    for (const VkImageMemoryBarrier2& b : images)
        if (b.image == wanted) return &b;
    return nullptr;
}

CommandLog::CommandLog(VkCommandBuffer cmd) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLogged = cmd;
    gCommands.clear();
}

CommandLog::~CommandLog() {
    std::lock_guard<std::mutex> lock(gMutex);
    gLogged = VK_NULL_HANDLE;
    gCommands.clear();
}

const std::vector<LoggedCommand>& CommandLog::commands() const { return gCommands; }

std::vector<size_t> CommandLog::indices(LoggedCommand::Kind kind) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < gCommands.size(); ++i)
        if (gCommands[i].kind == kind) out.push_back(i);
    return out;
}

std::vector<const VkImageMemoryBarrier2*> CommandLog::image_barriers(size_t first, size_t last, VkImage image) const {
    std::vector<const VkImageMemoryBarrier2*> out;
    for (size_t i = first; i < last && i < gCommands.size(); ++i)
        if (const VkImageMemoryBarrier2* b = gCommands[i].image_barrier(image)) out.push_back(b);
    return out;
}
