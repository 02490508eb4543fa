#pragma once
// The command buffer: one command pool with one primary command buffer, the
// recording number that stamps the pipelines' descriptor-set groups, and the
// per-recording state of render targets, viewport and the present marker.
//
// This file holds the recording cycle and the transfer commands that move data
// into and out of resources (buffer copies, texture uploads and readbacks, the
// constant-buffer upload), the acceleration-structure builds and the timestamp
// queries.
#include "core/allocator.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "vk_common.h"

struct CommandViewport {
    i32 x = 0;
    i32 y = 0;
    u32 width = 0;
    u32 height = 0;
};

struct CommandBuffer {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkCommandPool mCommandPool = VK_NULL_HANDLE;
    VkCommandBuffer mCommandBuffer = VK_NULL_HANDLE;
    u32 mQueueFamily = 0xFFFFFFFFu;  // the family of the pool: only its queues run the recording
    u32 mRecordCount = 0;  // incremented by every reset; the stamp of the descriptor-set groups
    CommandViewport mViewport;
    RenderTexture* mRenderTargets[4] = {};
    u32 mRenderTargetCount = 0xFFFFFFFFu;
    // Set once a draw has said that the viewport leaves it no render area:
    // the next such draw says nothing until the viewport or the targets change.
    bool mEmptyAreaReported = false;
    u8 mPresent = 0;
    SwapChain* mSwapChain = nullptr;
};

namespace vk_backend {

CommandBuffer* create_command_buffer(Device* device, EQueueType type);
void destroy_command_buffer(CommandBuffer* cmd);
void cmdb_reset(CommandBuffer* cmd);
void cmdb_close(CommandBuffer* cmd);

void cmdb_copy_graphics_buffer(CommandBuffer* cmd, GraphicsBuffer* source, u64 sourceOffset,
                               GraphicsBuffer* destination, u64 destinationOffset, u64 size);
void cmdb_copy_buffer_to_texture(CommandBuffer* cmd, GraphicsBuffer* buffer, u64 offset, Texture* texture);
void cmdb_copy_texture_to_buffer(CommandBuffer* cmd, Texture* texture, i32 layer, GraphicsBuffer* buffer, u64 offset);
void cmdb_upload_constant_buffer(CommandBuffer* cmd, ConstantBuffer* buffer);

void cmdb_build_blas(CommandBuffer* cmd, BLAS* blas);
void cmdb_build_tlas(CommandBuffer* cmd, TLAS* tlas);

void cmdb_enable_query(CommandBuffer* cmd, Query* query);
void cmdb_disable_query(CommandBuffer* cmd, Query* query);

}  // namespace vk_backend
