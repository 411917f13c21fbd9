# Run as cmake -P at build time: writes OUTPUT, the names a module may not
# take because of the headers host-sim new's files include (PROBE), as C++
# string literals, one a line, sorted:
# - every macro they define (a name that is one does not compile as a class);
# - every identifier in the bodies of the package's own macros (KAVUDADI...),
#   which declare and define members in the module's class: a class named
#   like one of those members does not compile either.
# Only names a module could take count (a letter first, then letters, digits
# and underscores). The compiler runs in GNU mode, as CMake compiles a project
# by default, which defines the most.
#
# Variables: COMPILER, PROBE, INCLUDES (folders, separated by commas), OUTPUT.
string(REPLACE "," ";" INCLUDES "${INCLUDES}")
set(flags)
foreach(folder IN LISTS INCLUDES)
    list(APPEND flags -I${folder})
endforeach()
execute_process(COMMAND ${COMPILER} -std=gnu++20 -x c++ -dM -E ${flags} ${PROBE}
    RESULT_VARIABLE result OUTPUT_VARIABLE macros ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the compiler could not list the macros of ${PROBE}:\n${errors}")
endif()
string(REGEX MATCHALL "#define [A-Za-z][A-Za-z0-9_]*" names "${macros}")
list(TRANSFORM names REPLACE "^#define " "")
# The package's own macros' bodies (one line each in the -dM output).
string(REGEX MATCHALL "#define KAVUDADI[A-Za-z0-9_]*[^\n]*" bodies "${macros}")
foreach(body IN LISTS bodies)
    string(REGEX MATCHALL "[A-Za-z][A-Za-z0-9_]*" words "${body}")
    list(APPEND names ${words})
endforeach()
list(REMOVE_ITEM names define)
list(REMOVE_DUPLICATES names)
list(SORT names)
list(TRANSFORM names PREPEND "    \"")
list(TRANSFORM names APPEND "\",")
list(JOIN names "\n" text)
file(WRITE ${OUTPUT}.new "// Written by ListMacros.cmake; do not edit.\n${text}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
