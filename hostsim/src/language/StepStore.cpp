#include "language/StepStore.h"

#include "language/Commands.h"
#include "language/LineSplitter.h"

#include <stdexcept>

namespace HostSim {

void Step::Store::addChunk(std::size_t size)
{
    const std::size_t chunk = m_exact ? size : std::max(size, m_nextChunk);
    m_chunks.push_back(std::unique_ptr<std::byte[]>(new std::byte[chunk]));
    m_next = m_chunks.back().get();
    m_left = chunk;
    m_nextChunk = std::min<std::size_t>(m_nextChunk * 2, 64 * 1024);
}

int Step::line() const { return m_block ? m_block->line : 0; }

const Command* Step::command() const { return m_block ? m_block->command : nullptr; }

const std::string& Step::file() const
{
    static const std::string none;
    return m_store ? m_store->name : none;
}

const Step* Step::nested() const { return m_block ? m_block->nested() : nullptr; }

StepText Step::text() const
{
    return m_block ? m_block->view(0, m_block->textLength) : std::string_view();
}

std::size_t Step::wordCount() const { return m_block ? m_block->wordCount : 0; }

StepText Step::word(std::size_t index) const
{
    if (index >= wordCount())
        throw std::out_of_range("a step has no word " + std::to_string(index));
    const StepWord& word = m_block->words()[index];
    return m_block->view(word.start, word.length);
}

std::optional<StepText> Step::option(std::string_view key) const
{
    if (m_block == nullptr)
        return std::nullopt;
    const StepOption* options = m_block->options();
    for (std::size_t i = m_block->optionCount; i-- > 0;) {
        const std::string_view word = m_block->view(options[i].start, options[i].length);
        if (word.substr(0, options[i].keyLength) == key)
            return word.substr(options[i].keyLength + 1);
    }
    return std::nullopt;
}

std::string Step::where() const
{
    std::string out = file();
    out += ':';
    out += std::to_string(line());
    return out;
}

StepText Step::restFrom(std::size_t index) const
{
    if (index >= wordCount())
        return {};
    std::string_view rest = text().substr(m_block->words()[index].at);
    while (!rest.empty() && isBlank(rest.back()))
        rest.remove_suffix(1);
    return rest;
}

bool Step::isExpectation() const
{
    return command() != nullptr && command()->kind == Command::Kind::Expectation;
}

} // namespace HostSim
