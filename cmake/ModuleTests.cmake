# CTest tests that run a module in the simulated host, host-sim, on every
# build. Included by the installed package's config and by the project itself.
# They use the package's host-sim (the imported target
# KaVudadiVIvizavIR::host-sim); a package installed without it cannot run
# them, and the configure says so.
#
# kavudadi_add_validation_test(TARGET target [NAME name] [REPEAT n] [TIMEOUT seconds])
#
#   One test, `name` (default <target>.validate), that runs
#   `host-sim validate` on the built module: every conformance check for its
#   kind (add-in or companion), each load, check and unload repeated n times
#   in one process (default 1), each check allowed `seconds` (default
#   host-sim's 10). It fails when a check fails and prints the table of checks.
#
# kavudadi_add_host_sim_tests(TARGET target SCRIPTS script... [COMPANIONS companion...]
#                             [TIMEOUT seconds])
#
#   One test a script, <target>.script.<script's name without extension>,
#   that runs `host-sim run script` against the built modules. `target` is
#   the module the script is about: an add-in module is what `load module`
#   loads; a companion module (made by kavudadi_add_companion) is what
#   `load companion` loads, beside the package's soft-select module. Each
#   target in COMPANIONS loads under its own name (`load companion
#   as=<target>`). A failed `expect` fails the test and prints its
#   file:line with the expected and the actual value; `seconds` (default
#   host-sim's 10) is how long one step may run before it counts as hung.
#
# Both take effect when the project calls enable_testing() (or includes
# CTest); BUILD_TESTING set to OFF skips them.

function(_kavudadi_host_sim_needed)
    if(NOT TARGET KaVudadiVIvizavIR::host-sim)
        message(FATAL_ERROR
            "kavudadi_add_validation_test() and kavudadi_add_host_sim_tests() run host-sim, which this copy of the KaVudadiVIvizavIR package "
            "does not have: install the package with host-sim (KAVUDADI_BUILD_HOSTSIM=ON), "
            "or set BUILD_TESTING=OFF to configure without these tests")
    endif()
endfunction()

# Whether the caller's tests are wanted; checks that host-sim exists once this
# project's configure is over (once however many tests ask), since the project
# may define it after the call.
function(_kavudadi_tests_wanted out)
    if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
        set(${out} FALSE PARENT_SCOPE)
        return()
    endif()
    get_property(checking GLOBAL PROPERTY _KAVUDADI_HOST_SIM_CHECK)
    if(NOT checking)
        cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kavudadi_host_sim_needed)
        set_property(GLOBAL PROPERTY _KAVUDADI_HOST_SIM_CHECK ON)
    endif()
    set(${out} TRUE PARENT_SCOPE)
endfunction()

function(kavudadi_add_validation_test)
    cmake_parse_arguments(ARG "" "TARGET;NAME;REPEAT;TIMEOUT" "" ${ARGN})
    if(NOT ARG_TARGET OR ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "usage: kavudadi_add_validation_test(TARGET target [NAME name] "
                            "[REPEAT n] [TIMEOUT seconds])")
    endif()
    _kavudadi_tests_wanted(wanted)
    if(NOT wanted)
        return()
    endif()
    if(NOT ARG_NAME)
        set(ARG_NAME ${ARG_TARGET}.validate)
    endif()
    set(options)
    if(ARG_REPEAT)
        list(APPEND options --repeat ${ARG_REPEAT})
    endif()
    if(ARG_TIMEOUT)
        list(APPEND options --timeout ${ARG_TIMEOUT})
    endif()
    add_test(NAME ${ARG_NAME}
        COMMAND $<TARGET_FILE:KaVudadiVIvizavIR::host-sim> validate ${options}
                $<TARGET_FILE:${ARG_TARGET}>)
endfunction()

function(kavudadi_add_host_sim_tests)
    cmake_parse_arguments(ARG "" "TARGET;TIMEOUT" "SCRIPTS;COMPANIONS" ${ARGN})
    if(NOT ARG_TARGET OR NOT ARG_SCRIPTS OR ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "usage: kavudadi_add_host_sim_tests(TARGET target SCRIPTS "
                            "script... [COMPANIONS companion...] [TIMEOUT seconds])")
    endif()
    _kavudadi_tests_wanted(wanted)
    if(NOT wanted)
        return()
    endif()
    get_target_property(kind ${ARG_TARGET} KAVUDADI_MODULE_KIND)
    if(kind STREQUAL "companion")
        set(modules --companion $<TARGET_FILE:${ARG_TARGET}>)
    else()
        set(modules --module $<TARGET_FILE:${ARG_TARGET}>)
    endif()
    foreach(companion IN LISTS ARG_COMPANIONS)
        list(APPEND modules --companion ${companion}=$<TARGET_FILE:${companion}>)
    endforeach()
    if(ARG_TIMEOUT)
        list(APPEND modules --timeout ${ARG_TIMEOUT})
    endif()
    foreach(script IN LISTS ARG_SCRIPTS)
        get_filename_component(script ${script} ABSOLUTE)
        get_filename_component(stem ${script} NAME_WE)
        add_test(NAME ${ARG_TARGET}.script.${stem}
            COMMAND $<TARGET_FILE:KaVudadiVIvizavIR::host-sim> -q ${modules} run ${script})
    endforeach()
endfunction()
