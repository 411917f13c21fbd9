#include "fuzz/Corpus.h"

#include "fuzz/Generator.h"
#include "fuzz/ScriptLines.h"
#include "language/Parser.h"
#include "util/Numbers.h"
#include "util/Text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace HostSim {

Corpus::Corpus(std::string folder) : m_folder(std::move(folder))
{
    if (m_folder.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error)
        throw std::invalid_argument("cannot make the corpus folder '" + m_folder +
                                    "': " + error.message());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error))
        if (entry.is_regular_file() && entry.path().extension() == ".hsim")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line) && lines.size() < 10000)
            if (!line.empty() && line[0] != '#' && line.size() < maximumLineLength && parses(line))
                lines.push_back(line);
        if (!lines.empty())
            m_sessions.push_back(std::move(lines));
    }
}

std::vector<PlanItem> Corpus::mutated(Random& random) const
{
    const std::vector<std::string>& base = m_sessions[random.below(m_sessions.size())];
    std::vector<PlanItem> items;
    for (const std::string& line : base)
        items.push_back({false, line});
    for (auto changes = random.between(1, 4); changes > 0; --changes) {
        const std::size_t size = items.size();
        switch (random.below(6)) {
        case 0:
            if (size > 1)
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(random.below(size)));
            break;
        case 1:
            if (size > 1)
                std::swap(items[random.below(size)], items[random.below(size)]);
            break;
        case 2:
            if (size > 0) {
                const std::size_t at = random.below(size);
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), items[at]);
            }
            break;
        case 3:
            for (auto n = random.between(1, 5); n > 0; --n)
                items.insert(items.begin() +
                                 static_cast<std::ptrdiff_t>(random.below(items.size() + 1)),
                             PlanItem{true, {}});
            break;
        case 4: {
            if (size == 0)
                break;
            PlanItem& item = items[random.below(size)];
            if (item.drawn)
                break;
            std::vector<std::string> words = wordsOf(item.line);
            for (std::size_t w = 1; w < words.size(); ++w)
                if (isNumber(words[w]) && random.chance(50)) {
                    words[w] = StepGenerator::quoted(StepGenerator::number(random, {}));
                    break;
                }
            const std::string line = join(words, " ");
            if (parses(line))
                item.line = line;
            break;
        }
        default:
            for (auto n = random.between(1, 8); n > 0; --n)
                items.push_back(PlanItem{true, {}});
            break;
        }
    }
    return items;
}

void Corpus::keep(const std::vector<std::string>& lines)
{
    m_sessions.push_back(lines);
    if (m_folder.empty())
        return;
    std::uint64_t hash = 1469598103934665603ULL;
    for (const std::string& line : lines)
        for (const char c : line + "\n")
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.hsim", static_cast<unsigned long long>(hash));
    std::ofstream file(m_folder + "/" + name);
    for (const std::string& line : lines)
        file << line << "\n";
}

} // namespace HostSim
