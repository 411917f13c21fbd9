# Run as cmake -P by the InstalledHostSim test; the variables come from
# tests/install/CMakeLists.txt. Configures this source tree afresh with a
# library folder other than lib (lib64), builds and installs it, deletes that
# build tree, moves the installed prefix elsewhere and runs the moved host-sim:
# it must load the modules from the moved library folder, play the default
# session, serve the browser view, and never look into a build tree. Then `host-sim new` starts an
# add-in and a companion project from the moved prefix, which must build
# against it and pass their own tests. Everything happens in WORK_DIR,
# which is removed afterwards whether the check passes or not.
cmake_minimum_required(VERSION 3.25)
# Building the installable part again takes minutes on a loaded machine.
set(STEP_TIMEOUT 540)
include(${CMAKE_CURRENT_LIST_DIR}/InstallSteps.cmake)

set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
set(moved ${WORK_DIR}/moved/elsewhere)
set(libdir lib64)

# Runs host-sim's default session with the loader reporting every folder it
# searches and every file it maps, and checks where the modules came from. `tree` is the installed tree,
# `forbidden` a folder nothing may come from.
function(check_default_session tree forbidden)
    run_step("the default session of ${tree}/bin/host-sim"
        ${CMAKE_COMMAND} -E env LD_DEBUG=libs,files ${tree}/bin/host-sim -q)
    foreach(module libKaVudadiVIvizavIR10.so libRadiusReadoutCompanion10.so)
        string(REGEX MATCH "file=([^ \n]*/${module}) " loaded "${step_output}")
        set(loaded "${CMAKE_MATCH_1}")
        if(loaded)
            file(REAL_PATH "${loaded}" loaded)
        endif()
        file(REAL_PATH "${tree}/${libdir}/${module}" expected)
        if(NOT loaded STREQUAL expected)
            give_up("host-sim in ${tree} loaded ${module} from '${loaded}', not from ${tree}/${libdir}:\n${step_output}")
        endif()
    endforeach()
    string(FIND "${step_output}" "${forbidden}" found)
    if(NOT found EQUAL -1)
        give_up("host-sim in ${tree} looked into ${forbidden}:\n${step_output}")
    endif()
endfunction()

start_afresh()

# Only what is installed: no tests, benchmarks or fuzzers.
configure_step("configuring with CMAKE_INSTALL_LIBDIR=${libdir}" ${SOURCE_DIR} ${build}
    -DKAVUDADI_BUILD_TESTS=OFF
    -DKAVUDADI_BUILD_BENCHMARKS=OFF
    -DKAVUDADI_BUILD_FUZZERS=OFF
    -DCMAKE_INSTALL_LIBDIR=${libdir})
run_step("building" ${CMAKE_COMMAND} --build ${build})
run_step("installing" ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})

foreach(file
        bin/host-sim
        ${libdir}/libKaVudadiVIvizavIR10.so
        ${libdir}/libRadiusReadoutCompanion10.so
        ${libdir}/libKsBaseCore10.so
        share/man/man1/host-sim.1
        share/doc/KaVudadiVIvizavIR/host-sim.md)
    if(NOT EXISTS ${prefix}/${file})
        give_up("the installation lacks ${file}")
    endif()
endforeach()
if(EXISTS ${prefix}/lib)
    give_up("the installation has a lib folder beside ${libdir}")
endif()

# The loader finds nothing in the build tree through the installed program.
file(READ_ELF ${prefix}/bin/host-sim RUNPATH runpath RPATH rpath)
if("${runpath}${rpath}" MATCHES "${build}" OR NOT "${runpath}${rpath}" MATCHES "^\\$ORIGIN")
    give_up("the installed host-sim's run path is '${runpath}${rpath}'")
endif()

check_default_session(${prefix} ${build})

file(REMOVE_RECURSE ${build})
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${prefix} ${moved})
check_default_session(${moved} ${prefix})
# The browser view serves its built-in page, and its session loads the module,
# from the moved prefix; every rule of its server holds there too.
run_step("host-sim view from ${moved}"
    python3 ${SOURCE_DIR}/hostsim/tests/view/check_security.py ${moved}/bin/host-sim)

