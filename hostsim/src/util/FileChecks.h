// Checks on a path before host-sim opens or maps it. A path from the command
// line or a script may name anything: a FIFO or a device would block or never
// end, and a library cut short would be mapped past its end, so that the first
// touch of the missing pages kills the process with SIGBUS. These checks look
// at the file without blocking and say in plain words what is wrong.
#pragma once

#include <string>

namespace HostSim {

// What keeps `path` from being loaded as a shared library, or an empty string
// when it is a regular file holding a complete ELF shared object of this
// process's word size and byte order: its header, program headers, segments,
// section headers and sections all lie within the file. A FIFO, device,
// socket or folder is refused before it is opened; the file is opened without
// blocking and only its headers are read. The answer holds for the file as it
// is now; a file changed afterwards is the loader's to judge.
std::string libraryProblem(const std::string& path);

// The build id the linker put in the library at `path` (its GNU build-id
// note), in lower-case hex; empty when it has none or it is no complete ELF
// shared object (libraryProblem() says which). Reads only its headers and
// notes, without blocking.
std::string buildIdOf(const std::string& path);

// What keeps `path` from being read as a script, or an empty string: a regular
// file or a pipe is fine (a pipe blocks only until its writer writes); a
// folder, a device or a socket is refused without opening it.
std::string scriptProblem(const std::string& path);

} // namespace HostSim
