// The channel over which a child process host-sim started reports to it:
// frames that carry their length and a nonce the parent drew for the run. The
// module runs in the same child and can find the descriptor; what it writes
// without the nonce is garbage, and the reader says so instead of guessing. A
// module that searches its own memory for the nonce can write frames the
// reader takes: what the parent needs to believe it checks on its own
// (ChildProcess.h).
//
// A frame is "HSV1 <nonce> <length>\n" and then <length> bytes of payload
// (at most maximumReportPayload, unless the reader allows more).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace HostSim {

constexpr std::size_t maximumReportPayload = 64 * 1024;

// 32 hexadecimal digits from the kernel's random source, and a few random
// bits more in `random` for the caller. Throws std::runtime_error when there
// is no randomness to be had.
std::string makeReportNonce(unsigned& random);

// Where a child says that one of host-sim's own calls failed in it, not by
// anything the module did: memory the parent maps too and reads once the
// child ended or waits to be ended. The call is kept as a number of the
// table ownCallName reads, so that whatever lands here names a call of that
// table or none.
struct OwnFailure {
    enum Call : std::uint32_t {
        None,
        ChannelWrite,  // writing a frame to the report channel
        ChannelWait,   // waiting for room on the report channel
        DevNull,       // opening /dev/null for the child's standard streams
        ChannelMove,   // moving the report channel within the descriptor limit
        ChannelSignal, // asking for a stop at every write to the channel
        Exec,          // starting the program a session goes on in
    };
    std::atomic<std::uint32_t> call{None};
    std::atomic<std::int32_t> error{0};

    void record(Call what, int errorNumber) noexcept
    {
        error.store(errorNumber, std::memory_order_relaxed);
        call.store(what, std::memory_order_release);
    }
};

// "write (the report channel)"; null for None or a number of no call.
const char* ownCallName(std::uint32_t call) noexcept;

// Stops the calling process for good, for the parent to end it; sets
// `waiting` first, if given, for a parent that looks for it.
[[noreturn]] void waitToBeEnded(std::atomic<std::uint32_t>* waiting = nullptr) noexcept;

class ReportWriter {
public:
    // `fd` is the channel as the parent made it; the writer remembers which
    // pipe it is. It does not own it: the channel stays open as long as the
    // process, since its end while the process runs says the module closed
    // it. `waiting` is set when it stops to wait (see send); a write that
    // fails on the channel itself is told in `failure`, when given.
    ReportWriter(int fd, std::string nonce, std::atomic<std::uint32_t>* waiting = nullptr,
                 OwnFailure* failure = nullptr);

    // Writes one frame, all of it, waiting for room when the channel was made
    // non-blocking. When the descriptor no longer leads to the channel (the
    // module closed it, or put another file in its place) or a write fails,
    // the process stops and waits for the parent to end it: it makes up no
    // exit status of its own, and the parent, which sees the channel close
    // while the process still runs, says what happened. A write that fails
    // while the descriptor is still the channel is host-sim's own failure
    // and is recorded as such first.
    void send(const std::string& payload) noexcept;

    // For a process that goes on in another program with the channel.
    int descriptor() const noexcept { return m_fd; }
    const std::string& nonce() const noexcept { return m_nonce; }
    // Records one of host-sim's own calls that failed in the child.
    void failed(OwnFailure::Call call, int error) noexcept
    {
        if (m_failure != nullptr)
            m_failure->record(call, error);
    }

private:
    bool stillTheChannel() const noexcept;

    int m_fd;
    std::string m_nonce;
    std::atomic<std::uint32_t>* m_waiting;
    OwnFailure* m_failure;
    std::string m_frame;
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
};

class ReportReader {
public:
    // Frames longer than `maximumPayload` are garbage.
    explicit ReportReader(const std::string& nonce,
                          std::size_t maximumPayload = maximumReportPayload);

    // Takes the next bytes read; moves every whole payload to `payloads`.
    // False once something that is not a frame arrived; garbage() then shows
    // it, and nothing more is taken.
    bool feed(const char* data, std::size_t size, std::vector<std::string>& payloads);
    // Marks a payload the caller could not parse as garbage; returns false.
    bool reject(const std::string& payload);

    // A few of the bytes that were not a frame, quoted and escaped; empty
    // while all is well.
    const std::string& garbage() const { return m_garbage; }
    // True when the last frame was cut off.
    bool partial() const { return !m_buffer.empty(); }

private:
    bool bad();

    std::string m_header;
    std::size_t m_maximumPayload;
    std::string m_buffer;
    std::string m_garbage;
};

} // namespace HostSim
