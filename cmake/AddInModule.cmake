# How add-in modules are built. Included by the installed package's config (so
# every client has these functions after find_package) and by the project
# itself, which builds its own modules with them.
#
# kavudadi_add_addin(target SOURCES source... [VERSION_SCRIPT file])
#
#   An add-in module of one's own: a shared library with its own GetIAddIn,
#   linked with the client SDK (KaVudadiVIvizavIR::AddInSdk) and built by
#   kavudadi_addin_module() below. What it marks with KAVUDADI_MODULE_EXPORT
#   is exported (GetIAddIn among it), nothing else.
#
# kavudadi_add_companion(target SOURCES source... [VERSION_SCRIPT file])
#
#   A companion module: a shared library that links the soft-select module
#   (KaVudadiVIvizavIR::KaVudadiVIvizavIR10) and adds its companion creators
#   when it loads. It needs no export, so by default it exports nothing
#   (CompanionModuleExports.map). Its run path reaches the module's folder,
#   in the build tree (as CMake gives every library it builds) and installed.
#
# Both add the sources' own link libraries and settings as for any target
# (target_link_libraries(target PRIVATE ...) afterwards), and mark the target
# with its kind (property KAVUDADI_MODULE_KIND: addin or companion), which
# kavudadi_add_host_sim_tests() reads.
#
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

# kavudadi_add_addin() and kavudadi_add_companion() in one: `kind` is addin or
# companion.
function(_kavudadi_add_module kind target)
    cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "SOURCES" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "kavudadi_add_${kind}(${target}): give its sources: "
                            "kavudadi_add_${kind}(${target} SOURCES ${target}.cpp)")
    endif()
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kavudadi_add_${kind}(${target}): unknown arguments "
                            "'${ARG_UNPARSED_ARGUMENTS}' (it takes SOURCES and VERSION_SCRIPT)")
    endif()
    add_library(${target} SHARED ${ARG_SOURCES})
    set(script ${ARG_VERSION_SCRIPT})
    if(kind STREQUAL "addin")
        target_link_libraries(${target} PRIVATE KaVudadiVIvizavIR::AddInSdk)
    else()
        target_link_libraries(${target} PRIVATE KaVudadiVIvizavIR::KaVudadiVIvizavIR10)
        if(NOT script)
            set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CompanionModuleExports.map)
        endif()
        # Installed, a companion finds the module in its own folder or in the
        # package's library folder it was linked against.
        set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "$ORIGIN")
        set_target_properties(${target} PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
    endif()
    if(script)
        kavudadi_addin_module(${target} VERSION_SCRIPT ${script})
    else()
        kavudadi_addin_module(${target})
    endif()
    set_target_properties(${target} PROPERTIES KAVUDADI_MODULE_KIND ${kind})
endfunction()

function(kavudadi_add_addin target)
    _kavudadi_add_module(addin ${target} ${ARGN})
endfunction()

function(kavudadi_add_companion target)
    _kavudadi_add_module(companion ${target} ${ARGN})
endfunction()
