# Links go through mold when it is there: the test executables carry the whole program with
# debug information, and GNU ld spent most of a rebuild's time on them. clang (the fuzz
# build) keeps its own default.
option(MALLPOS_USE_MOLD "Link with mold when it is installed" ON)

if(MALLPOS_USE_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    find_program(MOLD_PROGRAM mold)
    if(MOLD_PROGRAM)
        add_link_options(-fuse-ld=mold)
    endif()
endif()
