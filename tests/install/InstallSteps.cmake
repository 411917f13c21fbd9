# The steps the install tests share; each Check*.cmake includes this file.
# Every step works in WORK_DIR, which is removed when a check gives up, so a
# failed run leaves nothing behind for the next one.
#
#   give_up(message)          removes WORK_DIR and fails with message
#   run_step(what command...) runs command; on failure shows its output and
#                             gives up; on success leaves it in step_output.
#                             STEP_TIMEOUT (seconds, default 240) bounds it.
#   configure_step(what source build [-DVAR=value...])
#                             configures the CMake project in source into
#                             build with this build's compiler, build type,
#                             flags and generator (GENERATOR, CXX_COMPILER,
#                             BUILD_TYPE, CXX_FLAGS, EXE_LINKER_FLAGS,
#                             SHARED_LINKER_FLAGS, SANITIZE, all passed by
#                             tests/install/CMakeLists.txt)
#   start_afresh()            an empty WORK_DIR
#   finish()                  removes WORK_DIR after a passed check
if(NOT DEFINED STEP_TIMEOUT)
    set(STEP_TIMEOUT 240)
endif()

function(give_up message)
    file(REMOVE_RECURSE ${WORK_DIR})
    message(FATAL_ERROR "${message}")
endfunction()

function(run_step what)
    execute_process(COMMAND ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
        TIMEOUT ${STEP_TIMEOUT})
    if(NOT result EQUAL 0)
        give_up("${what} failed (${result}):\n${output}")
    endif()
    set(step_output "${output}" PARENT_SCOPE)
    message(STATUS "${what}: ok")
endfunction()

function(configure_step what source build)
    run_step("${what}"
        ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
            "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
            "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
            "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
            -DKAVUDADI_SANITIZE=${SANITIZE}
            ${ARGN})
    set(step_output "${step_output}" PARENT_SCOPE)
endfunction()

function(start_afresh)
    file(REMOVE_RECURSE ${WORK_DIR})
    file(MAKE_DIRECTORY ${WORK_DIR})
endfunction()

function(finish)
    file(REMOVE_RECURSE ${WORK_DIR})
endfunction()
