# Run as cmake -P by the Subproject test; the variables come from
# tests/install/CMakeLists.txt. A consumer project (subproject/) takes this
# source tree through FetchContent and builds the two examples on its targets.
# The build must hold only the libraries and the examples: no tests, no
# benchmarks, no host-sim. Both examples must pass validate, and the companion
# load with the module it was built with.
cmake_minimum_required(VERSION 3.25)
set(STEP_TIMEOUT 540)
include(${CMAKE_CURRENT_LIST_DIR}/InstallSteps.cmake)

set(build ${WORK_DIR}/build)

file(REMOVE_RECURSE ${WORK_DIR})
configure_step("configuring the consumer" ${CONSUMER_DIR} ${build}
    -DKAVUDADI_SOURCE_DIR=${SOURCE_DIR})
run_step("building the consumer" ${CMAKE_COMMAND} --build ${build})

# Every linked file the build made, by name.
file(GLOB_RECURSE made RELATIVE ${build} ${build}/*.so ${build}/*.a)
list(FILTER made EXCLUDE REGEX "CMakeFiles/")
list(TRANSFORM made REPLACE ".*/" "")
list(SORT made)
set(expected libExampleAddIn10.so libKaVudadiVIvizavIR10.so libKsAddInMgr10.so
    libKsBaseCore10.so libKsDataModel10.so libKuClientBase10.so libRadiusReadoutCompanion10.so)
if(NOT "${made}" STREQUAL "${expected}")
    give_up("the consumer's build made '${made}', expected only '${expected}'")
endif()
file(GLOB_RECURSE programs LIST_DIRECTORIES false ${build}/bin/*)
if(programs)
    give_up("the consumer's build made programs: ${programs}")
endif()

file(GLOB_RECURSE addin ${build}/libExampleAddIn10.so)
file(GLOB_RECURSE companion ${build}/libRadiusReadoutCompanion10.so)
file(GLOB_RECURSE module ${build}/libKaVudadiVIvizavIR10.so)
get_filename_component(module_folder ${module} DIRECTORY)
run_step("validating the example add-in" ${HOST_SIM} validate ${addin})
run_step("loading the example companion with the subproject's module"
    ${LOADER} ${companion} ${module_folder})
run_step("validating the example companion" ${HOST_SIM} validate ${companion})

finish()
