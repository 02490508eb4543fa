#pragma once
// The software device offered many times over, as a machine with that many
// GPUs offers its devices: while a SoftwareDeviceCopies lives, the Vulkan
// loader reads only driver manifests of its own (VK_DRIVER_FILES), each naming
// Mesa's software rasteriser (lavapipe), and lists one physical device per
// manifest. They all report the same UUID unless the strict export layer tells
// them apart (StrictExportLayer::tell_devices_apart).
//
// loader_devices() lists the physical devices as the loader offers them, with
// an instance of its own: what the engine's listing is held against.

#include <stdlib.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <string>
#include <vector>

class SoftwareDeviceCopies {
public:
    explicit SoftwareDeviceCopies(unsigned copies) {
        char dir[] = "/tmp/kiv-device-copies-XXXXXX";
        if (!mkdtemp(dir)) return;
        mDir = dir;
        std::string list;
        for (unsigned i = 0; i < copies; ++i) {
            const std::string path = mDir + "/lavapipe_" + std::to_string(i) + ".json";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) return;
            std::fputs("{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"libvulkan_lvp.so\", "
                       "\"api_version\": \"1.3.0\"}}\n",
                       f);
            std::fclose(f);
            mFiles.push_back(path);
            list += (i > 0 ? ":" : "") + path;
        }
        if (const char* old = std::getenv("VK_DRIVER_FILES")) {
            mHadOld = true;
            mOld = old;
        }
        setenv("VK_DRIVER_FILES", list.c_str(), 1);
        mReady = true;
    }
    ~SoftwareDeviceCopies() {
        if (mReady) {
            if (mHadOld)
                setenv("VK_DRIVER_FILES", mOld.c_str(), 1);
            else
                unsetenv("VK_DRIVER_FILES");
        }
        for (const std::string& f : mFiles) std::remove(f.c_str());
        if (!mDir.empty()) rmdir(mDir.c_str());
    }
    SoftwareDeviceCopies(const SoftwareDeviceCopies&) = delete;
    SoftwareDeviceCopies& operator=(const SoftwareDeviceCopies&) = delete;

    bool ready() const { return mReady; }

private:
    std::string mDir;
    std::vector<std::string> mFiles;
    bool mHadOld = false;
    std::string mOld;
    bool mReady = false;
};

struct LoaderDevice {
    std::string name;
    uint8_t uuid[VK_UUID_SIZE] = {};
};

// An instance of Vulkan 1.1 without layers or extensions; null when none can be made.
inline VkInstance plain_instance() {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    return vkCreateInstance(&info, nullptr, &instance) == VK_SUCCESS ? instance : VK_NULL_HANDLE;
}

// The physical devices in the loader's order (empty when no instance can be made).
inline std::vector<LoaderDevice> loader_devices() {
    const VkInstance instance = plain_instance();
    if (instance == VK_NULL_HANDLE) return {};
    uint32_t count = 0;
    std::vector<VkPhysicalDevice> handles;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS) {
        handles.resize(count);
        if (vkEnumeratePhysicalDevices(instance, &count, handles.data()) != VK_SUCCESS) count = 0;
        handles.resize(count);
    }
    std::vector<LoaderDevice> devices(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
        VkPhysicalDeviceIDProperties id{};
        id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
        VkPhysicalDeviceProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties.pNext = &id;
        vkGetPhysicalDeviceProperties2(handles[i], &properties);
        devices[i].name = properties.properties.deviceName;
        for (uint32_t b = 0; b < VK_UUID_SIZE; ++b) devices[i].uuid[b] = id.deviceUUID[b];
    }
    vkDestroyInstance(instance, nullptr);
    return devices;
}
