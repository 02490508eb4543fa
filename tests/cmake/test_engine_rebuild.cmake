# A change to the requirements that the engine's library sets for the code that
# links it (cmake/KivEngineImport.cmake), on scratch pairs of trees: the engine
# of engine_pair/engine and a program that takes it from that tree
# (engine_pair/modules). After the engine's CMakeLists is edited, one build of a
# Ninja tree ends with the program compiled for the change, whichever generator
# the engine's tree has; one build of a Makefile tree stops in one line that
# says to build again, and the next build ends right. No build ends with status
# 0 and a program compiled otherwise than its library. Run in script mode:
#   cmake -DSOURCE_DIR=<sources> -DWORK_DIR=<scratch folder> -DCXX=<C++ compiler> -DNINJA=<ninja>
#         -P test_engine_rebuild.cmake
include(${CMAKE_CURRENT_LIST_DIR}/expectations.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(src ${WORK_DIR}/src)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/engine_pair/ DESTINATION ${src})

# Runs a command: its output in `output`, its status in `status`.
set(last_run ${WORK_DIR}/last_run.stamp)
macro(run)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    file(TOUCH ${last_run})
endmacro()

# Each pair, "<engine's generator>_<importing tree's generator>", has an engine
# tree of its own, so that each meets every change first.
set(pairs ninja_ninja make_ninja ninja_make)
set(common -DKIV_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX})
set(ninja_generator -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA})
set(make_generator -G "Unix Makefiles")
foreach(pair ${pairs})
    string(REPLACE "_" ";" generators ${pair})
    list(GET generators 0 engine_generator)
    list(GET generators 1 tree_generator)
    run(${CMAKE_COMMAND} -S ${src}/engine -B ${WORK_DIR}/engine_${pair} ${${engine_generator}_generator} ${common})
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the scratch engine does not configure: ${output}")
    endif()
    run(${CMAKE_COMMAND} -S ${src}/modules -B ${WORK_DIR}/modules_${pair} ${${tree_generator}_generator} ${common}
        -DKIV_ENGINE_BUILD_DIR=${WORK_DIR}/engine_${pair})
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the tree of ${pair} does not configure: ${output}")
    endif()
endforeach()

# One build of <tree> ends with status 0 and a program that sees the library's
# camera and checksum as the library made them.
macro(expect_built tree what)
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/${tree})
    if(NOT status EQUAL 0)
        fail("${what}: the build of ${tree} failed: ${output}")
    else()
        run(${WORK_DIR}/${tree}/scratch_module)
        if(NOT status EQUAL 0)
            fail("${what}: the program of ${tree} was compiled for another library: ${output}")
        endif()
    endif()
endmacro()

# One build of <tree> stops with status non-zero and one line that holds <part>.
macro(expect_refused tree part what)
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/${tree})
    if(status EQUAL 0)
        fail("${what}: the build of ${tree} ended with status 0: ${output}")
    endif()
    string(FIND "${output}" "KIV_ENGINE_BUILD_DIR: " at)
    if(at EQUAL -1)
        fail("${what}: no refusal in \"${output}\"")
    else()
        string(SUBSTRING "${output}" ${at} -1 line)
        string(FIND "${line}" "\n" end)
        string(SUBSTRING "${line}" 0 ${end} line)
        expect_contains("${line}" "${part}" "${what}")
    endif()
endmacro()

# Edits a file of the engine's sources (<name> = <content>), its time after that
# of everything built so far, which ninja and make compare.
function(edit name content)
    file(WRITE ${src}/engine/${name} "${content}")
    file(TIMESTAMP ${last_run} built "%s%f")
    file(TIMESTAMP ${src}/engine/${name} edited "%s%f")
    while(NOT edited GREATER built)
        execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.01)
        file(TOUCH ${src}/engine/${name})
        file(TIMESTAMP ${src}/engine/${name} edited "%s%f")
    endwhile()
endfunction()

# Adds <lines> to the engine's CMakeLists, before the library is exported.
function(edit_engine_cmakelists lines)
    file(READ ${src}/engine/CMakeLists.txt text)
    string(REPLACE "kiv_export_engine(" "${lines}\nkiv_export_engine(" text "${text}")
    edit(CMakeLists.txt "${text}")
endfunction()

# After an edit, every pair's first build.
macro(expect_each what refusal)
    expect_built(modules_ninja_ninja "${what}")
    expect_built(modules_make_ninja "${what}, the engine's tree built with make")
    expect_refused(modules_ninja_make "${refusal}" "${what}, built with make")
    expect_built(modules_ninja_make "${what}, built with make again")
endmacro()

foreach(pair ${pairs})
    expect_built(modules_${pair} "the first build")
endforeach()
# The engine's configuration is checked on every build, without configuring
# this tree again when nothing changed.
foreach(pair ninja_ninja make_ninja)
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/modules_${pair})
    string(FIND "${output}" "Re-running CMake" rerun)
    if(NOT status EQUAL 0 OR NOT rerun EQUAL -1)
        fail("${pair}: a build with nothing to do: status ${status}, \"${output}\"")
    endif()
endforeach()

# A definition that swaps the camera's planes.
edit_engine_cmakelists("target_compile_definitions(kiv_scratch PUBLIC KIV_SCRATCH_FAR_FIRST)")
expect_each("a definition that changes a layout"
    "changed the INTERFACE_COMPILE_DEFINITIONS of kiv_scratch after this tree was configured, so its modules would compile for the libraries as they were: build again")

# A new source that calls zlib, which the library links privately: the
# program must link zlib too.
edit(checksum.cpp [=[
#include "camera.h"

#include <cstring>
#include <zlib.h>

unsigned long scratch_checksum(const char* text) {
    return crc32(0ul, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text)));
}
]=])
edit_engine_cmakelists("find_package(ZLIB REQUIRED)\ntarget_link_libraries(kiv_scratch PRIVATE ZLIB::ZLIB)")
expect_each("a private link dependency" "changed the INTERFACE_LINK_LIBRARIES of kiv_scratch after")

# A package the importing tree does not find: its configuration stops in one line.
file(READ ${src}/engine/CMakeLists.txt before)
edit_engine_cmakelists("add_library(Scratch::Missing INTERFACE IMPORTED)\ntarget_link_libraries(kiv_scratch PRIVATE Scratch::Missing)")
expect_refused(modules_ninja_ninja
    "kiv_scratch of ${WORK_DIR}/engine_ninja_ninja links Scratch::Missing, which this tree does not know: find its package before kiv_import_engine()"
    "a package this tree does not find")
edit(CMakeLists.txt "${before}")
expect_built(modules_ninja_ninja "that package taken away again")

end_of_checks()
