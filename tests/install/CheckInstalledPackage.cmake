# Run as cmake -P by the InstalledPackage test; the variables come from
# tests/install/CMakeLists.txt. Every step runs in WORK_DIR, which is removed
# afterwards whether the check passes or not.
#
# The build is installed into a scratch prefix; then client modules are built
# against that copy only, the three ways the README gives: the example
# companion and the example add-in with find_package, a client made from
# exactly the README's CMake block, and both examples with a plain compiler
# command line and pkg-config. Each client must export exactly what it marks
# and pass the installed host-sim's validate; the companions must also load
# with the installed module and host libraries alone.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/InstallSteps.cmake)

set(prefix ${WORK_DIR}/prefix)
set(library_folder ${prefix}/${LIBDIR})
set(include_folder ${prefix}/${INCLUDEDIR}/KaVudadiVIvizavIR)
set(host_sim ${prefix}/bin/host-sim)

# The names `library` defines in its dynamic symbol table must be `expected`
# (a list). Symbols a sanitizer's instrumentation adds are not the module's:
# its own, and under UBSan the type information of function types.
function(check_exports library expected)
    run_step("listing what ${library} exports"
        ${NM} --dynamic --defined-only --format=posix ${library})
    string(REPLACE "\n" ";" lines "${step_output}")
    set(names)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE " .*" "" name "${line}")
        if(name STREQUAL "" OR name MATCHES "^_*(asan|odr_asan|tsan|ubsan|sancov)")
            continue()
        endif()
        if(SANITIZE AND name MATCHES "^_ZT[IS]F")
            continue()
        endif()
        list(APPEND names ${name})
    endforeach()
    list(SORT names)
    if(NOT "${names}" STREQUAL "${expected}")
        give_up("${library} exports '${names}', expected '${expected}'")
    endif()
endfunction()

# host-sim validate tells an add-in module from a companion module by itself.
function(validate library)
    if(EXISTS ${host_sim})
        run_step("validating ${library} with the installed host-sim"
            ${host_sim} validate ${library})
    endif()
endfunction()

function(load_companion library)
    run_step("loading ${library} with the installed module" ${LOADER} ${library} ${library_folder})
    validate(${library})
endfunction()

