# Run as cmake -P by the InstalledPackage test; the variables come from
# tests/install/CMakeLists.txt. Every step runs in WORK_DIR, which is removed
# afterwards whether the check passes or not.
#
# The build is installed into a scratch prefix; then client modules are built
# against that copy only, the ways the installed README gives: the example
# companion and the example add-in with find_package, each passing its own
# tests, a client made from exactly the README's CMake block, and an add-in
# and a companion made with exactly its pkg-config lines. Each client must
# export exactly what it marks and pass the installed host-sim's validate; the
# companions must also load with the installed module and host libraries
# alone. Every link in the installed Markdown must resolve in the prefix. The
# base pkg-config file alone compiles a client of the module's classes. Then
# the prefix moves, and from there: host-sim new refuses the names it must
# and builds projects that pass their tests for a handful it takes; SETUP
# plays before each script and a failure names the right file; and
# kavudadi_add_diff_test passes against a copy of a build and fails, naming
# the first step that differs, against a changed build, for both kinds.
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
    # The installed headers compile without a warning in a client too.
    set(CXX_FLAGS "${CXX_FLAGS} ${client_warnings}")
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

# The tests the client's CMakeLists adds with the installed helpers, run with
# the installed host-sim; `expected` is a regular expression their list of
# names must match.
function(run_client_tests what build expected)
    run_step("listing ${what}'s tests" ${CMAKE_CTEST_COMMAND} --test-dir ${build} -N)
    if(NOT step_output MATCHES "${expected}")
        give_up("${what} has the tests\n${step_output}\nexpected ${expected}")
    endif()
    run_step("running ${what}'s tests" ${CMAKE_CTEST_COMMAND} --test-dir ${build}
        --output-on-failure)
endfunction()

