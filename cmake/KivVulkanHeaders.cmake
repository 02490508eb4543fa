# Picks the Vulkan headers: the H.264 encoder is built on every build and needs the
# final video-encode API (VK_KHR_video_encode_queue and VK_KHR_video_encode_h264 in
# vulkan_core.h, headers 1.3.274 and later). The system's headers serve where they
# have it (Debian 13); otherwise (Debian 12) the headers that scripts/setup.sh
# unpacks into build/vulkan-headers, or those of KIV_VULKAN_HEADERS_DIR, replace
# them on the Vulkan::Vulkan target. The library stays the system's loader.
#
#   kiv_use_vulkan_headers()   after find_package(Vulkan)

set(KIV_VULKAN_HEADERS_DIR "${PROJECT_SOURCE_DIR}/build/vulkan-headers/usr/include"
    CACHE PATH "Vulkan headers with the video-encode API, used when the system's lack it")

function(kiv_has_video_encode_api include_dir out)
    set(found FALSE)
    if(EXISTS "${include_dir}/vulkan/vulkan_core.h")
        file(STRINGS "${include_dir}/vulkan/vulkan_core.h" lines REGEX "^#define VK_KHR_video_encode_h264 1")
        if(lines)
            set(found TRUE)
        endif()
    endif()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kiv_use_vulkan_headers)
    kiv_has_video_encode_api("${Vulkan_INCLUDE_DIR}" system_ok)
    if(system_ok)
        message(STATUS "Vulkan headers: ${Vulkan_INCLUDE_DIR}")
        return()
    endif()
    kiv_has_video_encode_api("${KIV_VULKAN_HEADERS_DIR}" provided_ok)
    if(NOT provided_ok)
        message(FATAL_ERROR
            "The Vulkan headers in ${Vulkan_INCLUDE_DIR} lack the video-encode API and "
            "${KIV_VULKAN_HEADERS_DIR} has none: run scripts/setup.sh")
    endif()
    message(STATUS "Vulkan headers: ${KIV_VULKAN_HEADERS_DIR} (the system's lack the video-encode API)")
    foreach(target Vulkan::Vulkan Vulkan::Headers)
        if(TARGET ${target})
            set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${KIV_VULKAN_HEADERS_DIR}")
        endif()
    endforeach()
endfunction()
