/*
 * Holds the two tables of the script language, the commands and the checks that `expect` can make,
 * and finds rows in them by name. A row joins a name, an argument pattern, its options and a help
 * text with the handler that runs the step; call adapts Session's member functions so that they
 * fit the same handler field as free functions. The `expect` row has no handler and points to the
 * expectations table instead. The tables are built on first use and must not change afterwards,
 * because the indexes behind findCommand and findExpectation keep pointers into them.
 */
#include "language/Commands.h"

#include "language/Help.h"
#include "language/Step.h"
#include "session/Expectations.h"
#include "session/Session.h"

#include <string>
#include <unordered_map>

namespace HostSim {

namespace {

// The member function is a template argument, not a runtime one, so each `&call<&Session::load>`
// is an ordinary function pointer of the type that cutHere and showHelp have too. A new Session
// step needs only the right signature, void(const Step&), to be used in a row.
template <void (Session::*Handler)(const Step&)>
void call(Session& session, const Step& step)
{
    (session.*Handler)(step);
}

// Indexes a table by name once.
std::unordered_map<std::string_view, const Command*> indexed(const std::vector<Command>& table)
{
    // The values point at the vector's elements and the keys view the rows' names, so the table
    // has to outlive the index and must never grow or move. The static tables below meet this. If
    // a name stood twice in a table, emplace would keep the first row, which is also the one the
    // plain search in findIn returns.
    std::unordered_map<std::string_view, const Command*> index;
    for (const Command& row : table)
        index.emplace(row.name, &row);
    return index;
}

// Gives null for an unknown name, so callers must test the result before they use the row.
const Command* lookUp(const std::unordered_map<std::string_view, const Command*>& index,
                      std::string_view name)
{
    const auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// A replay meets this where the session it recorded was cut short: what came
// after was never recorded, so the replay cannot pass for the whole session.
void cutHere(Session&, const Step& step)
{
    // Word 0 is `cut` itself, so restFrom(1) is the reason written behind it: `cut out of time`
    // puts `out of time` between the parentheses. Throwing makes the step fail whatever the
    // session's state is.
    throw StepError("the recording was cut short here (" + step.restFrom(1) +
                    "); the steps the session did not reach are not in it, so this replay is "
                    "no pass");
}

// Runs without a Session member function because it needs nothing from the session but its
// presenter; the text comes from helpText.
void showHelp(Session& session, const Step& step)
{
    // Word 0 is `help`, so the topic starts at word 1: `help expect value` gives the two words
    // `expect` and `value`, and a bare `help` gives an empty topic.
    std::vector<std::string> topic;
    for (std::size_t i = 1; i < step.wordCount(); ++i)
        topic.emplace_back(step.word(i));
    session.presenter().help(helpText(topic));
}

} // namespace

// In the argument patterns a leading `?` marks a word that may be left out, as in `?MANIPULATOR`
// of `deferred`, and `|` separates the words to choose from. The fields are positional and those
// left out at the end take Command's defaults. A row that needs a late field therefore has to fill
// the ones before it, which is why `expect` passes a null handler and a nullptr on the way to its
// table pointer.
const std::vector<Command>& commands()
{
    // Building this table calls expectations() for the last row, so the other table is complete
    // before this one is. expectations() must therefore not call commands(): entering the
    // initialisation of a static again while it is still running is undefined behaviour.
    static const std::vector<Command> table = {
        {"load",
         "module|companion ?PATH",
         {"as:name"},
         "load the add-in module, or a companion module as NAME (default: companion)",
         &call<&Session::load>},
        {"unload",
         "MODULE",
         {},
         "dlclose the module (module) or a companion (its name); shows its teardown",
         &call<&Session::unload>},
        {"registrations",
         "",
         {},
         "list the host's interface registrations",
         &call<&Session::showRegistrations>},
        {"addin",
         "",
         {},
         "call GetIAddIn and show the add-in object",
         &call<&Session::getAddIn>,
         Command::Kind::Command,
         Command::Module},
        {"query",
         "NAME",
         {},
         "ask the add-in for an interface: queryInterface, isSameOrDerivedFrom",
         &call<&Session::query>,
         Command::Kind::Command,
         Command::AddIn},
        {"command",
         "interactive|plain",
         {},
         "start a command (plain: one that shows no handles)",
         &call<&Session::beginCommand>},
        {"input",
         "radius|real|text",
         {"unit", "min:limit", "max:limit", "value:number", "precision:number"},
         "add an input: radius (the module's), real or text (the host's)",
         &call<&Session::makeInput>,
         Command::Kind::Command,
         Command::RunningCommand,
         "an input"},
        {"limits",
         "INPUT",
         {"min:limit", "max:limit"},
         "change an input's limits (none clears)",
         &call<&Session::setLimits>},
        {"manipulators",
         "",
         {},
         "ask the command's inputs for their manipulators",
         &call<&Session::requestManipulators>,
         Command::Kind::Command,
         Command::RunningCommand,
         "asking for manipulators"},
        {"deferred",
         "?MANIPULATOR",
         {},
         "run the deferred callbacks (companions are made here)",
         &call<&Session::runDeferred>},
        {"drag",
         "MANIPULATOR NUMBER",
         {},
         "drag a handle to a distance, as the user does",
         &call<&Session::drag>},
        {"type",
         "INPUT TEXT",
         {},
         "type text into a real input (quote text with blanks)",
         &call<&Session::typeText>},
        {"value",
         "INPUT NUMBER ?quiet",
         {},
         "set a real input's value (quiet: no event)",
         &call<&Session::setValue>},
        {"text", "INPUT TEXT", {}, "set a text input's text", &call<&Session::setText>},
        {"bind",
         "MANIPULATOR INPUT",
         {},
         "bind a handle to a radius input (or none)",
         &call<&Session::bind>},
        {"copy",
         "MANIPULATOR",
         {},
         "copy a manipulator with its copy constructor",
         &call<&Session::copy>,
         Command::Kind::Command,
         Command::RunningCommand,
         "a copy"},
        {"make",
         "OWNER INTEGER INTEGER",
         {},
         "make a manipulator for an owner manipulator (or none)",
         &call<&Session::makeForOwner>,
         Command::Kind::Command,
         Command::RunningCommand,
         "a manipulator"},
        {"placement",
         "",
         {"manipulator", "input", "axis:number", "length:number"},
         "make a manipulator from linear placement data",
         &call<&Session::makeFromPlacement>,
         Command::Kind::Command,
         Command::RunningCommand,
         "a manipulator"},
        {"feed",
         "MANIPULATOR none|plain|linear",
         {"input", "axis:number", "length:number"},
         "hand placement data to a manipulator",
         &call<&Session::feedPlacement>},
        {"hold",
         "MANIPULATOR",
         {},
         "the user grabs a handle (it is changing)",
         &call<&Session::hold>},
        {"release", "MANIPULATOR", {}, "the user lets go of a handle", &call<&Session::release>},
        {"end",
         "command",
         {},
         "end the command: manipulators, then inputs, are destroyed",
         &call<&Session::endCommand>,
         Command::Kind::Command,
         Command::RunningCommand,
         "end command"},
        {"say", "REST", {}, "print a line", &call<&Session::say>},
        {"cut",
         "REST",
         {},
         "where a recording was cut short (host-sim writes it): a replay stops here and fails",
         &cutHere},
        {"help",
         "?COMMAND ?WORD",
         {},
         "list the commands, or show one (help drag, help expect value)",
         &showHelp},
        // The parent of the expectations: `expect WHAT ...` runs the row WHAT.
        {"expect",
         "WHAT REST",
         {},
         "check what the session shows (help expect lists the expectations)",
         nullptr,
         Command::Kind::Expectation,
         Command::None,
         nullptr,
         &expectations()},
    };
    // The same object is returned on each call, and its address serves findIn as the table's
    // identity.
    return table;
}

// The checks `expect` can make. In a step such as `expect distance manipulator#1 42`, word 0 is
// `expect` and word 1 picks the row, so a handler finds its arguments from word 2 on: here the
// handle in word 2 and the number in word 3.
const std::vector<Command>& expectations()
{
    // Each row spells out Kind::Expectation, where most rows of commands() leave the kind to its
    // default. `creators` and `answers` also fill the field after it, with Command::SoftSelect and
    // Command::AddIn. A new check takes a row here and a function in Expect with the signature
    // void(Session&, const Step&).
    static const std::vector<Command> table = {
        {"value",
         "INPUT NUMBER",
         {},
         "the input's value",
         &Expect::value,
         Command::Kind::Expectation},
        {"valid",
         "INPUT yes|no",
         {},
         "whether the input is valid",
         &Expect::valid,
         Command::Kind::Expectation},
        {"distance",
         "MANIPULATOR NUMBER",
         {},
         "the handle's distance",
         &Expect::distance,
         Command::Kind::Expectation},
        {"axis",
         "MANIPULATOR INTEGER",
         {},
         "the handle's first construction parameter",
         &Expect::axis,
         Command::Kind::Expectation},
        {"length",
         "MANIPULATOR INTEGER",
         {},
         "the handle's second construction parameter",
         &Expect::length,
         Command::Kind::Expectation},
        {"queued",
         "MANIPULATOR INTEGER",
         {},
         "deferred callbacks waiting",
         &Expect::queued,
         Command::Kind::Expectation},
        {"companions",
         "MANIPULATOR INTEGER",
         {},
         "companions the handle keeps",
         &Expect::companions,
         Command::Kind::Expectation},
        {"companion",
         "MANIPULATOR REST",
         {},
         "a companion's description contains REST",
         &Expect::companion,
         Command::Kind::Expectation},
        {"description",
         "MANIPULATOR INTEGER REST",
         {},
         "companion INTEGER (from 1) describes itself exactly as REST",
         &Expect::description,
         Command::Kind::Expectation},
        {"creators",
         "INTEGER",
         {},
         "companion creators in the module's registry",
         &Expect::creators,
         Command::Kind::Expectation,
         Command::SoftSelect},
        {"threads",
         "INTEGER",
         {},
         "threads of the process besides host-sim's own (ones a module left running)",
         &Expect::threads,
         Command::Kind::Expectation},
        {"subscribed",
         "MANIPULATOR INPUT ?INTEGER",
         {},
         "subscribed (that many times)",
         &Expect::subscribed,
         Command::Kind::Expectation},
        {"unsubscribed",
         "MANIPULATOR INPUT",
         {},
         "not subscribed",
         &Expect::unsubscribed,
         Command::Kind::Expectation},
        {"bound",
         "MANIPULATOR INPUT",
         {},
         "the bound input (or none)",
         &Expect::bound,
         Command::Kind::Expectation},
        {"manipulators",
         "INTEGER",
         {},
         "manipulators alive",
         &Expect::manipulators,
         Command::Kind::Expectation},
        {"registrations",
         "INTEGER",
         {},
         "registrations in the host's table",
         &Expect::registrations,
         Command::Kind::Expectation},
        {"registered",
         "NAME",
         {},
         "an interface name is registered",
         &Expect::registered,
         Command::Kind::Expectation},
        {"unregistered",
         "NAME",
         {},
         "an interface name is not registered",
         &Expect::unregistered,
         Command::Kind::Expectation},
        {"answers",
         "NAME yes|no",
         {},
         "whether the add-in answers to an interface",
         &Expect::answers,
         Command::Kind::Expectation,
         Command::AddIn},
        {"mapped",
         "MODULE yes|no",
         {},
         "whether a module's library is mapped (module or a companion's name)",
         &Expect::mapped,
         Command::Kind::Expectation},
        {"journal",
         "has|lacks|is REST",
         {},
         "the last step's journal: events separated by ; (in order for has)",
         &Expect::journal,
         Command::Kind::Expectation},
        {"error",
         "REST",
         {},
         "the command fails with an error",
         &Expect::error,
         Command::Kind::Expectation},
    };
    return table;
}

// Finds a command by its name, or gives null.
const Command* findCommand(std::string_view name)
{
    // Built on the first call, which also builds the table if nothing has asked for it yet; later
    // calls cost one hash lookup. Initialising a local static is thread-safe, and the finished
    // index is only read.
    static const auto index = indexed(commands());
    return lookUp(index, name);
}

// Finds a check by the word behind `expect`, or gives null. It has an index of its own because
// `value`, `manipulators` and `registrations` are names in both tables and mean different things
// there: `value` sets an input as a command but compares it as an expectation.
const Command* findExpectation(std::string_view name)
{
    static const auto index = indexed(expectations());
    return lookUp(index, name);
}

// Finds a row in whichever table the caller holds, for instance one reached through a row's table
// pointer, and gives null when no row matches.
const Command* findIn(const std::vector<Command>& table, std::string_view name)
{
    // Compares addresses, not contents: only the two static tables have an index. A copy of one of
    // them would take the search below and come to a row with the same name, just more slowly.
    if (&table == &commands())
        return findCommand(name);
    if (&table == &expectations())
        return findExpectation(name);
    // The first match wins, as it does in the indexes.
    for (const Command& row : table)
        if (name == row.name)
            return &row;
    return nullptr;
}

} // namespace HostSim