set(client_warnings "-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Werror")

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
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/FuzzCoverageStandIns.cpp
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/CompanionModuleExports.map
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/ModuleTests.cmake
    ${LIBDIR}/cmake/KaVudadiVIvizavIR/KaVudadiVIvizavIRHostSimTargets.cmake
    ${LIBDIR}/pkgconfig/KaVudadiVIvizavIR10-addin.pc
    ${LIBDIR}/pkgconfig/KaVudadiVIvizavIR10-companion.pc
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
list(APPEND required ${DOCDIR}/README.md ${DOCDIR}/companion-guide.md ${DOCDIR}/host-sim.md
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
# The installed docs speak of the installed layout, and every link in them
# resolves there. The checker is shown to fail on a page with a dead link and
# a word of the source tree.
run_step("checking the links of the installed docs"
    python3 ${DOCS_CHECKER} ${prefix}/${DOCDIR})
file(WRITE ${WORK_DIR}/planted-docs/README.md
    "See [the guide](guide.md#usage).\n\n    bash scripts/run.sh\n")
execute_process(COMMAND python3 ${DOCS_CHECKER} ${WORK_DIR}/planted-docs
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0 OR NOT output MATCHES "guide.md#usage does not exist"
   OR NOT output MATCHES "the source tree's scripts")
    give_up("the docs checker passed a page with a dead link (${result}):\n${output}")
endif()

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

# ---- find_package: the two examples as they are, with their own tests -------
build_with_find_package("the example companion" ${EXAMPLES_DIR}/companion
    ${WORK_DIR}/companion)
check_exports(${WORK_DIR}/companion/libRadiusReadoutCompanion10.so "")
load_companion(${WORK_DIR}/companion/libRadiusReadoutCompanion10.so)
run_client_tests("the example companion" ${WORK_DIR}/companion
    "RadiusReadoutCompanion10\\.validate.*RadiusReadoutCompanion10\\.script\\.companion-observes.*RadiusReadoutCompanion10\\.diff\\.companion-observes.*RadiusReadoutCompanion10\\.diff\\.companion-two-handles")

build_with_find_package("the example add-in" ${EXAMPLES_DIR}/addin ${WORK_DIR}/addin)
check_exports(${WORK_DIR}/addin/libExampleAddIn10.so "GetIAddIn")
validate(${WORK_DIR}/addin/libExampleAddIn10.so)
run_client_tests("the example add-in" ${WORK_DIR}/addin
    "ExampleAddIn10\\.validate.*ExampleAddIn10\\.script\\.example-addin.*ExampleAddIn10\\.diff\\.example-addin")

# ---- the installed README's CMake block, word for word ------------------------
file(READ ${prefix}/${DOCDIR}/README.md readme)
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
file(WRITE ${snippet_dir}/my-module.hsim
    "load module\naddin\nexpect answers ExampleAddIn yes\nunload module\nexpect mapped module no\n")
build_with_find_package("the README's client" ${snippet_dir} ${snippet_dir}/build)
file(GLOB snippet_library ${snippet_dir}/build/libMyModule.so)
if(NOT snippet_library)
    give_up("the README's client built no libMyModule.so")
endif()
check_exports(${snippet_library} "GetIAddIn")
validate(${snippet_library})
run_client_tests("the README's client" ${snippet_dir}/build
    "MyModule\\.validate.*MyModule\\.script\\.my-module")

# ---- the installed README's pkg-config lines, word for word -------------------
# They run as they stand in a folder that holds the two examples' sources
# under the README's names, with the README's prefix replaced by this one. The
# compiler they call is this build's, with its sanitizer flags, given the name
# the README uses.
string(FIND "${readme}" "<!-- pkg-config-lines -->" marker)
if(marker EQUAL -1)
    give_up("the installed README.md has no pkg-config-lines marker")
endif()
string(SUBSTRING "${readme}" ${marker} -1 lines)
if(NOT lines MATCHES "```sh\n([^`]*)```")
    give_up("the installed README.md has no sh block after its pkg-config-lines marker")
endif()
set(lines "${CMAKE_MATCH_1}")
string(REPLACE "/opt/kavudadi" "${prefix}" lines "${lines}")
if(NOT lines MATCHES "(^|\n)(g\\+\\+) ")
    give_up("the README's pkg-config lines call no g++:\n${lines}")
endif()
set(plain ${WORK_DIR}/plain)
file(MAKE_DIRECTORY ${plain}/bin)
# Sanitized modules take their runtime from the program that loads them:
# -z undefs, last, lets them link although the flags ask for every symbol.
set(undefs "")
if(SANITIZE)
    set(undefs "-Wl,-z,undefs")
endif()
file(CONFIGURE OUTPUT ${plain}/bin/g++ CONTENT
    "#!/bin/sh\nexec '${CXX_COMPILER}' \"$@\" ${CXX_FLAGS} ${SHARED_LINKER_FLAGS} ${undefs}\n")
file(CHMOD ${plain}/bin/g++ PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(COPY_FILE ${EXAMPLES_DIR}/addin/ExampleAddIn.cpp ${plain}/MyAddIn.cpp)
file(COPY_FILE ${EXAMPLES_DIR}/companion/RadiusReadoutCompanion.cpp ${plain}/MyCompanion.cpp)
file(WRITE ${plain}/lines.sh "set -ex\n${lines}")
run_step("the README's pkg-config lines"
    ${CMAKE_COMMAND} -E env "PATH=${plain}/bin:$ENV{PATH}" --unset=PKG_CONFIG_PATH
        sh -c "cd '${plain}' && sh lines.sh")
# The base file's flags alone compile a client of the module's classes: they
# carry the C++ standard the headers need (the compiler's default is older).
file(WRITE ${plain}/client.cpp "#include \"KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h\"\n"
    "#include \"Ku/CommandInputEventSource.h\"\nint main() { return 0; }\n")
run_step("a client compiled with pkg-config --cflags KaVudadiVIvizavIR10 alone"
    ${CMAKE_COMMAND} -E env "PATH=${plain}/bin:$ENV{PATH}"
        "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig"
        sh -c "cd '${plain}' && g++ -c client.cpp -o client.o $(pkg-config --cflags KaVudadiVIvizavIR10)")
check_exports(${plain}/libMyAddIn.so "GetIAddIn")
validate(${plain}/libMyAddIn.so)
check_exports(${plain}/libMyCompanion.so "")
load_companion(${plain}/libMyCompanion.so)

# ---- host-sim new, from the prefix moved ---------------------------------------
# With the libraries in lib, the command host-sim new prints names the prefix
# itself, and the project it wrote builds against it and passes its tests.
file(RENAME ${prefix} ${WORK_DIR}/moved)
file(REAL_PATH ${WORK_DIR}/moved moved)
run_step("host-sim new companion from the moved prefix"
    ${moved}/bin/host-sim new companion MyCompanion ${WORK_DIR}/new)
if(NOT step_output MATCHES "-DCMAKE_PREFIX_PATH=${moved}\n")
    give_up("host-sim new did not name the moved prefix ${moved}:\n${step_output}")
endif()
configure_step("configuring the new companion" ${WORK_DIR}/new ${WORK_DIR}/new/build
    -DCMAKE_PREFIX_PATH=${moved} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_step("building the new companion" ${CMAKE_COMMAND} --build ${WORK_DIR}/new/build)
run_client_tests("the new companion" ${WORK_DIR}/new/build
    "MyCompanion\\.validate.*MyCompanion\\.script\\.MyCompanion.*MyCompanion\\.fuzz")

# ---- which names host-sim new takes, from the prefix moved --------------------
# A name it refuses gets status 2 and the reason, and nothing is written; a
# handful of names it takes, near the refused ones, each give a project that
# builds and passes its own tests.
foreach(refused "class:is a C++ keyword" "and:is a C++ operator word"
        "test:is a target name CMake keeps" "install:is a target name CMake keeps"
        "Ks:is a namespace the project's headers use"
        "KaVudadiVIvizavIR:is a namespace the project's headers use"
        "SoftSelectRadiusManipulator:is a name of the soft-select module's own"
        "KaVudadiVIvizavIR10:is the name of one of the package's libraries"
        "errno:is a macro of the headers" "queryInterface:is a macro of the headers"
        "registration:is a name the project's own files use")
    string(REPLACE ":" ";" refused "${refused}")
    list(GET refused 0 name)
    list(GET refused 1 reason)
    execute_process(COMMAND ${moved}/bin/host-sim new companion ${name} ${WORK_DIR}/refused/${name}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(FIND "${output}" "host-sim: '${name}' ${reason}" at)
    if(NOT result EQUAL 2 OR at EQUAL -1 OR EXISTS ${WORK_DIR}/refused/${name})
        give_up("host-sim new companion ${name} was not refused as it should be (${result}):\n${output}")
    endif()
endforeach()
string(REPEAT "m" 64 longest)
foreach(taken "addin:x" "companion:Test" "addin:Class" "companion:module" "addin:import"
        "companion:Errno" "companion:manipulator" "addin:input" "addin:${longest}")
    string(REPLACE ":" ";" taken "${taken}")
    list(GET taken 0 kind)
    list(GET taken 1 name)
    set(project ${WORK_DIR}/taken/${name})
    run_step("host-sim new ${kind} ${name}" ${moved}/bin/host-sim new ${kind} ${name} ${project})
    configure_step("configuring ${name}" ${project} ${project}/build
        -DCMAKE_PREFIX_PATH=${moved} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
    run_step("building ${name}" ${CMAKE_COMMAND} --build ${project}/build)
    run_client_tests("${name}" ${project}/build
        "${name}\\.validate.*${name}\\.script\\.${name}")
    file(REMOVE_RECURSE ${project})
endforeach()

# ---- SETUP and kavudadi_add_diff_test, from the prefix moved ------------------
# `line_of(out file text)`: the number of the first line of `file` that is `text`.
function(line_of out file text)
    file(STRINGS ${file} lines)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line STREQUAL text)
            set(${out} ${number} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    give_up("${file} has no line '${text}'")
endfunction()

# Runs the tests matching `regex` in `build`, which must fail with output
# matching `expected`.
function(expect_failing_tests what build regex expected)
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure
            -R ${regex}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0 OR NOT output MATCHES "${expected}")
        give_up("${what}: the tests did not fail with '${expected}' (${result}):\n${output}")
    endif()
    message(STATUS "${what}: failed as it should")
endfunction()

# The setup plays before the script: a failed expect in it fails the test
# with the setup's file:line, and the script's own line numbers stay its own.
set(setup ${WORK_DIR}/new/tests/setup.hsim)
file(READ ${setup} setup_text)
file(APPEND ${setup} "expect companions manipulator#1 2\n")
line_of(planted_line ${setup} "expect companions manipulator#1 2")
expect_failing_tests("a failed expect in the setup" ${WORK_DIR}/new/build script
    "tests/setup\\.hsim:${planted_line}: expect failed")
file(WRITE ${setup} "${setup_text}")
set(script ${WORK_DIR}/new/tests/MyCompanion.hsim)
file(READ ${script} script_text)
string(REPLACE "unload module\n" "expect creators 7\nunload module\n" planted "${script_text}")
file(WRITE ${script} "${planted}")
line_of(planted_line ${script} "expect creators 7")
expect_failing_tests("a failed expect in the script after the setup" ${WORK_DIR}/new/build
    script "tests/MyCompanion\\.hsim:${planted_line}: expect failed")
file(WRITE ${script} "${script_text}")

# Each kind of project gets a diff test against a copy of its own build,
# which passes; then one behaviour of its source changes, and the test fails
# and names the first step where the builds part, in the file that holds it.
# The companion's diff test has a second script, which plays after the setup
# in a session of its own, as its script test does, and fails too.
run_step("host-sim new addin from the moved prefix"
    ${moved}/bin/host-sim new addin MyAddIn ${WORK_DIR}/new-addin)
file(WRITE ${WORK_DIR}/new/tests/typed.hsim
    "# After tests/setup.hsim: a typed value is described as typed.\n"
    "type input#1 12.5\n"
    "expect description manipulator#1 1 MyCompanion: radius 12.5 (typed)\n")
foreach(kind companion addin)
    if(kind STREQUAL "companion")
        set(name MyCompanion)
        set(project ${WORK_DIR}/new)
        set(scripts tests/MyCompanion.hsim tests/typed.hsim)
        # A typed value is described differently: the steps that type differ.
        set(from " (typed)")
        set(to " (set)")
        set(differing "tests/MyCompanion.hsim:type input#1 30" "tests/typed.hsim:type input#1 12.5")
    else()
        set(name MyAddIn)
        set(project ${WORK_DIR}/new-addin)
        set(scripts tests/MyAddIn.hsim)
        # The interface name changes: loading the module registers another.
        set(from "name = \"MyAddIn\"")
        set(to "name = \"MyAddInRenamed\"")
        set(differing "tests/setup.hsim:load module")
    endif()
    set(previous ${WORK_DIR}/previous-${name})
    string(REPLACE ";" " " script_words "${scripts}")
    file(APPEND ${project}/CMakeLists.txt
        "kavudadi_add_diff_test(TARGET ${name} BASELINE ${previous}/lib${name}.so\n"
        "    SETUP tests/setup.hsim SCRIPTS ${script_words})\n")
    configure_step("configuring ${name} with a diff test" ${project} ${project}/build
        -DCMAKE_PREFIX_PATH=${moved} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
    run_step("building ${name}" ${CMAKE_COMMAND} --build ${project}/build)
    file(COPY ${project}/build/lib${name}.so DESTINATION ${previous})
    run_step("${name}'s diff tests against a copy of its build"
        ${CMAKE_CTEST_COMMAND} --test-dir ${project}/build --output-on-failure -R "\\.diff\\.")
    foreach(script IN LISTS scripts)
        get_filename_component(stem ${script} NAME_WE)
        if(NOT step_output MATCHES "${name}\\.diff\\.${stem} .*Passed")
            give_up("${name} has no passing diff test for ${script}:\n${step_output}")
        endif()
    endforeach()

    file(READ ${project}/${name}.cpp source)
    string(REPLACE "${from}" "${to}" changed "${source}")
    if(changed STREQUAL source)
        give_up("${name}.cpp holds no '${from}'")
    endif()
    file(WRITE ${project}/${name}.cpp "${changed}")
    run_step("building the changed ${name}" ${CMAKE_COMMAND} --build ${project}/build)
    foreach(step IN LISTS differing)
        string(FIND "${step}" ":" colon)
        string(SUBSTRING "${step}" 0 ${colon} step_file)
        math(EXPR colon "${colon} + 1")
        string(SUBSTRING "${step}" ${colon} -1 step_text)
        get_filename_component(stem ${step_file} NAME_WE)
        if(step_file STREQUAL "tests/setup.hsim")
            set(stem ${name})
        endif()
        line_of(step_line ${project}/${step_file} "${step_text}")
        string(REPLACE "." "\\." step_pattern "${step_file}:${step_line}: ${step_text}")
        expect_failing_tests("${name}'s diff test of ${stem}.hsim against its changed build"
            ${project}/build "\\.diff\\.${stem}$"
            "step [0-9]+ \\(the first to differ\\), [^\n]*${step_pattern}\n")
    endforeach()
endforeach()

finish()
