// Render targets: clears, the multisample resolve, the targets of the draws and
// the dynamic-rendering pass they open, viewport and scissor, and the present
// marker.
#include "vk_command_helpers.h"
#include "vk_commands.h"
#include "vk_device.h"
#include "vk_pipelines.h"

namespace vk_backend {

namespace {

constexpr u32 kMaxRenderTargets = 4;

// 1 for unsigned and 2 for signed integer colour formats, 0 for the others.
u32 integer_kind(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8B8_UINT:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32B32_UINT:
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R64_UINT:
        return 1;
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8_SINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32B32_SINT:
    case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_R64_SINT:
        return 2;
    default:
        return 0;
    }
}

bool is_depth_target(const Texture* texture) {
    return is_depth_format(texture->mFormat) || has_stencil_aspect(texture->mFormat);
}

// Clears write the whole image, wherever it stands in the frame: every earlier
// use of it comes first, and whatever comes next sees the cleared values.
// A depth clear writes in TRANSFER_DST_OPTIMAL, which every later use but
// another transfer write leaves with a move that orders the clear, and a
// transfer write there orders itself after the last (prepare_transfer_write).
// A colour clear writes in GENERAL, where compute passes use the image
// without a move: it orders itself after what came before, and leaves a
// barrier behind it for what comes next.
void clear_depth_stencil(CommandBuffer* cmd, RenderTexture* target, float depth, u8 stencil, const char* command) {
    if (!is_depth_target(target)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: %s needs a depth target.", command);
        return;
    }
    prepare_transfer_write(cmd->mCommandBuffer, target);
    VkClearDepthStencilValue value{depth, stencil};
    const VkImageSubresourceRange range{texture_aspects(target), 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(cmd->mCommandBuffer, target->mImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1,
                                &range);
}

// The resolve mode Vulkan allows for a colour format: averaging for
// floating-point and normalised formats, sample zero for integer formats.
VkResolveModeFlagBits colour_resolve_mode(VkFormat format, EResolveMode requested) {
    const bool integer = integer_kind(format) != 0;
    const VkResolveModeFlagBits allowed = integer ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT : VK_RESOLVE_MODE_AVERAGE_BIT;
    const VkResolveModeFlagBits mode = vk_resolve_mode(u32(requested));
    if (mode != allowed)
        KIV_LOG_WARNING(kVulkanApiTag, "Vulkan API: cmdb_resolve_render_texture resolves %s colour targets by %s.",
                        integer ? "integer" : "non-integer", integer ? "sample zero" : "averaging");
    return allowed;
}

// The depth or stencil resolve mode, or sample zero (always supported) when the
// device lacks the requested one.
VkResolveModeFlagBits depth_resolve_mode(VkResolveModeFlagBits mode, VkResolveModeFlags supported) {
    return (mode & supported) ? mode : VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
}

void bind_render_targets(CommandBuffer* cmd, RenderTexture* const* targets, u32 count) {
    for (u32 i = 0; i < kMaxRenderTargets; ++i) cmd->mRenderTargets[i] = i < count ? targets[i] : nullptr;
    cmd->mRenderTargetCount = count;
    cmd->mEmptyAreaReported = false;
    for (u32 i = 0; i < count; ++i) {
        RenderTexture* target = targets[i];
        if (!target) continue;  // reported when rendering begins
        // A depth target is passed last; wherever it stands it is attached as
        // depth, never as colour.
        transition_texture(cmd->mCommandBuffer, target,
                           is_depth_target(target) ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                                   : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    }
}

VkRenderingAttachmentInfo attachment(VkImageView view, VkImageLayout layout) {
    VkRenderingAttachmentInfo info = vk_init<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    info.imageView = view;
    info.imageLayout = layout;
    info.resolveMode = VK_RESOLVE_MODE_NONE;
    info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    return info;
}

// Narrows a rectangle to [0, width) x [0, height).
VkRect2D clamp_rect(i32 x, i32 y, u32 width, u32 height, u32 limitWidth, u32 limitHeight) {
    i64 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    i64 x1 = i64(x) + width, y1 = i64(y) + height;
    if (x1 > i64(limitWidth)) x1 = limitWidth;
    if (y1 > i64(limitHeight)) y1 = limitHeight;
    if (x0 > x1) x0 = x1;
    if (y0 > y1) y0 = y1;
    return {{i32(x0), i32(y0)}, {u32(x1 - x0), u32(y1 - y0)}};
}

}  // namespace

void cmdb_clear_render_texture(CommandBuffer* cmd, RenderTexture* target, const float4* color) {
    if (is_depth_target(target)) {
        report_assertion("Vulkan API: cmdb_clear_render_texture needs a colour target.");
        return;
    }
    if (target->mLayout != u32(VK_IMAGE_LAYOUT_GENERAL))
        transition_texture(cmd->mCommandBuffer, target, VK_IMAGE_LAYOUT_GENERAL);
    else
        barrier_image_in_place(cmd->mCommandBuffer, target, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                               VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_CLEAR_BIT,
                               VK_ACCESS_2_TRANSFER_WRITE_BIT);
    const float c[4] = {color->x, color->y, color->z, color->w};
    VkClearColorValue value{};
    for (u32 i = 0; i < 4; ++i) {
        switch (integer_kind(target->mFormat)) {
        case 1: value.uint32[i] = c[i] <= 0.0f ? 0u : c[i] >= 4294967295.0f ? 0xFFFFFFFFu : u32(c[i]); break;
        case 2:
            value.int32[i] = c[i] <= -2147483648.0f ? i32(-2147483647 - 1) : c[i] >= 2147483647.0f ? 2147483647 : i32(c[i]);
            break;
        default: value.float32[i] = c[i]; break;
        }
    }
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, target->mMipCount, 0, image_layer_count(target)};
    vkCmdClearColorImage(cmd->mCommandBuffer, target->mImage, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
    barrier_image_in_place(cmd->mCommandBuffer, target, VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                           VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

void cmdb_clear_depth_only(CommandBuffer* cmd, RenderTexture* target, float depth) {
    clear_depth_stencil(cmd, target, depth, 0, "cmdb_clear_depth_only");
}

void cmdb_clear_depth_and_stencil(CommandBuffer* cmd, RenderTexture* target, float depth, u8 stencil) {
    clear_depth_stencil(cmd, target, depth, stencil, "cmdb_clear_depth_and_stencil");
}

void cmdb_resolve_render_texture(CommandBuffer* cmd, RenderTexture* source, RenderTexture* destination,
                                 EResolveMode mode) {
    if (source->mFormat != destination->mFormat || source->mSampleCount == u8(ESampleCount::One) ||
        destination->mSampleCount != u8(ESampleCount::One)) {
        report_assertion(
            "Vulkan API: cmdb_resolve_render_texture needs a multisampled source and a single-sampled destination of "
            "the same format.");
        return;
    }
    VkRenderingInfo info = vk_init<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    info.renderArea = clamp_rect(0, 0, source->mWidth, source->mHeight, destination->mWidth, destination->mHeight);
    info.layerCount = 1;
    VkRenderingAttachmentInfo colour{}, depth{}, stencil{};
    VkImageMemoryBarrier2 pending[2];
    u32 pendingCount = 0;
    if (is_depth_target(source)) {
        if (mode == EResolveMode::Average)
            report_assertion("Vulkan API::cmdb_resolve_render_texture EResolveMode::Average unsupported for depth.");
        VkPhysicalDeviceDepthStencilResolveProperties resolve =
            vk_init<VkPhysicalDeviceDepthStencilResolveProperties>(
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES);
        VkPhysicalDeviceProperties2 properties =
            vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties.pNext = &resolve;
        vkGetPhysicalDeviceProperties2(cmd->mDevice->mPhysicalDevice, &properties);

        prepare_attachment(cmd->mCommandBuffer, source, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, pending,
                           pendingCount);
        prepare_attachment(cmd->mCommandBuffer, destination, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, pending,
                           pendingCount);
        if (is_depth_format(source->mFormat)) {
            depth = attachment(attachment_view(source), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
            const VkResolveModeFlagBits requested =
                mode == EResolveMode::Average ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT : vk_resolve_mode(u32(mode));
            depth.resolveMode = depth_resolve_mode(requested, resolve.supportedDepthResolveModes);
            depth.resolveImageView = attachment_view(destination);
            depth.resolveImageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
            info.pDepthAttachment = &depth;
        }
        if (has_stencil_aspect(source->mFormat)) {
            stencil = attachment(attachment_view(source), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
            stencil.resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
            stencil.resolveImageView = attachment_view(destination);
            stencil.resolveImageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
            info.pStencilAttachment = &stencil;
        }
    } else {
        prepare_attachment(cmd->mCommandBuffer, source, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, pending, pendingCount);
        prepare_attachment(cmd->mCommandBuffer, destination, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, pending,
                           pendingCount);
        colour = attachment(attachment_view(source), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        colour.resolveMode = colour_resolve_mode(source->mFormat, mode);
        colour.resolveImageView = attachment_view(destination);
        colour.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        info.colorAttachmentCount = 1;
        info.pColorAttachments = &colour;
    }
    if (pendingCount > 0) record_barriers(cmd->mCommandBuffer, nullptr, 0, nullptr, 0, pending, pendingCount);
    vkCmdBeginRendering(cmd->mCommandBuffer, &info);
    vkCmdEndRendering(cmd->mCommandBuffer);
}

void cmdb_set_render_targets_1(CommandBuffer* cmd, RenderTexture* rt0) { bind_render_targets(cmd, &rt0, 1); }

void cmdb_set_render_targets_2(CommandBuffer* cmd, RenderTexture* rt0, RenderTexture* rt1) {
    RenderTexture* const targets[] = {rt0, rt1};
    bind_render_targets(cmd, targets, 2);
}

void cmdb_set_render_targets_3(CommandBuffer* cmd, RenderTexture* rt0, RenderTexture* rt1, RenderTexture* rt2) {
    RenderTexture* const targets[] = {rt0, rt1, rt2};
    bind_render_targets(cmd, targets, 3);
}

void cmdb_set_render_targets_4(CommandBuffer* cmd, RenderTexture* rt0, RenderTexture* rt1, RenderTexture* rt2,
                               RenderTexture* rt3) {
    RenderTexture* const targets[] = {rt0, rt1, rt2, rt3};
    bind_render_targets(cmd, targets, 4);
}

bool begin_dynamic_rendering(CommandBuffer* cmd, GraphicsPipeline* pipeline) {
    // The count is 0xFFFFFFFF until the first reset: never walk past the array.
    const u32 count = cmd->mRenderTargetCount < kMaxRenderTargets ? cmd->mRenderTargetCount : kMaxRenderTargets;
    if (count == 0) report_assertion("Vulkan API: The API expects at least one render target.");

    RenderTexture* last = cmd->mRenderTargets[count > 0 ? count - 1 : 0];
    const bool depthAttached = last && is_depth_format(last->mFormat) && pipeline->mDescriptor.depthTest;
    const bool stencilAttached = last && has_stencil_aspect(last->mFormat) && pipeline->mDescriptor.stencilTest;

    // The targets the pass attaches, and the extent they share.
    RenderTexture* attached[kMaxRenderTargets];
    u32 attachedCount = 0;
    u32 width = 0xFFFFFFFFu, height = 0xFFFFFFFFu;
    bool incoherent = false;
    for (u32 i = 0; i < count; ++i) {
        RenderTexture* target = cmd->mRenderTargets[i];
        if (!target) {
            incoherent = true;  // the slot contributes nothing
            continue;
        }
        // Depth and stencil are attached only as the pipeline tests them; a
        // depth image is never a colour attachment.
        if (is_depth_target(target) && (target != last || !(depthAttached || stencilAttached))) continue;
        attached[attachedCount++] = target;
        if (target->mWidth < width) width = target->mWidth;
        if (target->mHeight < height) height = target->mHeight;
    }
    if (incoherent) report_assertion("Vulkan API: Incoherence detected in the render target count.");

    // The render area is the viewport, kept inside the attachments. Vulkan
    // takes no empty one: a viewport that is empty or lies outside the
    // targets leaves nothing to draw, and nothing is recorded. The first such
    // draw says so; the others under the same viewport and targets do not.
    const CommandViewport& v = cmd->mViewport;
    const VkRect2D area = clamp_rect(v.x, v.y, v.width, v.height, width, height);
    if (area.extent.width == 0 || area.extent.height == 0) {
        if (!cmd->mEmptyAreaReported)
            KIV_LOG_WARNING(kVulkanApiTag,
                            "Vulkan API: The viewport (%d, %d, %u x %u) leaves nothing of the render targets to draw "
                            "into; its draws are not recorded.",
                            v.x, v.y, v.width, v.height);
        cmd->mEmptyAreaReported = true;
        return false;
    }

    VkRenderingAttachmentInfo colours[kMaxRenderTargets];
    VkRenderingAttachmentInfo depthStencil{};
    VkImageMemoryBarrier2 pending[kMaxRenderTargets];  // one barrier call for every attachment that needs one
    u32 pendingCount = 0;
    u32 colourCount = 0;
    for (u32 i = 0; i < attachedCount; ++i) {
        RenderTexture* target = attached[i];
        // A setter may have moved a target since cmdb_set_render_targets (to
        // GENERAL, to be read): attachments go back to their layouts here,
        // before the pass begins. One still there from an earlier pass that
        // wrote it gets a barrier after that pass instead.
        if (is_depth_target(target)) {
            prepare_attachment(cmd->mCommandBuffer, target, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, pending,
                               pendingCount);
            depthStencil = attachment(attachment_view(target), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        } else {
            prepare_attachment(cmd->mCommandBuffer, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, pending,
                               pendingCount);
            colours[colourCount++] = attachment(attachment_view(target), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        }
    }

    VkRenderingInfo info = vk_init<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    info.renderArea = area;
    info.layerCount = 1;
    info.viewMask = 0;
    info.colorAttachmentCount = colourCount;
    info.pColorAttachments = colours;
    if (depthAttached) info.pDepthAttachment = &depthStencil;
    if (stencilAttached) info.pStencilAttachment = &depthStencil;
    if (pendingCount > 0) record_barriers(cmd->mCommandBuffer, nullptr, 0, nullptr, 0, pending, pendingCount);
    vkCmdBeginRendering(cmd->mCommandBuffer, &info);
    return true;
}

void cmdb_set_viewport(CommandBuffer* cmd, i32 x, i32 y, u32 width, u32 height) {
    cmd->mViewport = {x, y, width, height};
    cmd->mEmptyAreaReported = false;
    if (width == 0 || height == 0) return;  // nothing to draw into; Vulkan takes no empty viewport
    const VkViewport viewport{float(x), float(y), float(width), float(height), 0.0f, 1.0f};
    vkCmdSetViewport(cmd->mCommandBuffer, 0, 1, &viewport);
    // A scissor may not start left of or above the origin.
    const VkRect2D scissor = clamp_rect(x, y, width, height, 0x7FFFFFFFu, 0x7FFFFFFFu);
    vkCmdSetScissor(cmd->mCommandBuffer, 0, 1, &scissor);
}

void cmdb_present(CommandBuffer* cmd, RenderTexture* image, SwapChain* swapChain) {
    transition_texture(cmd->mCommandBuffer, image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    cmd->mPresent = 1;
    cmd->mSwapChain = swapChain;
}

}  // namespace vk_backend
