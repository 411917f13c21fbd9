#include "fuzz/Shrinker.h"

#include "fuzz/Interrupt.h"
#include "fuzz/ScriptLines.h"
#include "util/Numbers.h"
#include "util/Text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace HostSim {

Shrinker::Shrinker(const Finding& finding, Trial trial) : m_trial(std::move(trial)), m_best(finding)
{
    for (std::size_t i = 0; i < finding.steps.size() && i <= finding.at; ++i)
        m_lines.push_back(finding.steps[i].line);
}

void Shrinker::shrink()
{
    bool changed = true;
    while (changed && !fuzzInterrupted) {
        changed = removeBlocks();
        changed = removeChunks() || changed;
        changed = removeSingles() || changed;
        // A later step may name an object that an earlier one, which
        // could go, made: named after an older object, both may go.
        changed = renameDown() || changed;
    }
    dropWords();
    simplifyValues();
    renumberNames();
}

bool Shrinker::tryLines(const std::vector<std::string>& lines)
{
    if (fuzzInterrupted || m_trials >= 5000)
        return false;
    ++m_trials;
    const std::optional<Finding> finding = m_trial(lines);
    if (!finding || finding->tag != m_best.tag)
        return false;
    m_best = *finding;
    m_lines.clear();
    for (std::size_t i = 0; i < m_best.steps.size() && i <= m_best.at; ++i)
        m_lines.push_back(m_best.steps[i].line);
    return true;
}

bool Shrinker::tryWithout(std::size_t from, std::size_t to) // [from, to)
{
    if (from >= to || to > m_lines.size())
        return false;
    std::vector<std::string> fewer(m_lines.begin(), m_lines.begin() + from);
    fewer.insert(fewer.end(), m_lines.begin() + to, m_lines.end());
    return tryLines(fewer);
}

// A step that opens what a later one closes: a command and its end, a
// hold and its release, a load and its unload.
std::optional<std::size_t> Shrinker::closerOf(std::size_t open) const
{
    const std::vector<std::string> words = wordsOf(m_lines[open]);
    if (words.empty())
        return std::nullopt;
    for (std::size_t i = open + 1; i < m_lines.size(); ++i) {
        const std::vector<std::string> later = wordsOf(m_lines[i]);
        if (later.empty())
            continue;
        if (words[0] == "command" && later[0] == "end")
            return i;
        if (words[0] == "hold" && later[0] == "release" && words.size() > 1 && later.size() > 1 &&
            later[1] == words[1])
            return i;
        if (words[0] == "load" && later[0] == "unload" && words.size() > 1 && later.size() > 1) {
            std::string name = words[1] == "module" ? "module" : "companion";
            for (const std::string& word : words)
                if (word.rfind("as=", 0) == 0)
                    name = word.substr(3);
            if (later[1] == name)
                return i;
        }
    }
    return std::nullopt;
}

bool Shrinker::removeBlocks()
{
    bool any = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (const auto close = closerOf(i))
            if (tryWithout(i, *close + 1)) {
                any = true;
                --i;
            }
    return any;
}

bool Shrinker::removeChunks()
{
    bool any = false;
    for (std::size_t size = m_lines.size() / 2; size >= 2; size /= 2)
        for (std::size_t from = 0; from + size <= m_lines.size();) {
            if (tryWithout(from, from + size))
                any = true;
            else
                from += size;
        }
    return any;
}

bool Shrinker::removeSingles()
{
    bool any = false;
    for (std::size_t i = m_lines.size(); i-- > 0;)
        if (i < m_lines.size() && (tryWithout(i, i + 1) || tryWithoutShifting(i)))
            any = true;
    return any;
}

