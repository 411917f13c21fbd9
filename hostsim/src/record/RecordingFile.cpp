#include "record/RecordingFile.h"

#include "util/HostSimFailure.h"
#include "util/Text.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>

namespace HostSim {

// The child's write errors, where the parent reads them after the child ended.
struct RecordingFile::Shared {
    int writeError = 0; // errno of the first write that failed
};

namespace {

// A stream buffer over the temporary file: a flush writes what it holds, and
// the first error is kept and ends the writing.
class FileBuffer : public std::streambuf {
public:
    FileBuffer(int fd, int& error) : m_fd(fd), m_error(error)
    {
        setp(m_data, m_data + sizeof m_data);
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        // After a piece that went to the file as it was, nothing is held.
        if (pptr() == pbase())
            return m_error == 0 ? 0 : -1;
        return drain() ? 0 : -1;
    }
    // A step's lines come as one piece and are flushed at once: with nothing
    // held before them they go to the file as they are, without a copy.
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        if (pptr() != pbase())
            return std::streambuf::xsputn(data, size);
        return put(data, static_cast<std::size_t>(size)) ? size : 0;
    }

private:
    bool drain() noexcept
    {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        setp(m_data, m_data + sizeof m_data);
        return put(m_data, size);
    }
    // Writes `data` to the file unless a write failed before: the first
    // error is kept and ends the writing.
    bool put(const char* data, std::size_t size) noexcept
    {
        if (m_error != 0)
            return false;
        m_error = writeAll(m_fd, {data, size});
        return m_error == 0;
    }

    int m_fd;
    int& m_error;
    char m_data[8192];
};

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

} // namespace

RecordingFile::RecordingFile(const std::string& target) : m_given(target), m_target(target)
{
    auto refuse = [&](const std::string& why) {
        throw std::invalid_argument("cannot write the recording '" + target + "': " + why);
    };
    if (target.empty() || target.back() == '/')
        refuse("that is no file name");
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        // Written through a FIFO, a device or a socket, a recording could
        // block before the first step, or be lost, and it could never be
        // renamed into place.
        if (!S_ISREG(status.st_mode))
            refuse(S_ISDIR(status.st_mode)    ? "it is a folder"
                   : S_ISFIFO(status.st_mode) ? "it is a FIFO, not a regular file"
                                              : "it is a device or socket, not a regular file");
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) == nullptr)
            refuse(std::strerror(errno));
        m_target = resolved;
    }
    m_temporary = folderOf(m_target) + "/." + baseName(m_target) + ".recording-XXXXXX";
    m_fd.reset(::mkostemp(m_temporary.data(), O_APPEND | O_CLOEXEC));
    if (!m_fd)
        refuse(std::string(std::strerror(errno)) + " (in " + folderOf(m_target) + ")");
    // The mode a new file gets, or the one of the file it replaces.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode =
        ::stat(m_target.c_str(), &status) == 0 ? status.st_mode & 07777 : 0666 & ~mask;
    ::fchmod(m_fd.get(), mode);
    void* page =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        const int error = errno;
        m_fd.reset();
        ::unlink(m_temporary.c_str());
        refuse(std::strerror(error));
    }
    m_shared = new (page) Shared;
    m_buffer = std::make_unique<FileBuffer>(m_fd.get(), m_shared->writeError);
    m_stream = std::make_unique<std::ostream>(m_buffer.get());
}

RecordingFile::~RecordingFile()
{
    m_stream.reset();
    m_buffer.reset();
    if (m_fd) {
        m_fd.reset();
        ::unlink(m_temporary.c_str());
    }
    if (m_shared != nullptr)
        ::munmap(m_shared, sizeof(Shared));
}

std::ostream& RecordingFile::stream() { return *m_stream; }

std::string cutLine(const std::string& during, const std::string& how)
{
    // Quotes, `=` and a `#` that starts a word mean something in a script
    // line; here they are only words.
    std::string reason;
    for (const char c : shown(during + ": " + how)) {
        const bool wordStart = reason.empty() || reason.back() == ' ';
        reason += c == '"'                ? std::string("'")
                  : c == '='              ? std::string(":")
                  : c == '#' && wordStart ? std::string("no.")
                                          : std::string(1, c);
    }
    return "cut " + reason;
}

void RecordingFile::markCut(const std::string& during, const std::string& how) noexcept
{
    if (!m_fd || m_shared->writeError != 0)
        return;
    try {
        const std::string lines = "# The session was cut short here; nothing after this point "
                                  "was recorded, and a replay stops and fails here.\n" +
                                  cutLine(during, how) + "\n";
        m_shared->writeError = m_fd.writeAll(lines);
    } catch (...) {
        // Out of memory: the recording is not renamed (commit sees no error,
        // so it reports one of its own).
        m_shared->writeError = ENOMEM;
    }
}

void RecordingFile::commit()
{
    auto fail = [&](const char* call, int error) {
        ::unlink(m_temporary.c_str());
        throw std::runtime_error("cannot write the recording '" + m_given + "': " +
                                 failedCallText(call, error) + "; the target was left as it was");
    };
    if (m_shared->writeError != 0) {
        m_fd.reset();
        fail("write", m_shared->writeError);
    }
    // Not UniqueFd::close, which takes an interrupted close for a clean one:
    // here it fails the recording too, as what was written may not all have
    // reached the file.
    if (::close(m_fd.release()) != 0)
        fail("close", errno);
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        fail("rename", errno);
}

} // namespace HostSim
