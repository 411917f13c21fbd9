// The channel over which the validator's checking child reports: frames that
// carry their length and a nonce the validator drew for the run. The module
// under test runs in the same child and could find the descriptor, but not
// write a frame the reader takes: without the nonce, what it writes is
// garbage, and the reader says so instead of guessing.
//
// A frame is "HSV1 <nonce> <length>\n" and then <length> bytes of payload
// (at most maximumReportPayload, unless the reader allows more).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace HostSim {

constexpr std::size_t maximumReportPayload = 64 * 1024;

// 32 hexadecimal digits from the kernel's random source, and a few random
// bits more in `random` for the caller. Throws std::runtime_error when there
// is no randomness to be had.
std::string makeReportNonce(unsigned& random);

class ReportWriter {
public:
    ReportWriter(int fd, std::string nonce) : m_fd(fd), m_nonce(std::move(nonce)) {}

    // Writes one frame, all of it. When the channel is gone (the module
    // closed it, or the validator died) the process ends with status 3: there
    // is nobody left to tell.
    void send(const std::string& payload);

private:
    int m_fd;
    std::string m_nonce;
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
