# Picks the Vulkan headers: the H.264 encoder is built on every build and needs the
# final video-encode API (VK_KHR_video_encode_queue and VK_KHR_video_encode_h264 in
# vulkan_core.h, headers 1.3.274 and later). The system's headers serve where they
# have it (Debian 13). Otherwise (Debian 12) newer headers replace them on the
# Vulkan::Vulkan target: those of KIV_VULKAN_HEADERS_DIR, which by default is
# build/vulkan-headers in the source tree, where scripts/vulkan_headers.sh unpacks
# Debian 13's headers. The configure runs that script by itself when the headers
# are not there yet (it needs no root), so that a plain `pip install .` builds on
# Debian 12 as well. The library stays the system's loader.
#
#   kiv_use_vulkan_headers()   after find_package(Vulkan)

set(KIV_VULKAN_HEADERS_DEFAULT_ROOT "${PROJECT_SOURCE_DIR}/build/vulkan-headers")
set(KIV_VULKAN_HEADERS_DIR "${KIV_VULKAN_HEADERS_DEFAULT_ROOT}/usr/include"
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

# Runs scripts/vulkan_headers.sh for the default headers directory. Build trees
# configured at the same time share that directory: one fetches, the others wait.
function(kiv_fetch_vulkan_headers)
    set(root "${KIV_VULKAN_HEADERS_DEFAULT_ROOT}")
    get_filename_component(parent "${root}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(LOCK "${root}.lock" GUARD FUNCTION TIMEOUT 900 RESULT_VARIABLE locked)
    if(NOT locked EQUAL 0)
        message(FATAL_ERROR "Vulkan headers: could not lock ${root}.lock: ${locked}")
    endif()
    kiv_has_video_encode_api("${KIV_VULKAN_HEADERS_DIR}" present)
    if(present)
        return()
    endif()
    message(STATUS "Vulkan headers: the system's lack the video-encode API; fetching Debian 13's into ${root}")
    execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/vulkan_headers.sh" "${root}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(STRIP "${output}" output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR
            "The Vulkan headers in ${Vulkan_INCLUDE_DIR} lack the video-encode API, and fetching newer ones "
            "failed:\n${output}\n"
            "Install Vulkan headers 1.3.274 or later, or point KIV_VULKAN_HEADERS_DIR at an include directory "
            "that has them.")
    endif()
    message(STATUS "${output}")
endfunction()

function(kiv_use_vulkan_headers)
    kiv_has_video_encode_api("${Vulkan_INCLUDE_DIR}" system_ok)
    if(system_ok)
        message(STATUS "Vulkan headers: ${Vulkan_INCLUDE_DIR}")
        return()
    endif()
    kiv_has_video_encode_api("${KIV_VULKAN_HEADERS_DIR}" provided_ok)
    if(NOT provided_ok AND KIV_VULKAN_HEADERS_DIR STREQUAL "${KIV_VULKAN_HEADERS_DEFAULT_ROOT}/usr/include")
        kiv_fetch_vulkan_headers()
        kiv_has_video_encode_api("${KIV_VULKAN_HEADERS_DIR}" provided_ok)
    endif()
    if(NOT provided_ok)
        message(FATAL_ERROR
            "The Vulkan headers in ${Vulkan_INCLUDE_DIR} lack the video-encode API and "
            "${KIV_VULKAN_HEADERS_DIR} has none. Install Vulkan headers 1.3.274 or later, or point "
            "KIV_VULKAN_HEADERS_DIR at an include directory that has them.")
    endif()
    message(STATUS "Vulkan headers: ${KIV_VULKAN_HEADERS_DIR} (the system's lack the video-encode API)")
    foreach(target Vulkan::Vulkan Vulkan::Headers)
        if(TARGET ${target})
            set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${KIV_VULKAN_HEADERS_DIR}")
        endif()
    endforeach()
endfunction()
