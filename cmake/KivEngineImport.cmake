# The engine's libraries and the renderer's resources, shared between build trees
# of the same sources: they do not depend on the Python version, so a tree that
# builds the Python modules for another interpreter links the libraries another
# tree built and uses its resources, instead of compiling them again.
#
#   kiv_export_engine(<library>...)
#                              in a tree that builds the engine: writes
#                              kiv_engine_targets.cmake (the libraries, for
#                              kiv_import_engine) and kiv_engine_settings.cmake (how
#                              this tree compiles them), and adds the target
#                              kiv_engine (the libraries and the resources), which
#                              writes kiv_engine_build.cmake (how the libraries
#                              were compiled) whenever they are built.
#   kiv_import_engine(<dir>)   in a tree configured with KIV_ENGINE_BUILD_DIR=<dir>,
#                              once the packages the libraries link are found:
#                              the libraries of <dir> as imported targets of the
#                              same names, its resources beside the modules, and
#                              the target kiv_engine_update, which every module
#                              of the tree waits for: it builds <dir>'s kiv_engine,
#                              refuses libraries compiled otherwise than this tree
#                              compiles, and links the others into this tree.
#
# What must agree (kiv_write_engine_settings): the compiler and its version, the
# build type, CMAKE_CXX_FLAGS and the build type's flags, the sanitizers and the
# fuzzing instrumentation (an importing tree has neither). A tree that differs is
# refused in one line that says how to configure either tree: at configure time
# against the settings <dir> is configured with, at build time against those its
# libraries were built with.
#
# What the libraries ask of the code that links them (their compile definitions,
# include directories, compile options, link libraries: kiv_engine_targets.cmake)
# is <dir>'s configuration, which a change to the engine's CMakeLists changes.
# The modules compile with what this tree's build files were generated from, so
# those must be as new: with Ninja, a build of this tree first brings <dir>'s
# configuration up to date and configures this tree again when the libraries'
# requirements changed, before anything compiles. Where the requirements still
# differ once <dir> has built its libraries (another generator, or <dir>
# configured meanwhile), the build stops in one line that names what changed and
# says to build again, which then configures this tree first.
#
# This file is also read in script mode (cmake -P cmake/KivEngineCheck.cmake),
# which uses only the comparisons.

set(KIV_ENGINE_SETTING_NAMES COMPILER BUILD_TYPE CXX_FLAGS CXX_FLAGS_CONFIG SANITIZE FUZZ)

# Writes the settings that the engine's libraries depend on to <file>, as CMake
# set() commands; the file is rewritten only when they change.
function(kiv_write_engine_settings file)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    set(COMPILER "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER})")
    set(COMPILER_PATH "${CMAKE_CXX_COMPILER}")
    set(BUILD_TYPE "${CMAKE_BUILD_TYPE}")
    string(STRIP "${CMAKE_CXX_FLAGS}" CXX_FLAGS)
    string(STRIP "${CMAKE_CXX_FLAGS_${config}}" CXX_FLAGS_CONFIG)
    set(SANITIZE OFF)
    if(KIV_SANITIZE)
        set(SANITIZE ON)
    endif()
    set(FUZZ OFF)
    if(KIV_FUZZ)
        set(FUZZ ON)
    endif()
    set(content "# How the engine's libraries are compiled (cmake/KivEngineImport.cmake).\n")
    foreach(name ${KIV_ENGINE_SETTING_NAMES} COMPILER_PATH)
        string(APPEND content "set(KIV_SETTING_${name} [==[${${name}}]==])\n")
    endforeach()
    set(old "")
    if(EXISTS ${file})
        file(READ ${file} old)
    endif()
    if(NOT old STREQUAL content)
        file(WRITE ${file} "${content}")
    endif()
endfunction()

