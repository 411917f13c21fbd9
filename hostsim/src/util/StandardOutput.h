// Standard output as host-sim writes it (narration, traces, tables, help):
// std::cout goes through C's stdout, as it does by default, so that what it
// writes stays in order with what a module prints there; and a write that
// fails is remembered with its errno rather than only marking the stream bad.
//
// Once a command is done, finishStandardOutput() flushes and tells what
// became of it:
// - everything written reached it: the status is the command's own;
// - a reader that stopped reading (EPIPE, when SIGPIPE is ignored, as a
//   parent may hand it over): quiet, 128 plus SIGPIPE, as if SIGPIPE had
//   ended host-sim at the write, which it does where it is not ignored (git
//   does the same; nothing was lost that anybody reads);
// - any other failure (a full disk, /dev/full, an I/O error) is host-sim's
//   own: "host-sim itself failed: write (standard output): No space left on
//   device (ENOSPC)" on standard error, and a status of 0 or 1 (a verdict its
//   output could not show) becomes 5; a worse status stays;
// - standard output closed or replaced under host-sim (by the module, in a
//   session's child: host-sim does neither) is said as that, and the status
//   stays the command's: the failure is no more host-sim's than the module's
//   verdict is.
#pragma once

#include <iosfwd>

namespace HostSim {

// Makes std::cout write as above. Call once, before anything is written.
void watchStandardOutput();

// Flushes standard output and returns the status to end with (see above),
// with the line on `err` when one is due.
int finishStandardOutput(int status, std::ostream& err);

} // namespace HostSim