# Configures and builds the CMake project in `source` against the prefix.
function(build_with_find_package what source build)
    configure_step("configuring ${what} against the installed package" ${source} ${build}
        -DCMAKE_PREFIX_PATH=${prefix}
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
    # find_package must have found the scratch prefix, not some other copy.
    file(STRINGS ${build}/CMakeCache.txt package_dir REGEX "^KaVudadiVIvizavIR_DIR:")
    string(REGEX REPLACE "^[^=]*=" "" package_dir "${package_dir}")
    file(REAL_PATH "${package_dir}" package_dir)
    file(REAL_PATH ${library_folder}/cmake/KaVudadiVIvizavIR expected_package_dir)
    if(NOT package_dir STREQUAL expected_package_dir)
        give_up("${what} found the package in '${package_dir}', not in ${expected_package_dir}")
    endif()
    run_step("building ${what}" ${CMAKE_COMMAND} --build ${build})
endfunction()

start_afresh()

run_step("installing the build" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# ---- the layout a client relies on -------------------------------------------
set(required
    ${LIBDIR}/libKaVudadiVIvizavIR10.so
    ${LIBDIR}/libKsBaseCore10.so
    ${LIBDIR}/libKsDataModel10.so
    ${LIBDIR}/libKsAddInMgr10.so
    ${LIBDIR}/libKuClientBase10.so
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/KaVudadiVIvizavIRConfig.cmake
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/KaVudadiVIvizavIRConfigVersion.cmake
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/AddInModule.cmake
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/AddInModuleExports.map
    ${LIBDIR}/pkgconfig/KaVudadiVIvizavIR10.pc
    ${LIBDIR}/pkgconfig/KsBaseCore10.pc
    ${LIBDIR}/pkgconfig/KsDataModel10.pc
    ${LIBDIR}/pkgconfig/KsAddInMgr10.pc
    ${LIBDIR}/pkgconfig/KuClientBase10.pc
    ${INCLUDEDIR}/KaVudadiVIvizavIR/Ks/Object.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/Ks/Units/ComplexUnit.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/Ku/LinearManipulator.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/KaVudadiVIvizavIR/AddIn.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/KaVudadiVIvizavIR/InterfaceIdentity.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/KaVudadiVIvizavIR/InterfaceTraits.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/KaVudadiVIvizavIR/InterfaceQueryMembers.h
    ${INCLUDEDIR}/KaVudadiVIvizavIR/KaVudadiVIvizavIR/ModuleExport.h)
# The docs a client reads: this README, the companion guide, the examples and,
# when the build made it, the API reference.
list(APPEND required ${DOCDIR}/README.md ${DOCDIR}/companion-guide.md
    ${DOCDIR}/examples/addin/ExampleAddIn.cpp
    ${DOCDIR}/examples/companion/RadiusReadoutCompanion.cpp)
if(EXISTS ${BUILD_DIR}/docs/api/html/index.html)
    list(APPEND required ${DOCDIR}/api/html/index.html)
endif()
foreach(file IN LISTS required)
    if(NOT EXISTS ${prefix}/${file})
        give_up("the installation lacks ${file}")
    endif()
endforeach()
# Nothing at the top of the include folder but the package's own folder.
file(GLOB top_level RELATIVE ${prefix}/${INCLUDEDIR} ${prefix}/${INCLUDEDIR}/*)
if(NOT top_level STREQUAL "KaVudadiVIvizavIR")
    give_up("the include folder holds '${top_level}', expected only KaVudadiVIvizavIR")
endif()
# The helpers beside the sources are implementation details.
foreach(private SoftSelectInterfaceTraits.h CompanionCreation.h OwnedUntilReleased.h
                HostInterface.h)
    file(GLOB_RECURSE leaked ${prefix}/*/${private})
    if(leaked)
        give_up("a private header was installed: ${leaked}")
    endif()
endforeach()

# ---- find_package: the two examples as they are --------------------------------
build_with_find_package("the example companion" ${EXAMPLES_DIR}/companion
    ${WORK_DIR}/companion)
check_exports(${WORK_DIR}/companion/lib/libRadiusReadoutCompanion10.so "")
load_companion(${WORK_DIR}/companion/lib/libRadiusReadoutCompanion10.so)

build_with_find_package("the example add-in" ${EXAMPLES_DIR}/addin ${WORK_DIR}/addin)
check_exports(${WORK_DIR}/addin/lib/libExampleAddIn10.so "GetIAddIn")
validate(${WORK_DIR}/addin/lib/libExampleAddIn10.so)

# ---- the README's CMake block, word for word ----------------------------------
file(READ ${README} readme)
string(FIND "${readme}" "<!-- client-module-snippet -->" marker)
if(marker EQUAL -1)
    give_up("README.md has no client-module-snippet marker")
endif()
string(SUBSTRING "${readme}" ${marker} -1 readme)
if(NOT readme MATCHES "```cmake\n([^`]*)```")
    give_up("README.md has no cmake block after its client-module-snippet marker")
endif()
set(snippet_dir ${WORK_DIR}/snippet)
file(WRITE ${snippet_dir}/CMakeLists.txt "${CMAKE_MATCH_1}")
file(COPY_FILE ${EXAMPLES_DIR}/addin/ExampleAddIn.cpp ${snippet_dir}/MyModule.cpp)
build_with_find_package("the README's client" ${snippet_dir} ${snippet_dir}/build)
file(GLOB snippet_library ${snippet_dir}/build/libMyModule.so)
if(NOT snippet_library)
    give_up("the README's client built no libMyModule.so")
endif()
check_exports(${snippet_library} "GetIAddIn")
validate(${snippet_library})

# ---- pkg-config and a plain compiler command line -----------------------------
set(ENV{PKG_CONFIG_PATH} ${library_folder}/pkgconfig)
function(pkg_config_flags out)
    run_step("asking pkg-config for ${ARGN}" ${PKG_CONFIG} ${ARGN} KaVudadiVIvizavIR10)
    string(STRIP "${step_output}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()
pkg_config_flags(addin_cflags --variable=addin_cflags)
pkg_config_flags(addin_libs --variable=addin_libs)
pkg_config_flags(cflags --cflags)
pkg_config_flags(libs --libs)
if(SANITIZE)
    list(REMOVE_ITEM addin_libs -Wl,--no-undefined)
endif()
separate_arguments(sanitizer_cflags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(sanitizer_ldflags UNIX_COMMAND "${SHARED_LINKER_FLAGS}")
set(gnu_unique)
if(CXX_COMPILER_ID STREQUAL "GNU")
    set(gnu_unique -fno-gnu-unique)
endif()
foreach(example addin/ExampleAddIn companion/RadiusReadoutCompanion)
    get_filename_component(stem ${example} NAME)
    set(library ${WORK_DIR}/plain/lib${stem}.so)
    file(MAKE_DIRECTORY ${WORK_DIR}/plain)
    run_step("compiling ${stem} with pkg-config's flags"
        ${CXX_COMPILER} -std=c++20 -fPIC -shared ${gnu_unique} ${sanitizer_cflags}
            ${addin_cflags} ${cflags} ${EXAMPLES_DIR}/${example}.cpp -o ${library}
            ${sanitizer_ldflags} ${libs} ${addin_libs} -Wl,-rpath,${library_folder})
endforeach()
check_exports(${WORK_DIR}/plain/libExampleAddIn.so "GetIAddIn")
validate(${WORK_DIR}/plain/libExampleAddIn.so)
check_exports(${WORK_DIR}/plain/libRadiusReadoutCompanion.so "")
load_companion(${WORK_DIR}/plain/libRadiusReadoutCompanion.so)

finish()
