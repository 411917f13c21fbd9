// What the fuzzer's parent and its session children say to each other.
//
// The parent sends a child sessions to play over a pipe of its own (the
// child's report channel only goes the other way): a plan is a seed and a
// list of steps, each a line to play as written or a place where the child
// draws a step from the command table for the session as it stands then.
// The child reports, over its report channel (child/ChildProcess.h), each
// step's line before it runs and how it ended after, and the session's end;
// what it says is a claim, and the parent decides every verdict.
//
// Payloads, numbers in this machine's byte order (the two ends are one
// program), str a u32 length and that many bytes:
//   plan     u64 seed, u32 items, (u8 drawn, str line)...
//   'R'      ready: the child runs and waits for a plan
//   'T'      u32 step, str line: the first step begins
//   'O'      u32 step, u8 outcome, str message, u32 laws, (str what,
//            u32 expects, str...)..., str observation (diff's frame, or
//            empty), str next: the step ended, and the next one, whose line
//            this is, begins (empty after the last)
//   'E'      u32 loaded, str name..., u8 warned, u32 edges, u32 edge...,
//            u32 registered, u32 left, str name...: the session ended; the
//            modules it left loaded (unloaded since, companions first),
//            whether a step warned, the edges it reached, how many interface
//            registrations the host's register holds once everything was
//            unloaded and the names of those the session's modules made
//   'B'      str what: host-sim could not play the session
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

struct PlanItem {
    bool drawn = false; // drawn by the child; `line` is empty
    std::string line;
};

struct Plan {
    std::uint64_t seed = 0;
    std::vector<PlanItem> items;
};

// How a step ended, as the child tells it.
enum class Outcome : std::uint8_t {
    Ran = 0,
    Refused = 1, // the session or the module refused it (a std::exception)
    Foreign = 2, // module code threw what is no std::exception
    OutOfMemory = 3,
    Unparsed = 4, // the line does not parse (a corpus file edited by hand); skipped
};

struct FuzzStep {
    std::string line;
    bool ended = false; // its 'O' came
    Outcome outcome = Outcome::Ran;
    std::string message;
    struct Law {
        std::string what;
        std::vector<std::string> expects;
    };
    std::vector<Law> laws;
    std::string observation;
    std::string next; // the next step's line, in its 'O'
};

struct SessionEnd {
    std::vector<std::string> loaded;
    bool warned = false;
    std::vector<std::uint32_t> edges;
    std::uint32_t registered = 0;
    std::vector<std::string> registrationsLeft;
};

// Little writers and a checked reader for the payloads above.
class PayloadWriter {
public:
    explicit PayloadWriter(char kind) { m_out.push_back(kind); }
    PayloadWriter& u8(std::uint8_t value)
    {
        m_out.push_back(static_cast<char>(value));
        return *this;
    }
    PayloadWriter& u32(std::uint32_t value) { return raw(&value, sizeof value); }
    PayloadWriter& u64(std::uint64_t value) { return raw(&value, sizeof value); }
    PayloadWriter& str(std::string_view text)
    {
        u32(static_cast<std::uint32_t>(text.size()));
        m_out.append(text);
        return *this;
    }
    std::string& payload() { return m_out; }

private:
    PayloadWriter& raw(const void* bytes, std::size_t size)
    {
        m_out.append(static_cast<const char*>(bytes), size);
        return *this;
    }
    std::string m_out;
};

// Reads a payload from its second byte; any read past the end sets `bad`.
class PayloadReader {
public:
    explicit PayloadReader(std::string_view payload) : m_left(payload.substr(1)) {}
    bool bad = false;
    bool done() const { return m_left.empty(); }
    std::uint8_t u8()
    {
        std::uint8_t value = 0;
        raw(&value, 1);
        return value;
    }
    std::uint32_t u32()
    {
        std::uint32_t value = 0;
        raw(&value, sizeof value);
        return value;
    }
    std::uint64_t u64()
    {
        std::uint64_t value = 0;
        raw(&value, sizeof value);
        return value;
    }
    std::string str()
    {
        const std::uint32_t size = u32();
        if (bad || size > m_left.size()) {
            bad = true;
            return {};
        }
        std::string out(m_left.substr(0, size));
        m_left.remove_prefix(size);
        return out;
    }

private:
    void raw(void* into, std::size_t size);
    std::string_view m_left;
};

std::string writePlan(const Plan& plan);
// False when `payload` (starting with its kind byte) is no plan.
bool readPlan(std::string_view payload, Plan& plan);
bool readStepReport(std::string_view payload, std::uint32_t& step, FuzzStep& report);
bool readSessionEnd(std::string_view payload, SessionEnd& end);

} // namespace HostSim
