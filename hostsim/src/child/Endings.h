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

// What to do about a thread the module leaves running, and about a hang or
// a crash with such threads running: validate's rows and the session's line
// give the same advice.
inline constexpr const char* joinThreadsAdvice =
    "stop and join every thread the module starts before its unload ends (in the destructor of "
    "a namespace-scope object)";
std::string threadsLeftRunningFix();

// For an ending that hung with threads besides host-sim's running: "threads
// the module started, running when it hung: 12 "worker", 13 "io""; empty for
// any other.
std::string hungThreadsText(const ChildEnding& ending);

// The supervised session's line for an ending the module caused, without
// "host-sim: " and the newline: "the module crashed during step X: SIGSEGV
// (Segmentation fault)". `during` is "during step X (text)", "between steps"
// or "after the session ended (at exit)".
std::string describeSessionEnding(const ChildEnding& ending, const std::string& during);

} // namespace HostSim
