# Builds a shader library file ("kiv_sl.slbin") from a manifest at build time.
#
#   kiv_shader_library(<target> MANIFEST <file> SOURCE_DIR <dir> OUTPUT_DIR <dir>)
#
# Each manifest line describes one slot:
#   <slot> | <stage> | <source> | <entry> | <name> | <defines>
# slot is 0 to 102; stage is a glslc stage name (vert, frag, comp, rgen, rmiss,
# rchit); source is relative to SOURCE_DIR; entry is the entry point ("main" for
# GLSL); name is the debug name of the pipeline; defines (optional) is a
# space-separated list of NAME or NAME=VALUE, passed to glslc as -D and hashed
# into the shader's uuid. Blank lines and lines starting with '#' are ignored.
#
# Every line is compiled with glslc into <binary dir>/<target>_spv/slot_<slot>.spv
# (SPIR-V 1.5, names kept: no -O), then kiv_shader_packer packs the manifest and the
# SPIR-V modules into OUTPUT_DIR/kiv_sl.slbin. The target is part of ALL.

find_program(KIV_GLSLC glslc)

function(kiv_shader_library target)
    cmake_parse_arguments(ARG "" "MANIFEST;SOURCE_DIR;OUTPUT_DIR" "" ${ARGN})
    if(NOT ARG_MANIFEST OR NOT ARG_SOURCE_DIR OR NOT ARG_OUTPUT_DIR)
        message(FATAL_ERROR "kiv_shader_library(${target}): MANIFEST, SOURCE_DIR and OUTPUT_DIR are required")
    endif()
    if(NOT KIV_GLSLC)
        message(FATAL_ERROR "glslc was not found; run scripts/setup.sh")
    endif()

    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_MANIFEST})
    file(STRINGS ${ARG_MANIFEST} lines)
    set(spv_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_spv)
    file(MAKE_DIRECTORY ${spv_dir} ${ARG_OUTPUT_DIR})

    set(spv_files)
    set(seen_slots)
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        string(REPLACE "|" ";" fields "${line}")
        list(LENGTH fields field_count)
        if(field_count LESS 5)
            message(FATAL_ERROR "${ARG_MANIFEST}: malformed line '${line}'")
        endif()
        list(GET fields 0 slot)
        list(GET fields 1 stage)
        list(GET fields 2 source)
        string(STRIP "${slot}" slot)
        string(STRIP "${stage}" stage)
        string(STRIP "${source}" source)
        set(defines "")
        if(field_count GREATER 5)
            list(GET fields 5 defines)
            string(STRIP "${defines}" defines)
        endif()
        if(NOT slot MATCHES "^[0-9]+$" OR slot GREATER 102)
            message(FATAL_ERROR "${ARG_MANIFEST}: slot '${slot}' is not a number from 0 to 102")
        endif()
        if(slot IN_LIST seen_slots)
            message(FATAL_ERROR "${ARG_MANIFEST}: slot ${slot} is listed twice")
        endif()
        list(APPEND seen_slots ${slot})

        set(define_args)
        if(defines)
            separate_arguments(define_list UNIX_COMMAND "${defines}")
            foreach(d IN LISTS define_list)
                list(APPEND define_args "-D${d}")
            endforeach()
        endif()

        set(out ${spv_dir}/slot_${slot}.spv)
        add_custom_command(
            OUTPUT ${out}
            COMMAND ${KIV_GLSLC} --target-env=vulkan1.2 -fshader-stage=${stage}
                    -I ${ARG_SOURCE_DIR} ${define_args}
                    -MD -MF ${out}.d -o ${out} ${ARG_SOURCE_DIR}/${source}
            DEPENDS ${ARG_SOURCE_DIR}/${source}
            DEPFILE ${out}.d
            COMMENT "Compiling shader ${source} (slot ${slot})"
            VERBATIM)
        list(APPEND spv_files ${out})
    endforeach()

    set(library ${ARG_OUTPUT_DIR}/kiv_sl.slbin)
    add_custom_command(
        OUTPUT ${library}
        COMMAND kiv_shader_packer ${ARG_MANIFEST} ${spv_dir} ${ARG_OUTPUT_DIR}
        DEPENDS kiv_shader_packer ${ARG_MANIFEST} ${spv_files}
        COMMENT "Packing shader library ${library}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${library})
endfunction()
