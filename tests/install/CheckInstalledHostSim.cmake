# Run as cmake -P by the InstalledHostSim test; the variables come from
# tests/install/CMakeLists.txt. Configures this source tree afresh with a
# library folder other than lib (lib64), builds and installs it, deletes that
# build tree, moves the installed prefix elsewhere and runs the moved host-sim:
# it must load the modules from the moved library folder, play the default
# session, and never look into a build tree. Everything happens in WORK_DIR,
# which is removed afterwards whether the check passes or not.
cmake_minimum_required(VERSION 3.25)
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

finish()
