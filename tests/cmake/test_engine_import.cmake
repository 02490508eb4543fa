# The check between a tree that takes the engine from another and that tree
# (cmake/KivEngineImport.cmake, cmake/KivEngineCheck.cmake), run in script mode:
#   cmake -DSOURCE_DIR=<sources> -DWORK_DIR=<scratch folder> -P test_engine_import.cmake
include(${SOURCE_DIR}/cmake/KivEngineImport.cmake)

set(failures 0)
macro(fail what)
    message(NOTICE "FAILED: ${what}")
    math(EXPR failures "${failures} + 1")
endmacro()
macro(expect_contains text part what)
    string(FIND "${text}" "${part}" at)
    if(at EQUAL -1)
        fail("${what}: \"${part}\" not in \"${text}\"")
    endif()
endmacro()
macro(expect_one_line text what)
    string(STRIP "${text}" stripped)
    string(FIND "${stripped}" "\n" newline)
    if(NOT newline EQUAL -1)
        fail("${what}: more than one line: \"${text}\"")
    endif()
endmacro()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/engine)
set(engine ${WORK_DIR}/engine)

# Writes the settings file of a tree configured with GCC 12 for RelWithDebInfo,
# without flags of its own, sanitizers or fuzzing, except for the variables
# given as name-value pairs.
function(write_settings file)
    set(CMAKE_CXX_COMPILER_ID GNU)
    set(CMAKE_CXX_COMPILER_VERSION 12.2.0)
    set(CMAKE_CXX_COMPILER /usr/bin/c++)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
    set(CMAKE_CXX_FLAGS "")
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g -DNDEBUG")
    set(CMAKE_CXX_FLAGS_DEBUG "-g")
    set(KIV_SANITIZE OFF)
    set(KIV_FUZZ OFF)
    set(pairs ${ARGN})
    while(pairs)
        list(POP_FRONT pairs name value)
        set(${name} "${value}")
    endwhile()
    kiv_write_engine_settings(${file})
endfunction()

# The settings file is rewritten only when the settings change.
write_settings(${WORK_DIR}/same.cmake)
file(TIMESTAMP ${WORK_DIR}/same.cmake before "%s%f")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.05)
write_settings(${WORK_DIR}/same.cmake)
file(TIMESTAMP ${WORK_DIR}/same.cmake after "%s%f")
if(NOT before STREQUAL after)
    fail("unchanged settings rewrote the file")
endif()

# Each case: the engine's settings and this tree's (write_settings pairs, ","
# between them), and what the refusal must say (empty: accepted).
set(tree ${WORK_DIR}/tree.cmake)
macro(check_case name engine_args tree_args expected)
    string(REPLACE "," ";" engine_list "${engine_args}")
    string(REPLACE "," ";" tree_list "${tree_args}")
    write_settings(${engine}/kiv_engine_build.cmake ${engine_list})
    write_settings(${tree} ${tree_list})
    kiv_compare_engine_settings(${engine}/kiv_engine_build.cmake ${tree} ${engine} built refusal)
    if("${expected}" STREQUAL "")
        if(NOT refusal STREQUAL "")
            fail("${name}: refused with \"${refusal}\"")
        endif()
    else()
        expect_contains("${refusal}" "KIV_ENGINE_BUILD_DIR: ${engine} built the engine with " "${name}")
        expect_contains("${refusal}" "${expected}" "${name}")
        expect_one_line("${refusal}" "${name}")
    endif()
endmacro()
check_case("the same" "" "" "")
check_case("ON spelled 1" "KIV_SANITIZE,1" "KIV_SANITIZE,ON" "")
check_case("build type" "CMAKE_BUILD_TYPE,Debug" ""
    "CMAKE_BUILD_TYPE=\"Debug\" where this tree has \"RelWithDebInfo\": configure this tree with -DCMAKE_BUILD_TYPE=\"Debug\", or configure ${engine} with -DCMAKE_BUILD_TYPE=\"RelWithDebInfo\".")
check_case("flags" "CMAKE_CXX_FLAGS,-D_GLIBCXX_DEBUG" ""
    "CMAKE_CXX_FLAGS=\"-D_GLIBCXX_DEBUG\" where this tree has \"\": configure this tree with -DCMAKE_CXX_FLAGS=\"-D_GLIBCXX_DEBUG\", or configure ${engine} with -DCMAKE_CXX_FLAGS=\"\".")
check_case("the build type's flags" "CMAKE_CXX_FLAGS_RELWITHDEBINFO,-O3" "" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=\"-O3\"")
check_case("the build type named alone" "CMAKE_BUILD_TYPE,Debug,CMAKE_CXX_FLAGS_DEBUG,-O0" ""
    "with CMAKE_BUILD_TYPE=\"Debug\" where this tree has \"RelWithDebInfo\": configure")
