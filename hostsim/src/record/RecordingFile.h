// The file a session is recorded to. It is written under a temporary name
// beside the target (".NAME.recording-XXXXXX") and renamed into place when the
// session ends, so that a reader never sees half a recording and two host-sim
// recording to one path at once cannot interleave (the last to end wins). A
// target that exists and is no regular file (a FIFO, a device, a folder) is
// refused before the session starts.
//
// The session's child process writes the recording; the parent, which sees how
// the child ended, finishes it: a session cut short (a signal, a crash, a
// time-out, the module ending the process) gets a `cut` line where it stopped,
// which a replay refuses to pass. A write error in the child is kept where the
// parent reads it, so that a recording that could not be written is an error,
// not a silent loss. Killed with SIGKILL, host-sim never renames: the target
// stays as it was and the temporary file is left beside it.
#pragma once

#include "util/UniqueFd.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace HostSim {

class RecordingFile {
public:
    // Checks `target` and makes the temporary file beside it (a symbolic link
    // is followed: the file it names is the one replaced). Throws
    // std::invalid_argument saying what is wrong with the path.
    explicit RecordingFile(const std::string& target);
    // Removes the temporary file unless it was renamed into place.
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // What the session writes to (in the child process). Every flush reaches
    // the file; after the first write error nothing more is written.
    std::ostream& stream();

    // Appends the lines that mark the recording cut (in the parent, after the
    // child ended): `during` says where the session was ("during step
    // s.hsim:4 (drag manipulator#1 5)"), `how` how it ended.
    void markCut(const std::string& during, const std::string& how) noexcept;

    // Closes the temporary file and renames it to the target. Throws
    // std::runtime_error ("cannot write the recording 'PATH': write: File
    // too large (EFBIG); ...") when the session could not write it or it
    // cannot be closed or renamed; the temporary file is removed then and the
    // target is left as it was. The path was checked when it was made, so
    // this is the machine's doing (a full disk, a file-size limit), which the
    // caller reports as host-sim's own failure.
    void commit();

    const std::string& target() const { return m_given; }

private:
    struct Shared;
    std::string m_given;  // as the user gave it, for messages
    std::string m_target; // where it is renamed to
    std::string m_temporary;
    UniqueFd m_fd;
    Shared* m_shared = nullptr; // a page the child and the parent share
    std::unique_ptr<std::streambuf> m_buffer;
    std::unique_ptr<std::ostream> m_stream;
};

// The `cut` line that ends a recording cut short: parsing it gives a step
// whose words are the reason. Blanks and quotes in `during` and `how` are
// kept readable, never as syntax.
std::string cutLine(const std::string& during, const std::string& how);

} // namespace HostSim