# Compares the settings of the engine (<engine_file>, of the tree <engine_dir>)
# with those of the importing tree (<tree_file>). <out> is empty when they agree,
# else one line that names what differs and how to configure either tree. <verb>
# says what the engine file records ("builds" or "built").
function(kiv_compare_engine_settings engine_file tree_file engine_dir verb out)
    foreach(side engine tree)
        include(${${side}_file})
        foreach(name ${KIV_ENGINE_SETTING_NAMES} COMPILER_PATH)
            set(${side}_${name} "${KIV_SETTING_${name}}")
        endforeach()
    endforeach()
    set(config "${engine_BUILD_TYPE}")
    string(TOUPPER "${config}" config)
    set(differences "")
    set(tree_fix "")
    set(engine_fix "")
    set(tree_can_match TRUE)
    foreach(name ${KIV_ENGINE_SETTING_NAMES})
        if(engine_${name} STREQUAL tree_${name})
            continue()
        endif()
        # The build type's flags differ with the build type; only the build type is named then.
        if(name STREQUAL "CXX_FLAGS_CONFIG" AND NOT engine_BUILD_TYPE STREQUAL tree_BUILD_TYPE)
            continue()
        endif()
        if(name STREQUAL "COMPILER")
            list(APPEND differences "the compiler ${engine_COMPILER} where this tree has ${tree_COMPILER}")
            list(APPEND tree_fix "-DCMAKE_CXX_COMPILER=${engine_COMPILER_PATH} (in an empty build directory)")
            list(APPEND engine_fix "-DCMAKE_CXX_COMPILER=${tree_COMPILER_PATH} (in an empty build directory)")
            continue()
        elseif(name STREQUAL "BUILD_TYPE")
            set(variable CMAKE_BUILD_TYPE)
        elseif(name STREQUAL "CXX_FLAGS")
            set(variable CMAKE_CXX_FLAGS)
        elseif(name STREQUAL "CXX_FLAGS_CONFIG")
            set(variable CMAKE_CXX_FLAGS_${config})
        else()
            set(variable KIV_${name})
        endif()
        list(APPEND differences "${variable}=\"${engine_${name}}\" where this tree has \"${tree_${name}}\"")
        # A tree that takes the engine from another is neither sanitized nor
        # instrumented for fuzzing.
        if(name MATCHES "^(SANITIZE|FUZZ)$")
            set(tree_can_match FALSE)
        else()
            list(APPEND tree_fix "-D${variable}=\"${engine_${name}}\"")
        endif()
        list(APPEND engine_fix "-D${variable}=\"${tree_${name}}\"")
    endforeach()
    if(NOT differences)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    list(JOIN differences ", " differences)
    list(JOIN engine_fix " " engine_fix)
    set(how "configure ${engine_dir} with ${engine_fix}")
    if(tree_can_match)
        list(JOIN tree_fix " " tree_fix)
        set(how "configure this tree with ${tree_fix}, or ${how}")
    endif()
    set(${out} "KIV_ENGINE_BUILD_DIR: ${engine_dir} ${verb} the engine with ${differences}: ${how}."
        PARENT_SCOPE)
endfunction()

