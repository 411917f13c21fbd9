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
#                             [SETUP file] [TIMEOUT seconds])
#
#   One test a script, <target>.script.<script's name without extension>,
#   that runs `host-sim run script` against the built modules. `target` is
#   the module the script is about: an add-in module is what `load module`
#   loads; a companion module (made by kavudadi_add_companion) is what
#   `load companion` loads, beside the package's soft-select module. Each
#   target in COMPANIONS loads under its own name (`load companion
#   as=<target>`). SETUP is a script whose lines play before each script,
#   in the same session (`host-sim run setup script`), so that the scripts
#   share their first steps. A failed `expect` fails the test and prints its
#   file:line (the setup's or the script's) with the expected and the actual
#   value; `seconds` (default host-sim's 10) is how long one step may run
#   before it counts as hung.
#
# kavudadi_add_diff_test(TARGET target BASELINE path SCRIPTS script... [SETUP file]
#                        [COMPANIONS companion...] [NAME name] [TIMEOUT seconds])
#
#   One test a script, <name>.<script's name without extension> (name
#   defaults to <target>.diff), that runs `host-sim diff`: the steps of SETUP
#   and then of the script, in one session, as kavudadi_add_host_sim_tests
#   plays them, against the build at `path` (A, an earlier build: a file, or
#   a generator expression such as $<TARGET_FILE:other>) and against the
#   target's build (B), each in a process of its own. An add-in target is
#   compared as the module (--module twice), a companion target as the
#   companion beside the package's soft-select module (--companion twice);
#   COMPANIONS load on both sides as for kavudadi_add_host_sim_tests. The
#   scripts' own expectations are not played (`expect error X` plays X):
#   what is compared is what the builds did. A test fails when the builds did
#   anything differently, and prints the first step that differs (file:line
#   and command) with A beside B, then every later one; it also fails when a
#   build crashed, hung or exited.
#
# kavudadi_add_fuzz_test(TARGET target [TIME seconds] [COMPANIONS companion...]
#                        [NAME name] [TIMEOUT seconds])
#
#   One test, `name` (default <target>.fuzz), that runs `host-sim fuzz` for
#   `seconds` (default 10) against the built module (an add-in target as the
#   module, a companion target as the companion), COMPANIONS beside it as
#   for kavudadi_add_host_sim_tests. Its corpus is kept in the build tree
#   (fuzz/<target>/corpus), so that each run starts from the sessions the
#   last one kept. It fails when fuzz finds something and prints the path of
#   the shrunk script (fuzz/<target>/findings/...), whose header holds the
#   command that replays it: copy it beside the module's scripts, and it is a
#   regression test.
#
# They take effect when the project calls enable_testing() (or includes
# CTest); BUILD_TESTING set to OFF skips them.

