/*
 * Renders the finished rounds as JSON or as a text table, and works out the run's exit status. The
 * counts, the printed rows and the status come from the same walk over the listed rows, and
 * verdictTable supplies the words, tallies and statuses, so the two forms agree. What happened
 * after the last report is kept apart from the rows and can fail a run in which each check passed.
 * Both forms take the module's kind from the first round, so there must be at least one.
 */
#include "validate/Results.h"

#include "util/Numbers.h"
#include "util/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

namespace HostSim {

namespace {

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

struct Counts {
    int passed = 0, failed = 0, skipped = 0, notRun = 0;
    bool ok = true; // no failure among the rows or afterwards
};

// Calls `each(round index, check index, row)` for every row the rounds list.
template <typename Each>
void forEachListed(const Results& results, Each each)
{
    // rows runs parallel to checks(), so one index serves both. Rows that do not apply to the
    // round's kind are neither counted nor shown.
    for (std::size_t r = 0; r < results.rounds.size(); ++r)
        for (std::size_t i = 0; i < checks().size(); ++i)
            if (listed(checks()[i], results.rounds[r]))
                each(r, i, results.rounds[r].rows[i]);
}

// One line a row, whatever the module put in its messages.
std::string oneLine(std::string text)
{
    // The cast matters where char is signed: bytes of 0x80 and above would be negative, compare
    // below 0x20 and turn UTF-8 text into spaces.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return text;
}

Counts count(const Results& results)
{
    Counts counts;
    forEachListed(results, [&](std::size_t, std::size_t, const Row& each) {
        const VerdictRow& verdict = row(each.verdict);
        counts.ok = counts.ok && !verdict.failure;
        // Six verdicts fold into four counts: a crash and a time-out are added to the failures,
        // and each listed row is counted once.
        switch (verdict.tally) {
        case Tally::Passed:
            ++counts.passed;
            break;
        case Tally::Failed:
            ++counts.failed;
            break;
        case Tally::Skipped:
            ++counts.skipped;
            break;
        case Tally::NotRun:
            ++counts.notRun;
            break;
        }
    });
    // Trouble after the last report leaves the counts alone, so a result can be "fail" with zero
    // failed checks.
    counts.ok = counts.ok && results.afterwards.empty();
    return counts;
}

} // namespace

ExitStatus exitStatus(const Results& results)
{
    // afterwardsVerdict is read only when there is something to tell about the time after the last
    // report; otherwise the search for the worst status starts at Success.
    ExitStatus status =
        results.afterwards.empty() ? ExitStatus::Success : row(results.afterwardsVerdict).status;
    forEachListed(results, [&](std::size_t, std::size_t, const Row& each) {
        status = worse(status, row(each.verdict).status);
    });
    return status;
}

nlohmann::json resultJson(const Results& results)
{
    const ValidateOptions& options = results.options;
    const Counts counts = count(results);
    nlohmann::json result = {{"module", options.modulePath},
                             {"kind", kindName(results.rounds.front().kind)},
                             {"rounds", options.rounds},
                             {"timeoutSeconds", options.timeoutSeconds},
                             {"result", counts.ok ? "pass" : "fail"}};
    nlohmann::json list = nlohmann::json::array();
    forEachListed(results, [&](std::size_t r, std::size_t i, const Row& each) {
        // Rounds are stored from 0 and reported from 1. The message is always present, even when
        // empty, while "fix" appears only when there is one.
        list.push_back({{"round", r + 1},
                        {"id", checks()[i].id},
                        {"name", checks()[i].name},
                        {"status", row(each.verdict).jsonWord},
                        {"message", each.detail}});
        if (!each.fix.empty())
            list.back()["fix"] = each.fix;
    });
    result["checks"] = std::move(list);
    result["counts"] = {{"passed", counts.passed},
                        {"failed", counts.failed},
                        {"skipped", counts.skipped},
                        {"notRun", counts.notRun}};
    // The key is left out when there is nothing to say, so its presence alone marks an ending
    // worth telling.
    if (!results.afterwards.empty())
        result["afterwards"] = results.afterwards;
    return result;
}

void writeJson(const Results& results, std::ostream& out)
{
    // What the module wrote may not be UTF-8; JSON must be.
    out << resultJson(results).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
}

void writeTable(const Results& results, std::ostream& out)
{
    const ValidateOptions& options = results.options;
    const Counts counts = count(results);
    const unsigned kind = results.rounds.front().kind;
    out << "Validating " << fileName(options.modulePath) << ", "
        << (kind == AddInKind       ? "an add-in module"
            : kind == CompanionKind ? "a companion module"
                                    : "a module of no known kind")
        << " (" << plural(static_cast<std::size_t>(options.rounds), "round", "rounds")
        << ", time-out " << formatNumber(options.timeoutSeconds) << " s per check)\n";
    const bool showRound = options.rounds > 1;
    forEachListed(results, [&](std::size_t r, std::size_t i, const Row& each) {
        std::string text = "  ";
        // The round number is shown when there are several rounds. It moves the id from column 2
        // to column 6, which is why the name and verdict columns below are also 4 higher.
        if (showRound) {
            text += std::to_string(r + 1);
            text.resize(6, ' ');
        }
        text += checks()[i].id;
        const std::size_t nameColumn = showRound ? 26 : 22;
        // Pads to the column, or adds one space when the text already reaches it: without rounds,
        // text of 10 characters grows to 22, and text of 30 to 31, so the fields never touch.
        text.resize(text.size() < nameColumn ? nameColumn : text.size() + 1, ' ');
        text += checks()[i].name;
        const std::size_t column = showRound ? 80 : 76;
        text.resize(text.size() < column ? column : text.size() + 1, ' ');
        text += row(each.verdict).tableWord;
        // Details and fixes can hold line breaks, so both go through oneLine here; the JSON keeps
        // them as they are.
        if (!each.detail.empty()) {
            text += "  " + oneLine(each.detail);
        }
        out << text << '\n';
        // What to do, under the check's name, as a compiler's note follows its error.
        if (!each.fix.empty())
            out << std::string(nameColumn, ' ') << "fix: " << oneLine(each.fix) << '\n';
    });
    out << counts.passed << " passed, " << counts.failed << " failed, " << counts.skipped
        << " skipped";
    // Mentioned only when checks were left without a run, so an ordinary summary has three counts.
    if (counts.notRun != 0)
        out << ", " << counts.notRun << " not run";
    out << '\n';
    if (!results.afterwards.empty())
        out << "after its last report: " << results.afterwards << '\n';
}

} // namespace HostSim
