/*
 * Plays fuzzing plans in a child process and reports over the channel. playPlans() sets up
 * standard error, says it is ready, then reads plans with a length in front, as sendPlan() writes
 * them, and gives each to playPlan(). That makes a new session, takes each line from the plan or
 * from the generator, runs it and reports it together with the next line. An 'E' report closes the
 * session after everything was unloaded. Lines are drawn against the live session, so the order of
 * drawing, running and reporting matters.
 */
#include "fuzz/FuzzChild.h"

#include "child/ChildProcess.h"
#include "diff/Diff.h"
#include "diff/Frames.h"
#include "fuzz/Coverage.h"
#include "fuzz/Generator.h"
#include "fuzz/Laws.h"
#include "fuzz/Protocol.h"
#include "language/Parser.h"
#include "module/Registrations.h"
#include "record/Observer.h"
#include "report/Presenter.h"
#include "run/StepRunner.h"
#include "session/CommandTable.h"
#include "util/UniqueFd.h"

#include "Ku/LinearManipulator.h"
#include "Ku/RealValueCommandInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace HostSim {

namespace {

// The generator's view of a live session.
class LiveView : public SessionView {
public:
    // Keeps a reference to the session and a view of the name, so both must outlive this object.
    LiveView(const Session& session, std::string_view compared)
        : m_session(session), m_compared(compared)
    {}

    // Answers from the session as it is at the moment of the call. A word not listed here gives no
    // names.
    std::vector<std::string> namesFor(std::string_view word) const override
    {
        std::vector<std::string> names;
        if (word == "INPUT") {
            for (const auto& input : m_session.inputs())
                names.push_back(input->name);
        } else if (word == "MANIPULATOR" || word == "OWNER") {
            for (const auto& handle : m_session.manipulators())
                names.push_back(handle->name);
            // An owner may also be nobody, which a manipulator may not.
            if (word == "OWNER")
                names.emplace_back("none");
        } else if (word == "MODULE") {
            if (m_session.moduleLoaded())
                names.emplace_back("module");
            for (const std::string& name : m_session.loadedCompanions())
                names.push_back(name);
        } else if (word == "AS") {
            // The names of the companions given at the start, whether loaded at the moment or not,
            // unlike MODULE, which lists only what is loaded.
            for (const auto& [name, path] : m_session.options().companionPaths)
                names.push_back(name);
        } else if (word == "PATH") {
            for (const auto& [name, path] : m_session.options().companionPaths)
                if (name != m_compared)
                    names.push_back(path);
            // A path that leads to no file is offered too, so that loads which fail get played as
            // well; it also keeps the list from being empty.
            names.emplace_back("/nonexistent/libNoSuchModule.so");
        } else if (word == "NAME") {
            names = m_session.registrationNames();
            names.emplace_back("IAddIn");
            names.emplace_back("NoSuchInterface");
        }
        return names;
    }

    // Each bit set in needs must hold, and a command without needs passes. The checks mirror the
    // state that a step would otherwise be refused for.
    bool meetsNeeds(const Command& row) const override
    {
        if ((row.needs & Command::RunningCommand) != 0 && !m_session.commandRunning())
            return false;
        if ((row.needs & Command::Module) != 0 && !m_session.moduleLoaded())
            return false;
        if ((row.needs & Command::SoftSelect) != 0 && !m_session.hasSoftSelect())
            return false;
        if ((row.needs & Command::AddIn) != 0) {
            try {
                // The add-in has no plain query here: the call is made for its StepError alone and
                // its result is dropped.
                static_cast<void>(m_session.addIn());
            } catch (const StepError&) {
                return false;
            }
        }
        return true;
    }

