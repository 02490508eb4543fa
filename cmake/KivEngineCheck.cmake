# Build-time check of a tree that takes the engine from another (kiv_import_engine),
# run once the engine's tree has brought its libraries up to date:
#   cmake -DENGINE_DIR=<dir> -DTREE_SETTINGS=<file> -DTREE_LINKS=<file> -DTARGETS_USED=<file>
#         -DCHECKED=<file> -P KivEngineCheck.cmake
# Libraries built otherwise than this tree compiles, or whose requirements of
# the code that links them are no longer those this tree's build files were
# generated for (TARGETS_USED), are refused in one line, and the stamp CHECKED
# is removed (the next command of the target then fails). Otherwise the stamp is
# written and every library has its link in this tree (TREE_LINKS: pairs of a
# library and its link).
include(${CMAKE_CURRENT_LIST_DIR}/KivEngineImport.cmake)

file(REMOVE ${CHECKED})
set(built ${ENGINE_DIR}/kiv_engine_build.cmake)
if(NOT EXISTS ${built})
    message(NOTICE "KIV_ENGINE_BUILD_DIR: ${ENGINE_DIR} has not recorded how it built the engine: build its target kiv_engine (cmake --build ${ENGINE_DIR} --target kiv_engine).")
    return()
endif()
kiv_compare_engine_settings(${built} ${TREE_SETTINGS} ${ENGINE_DIR} built refusal)
if(refusal)
    message(NOTICE "${refusal}")
    return()
endif()
# The engine's tree configured itself anew since this tree's build files were
# generated (by the build just made, under a generator that cannot configure
# this tree first, or by another build meanwhile): the next build of this tree
# configures it for what changed before it compiles.
kiv_describe_engine_targets_change(${TARGETS_USED} ${ENGINE_DIR}/kiv_engine_targets.cmake changed)
if(changed)
    message(NOTICE "KIV_ENGINE_BUILD_DIR: ${ENGINE_DIR} changed ${changed} after this tree was configured, so its modules would compile for the libraries as they were: build again, which configures this tree for the change first.")
    return()
endif()
include(${TREE_LINKS})
set(pairs ${KIV_ENGINE_LINKS})
while(pairs)
    list(POP_FRONT pairs library link)
    if(IS_SYMLINK ${link})
        file(READ_SYMLINK ${link} target)
        if(target STREQUAL library)
            continue()
        endif()
    endif()
    file(REMOVE ${link})
    get_filename_component(links_dir ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${links_dir})
    file(CREATE_LINK ${library} ${link} SYMBOLIC)
endwhile()
file(TOUCH ${CHECKED})