function(_kavudadi_host_sim_needed)
    if(NOT TARGET KaVudadiVIvizavIR::host-sim)
        message(FATAL_ERROR
            "kavudadi_add_validation_test(), kavudadi_add_host_sim_tests(), kavudadi_add_diff_test() and kavudadi_add_fuzz_test() run host-sim, which this copy of the KaVudadiVIvizavIR package "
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

# The host-sim options that load `target` (what it is about, by its kind)
# and `companions` (each under its own name), in `out`. `baseline` is empty
# for `run`; for diff, --module or --companion is given twice, baseline first.
function(_kavudadi_module_options out target baseline companions)
    get_target_property(kind ${target} KAVUDADI_MODULE_KIND)
    if(kind STREQUAL "companion")
        set(option --companion)
    else()
        set(option --module)
    endif()
    set(modules)
    if(NOT baseline STREQUAL "")
        list(APPEND modules ${option} ${baseline})
    endif()
    list(APPEND modules ${option} $<TARGET_FILE:${target}>)
    foreach(companion IN LISTS companions)
        list(APPEND modules --companion ${companion}=$<TARGET_FILE:${companion}>)
    endforeach()
    set(${out} ${modules} PARENT_SCOPE)
endfunction()

# `file` as an absolute path (relative to the calling list file's folder),
# in `out`; a generator expression stays as it is.
function(_kavudadi_absolute out file)
    if(file MATCHES "^\\$<")
        set(${out} ${file} PARENT_SCOPE)
    else()
        get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set(${out} ${file} PARENT_SCOPE)
    endif()
endfunction()

function(kavudadi_add_host_sim_tests)
    cmake_parse_arguments(ARG "" "TARGET;TIMEOUT;SETUP" "SCRIPTS;COMPANIONS" ${ARGN})
    if(NOT ARG_TARGET OR NOT ARG_SCRIPTS OR ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "usage: kavudadi_add_host_sim_tests(TARGET target SCRIPTS "
                            "script... [COMPANIONS companion...] [SETUP file] [TIMEOUT seconds])")
    endif()
    _kavudadi_tests_wanted(wanted)
    if(NOT wanted)
        return()
    endif()
    _kavudadi_module_options(modules ${ARG_TARGET} "" "${ARG_COMPANIONS}")
    if(ARG_TIMEOUT)
        list(APPEND modules --timeout ${ARG_TIMEOUT})
    endif()
    set(setup)
    if(ARG_SETUP)
        _kavudadi_absolute(setup ${ARG_SETUP})
    endif()
    foreach(script IN LISTS ARG_SCRIPTS)
        _kavudadi_absolute(script ${script})
        get_filename_component(stem ${script} NAME_WE)
        add_test(NAME ${ARG_TARGET}.script.${stem}
            COMMAND $<TARGET_FILE:KaVudadiVIvizavIR::host-sim> -q ${modules} run ${setup}
                    ${script})
    endforeach()
endfunction()

function(kavudadi_add_diff_test)
    cmake_parse_arguments(ARG "" "TARGET;BASELINE;SETUP;NAME;TIMEOUT" "SCRIPTS;COMPANIONS"
                          ${ARGN})
    if(NOT ARG_TARGET OR NOT ARG_BASELINE OR NOT ARG_SCRIPTS OR ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "usage: kavudadi_add_diff_test(TARGET target BASELINE path SCRIPTS "
                            "script... [SETUP file] [COMPANIONS companion...] [NAME name] "
                            "[TIMEOUT seconds])")
    endif()
    _kavudadi_tests_wanted(wanted)
    if(NOT wanted)
        return()
    endif()
    if(NOT ARG_NAME)
        set(ARG_NAME ${ARG_TARGET}.diff)
    endif()
    _kavudadi_absolute(baseline ${ARG_BASELINE})
    _kavudadi_module_options(modules ${ARG_TARGET} ${baseline} "${ARG_COMPANIONS}")
    if(ARG_TIMEOUT)
        list(APPEND modules --timeout ${ARG_TIMEOUT})
    endif()
    set(setup)
    if(ARG_SETUP)
        _kavudadi_absolute(setup ${ARG_SETUP})
    endif()
    # One session a script, after the setup, as for kavudadi_add_host_sim_tests.
    foreach(script IN LISTS ARG_SCRIPTS)
        _kavudadi_absolute(script ${script})
        get_filename_component(stem ${script} NAME_WE)
        add_test(NAME ${ARG_NAME}.${stem}
            COMMAND $<TARGET_FILE:KaVudadiVIvizavIR::host-sim> diff ${modules} ${setup} ${script})
    endforeach()
endfunction()

function(kavudadi_add_fuzz_test)
    cmake_parse_arguments(ARG "" "TARGET;TIME;NAME;TIMEOUT" "COMPANIONS" ${ARGN})
    if(NOT ARG_TARGET OR ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "usage: kavudadi_add_fuzz_test(TARGET target [TIME seconds] "
                            "[COMPANIONS companion...] [NAME name] [TIMEOUT seconds])")
    endif()
    _kavudadi_tests_wanted(wanted)
    if(NOT wanted)
        return()
    endif()
    if(NOT ARG_NAME)
        set(ARG_NAME ${ARG_TARGET}.fuzz)
    endif()
    if(NOT ARG_TIME)
        set(ARG_TIME 10)
    endif()
    _kavudadi_module_options(modules ${ARG_TARGET} "" "${ARG_COMPANIONS}")
    if(ARG_TIMEOUT)
        list(APPEND modules --timeout ${ARG_TIMEOUT})
    endif()
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${ARG_TARGET})
    add_test(NAME ${ARG_NAME}
        COMMAND $<TARGET_FILE:KaVudadiVIvizavIR::host-sim> ${modules} fuzz --time ${ARG_TIME}
                --out ${folder}/findings --corpus ${folder}/corpus)
endfunction()