# The lines of a targets file that export() wrote, each under the library it
# belongs to, in <out>: "\n<library> <line>\n" for each, so that a line of
# another file is found in it with string(FIND). (Values hold semicolons: the
# file is read as text, not as a list.)
function(kiv_engine_target_lines file out)
    file(READ ${file} text)
    set(lines "\n")
    set(library "")
    while(NOT text STREQUAL "")
        string(FIND "${text}" "\n" end)
        if(end EQUAL -1)
            set(line "${text}")
            set(text "")
        else()
            string(SUBSTRING "${text}" 0 ${end} line)
            math(EXPR end "${end} + 1")
            string(SUBSTRING "${text}" ${end} -1 text)
        endif()
        if(line MATCHES "^(add_library|set_target_properties)\\(([^ ]+) ")
            set(library "${CMAKE_MATCH_2}")
        elseif(line MATCHES "^ *\\)$")
            set(library "")
        endif()
        if(NOT library STREQUAL "")
            string(APPEND lines "${library} ${line}\n")
        endif()
    endwhile()
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Compares two targets files of the engine (<old_file>, what this tree's build
# files were generated from, and <new_file>). <out> is empty when they are the
# same, else what changed: "the INTERFACE_COMPILE_DEFINITIONS of kiv_asset_model",
# "the library kiv_cuda", ..., or the file itself when no library's line did.
function(kiv_describe_engine_targets_change old_file new_file out)
    file(READ ${old_file} old_text)
    file(READ ${new_file} new_text)
    if(old_text STREQUAL new_text)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    kiv_engine_target_lines(${old_file} old)
    kiv_engine_target_lines(${new_file} new)
    set(changes "")
    foreach(pair "old;new" "new;old")
        list(GET pair 0 from)
        list(GET pair 1 to)
        string(SUBSTRING "${${from}}" 1 -1 rest)
        # Each line of one file that the other lacks names what it sets.
        while(rest MATCHES "^([^ \n]+) ([^\n]*)\n")
            set(library "${CMAKE_MATCH_1}")
            set(line "${CMAKE_MATCH_2}")
            string(LENGTH "${library} ${line}\n" length)
            string(SUBSTRING "${rest}" ${length} -1 rest)
            string(FIND "${${to}}" "\n${library} ${line}\n" at)
            if(NOT at EQUAL -1)
                continue()
            endif()
            if(line MATCHES "^  ([A-Za-z0-9_]+) ")
                list(APPEND changes "the ${CMAKE_MATCH_1} of ${library}")
            else()
                list(APPEND changes "the library ${library}")
            endif()
        endwhile()
    endforeach()
    if(NOT changes)
        set(changes "${new_file}")
    endif()
    list(REMOVE_DUPLICATES changes)
    list(JOIN changes ", " changes)
    set(${out} "${changes}" PARENT_SCOPE)
endfunction()

# CMake reflows an error message unless it starts with a space: the refusals stay
# one line each.
function(kiv_engine_refusal text)
    message(FATAL_ERROR " ${text}")
endfunction()

function(kiv_export_engine)
    set(libraries ${ARGN})
    export(TARGETS ${libraries} FILE ${CMAKE_BINARY_DIR}/kiv_engine_targets.cmake)
    set(settings ${CMAKE_BINARY_DIR}/kiv_engine_settings.cmake)
    set(built ${CMAKE_BINARY_DIR}/kiv_engine_build.cmake)
    kiv_write_engine_settings(${settings})
    # Written when the libraries are built: what an importing tree compares at
    # build time is what the libraries were actually built with.
    set(archives "")
    foreach(library ${libraries})
        get_target_property(type ${library} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            list(APPEND archives ${library})
        endif()
    endforeach()
    add_custom_command(OUTPUT ${built}
        COMMAND ${CMAKE_COMMAND} -E copy ${settings} ${built}
        COMMAND ${CMAKE_COMMAND} -E touch ${built}
        DEPENDS ${archives} ${settings}
        COMMENT "Recording how the engine's libraries were built"
        VERBATIM)
    add_custom_target(kiv_engine ALL DEPENDS ${built})
    add_dependencies(kiv_engine ${libraries})
    foreach(resource kiv_shaders kiv_blue_noise kiv_smaa_tables)
        if(TARGET ${resource})
            add_dependencies(kiv_engine ${resource})
        endif()
    endforeach()
endfunction()

function(kiv_import_engine dir)
    get_filename_component(dir "${dir}" ABSOLUTE)
    if(dir STREQUAL CMAKE_BINARY_DIR)
        kiv_engine_refusal("KIV_ENGINE_BUILD_DIR names this tree itself: name the tree that builds the engine (build/main), or leave it empty to build the engine here.")
    endif()
    if(NOT EXISTS ${dir}/kiv_engine_targets.cmake OR NOT EXISTS ${dir}/kiv_engine_settings.cmake)
        kiv_engine_refusal("KIV_ENGINE_BUILD_DIR: ${dir} is not a configured build tree of the engine: configure it first (scripts/build.sh main makes build/main).")
    endif()
    set(extras "")
    # Sanitized modules would need the sanitizer's runtime loaded before Python.
    foreach(option KIV_BUILD_TESTS KIV_BUILD_CXX_ONLY_TOOLS KIV_SANITIZE KIV_FUZZ)
        if(${option})
            list(APPEND extras "-D${option}=OFF")
        endif()
    endforeach()
    if(extras)
        list(JOIN extras " " extras)
        kiv_engine_refusal("KIV_ENGINE_BUILD_DIR: a tree that takes the engine from another builds only the Python modules, without sanitizers: configure it with ${extras} (the C++ tests, examples and benchmarks build in ${dir}, the sanitized tests and the fuzz targets in trees of their own: scripts/build.sh asan, scripts/build.sh fuzz).")
    endif()
    set(tree_settings ${CMAKE_BINARY_DIR}/kiv_tree_settings.cmake)
    kiv_write_engine_settings(${tree_settings})
    # Read here, the engine tree's settings make this tree configure again when
    # they change.
    kiv_compare_engine_settings(${dir}/kiv_engine_settings.cmake ${tree_settings} ${dir} builds refusal)
    if(refusal)
        kiv_engine_refusal("${refusal}")
    endif()

    # Imported here, at the top, so that every directory of the tree sees them.
    get_property(imported DIRECTORY PROPERTY IMPORTED_TARGETS)
    include(${dir}/kiv_engine_targets.cmake)
    get_property(libraries DIRECTORY PROPERTY IMPORTED_TARGETS)
    if(imported)
        list(REMOVE_ITEM libraries ${imported})
    endif()
    # A package the libraries link that this tree does not find would fail the
    # generation in a message per module.
    foreach(library ${libraries})
        get_target_property(linked ${library} INTERFACE_LINK_LIBRARIES)
        foreach(item ${linked})
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
            if(item MATCHES "::" AND NOT TARGET ${item})
                kiv_engine_refusal("KIV_ENGINE_BUILD_DIR: ${library} of ${dir} links ${item}, which this tree does not know: find its package before kiv_import_engine(), as the engine's tree does.")
            endif()
        endforeach()
    endforeach()

    # The build files of this tree are generated for the libraries' requirements
    # as they are now (this copy of their targets file). Ninja first brings them
    # up to date, building what they depend on: that includes this copy, which
    # it refreshes once the engine's tree has brought its own configuration up to
    # date. A change there (the engine's CMakeLists edited) therefore makes this
    # tree configure again before anything compiles, in the same build.
    set(targets_used ${CMAKE_BINARY_DIR}/kiv_engine_targets_used.cmake)
    file(COPY_FILE ${dir}/kiv_engine_targets.cmake ${targets_used} ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${targets_used})
    # The target of the engine's tree that only brings its configuration up to
    # date, which every tree of its generator has.
    load_cache(${dir} READ_WITH_PREFIX engine_ CMAKE_GENERATOR)
    set(engine_configuration "")
    if(engine_CMAKE_GENERATOR MATCHES "^Ninja")
        set(engine_configuration build.ninja)
    elseif(engine_CMAKE_GENERATOR MATCHES "Makefiles$")
        set(engine_configuration cmake_check_build_system)
    endif()
    if(CMAKE_GENERATOR MATCHES "^Ninja" AND engine_configuration)
        # Never written, so that the command runs whenever the build files are
        # checked; the copy is rewritten only when it changes (and the build
        # files are out of date only then).
        set(always ${CMAKE_BINARY_DIR}/kiv_engine_configuration.always)
        add_custom_command(OUTPUT ${always}
            COMMAND ${CMAKE_COMMAND} --build ${dir} --target ${engine_configuration}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dir}/kiv_engine_targets.cmake ${targets_used}
            BYPRODUCTS ${targets_used}
            COMMENT "Bringing the configuration of ${dir} up to date"
            VERBATIM)
        set_property(SOURCE ${always} PROPERTY SYMBOLIC TRUE)
        add_custom_target(kiv_engine_configuration_check DEPENDS ${always})
    endif()

    # The modules link the libraries through links of this tree, which the target
    # kiv_engine_update makes: the build then knows what makes the libraries
    # before the engine's tree has built them, and links the modules again in
    # the same build when that tree built them again. (Removing the links, as a
    # clean of this tree does, leaves the libraries as they are.)
    set(links_dir ${CMAKE_BINARY_DIR}/kiv_engine_libraries)
    set(links "")
    set(pairs "")
    foreach(library ${libraries})
        get_target_property(configs ${library} IMPORTED_CONFIGURATIONS)
        if(NOT configs)
            continue()  # header-only
        endif()
        foreach(config ${configs})
            get_target_property(location ${library} IMPORTED_LOCATION_${config})
            get_filename_component(name ${location} NAME)
            set_target_properties(${library} PROPERTIES IMPORTED_LOCATION_${config} ${links_dir}/${name})
            list(APPEND links ${links_dir}/${name})
            list(APPEND pairs ${location} ${links_dir}/${name})
        endforeach()
    endforeach()
    set(tree_links ${CMAKE_BINARY_DIR}/kiv_engine_links.cmake)
    file(WRITE ${tree_links} "set(KIV_ENGINE_LINKS [==[${pairs}]==])\n")

    # Before anything of this tree is built: the engine tree's libraries and
    # resources brought up to date, then checked and linked here.
    set(checked ${CMAKE_BINARY_DIR}/kiv_engine_checked.stamp)
    add_custom_target(kiv_engine_update
        COMMAND ${CMAKE_COMMAND} --build ${dir} --target kiv_engine
        COMMAND ${CMAKE_COMMAND} -DENGINE_DIR=${dir} -DTREE_SETTINGS=${tree_settings} -DTREE_LINKS=${tree_links}
                -DTARGETS_USED=${targets_used} -DCHECKED=${checked}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KivEngineCheck.cmake
        # Fails, silently, when the check refused the libraries (it removes the stamp).
        COMMAND ${CMAKE_COMMAND} -E compare_files ${checked} ${checked}
        BYPRODUCTS ${links} ${checked}
        COMMENT "Bringing the engine of ${dir} up to date"
        USES_TERMINAL
        VERBATIM)

    # The resources: the engine tree's own folder, linked beside the modules.
    set(resources ${KIV_PYTHON_OUTPUT_DIR}/${KIV_RESOURCES_DIR_NAME})
    file(MAKE_DIRECTORY ${KIV_PYTHON_OUTPUT_DIR})
    if(IS_DIRECTORY ${resources} AND NOT IS_SYMLINK ${resources})
        file(REMOVE_RECURSE ${resources})
    endif()
    file(CREATE_LINK ${dir}/python/${KIV_RESOURCES_DIR_NAME} ${resources} SYMBOLIC)
    message(STATUS "Engine libraries and resources: ${dir}")
endfunction()
