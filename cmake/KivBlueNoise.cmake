# Generates the renderer's blue-noise sample tables at build time.
#
#   kiv_blue_noise_tables(<target> OUTPUT_DIR <dir>)
#
# Runs kiv_blue_noise_gen (tools/blue_noise_gen) to write rank1_sequence.bin and
# scrambling_key_<n>spp.bin (n = 1, 2, 4 .. 256) into OUTPUT_DIR; the files are
# remade only when the tool changes. The target is part of ALL; <target>_FILES
# is set in the caller's scope to the list of written files.

function(kiv_blue_noise_tables target)
    cmake_parse_arguments(ARG "" "OUTPUT_DIR" "" ${ARGN})
    if(NOT ARG_OUTPUT_DIR)
        message(FATAL_ERROR "kiv_blue_noise_tables(${target}): OUTPUT_DIR is required")
    endif()
    file(MAKE_DIRECTORY ${ARG_OUTPUT_DIR})
    set(files ${ARG_OUTPUT_DIR}/rank1_sequence.bin)
    foreach(n 1 2 4 8 16 32 64 128 256)
        list(APPEND files ${ARG_OUTPUT_DIR}/scrambling_key_${n}spp.bin)
    endforeach()
    add_custom_command(
        OUTPUT ${files}
        COMMAND kiv_blue_noise_gen ${ARG_OUTPUT_DIR}
        DEPENDS kiv_blue_noise_gen
        COMMENT "Generating the blue-noise sample tables in ${ARG_OUTPUT_DIR}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${files})
    set(${target}_FILES ${files} PARENT_SCOPE)
endfunction()
