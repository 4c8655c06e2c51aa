function(mallpos_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX /utf-8)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
            # Designated initializers leave the other members at their defaults on purpose.
            -Wno-missing-field-initializers)
    endif()
endfunction()