    // Gathers the limits and values in force now, which lets the generator draw numbers at the
    // edges of a range and not just anywhere. For an input from 0 to 10 that stands at 4 it adds
    // 0, 10 and 4.
    std::vector<double> numbersNow() const override
    {
        std::vector<double> numbers;
        for (const auto& input : m_session.inputs()) {
            if (input->real == nullptr)
                continue;
            double limit = 0;
            bool inclusive = true;
            // The limit is used only when the call returns true; an input without a minimum or
            // maximum adds just its value.
            if (input->real->hasMinimumValue(limit, inclusive))
                numbers.push_back(limit);
            if (input->real->hasMaximumValue(limit, inclusive))
                numbers.push_back(limit);
            numbers.push_back(input->real->value());
        }
        for (const auto& handle : m_session.manipulators())
            if (handle->linear != nullptr)
                numbers.push_back(handle->linear->distance());
        return numbers;
    }

private:
    const Session& m_session;
    std::string_view m_compared;
};

// A pipe may hand over fewer bytes than asked for, so this reads on until size is reached. The end
// of the pipe and a read error both give false, even after part of the bytes came.
bool readAll(int fd, void* into, std::size_t size)
{
    char* at = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = readSome(fd, at, size);
        if (got <= 0)
            return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// What the generator's weights start afresh from: the session's shape.
std::uint64_t shapeOf(const Session& session)
{
    // Adds the counts with widely spaced weights, so that small changes in one are not mistaken
    // for another: 2 inputs, 1 manipulator, no companion, the module loaded and a command running
    // give 2000006 + 1009 + 7 + 3 = 2001025. Only counts enter, so swapping one input for another
    // leaves the shape as it was.
    return session.inputs().size() * 1000003ULL + session.manipulators().size() * 1009ULL +
           session.loadedCompanions().size() * 31ULL + (session.moduleLoaded() ? 7 : 0) +
           (session.commandRunning() ? 3 : 0);
}

void playPlan(const FuzzChildOptions& options, const Plan& plan, ChildChannel& channel)
{
    // Never opened, so whatever the presenter writes to it is discarded.
    std::ofstream nowhere;
    Presenter presenter(Presenter::Mode::Quiet, false, nowhere);
    Session session(options.session, presenter);
    std::optional<Observer> observer;
    if (options.observe)
        observer.emplace(session);
    const LiveView view(session, options.comparedCompanion);
    StepGenerator generator(commandTable());
    // The plan's seed is the one source of randomness handed to the generator here, and it starts
    // anew for each plan.
    Random random(plan.seed);
    LawWatch laws;
    bool warned = false;
    std::uint64_t shape = shapeOf(session);
    // What the register held before any step: the rest was the modules'.
    const RegisterEntries registeredAtStart = Ks::InterfaceRegister::entries();
    // Drawing a line advances the random numbers and looks at the live session, so this must be
    // called once for each item, in order, and not before the previous step has run.
    const auto lineOf = [&](std::size_t i) {
        const PlanItem& item = plan.items[i];
        return item.drawn ? generator.next(random, view) : item.line;
    };
    // A step's report carries the next step's line, drawn once the step ran:
    // one frame a step, and the parent knows the line before it runs.
    std::string line = plan.items.empty() ? std::string() : lineOf(0);
    // The first step has no report before it to carry its line, so the line goes out in a frame of
    // its own. If that step crashes the child, the parent still knows what was running.
    if (!plan.items.empty())
        channel.send(std::move(PayloadWriter('T').u32(0).str(line).payload()));
    // Overwrites line with the next step's, so it has to be the last thing done for step i. After
    // the last step the line is empty.
    const auto sendWithNext = [&](PayloadWriter& report, std::size_t i) {
        line = i + 1 < plan.items.size() ? lineOf(i + 1) : std::string();
        report.str(line);
        channel.send(report.payload());
    };
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        PayloadWriter report('O');
        report.u32(static_cast<std::uint32_t>(i));
        std::optional<Step> step;
        try {
            step = parseLine(commandTable(), line, "fuzz", static_cast<int>(i + 1));
        } catch (const ParseError&) {
        }
        if (!step) {
            // Writes the same fields as a step that was played: outcome, message, number of broken
            // laws and observation, the last three empty or zero.
            report.u8(static_cast<std::uint8_t>(Outcome::Unparsed)).str("").u32(0).str("");
            sendWithNext(report, i);
            continue;
        }
        // Must come before the step, since laws.after() judges the step by what was noted here.
        laws.before(session);
        const Played played = playStep(session, *step);
        Outcome outcome = Outcome::Ran;
        // The order counts: an exception of a foreign type is reported as such whatever status
        // came with it.
        if (played.foreign)
            outcome = Outcome::Foreign;
        else if (played.status == ExitStatus::OutOfMemory)
            outcome = Outcome::OutOfMemory;
        else if (played.status != ExitStatus::Success)
            outcome = Outcome::Refused;
        if (!session.stepWarning().empty())
            warned = true;
        // Laws are checked only after a step that ran; one that was refused or ran out of memory
        // reports none.
        const std::vector<BrokenLaw> broken =
            outcome == Outcome::Ran ? laws.after(session, *step) : std::vector<BrokenLaw>{};
        generator.ran(step->command()->name, outcome != Outcome::Ran);
        // Inputs, manipulators or modules that come or go change which commands make sense, so the
        // generator is told to start its weights afresh.
        if (const std::uint64_t now = shapeOf(session); now != shape) {
            shape = now;
            generator.stateChanged();
        }
        report.u8(static_cast<std::uint8_t>(outcome)).str(played.message);
        report.u32(static_cast<std::uint32_t>(broken.size()));
        for (const BrokenLaw& law : broken) {
            report.str(law.what).u32(static_cast<std::uint32_t>(law.expects.size()));
            for (const std::string& expect : law.expects)
                report.str(expect);
        }
        // Stays empty without an observer, but is sent all the same so that the report keeps one
        // layout.
        std::string observation;
        if (observer)
            writeStepObservation(observation, static_cast<std::uint32_t>(i),
                                 outcome != Outcome::Ran, played.message, session, *observer);
        report.str(observation);
        sendWithNext(report, i);
    }
    PayloadWriter end('E');
    // Taken before finish() unloads the modules, as the names are gone afterwards. Companions are
    // listed in reverse with the module last: companions a and b give b, a, module.
    std::vector<std::string> loaded = session.loadedCompanions();
    std::reverse(loaded.begin(), loaded.end());
    if (session.moduleLoaded())
        loaded.emplace_back("module");
    end.u32(static_cast<std::uint32_t>(loaded.size()));
    for (const std::string& name : loaded)
        end.str(name);
    // The edges and the register are read after this call, so that code run while unloading counts
    // as reached and only entries that outlived the modules count as left.
    session.finish();
    end.u8(warned ? 1 : 0);
    const std::vector<std::uint32_t> edges = takeNewEdges();
    end.u32(static_cast<std::uint32_t>(edges.size()));
    for (const std::uint32_t edge : edges)
        end.u32(edge);
    const RegisterEntries registered = Ks::InterfaceRegister::entries();
    const RegisterEntries left = addedEntries(registeredAtStart, registered);
    // The total is sent along with what was added since the start; the parent subtracts the two to
    // get the number to expect.
    end.u32(static_cast<std::uint32_t>(registered.size()));
    end.u32(static_cast<std::uint32_t>(left.size()));
    for (const auto& entry : left)
        end.str(entry.name);
    channel.send(end.payload());
}

} // namespace

