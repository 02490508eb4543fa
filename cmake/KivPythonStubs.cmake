# Typing stubs of the extension modules, written at build time by nanobind's stub
# generator from the module just built, so that IDEs and type checkers see the
# classes, signatures and docstrings.
#
#   kiv_python_stub(<module> [IMPORTS <module>...])
#
# writes <module>.pyi beside the module in the build tree (KIV_PYTHON_OUTPUT_DIR),
# where a checker pointed at that directory finds it (MYPYPATH, extraPaths), and
# installs it as the stub-only package <module>-stubs (__init__.pyi and a py.typed
# marker): type checkers take stubs of a top-level extension module from such a
# package in site-packages, not from a .pyi beside the module. IMPORTS names the
# modules whose classes the module's signatures use; they are imported first.

set(KIV_STUBGEN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kiv_stubgen.py)

function(kiv_python_stub module)
    cmake_parse_arguments(ARG "" "" "IMPORTS" ${ARGN})
    set(stub ${KIV_PYTHON_OUTPUT_DIR}/${module}.pyi)
    add_custom_command(
        OUTPUT ${stub}
        COMMAND ${Python_EXECUTABLE} ${KIV_STUBGEN_SCRIPT} ${KIV_PYTHON_OUTPUT_DIR} ${module} ${stub} ${ARG_IMPORTS}
        DEPENDS ${module} ${ARG_IMPORTS} ${KIV_STUBGEN_SCRIPT}
        COMMENT "Writing the typing stub ${module}.pyi"
        VERBATIM)
    add_custom_target(${module}_stub ALL DEPENDS ${stub})

    set(marker ${CMAKE_CURRENT_BINARY_DIR}/${module}-stubs/py.typed)
    file(WRITE ${marker} "")
    install(FILES ${stub} DESTINATION ${module}-stubs RENAME __init__.pyi)
    install(FILES ${marker} DESTINATION ${module}-stubs)
endfunction()
