# How add-in modules are built. Included by the installed package's config (so
# every client has these functions after find_package) and by the project
# itself, which builds its own modules with them.
#
# kavudadi_add_addin(target SOURCES source... [VERSION_SCRIPT file] [COVERAGE]
#                    [SANITIZE sanitizer...])
#
#   An add-in module of one's own: a shared library with its own GetIAddIn,
#   linked with the client SDK (KaVudadiVIvizavIR::AddInSdk) and built by
#   kavudadi_addin_module() below. What it marks with KAVUDADI_MODULE_EXPORT
#   is exported (GetIAddIn among it), nothing else.
#
# kavudadi_add_companion(target SOURCES source... [VERSION_SCRIPT file] [COVERAGE]
#                        [SANITIZE sanitizer...])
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
# kavudadi_fuzz_build(target [COVERAGE] [SANITIZE sanitizer...])
#
# Builds a module for `host-sim fuzz`:
# - COVERAGE: with sanitizer coverage (-fsanitize-coverage=trace-pc-guard
#   from clang, trace-pc from g++), so that host-sim counts the edges a
#   session reaches and keeps the sessions that reach new ones. The module
#   gets weak stand-ins for the callbacks (FuzzCoverageStandIns.cpp), which
#   host-sim's own definitions pre-empt, so it still links with
#   -Wl,--no-undefined and loads anywhere.
# - SANITIZE address, undefined, ...: built and linked with -fsanitize=...,
#   the runtime linked as a shared library (clang: -shared-libasan, with a run
#   path to clang's runtime folder), so that the module names it in its
#   DT_NEEDED; host-sim then loads that runtime into the session's process
#   itself (LD_PRELOAD), and only the module needs the sanitizer.
# kavudadi_add_addin() and kavudadi_add_companion() take the same words.
function(kavudadi_fuzz_build target)
    cmake_parse_arguments(ARG "COVERAGE" "" "SANITIZE" ${ARGN})
    if(ARG_COVERAGE)
        # UndefinedBehaviorSanitizer's check of a dynamic type keeps a cache
        # keyed on the object's vtable address: whether a check hits it is a
        # branch of the module's own code, so with addresses randomised the
        # edges, and with them what the fuzzer keeps, differ from run to run.
        # A build the fuzzer steers by its edges goes without that check.
        target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            target_compile_options(${target} PRIVATE -fsanitize-coverage=trace-pc-guard)
        else()
            target_compile_options(${target} PRIVATE -fsanitize-coverage=trace-pc)
        endif()
        target_sources(${target} PRIVATE
            ${_KAVUDADI_AUTHORING_DIR}/FuzzCoverageStandIns.cpp)
        # The stand-ins must be in the dynamic symbol table for host-sim's
        # callbacks to take their place: the module's version script, with
        # them added to what it exports.
        get_target_property(script ${target} KAVUDADI_VERSION_SCRIPT)
        if(script)
            file(READ ${script} text)
            set(names "__sanitizer_cov_trace_pc_guard_init; __sanitizer_cov_trace_pc_guard; __sanitizer_cov_trace_pc;")
            string(FIND "${text}" "global:" at)
            if(at EQUAL -1)
                string(REGEX REPLACE "local:" "global: ${names}\n  local:" text "${text}")
            else()
                string(REGEX REPLACE "global:" "global: ${names}" text "${text}")
            endif()
            set(fuzz_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.fuzz.map)
            file(WRITE ${fuzz_script} "${text}")
            get_target_property(options ${target} LINK_OPTIONS)
            list(TRANSFORM options REPLACE "^-Wl,--version-script=.*$"
                 "-Wl,--version-script=${fuzz_script}")
            set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
        endif()
    endif()
    if(ARG_SANITIZE)
        list(JOIN ARG_SANITIZE "," sanitizers)
        # A report ends the process, so that host-sim sees it as the step's end.
        target_compile_options(${target} PRIVATE -fsanitize=${sanitizers}
            -fno-sanitize-recover=${sanitizers} -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${sanitizers})
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            target_link_options(${target} PRIVATE -shared-libasan)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(runtime)
                target_link_options(${target} PRIVATE -Wl,-rpath,${runtime})
            endif()
        endif()
    endif()
endfunction()

# Cache variable read:
#   KAVUDADI_SANITIZE (BOOL, default OFF): set it ON when the build uses a
#   sanitizer. Sanitized shared libraries take their runtime from the
#   executable, so the module is then linked without -Wl,--no-undefined.
set(_KAVUDADI_AUTHORING_DIR ${CMAKE_CURRENT_LIST_DIR})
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
    set_target_properties(${target} PROPERTIES KAVUDADI_VERSION_SCRIPT ${script})
endfunction()

# kavudadi_add_addin() and kavudadi_add_companion() in one: `kind` is addin or
# companion.
function(_kavudadi_add_module kind target)
    cmake_parse_arguments(ARG "COVERAGE" "VERSION_SCRIPT" "SOURCES;SANITIZE" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "kavudadi_add_${kind}(${target}): give its sources: "
                            "kavudadi_add_${kind}(${target} SOURCES ${target}.cpp)")
    endif()
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kavudadi_add_${kind}(${target}): unknown arguments "
                            "'${ARG_UNPARSED_ARGUMENTS}' (it takes SOURCES, VERSION_SCRIPT, COVERAGE "
                            "and SANITIZE)")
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
    if(ARG_COVERAGE OR ARG_SANITIZE)
        set(fuzzing)
        if(ARG_COVERAGE)
            list(APPEND fuzzing COVERAGE)
        endif()
        if(ARG_SANITIZE)
            list(APPEND fuzzing SANITIZE ${ARG_SANITIZE})
        endif()
        kavudadi_fuzz_build(${target} ${fuzzing})
    endif()
endfunction()

function(kavudadi_add_addin target)
    _kavudadi_add_module(addin ${target} ${ARGN})
endfunction()

function(kavudadi_add_companion target)
    _kavudadi_add_module(companion ${target} ${ARGN})
endfunction()
