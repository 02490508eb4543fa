# Shared settings for every target of the project.

# Warnings for our own code; -Werror when KIV_WERROR is on.
function(kiv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    if(KIV_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# A subsystem's static library: sources are every .cpp under src/, public headers
# live under include/. Usage: kiv_subsystem_library(kiv_core DEPS Threads::Threads)
function(kiv_subsystem_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    kiv_warnings(${name})
endfunction()

# True in <out> when <target> links <library>, directly or through the libraries
# it links.
function(kiv_links_library out target library)
    set(pending ${target})
    set(seen "")
    set(${out} FALSE PARENT_SCOPE)
    while(pending)
        list(POP_FRONT pending current)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" current "${current}")
        if(current STREQUAL library)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        if(NOT TARGET "${current}" OR current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${current})
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(linked ${current} ${property})
            if(linked)
                list(APPEND pending ${linked})
            endif()
        endforeach()
    endwhile()
endfunction()

# A GoogleTest program from every .cpp in the calling directory, with what the
# leak checker of a sanitized build is told (tests/leak_checker.cpp) and, in a
# program that links the graphics layer, the check that every Vulkan instance is
# destroyed (tests/vulkan_instance_check.cpp).
# Usage: kiv_gtest(kiv_core_tests LIBS kiv_core)
function(kiv_gtest name)
    cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/leak_checker.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    kiv_links_library(vulkan ${name} kiv_graphics)
    if(vulkan)
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/vulkan_instance_check.cpp)
        target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
    endif()
    kiv_warnings(${name})
    # Line tables only: a failure's backtrace still names the test's lines, and
    # the test programs compile in two thirds of the time full debug information
    # takes at -O2 (the engine's libraries keep theirs).
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "KIV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# A Python extension module built with nanobind. Both modules use the same nanobind
# build and ABI tag, so they share one type registry: the renderer reads the SDK's
# math value objects by type identity. NO_INSTALL keeps a module (a test-only one)
# out of the wheel; it is still built into the build tree's python directory.
# Usage: kiv_python_module(kiv_py_sdk SOURCES a.cpp b.cpp LIBS kiv_core [NO_INSTALL])
function(kiv_python_module name)
    cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;LIBS" ${ARGN})
    nanobind_add_module(${name} NB_STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    # Third-party static libraries (SPIRV-Cross and the like) are built with
    # default visibility; keep their symbols inside the module as well.
    target_link_options(${name} PRIVATE LINKER:--exclude-libs,ALL)
    kiv_warnings(${name})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KIV_PYTHON_OUTPUT_DIR})
    # In a tree that takes the engine from another: built once that tree's
    # libraries are up to date (kiv_import_engine).
    if(TARGET kiv_engine_update)
        add_dependencies(${name} kiv_engine_update)
    endif()
    if(NOT ARG_NO_INSTALL)
        install(TARGETS ${name} LIBRARY DESTINATION .)
    endif()
endfunction()
