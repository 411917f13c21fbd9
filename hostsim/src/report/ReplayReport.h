// The `run` replay report: what a replayed script expected against what the
// module did, shown side by side at the end of a script whose expectations did
// not all hold.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace HostSim {

struct Played;
class Step;

// The report at the end of a script whose expectations did not all hold:
// every step whose expectations failed, with each failed expectation's line,
// what it checked, the expected and the actual value. A failed expectation
// belongs to the command before it (for `expect error`, to that line).
class ReplayReport {
public:
    // `step` must outlive the report: a script's steps do.
    void played(const Step& step, const Played& played);
    // Writes nothing when every expectation held.
    void write(std::ostream& out) const;

private:
    struct Differing {
        std::string where;
        std::string text;
        std::vector<std::vector<std::string>> rows;
    };
    std::vector<Differing> m_differing;
    // The command the expectations that follow belong to; none before the
    // first.
    const Step* m_command = nullptr;
    std::size_t m_steps = 0;
};

} // namespace HostSim
