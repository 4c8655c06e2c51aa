# Rebuilds go through ccache when it is installed. Presets cannot look for a program, so the
# choice is made here; a launcher given on the command line or in the cache wins.
option(MALLPOS_USE_CCACHE "Compile through ccache when it is installed" ON)

if(MALLPOS_USE_CCACHE)
    find_program(CCACHE_PROGRAM ccache)
    if(CCACHE_PROGRAM)
        foreach(_lang C CXX)
            if(NOT CMAKE_${_lang}_COMPILER_LAUNCHER)
                set(CMAKE_${_lang}_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
            endif()
        endforeach()
    endif()
endif()
