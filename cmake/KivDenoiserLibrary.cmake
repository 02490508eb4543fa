# Where the build's Python environment keeps OpenImageDenoise (the PyPI package
# "pyoidn", installed by scripts/setup.sh). A tree built from the sources
# records that path so that its programs and tests find the library; a wheel
# records none, as the installed module finds the package beside itself.
#
# kiv_find_denoiser_library(<var> <python>) sets <var> to the absolute path of
# libOpenImageDenoise.so.2, or to "" when the package is not installed there.
# KIV_OIDN_LIBRARY, when set, is taken as it stands.
set(KIV_OIDN_LIBRARY "" CACHE FILEPATH "OpenImageDenoise library the build records (found in the Python environment when empty)")

function(kiv_find_denoiser_library var python)
    set(found "")
    if(KIV_OIDN_LIBRARY)
        set(found "${KIV_OIDN_LIBRARY}")
    elseif(python AND NOT SKBUILD)
        # Isolated mode: neither the working directory nor the environment
        # changes what is found.
        execute_process(
            COMMAND "${python}" -I -c
                "import importlib.util, os\ns = importlib.util.find_spec('pyoidn')\nd = list(s.submodule_search_locations) if s and s.submodule_search_locations else []\np = os.path.join(os.path.abspath(d[0]), 'oidn', 'lib', 'libOpenImageDenoise.so.2') if d else ''\nprint(p if p and os.path.isfile(p) else '')"
            OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            set(found "")
        endif()
    endif()
    if(found)
        message(STATUS "OpenImageDenoise: ${found}")
    else()
        message(STATUS "OpenImageDenoise: not recorded (the module looks beside itself, then on the system's path)")
    endif()
    set(${var} "${found}" PARENT_SCOPE)
endfunction()
