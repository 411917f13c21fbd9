# Run as cmake -P at every build of host-sim: writes OUTPUT, the definition of
# HostSim::versionText(), from VERSION and the checkout's current commit. The
# file is rewritten only when its text changes, so an unchanged commit
# recompiles nothing.
cmake_minimum_required(VERSION 3.25)

set(commit unknown)
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(
        COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
        RESULT_VARIABLE result OUTPUT_VARIABLE described ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0 AND described MATCHES "^[A-Za-z0-9._+-]+$")
        set(commit ${described})
    endif()
endif()

set(text "// Written by hostsim/cmake/WriteVersion.cmake at build time.
#include \"util/Version.h\"

const char* HostSim::versionText()
{
    return \"host-sim ${VERSION} (commit ${commit})\";
}
")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} current)
endif()
if(NOT current STREQUAL text)
    file(WRITE ${OUTPUT} "${text}")
endif()
