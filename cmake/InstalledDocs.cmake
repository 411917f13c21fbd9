# kavudadi_install_markdown(SOURCE file DESTINATION name)
#
# Installs the Markdown file `file` (a path in this source tree) into the
# documentation folder as `name`, written for the installed layout:
# - what stands between the lines <!-- source-tree --> and
#   <!-- /source-tree --> is left out (how to build and test this tree, its
#   source files);
# - every relative link (a path of letters, digits and _ . / -), and every
#   `path` in backquotes that names one of
#   the installed files, is rewritten to where that file is installed, by the
#   table below;
# - a relative link to anything not installed stops the configure, so an
#   installed page cannot link what is not there.
# The file is written at configure time and again whenever the source changes.

# Where the files the docs link are installed, relative to the documentation
# folder: source path (from the top of the tree) and installed path, in
# pairs. A folder ends with a slash and maps everything in it.
set(KAVUDADI_INSTALLED_DOCS
    README.md README.md
    docs/module-authors.md README.md
    docs/companion-guide.md companion-guide.md
    hostsim/README.md host-sim.md
    hostsim/trace.schema.json trace.schema.json
    hostsim/doc/view-default-session.png view-default-session.png
    hostsim/scripts/ examples/host-sim/
    examples/addin/ examples/addin/
    examples/companion/ examples/companion/)

# The installed path of `tree_path` (relative to the top of the tree) in
# `out`, or empty when it is not installed.
function(_kavudadi_installed_path tree_path out)
    set(result "")
    set(pairs ${KAVUDADI_INSTALLED_DOCS})
    while(pairs)
        list(POP_FRONT pairs from to)
        if(tree_path STREQUAL from)
            set(result ${to})
            break()
        endif()
        string(LENGTH "${from}" length)
        string(SUBSTRING "${tree_path}" 0 ${length} head)
        if(from MATCHES "/$" AND head STREQUAL from)
            string(SUBSTRING "${tree_path}" ${length} -1 rest)
            set(result ${to}${rest})
            break()
        endif()
        # The folder itself, named without its slash.
        if(from MATCHES "/$" AND "${tree_path}/" STREQUAL from)
            set(result ${to})
            break()
        endif()
    endwhile()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(kavudadi_install_markdown)
    cmake_parse_arguments(ARG "" "SOURCE;DESTINATION" "" ${ARGN})
    get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
    file(RELATIVE_PATH source_path ${PROJECT_SOURCE_DIR} ${source})
    get_filename_component(source_folder ${source_path} DIRECTORY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)

    # Leave out the source tree's own parts.
    while(text MATCHES "<!-- source-tree -->")
        string(FIND "${text}" "<!-- source-tree -->" begin)
        string(FIND "${text}" "<!-- /source-tree -->" end)
        if(end LESS begin)
            message(FATAL_ERROR "${source_path}: <!-- source-tree --> without its end")
        endif()
        string(SUBSTRING "${text}" 0 ${begin} before)
        math(EXPR after_at "${end} + 21")
        string(SUBSTRING "${text}" ${after_at} -1 after)
        string(REGEX REPLACE "^\n" "" after "${after}")
        set(text "${before}${after}")
    endwhile()

    # Links: ](target) with a relative target, an anchor kept. A CMake list
    # cannot hold an unmatched bracket, so each link's start is marked with
    # a control character first.
    string(ASCII 2 mark)
    string(REPLACE "](" "${mark}" marked "${text}")
    string(REGEX MATCHALL "${mark}[A-Za-z0-9_./-]+[)#]" targets "${marked}")
    list(REMOVE_DUPLICATES targets)
    foreach(target IN LISTS targets)
        string(REGEX REPLACE "^.(.*).$" "\\1" target "${target}")
        if(target MATCHES "^[a-z]+:")
            continue()
        endif()
        if(source_folder STREQUAL "")
            cmake_path(SET resolved NORMALIZE "${target}")
        else()
            cmake_path(SET resolved NORMALIZE "${source_folder}/${target}")
        endif()
        _kavudadi_installed_path("${resolved}" installed)
        if(installed STREQUAL "")
            message(FATAL_ERROR "${source_path} links ${target} (${resolved}), which is not "
                                "installed: install it (KAVUDADI_INSTALLED_DOCS in "
                                "cmake/InstalledDocs.cmake), or put the link between "
                                "<!-- source-tree --> and <!-- /source-tree -->")
        endif()
        string(REGEX REPLACE "[^/]+$" "" installed_folder "${ARG_DESTINATION}")
        set(relative "/doc/${installed}")
        cmake_path(RELATIVE_PATH relative BASE_DIRECTORY "/doc/${installed_folder}")
        string(REPLACE "](${target})" "](${relative})" text "${text}")
        string(REPLACE "](${target}#" "](${relative}#" text "${text}")
    endforeach()

    # Paths in backquotes that name installed files.
    set(pairs ${KAVUDADI_INSTALLED_DOCS})
    while(pairs)
        list(POP_FRONT pairs from to)
        string(REPLACE "`${from}" "`${to}" text "${text}")
    endwhile()

    set(output ${PROJECT_BINARY_DIR}/installed-docs/${ARG_DESTINATION})
    file(WRITE ${output}.new "${text}")
    configure_file(${output}.new ${output} COPYONLY)
    file(REMOVE ${output}.new)
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()
