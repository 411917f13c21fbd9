# kavudadi_addin_module(target [VERSION_SCRIPT file])
#
# Builds `target` the way an add-in module must be built: hidden visibility, so
# only what is marked exported is reachable; no GNU unique symbols, which would
# keep the library mapped after dlclose; every symbol resolved at link time.
function(kavudadi_addin_module target)
    cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "" ${ARGN})
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
    # Sanitized shared libraries take their runtime from the executable.
    if(NOT KAVUDADI_SANITIZE)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    if(ARG_VERSION_SCRIPT)
        target_link_options(${target} PRIVATE -Wl,--version-script=${ARG_VERSION_SCRIPT})
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_VERSION_SCRIPT})
    endif()
endfunction()
