/*
 * Takes a kind, a name and a folder from the command line and hands them, with the folder of the
 * loaded host library, to the project writer, which reports on standard output.
 */
#include "scaffold/NewCommand.h"

#include "util/ExitStatus.h"
#include "util/InstallLayout.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace HostSim {

void NewCommand::addOptions(CLI::App& command)
{
    command.add_option("KIND", m_kind, "addin or companion")
        ->required()
        ->check(CLI::IsMember({"addin", "companion"}));
    command.add_option("NAME", m_project.name, "the module's name (a C++ identifier)")->required();
    command.add_option("DIR", m_project.folder, "where the project goes (default: ./NAME)");
}

int NewCommand::run(const MainOptions& options)
{
    // The option's check admits only the two kinds, so whatever is not companion is addin here.
    m_project.kind =
        m_kind == "companion" ? NewProjectOptions::Kind::Companion : NewProjectOptions::Kind::AddIn;
    m_project.libraryFolder = loadedLibraryFolder(options.hostLibrary);
    writeNewProject(m_project, std::cout);
    return code(ExitStatus::Success);
}

} // namespace HostSim
