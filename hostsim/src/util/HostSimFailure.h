// host-sim's own failures: a system call of host-sim's that failed for a
// reason of the machine (a resource limit, no randomness, a read error on its
// own pipe), not because of the module or of the input it was given. The
// command line (commandline/CommandLine.h) reports one as "host-sim itself
// failed: ..." with ExitStatus::HostSimFailed, so that neither the module nor
// the user is blamed for it.
#pragma once

#include <stdexcept>
#include <string>

namespace HostSim {

// "read: Input/output error (EIO)": a failed call and its errno, as every
// message about one of host-sim's own failures says it.
std::string failedCallText(const std::string& call, int error);

class HostSimFailure : public std::runtime_error {
public:
    // `call` names the system call and what it was for ("pipe2 (the report
    // channel)"); `error` is its errno. what() is failedCallText's.
    HostSimFailure(const std::string& call, int error)
        : std::runtime_error(failedCallText(call, error)), m_call(call), m_error(error)
    {}
    const std::string& call() const noexcept { return m_call; }
    int error() const noexcept { return m_error; }

private:
    std::string m_call;
    int m_error;
};

} // namespace HostSim