check_case("sanitized engine: only its tree can change" "KIV_SANITIZE,ON" ""
    "with KIV_SANITIZE=\"ON\" where this tree has \"OFF\": configure ${engine} with -DKIV_SANITIZE=\"OFF\".")
check_case("fuzz engine: only its tree can change" "KIV_FUZZ,ON" ""
    "with KIV_FUZZ=\"ON\" where this tree has \"OFF\": configure ${engine} with -DKIV_FUZZ=\"OFF\".")
check_case("compiler" "CMAKE_CXX_COMPILER_ID,Clang,CMAKE_CXX_COMPILER,/usr/bin/clang++,CMAKE_CXX_COMPILER_VERSION,14.0.6" ""
    "the compiler Clang 14.0.6 (/usr/bin/clang++) where this tree has GNU 12.2.0 (/usr/bin/c++): configure this tree with -DCMAKE_CXX_COMPILER=/usr/bin/clang++ (in an empty build directory), or configure ${engine} with -DCMAKE_CXX_COMPILER=/usr/bin/c++ (in an empty build directory).")
check_case("two settings" "CMAKE_BUILD_TYPE,Debug,CMAKE_CXX_FLAGS,-march=native" ""
    "configure this tree with -DCMAKE_BUILD_TYPE=\"Debug\" -DCMAKE_CXX_FLAGS=\"-march=native\", or configure ${engine} with -DCMAKE_BUILD_TYPE=\"RelWithDebInfo\" -DCMAKE_CXX_FLAGS=\"\".")
check_case("settings this tree cannot take" "CMAKE_BUILD_TYPE,Debug,KIV_SANITIZE,ON" ""
    "where this tree has \"OFF\": configure ${engine} with -DCMAKE_BUILD_TYPE=\"RelWithDebInfo\" -DKIV_SANITIZE=\"OFF\".")

# The build-time check: accepted libraries get their links in the tree, and a
# refusal removes the stamp, so that the target's last command fails, with the
# refusal as its only output.
set(checked ${WORK_DIR}/checked.stamp)
set(library ${engine}/core/libkiv_core.a)
set(link ${WORK_DIR}/kiv_engine_libraries/libkiv_core.a)
file(WRITE ${library} "")
set(links ${WORK_DIR}/links.cmake)
file(WRITE ${links} "set(KIV_ENGINE_LINKS [==[${library};${link}]==])\n")
macro(run_check)
    execute_process(COMMAND ${CMAKE_COMMAND} -DENGINE_DIR=${engine} -DTREE_SETTINGS=${tree} -DTREE_LINKS=${links}
                            -DCHECKED=${checked} -P ${SOURCE_DIR}/cmake/KivEngineCheck.cmake
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        fail("the check script failed itself: ${output}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${checked} ${checked}
                    OUTPUT_VARIABLE silent ERROR_VARIABLE silent RESULT_VARIABLE status)
    if(NOT silent STREQUAL "")
        fail("the failing command printed \"${silent}\"")
    endif()
endmacro()
macro(expect_linked what)
    if(NOT output STREQUAL "" OR NOT status EQUAL 0)
        fail("${what}: \"${output}\", status ${status}")
    endif()
    set(target "")
    if(IS_SYMLINK ${link})
        file(READ_SYMLINK ${link} target)
    endif()
    if(NOT target STREQUAL library)
        fail("${what}: the link names \"${target}\"")
    endif()
endmacro()
macro(expect_refused part what)
    expect_contains("${output}" "${part}" "${what}")
    expect_one_line("${output}" "${what}")
    if(status EQUAL 0)
        fail("${what}: the build went on")
    endif()
endmacro()

write_settings(${tree})
file(REMOVE ${engine}/kiv_engine_build.cmake)
run_check()
expect_refused("has not recorded how it built the engine: build its target kiv_engine" "no record")

write_settings(${engine}/kiv_engine_build.cmake)
run_check()
expect_linked("the same settings")
run_check()
expect_linked("the same settings again")
file(REMOVE ${link})
file(CREATE_LINK ${WORK_DIR}/elsewhere.a ${link} SYMBOLIC)
run_check()
expect_linked("a link to another library")

write_settings(${engine}/kiv_engine_build.cmake CMAKE_BUILD_TYPE Debug)
run_check()
expect_refused("built the engine with CMAKE_BUILD_TYPE=\"Debug\"" "refused at build time")

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} failure(s)")
endif()