// The length goes out in the machine's own byte order, which is enough between two processes on
// one machine. Length and plan are joined and handed over in one call.
bool sendPlan(int fd, const std::string& plan)
{
    std::string framed(sizeof(std::uint32_t), '\0');
    const auto size = static_cast<std::uint32_t>(plan.size());
    std::memcpy(framed.data(), &size, sizeof size);
    framed += plan;
    return writeAll(fd, framed) == 0;
}

int playPlans(const FuzzChildOptions& options, int plans, ChildChannel& channel)
{
    // What a module or its sanitizer writes to standard error would be
    // written again at every trial of a shrink: it goes to the finding's log.
    const char* errors = options.errorLog.empty() ? "/dev/null" : options.errorLog.c_str();
    // The copy made by dup2() stays open after log closes its own descriptor. If the file cannot
    // be opened, standard error is left where it was.
    if (const UniqueFd log(::open(errors, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)); log)
        ::dup2(log.get(), STDERR_FILENO);
#if defined(__SANITIZE_THREAD__)
// g++ announces the sanitizer by a macro, clang through __has_feature. The second test is nested
// because a preprocessor without __has_feature could not read it in the same condition.
#define HOSTSIM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOSTSIM_THREAD_SANITIZER 1
#endif
#endif
#ifdef HOSTSIM_THREAD_SANITIZER
    // ThreadSanitizer starts a thread of its own at a process's first
    // pthread_create. Started here, before the parent counts the child's
    // threads, it is not taken for one a module left running.
    std::thread([] {}).join();
#endif
    // Sent once, only after standard error was redirected and any sanitizer thread started, so
    // what follows is measured from a settled process.
    channel.send("R");
    std::string payload;
    Plan plan;
    for (;;) {
        std::uint32_t size = 0;
        // A pipe that ends where a length should begin is the normal way to stop, hence 0. One
        // that ends inside a plan is reported as 'B' and gives 1.
        if (!readAll(plans, &size, sizeof size))
            return 0;
        payload.resize(size);
        if (!readAll(plans, payload.data(), size) || !readPlan(payload, plan)) {
            channel.send(std::move(PayloadWriter('B').str("a plan did not read").payload()));
            return 1;
        }
        // Refused steps do not end up here, they are outcomes within playPlan(). What arrives is a
        // failure to play the session at all, and it ends the child, so that no further plan is
        // played in a process of unknown state.
        try {
            playPlan(options, plan, channel);
        } catch (const std::exception& error) {
            channel.send(std::move(PayloadWriter('B').str(error.what()).payload()));
            return 1;
        }
    }
}

} // namespace HostSim
