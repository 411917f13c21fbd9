// How a child process ended, in the words every subcommand uses: validate's
// rows, diff's endings and the supervised session's lines come from here.
#pragma once

#include "child/ChildProcess.h"

#include <string>

namespace HostSim {

// "SIGSEGV (Segmentation fault)", and ", core dumped" inside the brackets
// when it did.
std::string signalText(int signal, bool coreDumped);

// "hung: no end after 10 s (--timeout)", "crashed: SIGSEGV (Segmentation
// fault)", or, after `subject` ("the checking process"), "exited with status
// 1", "wrote something that is not a report on the report channel: "..."";
// and "the report channel was closed or replaced".
std::string describeEnding(const ChildEnding& ending, const std::string& subject);

// "host-sim itself failed: read (the report channel): Input/output error
// (EIO)", for a HostSimFailed ending.
std::string hostSimFailedText(const ChildEnding& ending);

// The supervised session's line for an ending the module caused, without
// "host-sim: " and the newline: "the module crashed during step X: SIGSEGV
// (Segmentation fault)". `during` is "during step X (text)", "between steps"
// or "after the session ended (at exit)".
std::string describeSessionEnding(const ChildEnding& ending, const std::string& during);

} // namespace HostSim
