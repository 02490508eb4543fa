# The engine's libraries and the renderer's resources, shared between build trees
# of the same sources: they do not depend on the Python version, so a tree that
# builds the Python modules for another interpreter links the libraries another
# tree built and uses its resources, instead of compiling them again.
#
#   kiv_export_engine()        in a tree that builds the engine: writes
#                              kiv_engine_targets.cmake (the libraries, for
#                              kiv_import_engine) and kiv_engine_build.cmake (how
#                              they were compiled), and adds the target kiv_engine
#                              (the libraries and the resources).
#   kiv_import_engine(<dir>)   in a tree configured with KIV_ENGINE_BUILD_DIR=<dir>:
#                              the libraries of <dir> as imported targets of the
#                              same names, and its resources beside the modules.
#
# The importing tree must be compiled as the engine was (compiler, its version,
# build type, sanitizers): otherwise it is refused at configure time.

set(KIV_ENGINE_LIBRARIES kiv_core kiv_asset_model kiv_graphics kiv_assetdb kiv_importers kiv_rendering
    kiv_bridge_records kiv_cuda kiv_interop kiv_bridge)

# What must agree between the engine's tree and a tree that links its libraries.
macro(kiv_engine_build_settings out)
    set(${out} "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_CXX_COMPILER}"
               "build type ${CMAKE_BUILD_TYPE}" "sanitizers ${KIV_SANITIZE}" "fuzz ${KIV_FUZZ}")
endmacro()

function(kiv_export_engine)
    export(TARGETS ${KIV_ENGINE_LIBRARIES} FILE ${CMAKE_BINARY_DIR}/kiv_engine_targets.cmake)
    kiv_engine_build_settings(settings)
    file(WRITE ${CMAKE_BINARY_DIR}/kiv_engine_build.cmake "set(KIV_ENGINE_BUILD_SETTINGS \"${settings}\")\n")
    add_custom_target(kiv_engine)
    add_dependencies(kiv_engine ${KIV_ENGINE_LIBRARIES})
    foreach(resource kiv_shaders kiv_blue_noise kiv_smaa_tables)
        if(TARGET ${resource})
            add_dependencies(kiv_engine ${resource})
        endif()
    endforeach()
endfunction()

function(kiv_import_engine dir)
    get_filename_component(dir "${dir}" ABSOLUTE)
    if(dir STREQUAL CMAKE_BINARY_DIR)
        message(FATAL_ERROR "KIV_ENGINE_BUILD_DIR names this tree itself")
    endif()
    if(NOT EXISTS ${dir}/kiv_engine_targets.cmake OR NOT EXISTS ${dir}/kiv_engine_build.cmake)
        message(FATAL_ERROR "KIV_ENGINE_BUILD_DIR: ${dir} is not a configured build tree of the engine")
    endif()
    if(KIV_BUILD_TESTS OR KIV_BUILD_CXX_ONLY_TOOLS OR KIV_SANITIZE OR KIV_FUZZ)
        message(FATAL_ERROR "KIV_ENGINE_BUILD_DIR: a tree that takes the engine from another builds only "
                            "the Python modules (KIV_BUILD_TESTS and KIV_BUILD_CXX_ONLY_TOOLS off)")
    endif()
    include(${dir}/kiv_engine_build.cmake)
    kiv_engine_build_settings(settings)
    if(NOT settings STREQUAL KIV_ENGINE_BUILD_SETTINGS)
        message(FATAL_ERROR "KIV_ENGINE_BUILD_DIR: ${dir} was built with \"${KIV_ENGINE_BUILD_SETTINGS}\", "
                            "this tree builds with \"${settings}\"")
    endif()

    # What the libraries link, as the engine's tree found it.
    find_package(Vulkan REQUIRED)
    include(KivVulkanHeaders)
    kiv_use_vulkan_headers()
    find_package(glfw3 3.3 REQUIRED)
    find_package(OpenMP REQUIRED)
    find_package(ZLIB REQUIRED)
    # Imported here, at the top, so that every directory of the tree sees them.
    include(${dir}/kiv_engine_targets.cmake)

    # The resources: the engine tree's own folder, linked beside the modules.
    set(resources ${KIV_PYTHON_OUTPUT_DIR}/${KIV_RESOURCES_DIR_NAME})
    file(MAKE_DIRECTORY ${KIV_PYTHON_OUTPUT_DIR})
    if(IS_DIRECTORY ${resources} AND NOT IS_SYMLINK ${resources})
        file(REMOVE_RECURSE ${resources})
    endif()
    file(CREATE_LINK ${dir}/python/${KIV_RESOURCES_DIR_NAME} ${resources} SYMBOLIC)
    message(STATUS "Engine libraries and resources: ${dir}")
endfunction()