// Step `i` removed, and the objects of one kind it may have made renamed
// as the session names them without it: every kind#N with N above 1
// becomes kind#(N-1).
bool Shrinker::tryWithoutShifting(std::size_t i)
{
    std::set<std::string> kinds;
    for (const std::string& line : m_lines)
        for (const std::string& word : wordsOf(line))
            if (const auto hash = word.find('#'); hash != std::string::npos && hash > 0)
                kinds.insert(word.substr(word.find('=') + 1, hash - word.find('=') - 1));
    for (const std::string& kind : kinds) {
        std::vector<std::string> lines;
        for (std::size_t j = 0; j < m_lines.size(); ++j) {
            if (j == i)
                continue;
            std::vector<std::string> words = wordsOf(m_lines[j]);
            for (std::string& word : words) {
                const auto equals = word.find('=');
                const std::size_t start = equals == std::string::npos ? 0 : equals + 1;
                if (word.compare(start, kind.size() + 1, kind + "#") != 0)
                    continue;
                const std::string digits = word.substr(start + kind.size() + 1);
                if (digits.empty() || digits.size() > 6 ||
                    digits.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                const int number = std::stoi(digits);
                if (number > 1)
                    word = word.substr(0, start) + kind + "#" + std::to_string(number - 1);
            }
            lines.push_back(join(words, " "));
        }
        if (tryLines(lines))
            return true;
    }
    return false;
}

void Shrinker::simplifyValues()
{
    for (std::size_t i = 0; i < m_lines.size() && !fuzzInterrupted; ++i) {
        const std::vector<std::string> words = wordsOf(m_lines[i]);
        for (std::size_t w = 1; w < words.size(); ++w) {
            const std::string& word = words[w];
            const auto equals = word.find('=');
            const std::string key = equals == std::string::npos ? "" : word.substr(0, equals + 1);
            const std::string value = equals == std::string::npos ? word : word.substr(equals + 1);
            if (!isNumber(value))
                continue;
            const double number = parseNumber(value);
            std::vector<std::string> simpler = {"0", "1", formatNumber(std::round(number)),
                                                formatNumber(std::round(number * 10) / 10)};
            for (const std::string& candidate : simpler) {
                if (candidate == value || candidate.size() > value.size())
                    continue;
                std::vector<std::string> changed = words;
                changed[w] = key + candidate;
                std::string line = join(changed, " ");
                if (!parses(line))
                    continue;
                std::vector<std::string> lines = m_lines;
                lines[i] = line;
                if (tryLines(lines))
                    break;
            }
        }
    }
}

// Every use of one name (manipulator#5) made a lower one of its kind.
bool Shrinker::renameDown()
{
    std::set<std::string> names;
    for (const std::string& line : m_lines)
        for (const std::string& word : wordsOf(line))
            if (const auto hash = word.find('#'); hash != std::string::npos && hash > 0)
                names.insert(word.substr(word.find('=') + 1));
    bool any = false;
    for (const std::string& name : names) {
        const auto hash = name.find('#');
        int number = 0;
        try {
            number = std::stoi(name.substr(hash + 1));
        } catch (const std::exception&) {
            continue;
        }
        for (int lower = 1; lower < number; ++lower) {
            const std::string other = name.substr(0, hash + 1) + std::to_string(lower);
            std::vector<std::string> lines;
            for (const std::string& line : m_lines) {
                std::vector<std::string> words = wordsOf(line);
                for (std::string& word : words) {
                    const auto equals = word.find('=');
                    const std::size_t start = equals == std::string::npos ? 0 : equals + 1;
                    if (word.compare(start, std::string::npos, name) == 0)
                        word = word.substr(0, start) + other;
                }
                lines.push_back(join(words, " "));
            }
            if (lines != m_lines && tryLines(lines)) {
                any = true;
                break;
            }
        }
    }
    return any;
}

// Optional words and options left out where the finding stays.
void Shrinker::dropWords()
{
    for (std::size_t i = 0; i < m_lines.size() && !fuzzInterrupted; ++i) {
        for (std::size_t w = 1; w < wordsOf(m_lines[i]).size();) {
            std::vector<std::string> words = wordsOf(m_lines[i]);
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(w));
            const std::string line = join(words, " ");
            std::vector<std::string> lines = m_lines;
            lines[i] = line;
            if (!parses(line) || !tryLines(lines))
                ++w;
        }
    }
}

// input#7 becomes input#1 when it is the first input the script names.
void Shrinker::renumberNames()
{
    std::map<std::string, std::map<std::string, int>> seen; // kind -> name -> new number
    std::vector<std::string> lines;
    for (const std::string& line : m_lines) {
        std::vector<std::string> words = wordsOf(line);
        for (std::string& word : words) {
            const auto hash = word.find('#');
            const auto equals = word.find('=');
            const std::size_t start = equals == std::string::npos ? 0 : equals + 1;
            if (hash == std::string::npos || hash <= start)
                continue;
            const std::string kind = word.substr(start, hash - start);
            const std::string number = word.substr(hash + 1);
            if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
                continue;
            auto& names = seen[kind];
            const auto [at, added] =
                names.emplace(word.substr(start), static_cast<int>(names.size()) + 1);
            word = word.substr(0, start) + kind + "#" + std::to_string(at->second);
        }
        lines.push_back(join(words, " "));
    }
    if (lines != m_lines && std::all_of(lines.begin(), lines.end(), parses))
        tryLines(lines);
}

} // namespace HostSim
