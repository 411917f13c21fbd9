# Run as cmake -P by the InstalledPackage test; the variables come from
# tests/install/CMakeLists.txt. Every step runs in WORK_DIR, which is removed
# afterwards whether the check passes or not.
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
set(client_build ${WORK_DIR}/client)
set(library_folder ${prefix}/${LIBDIR})

function(give_up message)
    file(REMOVE_RECURSE ${WORK_DIR})
    message(FATAL_ERROR "${message}")
endfunction()

# Runs one step; on failure shows its output and gives up.
function(run_step what)
    execute_process(COMMAND ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 240)
    if(NOT result EQUAL 0)
        give_up("${what} failed (${result}):\n${output}")
    endif()
    message(STATUS "${what}: ok")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_step("installing the build" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout a client relies on: the libraries, the public headers of the host
# and of the module, and the package files.
set(required
    ${LIBDIR}/libKaVudadiVIvizavIR10.so
    ${LIBDIR}/libKsBaseCore10.so
    ${LIBDIR}/libKsDataModel10.so
    ${LIBDIR}/libKsAddInMgr10.so
    ${LIBDIR}/libKuClientBase10.so
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/KaVudadiVIvizavIRConfig.cmake
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/KaVudadiVIvizavIRConfigVersion.cmake
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/AddInModule.cmake
    ${INCLUDEDIR}/Ks/Object.h
    ${INCLUDEDIR}/Ks/Units/ComplexUnit.h
    ${INCLUDEDIR}/Ku/LinearManipulator.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/AddIn.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h)
foreach(file IN LISTS required)
    if(NOT EXISTS ${prefix}/${file})
        give_up("the installation lacks ${file}")
    endif()
endforeach()
# The identity template and the soft-select helpers are implementation details.
foreach(private InterfaceIdentity.h InterfaceTraits.h CompanionCreation.h OwnedUntilReleased.h)
    file(GLOB_RECURSE leaked ${prefix}/*/${private})
    if(leaked)
        give_up("a private header was installed: ${leaked}")
    endif()
endforeach()

run_step("configuring the client against the installed package"
    ${CMAKE_COMMAND} -S ${CLIENT_SOURCE_DIR} -B ${client_build} -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
        "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
        -DKAVUDADI_SANITIZE=${SANITIZE}
        -DCMAKE_PREFIX_PATH=${prefix}
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)

# find_package must have found the scratch prefix, not some other copy.
file(STRINGS ${client_build}/CMakeCache.txt package_dir REGEX "^KaVudadiVIvizavIR_DIR:")
string(REGEX REPLACE "^[^=]*=" "" package_dir "${package_dir}")
file(REAL_PATH "${package_dir}" package_dir)
file(REAL_PATH ${library_folder}/cmake/KaVudadiVIvizavIR expected_package_dir)
if(NOT package_dir STREQUAL expected_package_dir)
    give_up("the client found the package in '${package_dir}', not in ${expected_package_dir}")
endif()

run_step("building the client" ${CMAKE_COMMAND} --build ${client_build})
run_step("loading the client with the installed module"
    ${LOADER} ${client_build}/lib/libRadiusReadoutCompanion10.so ${library_folder})

file(REMOVE_RECURSE ${WORK_DIR})
