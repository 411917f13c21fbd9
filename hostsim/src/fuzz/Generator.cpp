/*
 * Builds script lines at random from the command table: next() weighs the rows, picks one, lets
 * draw() fill in its pattern words and options, and hands the line out once the parser takes it.
 * Names and nearby numbers come from the session view, so the same row gives different lines as
 * the session changes. Two things persist between calls: the queued rest of a hold gesture, which
 * goes out before anything new is drawn, and the refusal counts, which ran() raises and
 * stateChanged() clears.
 */
#include "fuzz/Generator.h"

#include "language/Commands.h"
#include "language/Parser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace HostSim {

namespace {

// How often a row is drawn beside the others (1 for a row not named here):
// ending a command or unloading throws away what the session built, and the
// rows that only talk to the user do nothing to the module. These are
// weights, never a list of what is drawn.
double baseWeight(std::string_view name)
{
    if (name == "end" || name == "unload")
        return 0.35;
    if (name == "say" || name == "help" || name == "cut" || name == "registrations")
        return 0.05;
    return 1.0;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// 0.1 stays 0.1 and the two neighbours of a limit keep distinct texts. The buffer is longer than
// any such text, which is why the error code is not read.
std::string shortest(double value)
{
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

// Changes ASCII letters only, independent of the locale; it turns an option's key such as input
// into INPUT, the form namesFor() takes.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The words are views into the text, so the text must outlive them. Runs of spaces yield no empty
// word, which lets callers read front() of each one unchecked.
std::vector<std::string_view> splitWords(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > at)
            words.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return words;
}

// Looks at the first character only, so a leading question mark must be stripped or tested for
// beforehand.
bool isUpperWord(std::string_view word)
{
    return !word.empty() && word[0] >= 'A' && word[0] <= 'Z';
}

// True for a word that stands for an object's name rather than a value.
bool namesSomething(const SessionView& view, std::string_view word)
{
    return word != "NUMBER" && word != "INTEGER" && word != "REST" && word != "TEXT" &&
           !view.namesFor(word).empty();
}

// A name that names nothing now: the word's own kind with a number past
// the ones made, or `none`.
std::string madeUpName(Random& random, std::string_view word)
{
    std::string name(word);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (random.chance(20))
        return "none";
    return name + "#" + std::to_string(random.between(1, 12));
}

} // namespace

StepGenerator::StepGenerator(const CommandTable& table) : m_table(table) {}

// An empty word has to be quoted or it would vanish from the line. Inside quotes only the quote
// and the backslash are escaped; the other characters, tabs included, pass through as they are.
std::string StepGenerator::quoted(std::string_view word)
{
    // A `#` begins a comment only at the start of a word (input#1 stays a name).
    bool plain = !word.empty() && word.front() != '#';
    for (const char c : word)
        if (c == ' ' || c == '\t' || c == '"' || c == '\\')
            plain = false;
    if (plain)
        return std::string(word);
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// One draw out of a hundred picks the kind of number through rising thresholds: 35 near a session
// value, 20 round, 13 extreme, 8 odd words and 24 spread over a range. With no nearby values the
// first share falls through to the round ones, which then get 55. The result is not quoted;
// callers do that.
std::string StepGenerator::number(Random& random, const std::vector<double>& near)
{
    const unsigned draw = static_cast<unsigned>(random.below(100));
    if (draw < 35 && !near.empty()) {
        // A limit or a value the session holds, or just inside or outside it.
        const double at = random.pick(near);
        // The nextafter cases move by one representable step, the smallest distance at which a
        // limit can be crossed, while 0.001 is a crossing a reader can see. The last case goes
        // well away from most values: 10 gives 21, and 0 gives 1 rather than 0 again.
        switch (random.below(6)) {
        case 0:
            return shortest(at);
        case 1:
            return shortest(std::nextafter(at, std::numeric_limits<double>::infinity()));
        case 2:
            return shortest(std::nextafter(at, -std::numeric_limits<double>::infinity()));
        case 3:
            return shortest(at + 0.001);
        case 4:
            return shortest(at - 0.001);
        default:
            return shortest(at * 2 + 1);
        }
    }
    if (draw < 55) {
        static const std::vector<std::string> round = {"0",    "1",  "-1",  "10", "100",  "0.5",
                                                       "-0.5", "42", "150", "5",  "1000", "-3"};
        return random.pick(round);
    }
    if (draw < 68) {
        static const std::vector<std::string> extreme = {
            "1e308",  "-1e308",  "1.7976931348623157e308",  "-1.7976931348623157e308",
            "5e-324", "-5e-324", "2.2250738585072014e-308", "-0",
            "1e-300", "1e15",    "9007199254740993",        "-1e15"};
        return random.pick(extreme);
    }
    if (draw < 76) {
        // Words that are no finite number: kept where the language takes them.
        static const std::vector<std::string> odd = {"nan",  "inf",  "-inf", "1e400", "abc",
                                                     "0x10", "1e",   "--1",  "",      "1,5",
                                                     "NaN",  "+inf", " 1",   "1 2"};
        return random.pick(odd);
    }
    // Half the values keep the base range of -100 to 200, a quarter shrink to -1 to 2 and a
    // quarter grow to -100000 to 200000.
    const double scale = random.chance(50) ? 1.0 : (random.chance(50) ? 0.01 : 1000.0);
    const double value = (random.unit() * 300.0 - 100.0) * scale;
    switch (random.below(3)) {
    case 0:
        return shortest(std::round(value));
    case 1:
        return shortest(std::round(value * 10) / 10);
    default:
        return shortest(value);
    }
}

std::string StepGenerator::integer(Random& random)
{
    // Holds the ends of the signed 32-bit range and the values one past them, the ends of the
    // 64-bit range, and a number too long for 64 bits. The last three entries are no whole
    // numbers; where the parser refuses them, next() draws again.
    static const std::vector<std::string> special = {"0",
                                                     "1",
                                                     "-1",
                                                     "2",
                                                     "350",
                                                     "2147483647",
                                                     "-2147483648",
                                                     "2147483648",
                                                     "-2147483649",
                                                     "9223372036854775807",
                                                     "-9223372036854775808",
                                                     "99999999999999999999",
                                                     "1.5",
                                                     "abc",
                                                     ""};
    if (random.chance(40))
        return random.pick(special);
    return std::to_string(random.between(-5, 400));
}

// More than half of the texts are numbers, so a text option often gets something that looks like a
// value. The result is raw and may hold spaces, quotes or a tab, so it must pass through quoted()
// before it joins a line.
std::string StepGenerator::text(Random& random, const std::vector<double>& near)
{
    const unsigned draw = static_cast<unsigned>(random.below(100));
    if (draw < 55)
        return number(random, near);
    static const std::vector<std::string> texts = {"mm", "abc",       "two words", "",      "1 mm",
                                                   "5e", "\xc2\xb5m", "0x7f00aa",  "#1",    "\"",
                                                   "\\", "none",      "-",         "1e400", "\t"};
    if (draw < 90)
        return random.pick(texts);
    // Long text: a digit run that no double holds, or letters.
    const std::size_t length = static_cast<std::size_t>(random.between(200, 5000));
    return std::string(length, random.chance(50) ? '9' : 'x');
}

// Fills one word of a pattern. The tests run from the most specific to the least: alternatives,
// then a literal, then the two numeric kinds, then names the session knows, and last text or an
// invented name.
std::string StepGenerator::word(Random& random, const SessionView& view, std::string_view pattern,
                                const std::vector<double>& near)
{
    if (pattern.find('|') != std::string_view::npos) {
        std::vector<std::string> choices;
        std::size_t at = 0;
        while (true) {
            // For the last alternative the bar is npos, so the length is far too large and substr
            // cuts it at the end of the pattern.
            const std::size_t bar = pattern.find('|', at);
            choices.emplace_back(pattern.substr(at, bar - at));
            if (bar == std::string_view::npos)
                break;
            at = bar + 1;
        }
        return random.pick(choices);
    }
    if (!isUpperWord(pattern))
        return std::string(pattern); // a literal word ("command" of `end command`)
    if (pattern == "NUMBER")
        return quoted(number(random, near));
    if (pattern == "INTEGER")
        return quoted(integer(random));
    const std::vector<std::string> names = view.namesFor(pattern);
    // Even when names exist, one draw in twenty passes them over, so that commands also meet names
    // they do not know.
    if (!names.empty() && !random.chance(5))
        return quoted(random.pick(names));
    // TEXT and REST end in free text here. A word without any names gets text half the time and an
    // invented name otherwise, and a word whose names were passed over goes straight to an
    // invented name.
    if (pattern == "TEXT" || pattern == "REST" || names.empty()) {
        if (!names.empty() || pattern == "TEXT" || pattern == "REST" || random.chance(50))
            return quoted(text(random, near));
    }
    return madeUpName(random, pattern);
}

// Writes the row's name, its pattern words and then its options as key=value. The line need not be
// valid: next() parses it and discards what the language refuses.
std::string StepGenerator::draw(Random& random, const SessionView& view, const Command& row)
{
    const std::vector<double> near = view.numbersNow();
    std::string line = row.name;
    for (std::string_view piece : splitWords(row.pattern)) {
        // A leading question mark marks an optional word, which is left out half the time. Only
        // the view is shortened, never the row's pattern.
        if (piece.front() == '?') {
            piece.remove_prefix(1);
            if (random.chance(50))
                continue;
        }
        const std::string drawn = word(random, view, piece, near);
        line += ' ';
        line += drawn;
    }
    for (const char* key : row.keys) {
        if (!random.chance(40))
            continue;
        const std::string_view option = key;
        // A key is written as name:kind or as a bare name. Without a colon the kind is empty, so
        // the value comes from the names the session has for the upper-case key, or from text when
        // there are none.
        const std::size_t colon = option.find(':');
        const std::string_view name = option.substr(0, colon);
        const std::string_view kind =
            colon == std::string_view::npos ? std::string_view() : option.substr(colon + 1);
        std::string value;
        if (kind == "number")
            value = number(random, near);
        else if (kind == "limit")
            value = random.chance(15) ? "none" : number(random, near);
        else {
            const std::vector<std::string> names = view.namesFor(upper(name));
            value = !names.empty() && !random.chance(10) ? random.pick(names) : text(random, near);
        }
        line += ' ';
        line += name;
        line += '=';
        // Only the value is quoted, after the equals sign, and only once: number() and text()
        // return it raw.
        line += quoted(value);
    }
    return line;
}

std::string StepGenerator::next(Random& random, const SessionView& view)
{
    // Queued steps go out in order with nothing drawn in between, so a hold, its drags and its
    // release stay together. The view is not asked again, so they follow however the hold itself
    // ended.
    if (!m_queued.empty()) {
        std::string line = std::move(m_queued.front());
        m_queued.pop_front();
        return line;
    }
    std::vector<double> weights;
    weights.reserve(m_table.rows().size());
    double total = 0;
    for (const Command& row : m_table.rows()) {
        double weight = 0;
        // Only a row that runs by itself gets a weight. The others still add a zero, because the
        // weights are indexed in step with the table's rows.
        if (row.kind == Command::Kind::Command && row.rows == nullptr && row.run != nullptr) {
            weight = baseWeight(row.name);
            // The factors multiply: a plain row with unmet needs and one required word that names
            // nothing weighs 1.0 * 0.03 * 0.1 = 0.003. None of them is zero, so such a step still
            // turns up now and then and its refusal is exercised.
            if (!view.meetsNeeds(row))
                weight *= 0.03;
            for (std::string_view piece : splitWords(row.pattern))
                if (piece.front() != '?' && isUpperWord(piece) && piece != "NUMBER" &&
                    piece != "INTEGER" && piece != "REST" && piece != "TEXT" &&
                    !namesSomething(view, piece))
                    weight *= 0.1;
            // One refusal divides the weight by 5, two by 9, so a verb that keeps failing fades
            // without disappearing.
            if (const auto refused = m_refusals.find(row.name); refused != m_refusals.end())
                weight /= 1.0 + 4.0 * refused->second;
        }
        weights.push_back(weight);
        total += weight;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        double at = random.unit() * total;
        std::size_t chosen = 0;
        // Walks along the weights until the draw falls inside one. With weights 0.35, 0 and 1 and
        // a draw of 0.5, the first is subtracted, leaving 0.15, the zero is stepped over and the
        // third row is chosen. The bound keeps the index on the last row if rounding leaves a
        // remainder.
        while (chosen + 1 < weights.size() && (at >= weights[chosen] || weights[chosen] == 0)) {
            at -= weights[chosen];
            ++chosen;
        }
        const Command& row = m_table.rows()[chosen];
        std::string line = draw(random, view, row);
        try {
            // A line that gives no step counts like one that throws: both use up an attempt and
            // the row is drawn anew from the same weights.
            if (!parseLine(m_table, line, "fuzz", 1))
                continue;
        } catch (const ParseError&) {
            continue; // the words do not take it: draw again
        }
        // A hold is mostly a gesture: the user grabs, drags and lets go.
        const std::vector<std::string_view> words = splitWords(line);
        // Two pieces mean a verb and one name without spaces; a quoted name holding a space splits
        // into more and gets no gesture. The name is reused just as it stands in the line, quotes
        // included.
        if (std::string_view(row.name) == "hold" && words.size() == 2 &&
            m_table.find("drag") != nullptr && m_table.find("release") != nullptr &&
            random.chance(70)) {
            const std::vector<double> near = view.numbersNow();
            for (auto drags = random.between(1, 4); drags > 0; --drags) {
                std::string drag = "drag " + std::string(words[1]) + " ";
                // Each try is parsed, because number() also gives words the language may refuse.
                // The first value accepted completes the drag.
                for (int tries = 0; tries < 8; ++tries) {
                    const std::string value = number(random, near);
                    try {
                        if (parseLine(m_table, drag + quoted(value), "fuzz", 1)) {
                            drag += quoted(value);
                            break;
                        }
                    } catch (const ParseError&) {
                    }
                }
                // A trailing space means that no value was accepted, since quoted() never ends in
                // one; such a drag is dropped.
                if (drag.back() != ' ')
                    m_queued.push_back(drag);
            }
            // One gesture in ten gets no release, so later steps also run while the handle may
            // still be held.
            if (!random.chance(10))
                m_queued.push_back("release " + std::string(words[1]));
        }
        return line;
    }
    // Reached when sixteen draws in a row were refused; a fixed line still gives the caller a
    // step.
    return "registrations";
}

// The verb must be the row's name, since next() looks the count up by it. A success does not lower
// the count; only stateChanged() resets it.
void StepGenerator::ran(std::string_view verb, bool refused)
{
    if (refused)
        ++m_refusals[std::string(verb)];
}

} // namespace HostSim
