/*
 * Plays parsed steps and turns whatever they throw into a status. runSteps calls runStep for each
 * step, which wraps playStep with the supervisor's marks, the recorder and the message on standard
 * error. The resulting Played goes back up to runSteps, which feeds it to the replay report and
 * decides whether to go on.
 */
#include "run/StepRunner.h"

#include "child/Supervisor.h"
#include "record/Recorder.h"
#include "report/ReplayReport.h"
#include "session/Session.h"

#include <iostream>
#include <new>

namespace HostSim {

Played playStep(Session& session, const Step& step)
{
    Played played;
    try {
        session.run(step);
    } catch (const ExpectFailure& failure) {
        played.status = ExitStatus::Failed;
        played.message = failure.what();
        played.checked = failure.checked;
        played.expected = failure.expected;
        played.actual = failure.actual;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it is caught ahead of it; otherwise running
        // out of memory would end as bad input.
        played.status = ExitStatus::OutOfMemory;
        played.message = "out of memory";
    } catch (const std::exception& error) {
        played.status = ExitStatus::BadInput;
        played.message = shown(error.what());
    } catch (...) {
        played.status = ExitStatus::BadInput;
        played.message = "an exception that is not a std::exception";
        played.foreign = true;
    }
    return played;
}

Played runStep(Session& session, const Step& step, StepChannel* channel, Recorder* recorder,
               std::size_t index)
{
    // Tells the supervisor the step's end on every path out.
    struct Marks {
        StepChannel* channel;
        ~Marks()
        {
            if (channel != nullptr)
                channel->end();
        }
    };
    // Sent before marks exists, so a begin that throws sends no end.
    if (channel != nullptr && channel->numbered())
        channel->begin(index);
    else if (channel != nullptr)
        channel->begin(step.where(), step.text());
    // Declared outside the block below so that it outlives marks: the end mark goes out when the
    // block closes, before the failure is printed.
    Played played;
    {
        const Marks marks{channel};
        played = playStep(session, step);
        // Recorded while the step still counts as running, whether it succeeded or failed; one
        // that ran out of memory is left out.
        if (recorder != nullptr && played.status != ExitStatus::OutOfMemory)
            recorder->played(step, played);
        // A step that left the module in a state that can crash it later
        // says so, so that the supervisor can point back at it.
        if (channel != nullptr && !session.stepWarning().empty())
            channel->warn(session.stepWarning());
    }
    if (played.status == ExitStatus::Failed)
        std::cerr << step.where() << ": expect failed: " << played.message << '\n';
    else if (played.status == ExitStatus::OutOfMemory)
        std::cerr << step.where() << ": out of memory\n";
    else if (played.status != ExitStatus::Success)
        std::cerr << step.where() << ": error: " << played.message << '\n';
    return played;
}

int runSteps(Session& session, const std::vector<Step>& steps, StepChannel* channel,
             Recorder* recorder)
{
    int failures = 0;
    int expects = 0;
    ReplayReport report;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        expects += step.isExpectation() ? 1 : 0;
        const Played played = runStep(session, step, channel, recorder, index);
        report.played(step, played);
        if (played.status == ExitStatus::Failed) {
            ++failures;
        } else if (played.status != ExitStatus::Success) {
            // The stopping step's status outranks earlier failed expects: if step 2 fails an
            // expect and step 4 cannot run, the result is 2, not 1, and step 5 is never played.
            report.write(std::cerr);
            return code(played.status);
        }
    }
    if (failures != 0) {
        report.write(std::cerr);
        std::cerr << failures << " of " << expects << " expectations failed\n";
        return code(ExitStatus::Failed);
    }
    return code(ExitStatus::Success);
}

} // namespace HostSim
