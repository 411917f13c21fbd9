# kavudadi_addin_module(target [VERSION_SCRIPT file])
#
# Builds the shared library `target` the way an add-in module must be built:
# - hidden visibility, so only what the module marks for export is reachable
#   (KAVUDADI_MODULE_EXPORT from KaVudadiVIvizavIR/ModuleExport.h);
# - a linker version script: `file` if given, else AddInModuleExports.map
#   beside this file, which exports what the module marks (GetIAddIn among it)
#   and keeps the standard library's instantiations local; symbols of static
#   libraries linked into the module stay local too;
# - no GNU unique symbols (g++'s -fno-gnu-unique), which would keep the
#   library mapped after dlclose;
# - every symbol resolved at link time (-Wl,--no-undefined).
#
# Cache variable read:
#   KAVUDADI_SANITIZE (BOOL, default OFF): set it ON when the build uses a
#   sanitizer. Sanitized shared libraries take their runtime from the
#   executable, so the module is then linked without -Wl,--no-undefined.
function(kavudadi_addin_module target)
    cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "" ${ARGN})
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
    if(NOT KAVUDADI_SANITIZE)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    if(ARG_VERSION_SCRIPT)
        set(script ${ARG_VERSION_SCRIPT})
    else()
        set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/AddInModuleExports.map)
        target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    endif()
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