# ---- host-sim new, from the moved prefix -------------------------------------
# Each kind of project builds against the moved prefix as written and passes
# its own tests; it says nothing of this source tree; a second `new` into the
# same folder is refused and changes nothing; and a failed expect in its
# script fails its test with the script's file:line.
set(projects ${WORK_DIR}/projects)
set(client_warnings "-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Werror")
foreach(kind addin companion)
    if(kind STREQUAL "addin")
        set(name MyAddIn)
    else()
        set(name MyCompanion)
    endif()
    set(project ${projects}/${name})
    run_step("host-sim new ${kind} ${name}" ${moved}/bin/host-sim new ${kind} ${name} ${project})
    # It names the moved package; lib64 is not searched by every CMake, so
    # there it names the library folder's cmake folder.
    file(REAL_PATH ${moved} real_moved)
    if(NOT step_output MATCHES "-DCMAKE_PREFIX_PATH=(${real_moved}/${libdir}/cmake)\n")
        give_up("host-sim new did not name the moved package:\n${step_output}")
    endif()
    set(search_path ${CMAKE_MATCH_1})
    file(GLOB_RECURSE written RELATIVE ${project} ${project}/*)
    list(SORT written)
    set(expected CMakeLists.txt README.md ${name}.cpp tests/setup.hsim tests/${name}.hsim)
    list(SORT expected)
    if(NOT written STREQUAL expected)
        give_up("host-sim new ${kind} wrote '${written}', expected '${expected}'")
    endif()
    foreach(file IN LISTS written)
        file(READ ${project}/${file} text)
        if(text MATCHES "(hostsim/|scripts/|--preset|HostSim|source tree|${SOURCE_DIR})")
            give_up("${name}/${file} speaks of this source tree: '${CMAKE_MATCH_1}'")
        endif()
    endforeach()

    set(CXX_FLAGS_OF_BUILD "${CXX_FLAGS}")
    set(CXX_FLAGS "${CXX_FLAGS} ${client_warnings}")
    configure_step("configuring ${name} against the moved prefix" ${project} ${project}/build
        -DCMAKE_PREFIX_PATH=${search_path} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
    set(CXX_FLAGS "${CXX_FLAGS_OF_BUILD}")
    run_step("building ${name}" ${CMAKE_COMMAND} --build ${project}/build)
    run_step("running ${name}'s tests" ${CMAKE_CTEST_COMMAND} --test-dir ${project}/build
        --output-on-failure)
    if(NOT step_output MATCHES "${name}\\.validate .*Passed"
       OR NOT step_output MATCHES "${name}\\.script\\.${name} .*Passed"
       OR NOT step_output MATCHES "${name}\\.fuzz .*Passed"
       OR NOT step_output MATCHES "100% tests passed, 0 tests failed out of 3")
        give_up("${name}'s tests are not its validation, its script and its fuzzing:\n${step_output}")
    endif()

    file(SHA256 ${project}/${name}.cpp before)
    execute_process(COMMAND ${moved}/bin/host-sim new ${kind} ${name} ${project}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(SHA256 ${project}/${name}.cpp after)
    if(NOT result EQUAL 2 OR NOT output MATCHES "already exists; host-sim new overwrites nothing"
       OR NOT before STREQUAL after)
        give_up("a second host-sim new into ${project} was not refused (${result}):\n${output}")
    endif()
endforeach()

# A failed expect in a scaffolded script fails its test and points at the line.
set(script ${projects}/MyCompanion/tests/MyCompanion.hsim)
file(READ ${script} text)
string(REPLACE "end command\n" "expect companions manipulator#1 2\nend command\n"
               planted "${text}")
if(planted STREQUAL text)
    give_up("the companion's script has no `end command` line")
endif()
file(WRITE ${script} "${planted}")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${projects}/MyCompanion/build
        --output-on-failure -R script
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0 OR NOT output MATCHES "MyCompanion\\.hsim:[0-9]+: expect failed")
    give_up("a failed expect did not fail the scaffolded script's test with its line (${result}):\n${output}")
endif()

finish()
