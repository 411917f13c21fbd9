// Fuzzes host-sim's command language with arbitrary bytes: each input is
// parsed as a script and, when it parses, played in a session that loads the
// built module and companion module by path, as `host-sim run` does. A line
// that does not parse and a step that cannot run are ordinary outcomes; a
// crash, a sanitizer report, a leak, a hang or an exception that escapes the
// runner is a finding.
//
// Steps that name a library path of their own are dropped, so that the fuzzer
// never loads a file from the machine it runs on.
#include "language/Parser.h"
#include "report/Presenter.h"
#include "run/StepRunner.h"
#include "session/CommandTable.h"
#include "session/Session.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Swallows the narration and the messages.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

NullBuffer nullBuffer;
std::ostream nowhere(&nullBuffer);

// Enough for every command to meet every other; longer scripts add time, not
// reach.
constexpr std::size_t maximumSteps = 64;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cerr.rdbuf(&nullBuffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<HostSim::Step> steps;
    try {
        steps = HostSim::parseScript(HostSim::commandTable(), in, "fuzz");
    } catch (const HostSim::ParseError&) {
        return 0;
    }
    std::vector<HostSim::Step> kept;
    for (HostSim::Step& step : steps) {
        const HostSim::Step* command = step.nested() ? step.nested() : &step;
        if (command->word(0) == "load" && command->wordCount() > 2)
            continue;
        kept.push_back(std::move(step));
        if (kept.size() == maximumSteps)
            break;
    }
    HostSim::Session::Options options;
    options.modulePath = HOSTSIM_FUZZ_MODULE;
    options.companionPaths["companion"] = HOSTSIM_FUZZ_COMPANION;
    // Each way of presenting, sliders included, gets inputs of its own.
    constexpr HostSim::Presenter::Mode modes[] = {HostSim::Presenter::Mode::Narration,
                                                  HostSim::Presenter::Mode::Trace,
                                                  HostSim::Presenter::Mode::Quiet};
    HostSim::Presenter presenter(modes[size % 3], (size & 4) != 0, nowhere);
    HostSim::Session session(options, presenter);
    HostSim::runSteps(session, kept);
    return 0;
}
