#pragma once
// What the backend records into a command buffer, as the tests see it: the
// barriers, the beginnings of rendering passes, the clears, the dispatches and
// the draws, in order. The program defines the loader's exported functions for these
// commands itself, so that the backend's calls reach them; each notes the
// command while a CommandLog is open on that command buffer and hands it on to
// the loader's function.
#include <vulkan/vulkan.h>

#include <vector>

struct LoggedCommand {
    enum Kind { Barrier, BeginRendering, Clear, Dispatch, Draw } kind;
    // Barrier: its memory, buffer and image barriers.
    std::vector<VkMemoryBarrier2> memory;
    std::vector<VkBufferMemoryBarrier2> buffers;
    std::vector<VkImageMemoryBarrier2> images;
    // BeginRendering: the views attached (resolve targets included; none for
    // a render pass object, whose frame buffer holds them); Clear: the image
    // cleared.
    std::vector<VkImageView> views;
    VkImage image = VK_NULL_HANDLE;

    // The image barrier of this barrier command that names `image`, or null.
    const VkImageMemoryBarrier2* image_barrier(VkImage image) const;
};

// Notes the commands recorded into one command buffer from its construction
// to its destruction (one log at a time).
class CommandLog {
public:
    explicit CommandLog(VkCommandBuffer cmd);
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    const std::vector<LoggedCommand>& commands() const;
    // Indices of the commands of one kind, in order.
    std::vector<size_t> indices(LoggedCommand::Kind kind) const;
    // The barrier commands in [first, last) with an image barrier naming `image`.
    std::vector<const VkImageMemoryBarrier2*> image_barriers(size_t first, size_t last, VkImage image) const;
};
