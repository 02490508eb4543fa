// The baseline rasteriser on raw Vulkan calls: one render pass (colour and
// depth cleared), one pipeline, one instanced indexed draw per mesh, a copy of
// the colour image into a host-visible buffer, one fence wait, and a copy of the
// pixels into the caller's memory.
#include "raw_raster.h"

#include <cstdio>
#include <cstring>

#include <vulkan/vulkan.h>

namespace {

const uint32_t kVertexCode[] = {
#include "raster.vert.inc"
};
const uint32_t kFragmentCode[] = {
#include "raster.frag.inc"
};

struct PushConstants {
    float viewProjection[16];
    float cameraPosition[4];
    float lightDirection[4];
};

// A Vulkan record with its structure type set and everything else zero.
template <class T>
T make(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

bool ok(VkResult result, const char* what) {
    if (result == VK_SUCCESS) return true;
    std::fprintf(stderr, "raw raster: %s failed (%d)\n", what, int(result));
    return false;
}

}  // namespace

uint64_t RasterScene::triangles() const {
    uint64_t n = 0;
    for (const RasterDraw& d : draws) n += uint64_t(d.indexCount / 3) * d.instanceCount;
    return n;
}

struct RawRaster::Impl {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkPhysicalDeviceMemoryProperties memory{};

    VkImage color = VK_NULL_HANDLE, depth = VK_NULL_HANDLE;
    VkDeviceMemory colorMemory = VK_NULL_HANDLE, depthMemory = VK_NULL_HANDLE;
    VkImageView colorView = VK_NULL_HANDLE, depthView = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkShaderModule vertexModule = VK_NULL_HANDLE, fragmentModule = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;

    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        VkDeviceSize size = 0;
        bool coherent = true;
    };
    Buffer vertices, indices, instances, readback;

    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    RasterScene scene;

    uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags wanted) const {
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
        return UINT32_MAX;
    }

    bool create_device(char* name, size_t nameSize) {
        auto app = make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
        app.pApplicationName = "kiv frame baseline";
        app.apiVersion = VK_API_VERSION_1_3;
        auto info = make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
        info.pApplicationInfo = &app;
        if (!ok(vkCreateInstance(&info, nullptr, &instance), "vkCreateInstance")) return false;
        uint32_t count = 0;
        vkEnumeratePhysicalDevices(instance, &count, nullptr);
        if (count == 0) {
            std::fprintf(stderr, "raw raster: no Vulkan device\n");
            return false;
        }
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        physical = devices[0];
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(physical, &properties);
        std::snprintf(name, nameSize, "%s", properties.deviceName);
        vkGetPhysicalDeviceMemoryProperties(physical, &memory);

        uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
        std::vector<VkQueueFamilyProperties> familyProperties(families);
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, familyProperties.data());
        queueFamily = UINT32_MAX;
        for (uint32_t i = 0; i < families && queueFamily == UINT32_MAX; ++i)
            if (familyProperties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) queueFamily = i;
        if (queueFamily == UINT32_MAX) {
            std::fprintf(stderr, "raw raster: no graphics queue\n");
            return false;
        }
        const float priority = 1.0f;
        auto queueInfo = make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        queueInfo.queueFamilyIndex = queueFamily;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        auto deviceInfo = make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        if (!ok(vkCreateDevice(physical, &deviceInfo, nullptr, &device), "vkCreateDevice")) return false;
        vkGetDeviceQueue(device, queueFamily, 0, &queue);
        return true;
    }

    bool create_buffer(Buffer& b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags extra) {
        b.size = size ? size : 4;
        auto info = make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = b.size;
        info.usage = usage;
        if (!ok(vkCreateBuffer(device, &info, nullptr, &b.buffer), "vkCreateBuffer")) return false;
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(device, b.buffer, &req);
        const VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        uint32_t type = memory_type(req.memoryTypeBits, visible | extra);
        if (type == UINT32_MAX) type = memory_type(req.memoryTypeBits, visible);
        if (type == UINT32_MAX) {
            std::fprintf(stderr, "raw raster: no host-visible memory\n");
            return false;
        }
        b.coherent = (memory.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
        auto alloc = make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        alloc.allocationSize = req.size;
        alloc.memoryTypeIndex = type;
        if (!ok(vkAllocateMemory(device, &alloc, nullptr, &b.memory), "vkAllocateMemory")) return false;
        if (!ok(vkBindBufferMemory(device, b.buffer, b.memory, 0), "vkBindBufferMemory")) return false;
        return ok(vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped), "vkMapMemory");
    }

    bool upload(Buffer& b, const void* data, size_t bytes, VkBufferUsageFlags usage) {
        if (!create_buffer(b, bytes, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) return false;
        if (bytes) std::memcpy(b.mapped, data, bytes);
        if (!b.coherent) {
            auto range = make<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
            range.memory = b.memory;
            range.size = VK_WHOLE_SIZE;
            vkFlushMappedMemoryRanges(device, 1, &range);
        }
        return true;
    }

    bool create_image(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImage& image,
                      VkDeviceMemory& imageMemory, VkImageView& view) {
        auto info = make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {scene.width, scene.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = usage;
        if (!ok(vkCreateImage(device, &info, nullptr, &image), "vkCreateImage")) return false;
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(device, image, &req);
        uint32_t type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        if (type == UINT32_MAX) type = memory_type(req.memoryTypeBits, 0);
        auto alloc = make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        alloc.allocationSize = req.size;
        alloc.memoryTypeIndex = type;
        if (!ok(vkAllocateMemory(device, &alloc, nullptr, &imageMemory), "vkAllocateMemory")) return false;
        if (!ok(vkBindImageMemory(device, image, imageMemory, 0), "vkBindImageMemory")) return false;
        auto viewInfo = make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = format;
        viewInfo.subresourceRange = {aspect, 0, 1, 0, 1};
        return ok(vkCreateImageView(device, &viewInfo, nullptr, &view), "vkCreateImageView");
    }

    bool create_targets() {
        if (!create_image(VK_FORMAT_R8G8B8A8_UNORM,
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                          VK_IMAGE_ASPECT_COLOR_BIT, color, colorMemory, colorView) ||
            !create_image(VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                          VK_IMAGE_ASPECT_DEPTH_BIT, depth, depthMemory, depthView))
            return false;
        VkAttachmentDescription attachments[2] = {};
        attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
        attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
        attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachments[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        attachments[1] = attachments[0];
        attachments[1].format = VK_FORMAT_D32_SFLOAT;
        attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        const VkAttachmentReference colorRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference depthRef{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &colorRef;
        subpass.pDepthStencilAttachment = &depthRef;
        VkSubpassDependency dependency{};
        dependency.srcSubpass = 0;
        dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
        dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        auto info = make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
        info.attachmentCount = 2;
        info.pAttachments = attachments;
        info.subpassCount = 1;
        info.pSubpasses = &subpass;
        info.dependencyCount = 1;
        info.pDependencies = &dependency;
        if (!ok(vkCreateRenderPass(device, &info, nullptr, &renderPass), "vkCreateRenderPass")) return false;
        const VkImageView views[2] = {colorView, depthView};
        auto fb = make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        fb.renderPass = renderPass;
        fb.attachmentCount = 2;
        fb.pAttachments = views;
        fb.width = scene.width;
        fb.height = scene.height;
        fb.layers = 1;
        return ok(vkCreateFramebuffer(device, &fb, nullptr, &framebuffer), "vkCreateFramebuffer");
    }

    bool create_pipeline() {
        auto moduleInfo = make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        moduleInfo.codeSize = sizeof(kVertexCode);
        moduleInfo.pCode = kVertexCode;
        if (!ok(vkCreateShaderModule(device, &moduleInfo, nullptr, &vertexModule), "vkCreateShaderModule"))
            return false;
        moduleInfo.codeSize = sizeof(kFragmentCode);
        moduleInfo.pCode = kFragmentCode;
        if (!ok(vkCreateShaderModule(device, &moduleInfo, nullptr, &fragmentModule), "vkCreateShaderModule"))
            return false;
        const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                       sizeof(PushConstants)};
        auto layoutInfo = make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        layoutInfo.pushConstantRangeCount = 1;
        layoutInfo.pPushConstantRanges = &push;
        if (!ok(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout), "vkCreatePipelineLayout"))
            return false;

        VkPipelineShaderStageCreateInfo stages[2] = {};
        stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vertexModule;
        stages[0].pName = "main";
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fragmentModule;
        stages[1].pName = "main";

        const VkVertexInputBindingDescription bindings[2] = {
            {0, 6 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX},
            {1, sizeof(RasterInstance), VK_VERTEX_INPUT_RATE_INSTANCE},
        };
        const VkVertexInputAttributeDescription attributes[7] = {
            {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
            {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 3 * sizeof(float)},
            {2, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
            {3, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
            {4, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
            {5, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 48},
            {6, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 64},
        };
        auto vertexInput =
            make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
        vertexInput.vertexBindingDescriptionCount = 2;
        vertexInput.pVertexBindingDescriptions = bindings;
        vertexInput.vertexAttributeDescriptionCount = 7;
        vertexInput.pVertexAttributeDescriptions = attributes;
        auto assembly =
            make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        const VkViewport viewport{0.0f, 0.0f, float(scene.width), float(scene.height), 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {scene.width, scene.height}};
        auto viewportState =
            make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
        viewportState.viewportCount = 1;
        viewportState.pViewports = &viewport;
        viewportState.scissorCount = 1;
        viewportState.pScissors = &scissor;
        auto raster =
            make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.cullMode = VK_CULL_MODE_BACK_BIT;
        raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        raster.lineWidth = 1.0f;
        auto multisample =
            make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        auto depthState =
            make<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
        depthState.depthTestEnable = VK_TRUE;
        depthState.depthWriteEnable = VK_TRUE;
        depthState.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
        VkPipelineColorBlendAttachmentState blendAttachment{};
        blendAttachment.colorWriteMask = 0xF;
        auto blend = make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
        blend.attachmentCount = 1;
        blend.pAttachments = &blendAttachment;

        auto info = make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
        info.stageCount = 2;
        info.pStages = stages;
        info.pVertexInputState = &vertexInput;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewportState;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pDepthStencilState = &depthState;
        info.pColorBlendState = &blend;
        info.layout = layout;
        info.renderPass = renderPass;
        return ok(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
                  "vkCreateGraphicsPipelines");
    }

    bool record() {
        vkResetCommandBuffer(cmd, 0);
        auto begin = make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        if (!ok(vkBeginCommandBuffer(cmd, &begin), "vkBeginCommandBuffer")) return false;
        VkClearValue clears[2] = {};
        clears[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
        clears[1].depthStencil = {1.0f, 0};
        auto pass = make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
        pass.renderPass = renderPass;
        pass.framebuffer = framebuffer;
        pass.renderArea = {{0, 0}, {scene.width, scene.height}};
        pass.clearValueCount = 2;
        pass.pClearValues = clears;
        vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        PushConstants constants;
        std::memcpy(constants.viewProjection, scene.viewProjection, sizeof(constants.viewProjection));
        std::memcpy(constants.cameraPosition, scene.cameraPosition, sizeof(constants.cameraPosition));
        std::memcpy(constants.lightDirection, scene.lightDirection, sizeof(constants.lightDirection));
        vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof(constants), &constants);
        const VkBuffer buffers[2] = {vertices.buffer, instances.buffer};
        const VkDeviceSize offsets[2] = {0, 0};
        vkCmdBindVertexBuffers(cmd, 0, 2, buffers, offsets);
        vkCmdBindIndexBuffer(cmd, indices.buffer, 0, VK_INDEX_TYPE_UINT32);
        for (const RasterDraw& d : scene.draws)
            vkCmdDrawIndexed(cmd, d.indexCount, d.instanceCount, d.firstIndex, d.vertexOffset, d.firstInstance);
        vkCmdEndRenderPass(cmd);
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {scene.width, scene.height, 1};
        vkCmdCopyImageToBuffer(cmd, color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &copy);
        auto toHost = make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
        toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0,
                             nullptr, 0, nullptr);
        return ok(vkEndCommandBuffer(cmd), "vkEndCommandBuffer");
    }

    void destroy() {
        if (device) {
            vkDeviceWaitIdle(device);
            for (Buffer* b : {&vertices, &indices, &instances, &readback}) {
                if (b->buffer) vkDestroyBuffer(device, b->buffer, nullptr);
                if (b->memory) vkFreeMemory(device, b->memory, nullptr);
            }
            if (fence) vkDestroyFence(device, fence, nullptr);
            if (pool) vkDestroyCommandPool(device, pool, nullptr);
            if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
            if (layout) vkDestroyPipelineLayout(device, layout, nullptr);
            if (vertexModule) vkDestroyShaderModule(device, vertexModule, nullptr);
            if (fragmentModule) vkDestroyShaderModule(device, fragmentModule, nullptr);
            if (framebuffer) vkDestroyFramebuffer(device, framebuffer, nullptr);
            if (renderPass) vkDestroyRenderPass(device, renderPass, nullptr);
            if (colorView) vkDestroyImageView(device, colorView, nullptr);
            if (depthView) vkDestroyImageView(device, depthView, nullptr);
            if (color) vkDestroyImage(device, color, nullptr);
            if (depth) vkDestroyImage(device, depth, nullptr);
            if (colorMemory) vkFreeMemory(device, colorMemory, nullptr);
            if (depthMemory) vkFreeMemory(device, depthMemory, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance) vkDestroyInstance(instance, nullptr);
    }
};

bool RawRaster::init(const RasterScene& scene) {
    destroy();
    mImpl = new Impl;
    Impl& r = *mImpl;
    r.scene = scene;
    if (scene.width == 0 || scene.height == 0) return false;
    if (!r.create_device(mDeviceName, sizeof(mDeviceName))) return false;
    if (!r.create_targets() || !r.create_pipeline()) return false;
    if (!r.upload(r.vertices, scene.vertices.data(), scene.vertices.size() * sizeof(float),
                  VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !r.upload(r.indices, scene.indices.data(), scene.indices.size() * sizeof(uint32_t),
                  VK_BUFFER_USAGE_INDEX_BUFFER_BIT) ||
        !r.upload(r.instances, scene.instances.data(), scene.instances.size() * sizeof(RasterInstance),
                  VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !r.create_buffer(r.readback, VkDeviceSize(scene.width) * scene.height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                         VK_MEMORY_PROPERTY_HOST_CACHED_BIT))
        return false;
    auto poolInfo = make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = r.queueFamily;
    if (!ok(vkCreateCommandPool(r.device, &poolInfo, nullptr, &r.pool), "vkCreateCommandPool")) return false;
    auto alloc = make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = r.pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (!ok(vkAllocateCommandBuffers(r.device, &alloc, &r.cmd), "vkAllocateCommandBuffers")) return false;
    auto fenceInfo = make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    return ok(vkCreateFence(r.device, &fenceInfo, nullptr, &r.fence), "vkCreateFence");
}

bool RawRaster::frame(std::vector<uint8_t>& image) {
    if (!mImpl || !mImpl->fence) return false;
    Impl& r = *mImpl;
    if (!r.record()) return false;
    auto submit = make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &r.cmd;
    if (!ok(vkQueueSubmit(r.queue, 1, &submit, r.fence), "vkQueueSubmit")) return false;
    if (!ok(vkWaitForFences(r.device, 1, &r.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences")) return false;
    vkResetFences(r.device, 1, &r.fence);
    if (!r.readback.coherent) {
        auto range = make<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
        range.memory = r.readback.memory;
        range.size = VK_WHOLE_SIZE;
        vkInvalidateMappedMemoryRanges(r.device, 1, &range);
    }
    const size_t bytes = size_t(r.scene.width) * r.scene.height * 4;
    image.resize(bytes);
    std::memcpy(image.data(), r.readback.mapped, bytes);
    return true;
}

void RawRaster::destroy() {
    if (mImpl) mImpl->destroy();
    delete mImpl;
    mImpl = nullptr;
}
