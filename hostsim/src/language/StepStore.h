// Where parsed steps live: each line's block (its row, its line number, its
// words, its options and its characters) in a store of memory chunks that
// every step of one script shares with the file's name. The parser fills a
// store; a step reads its block and keeps the store alive.
#pragma once

#include "language/Step.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HostSim {

// A word of a step: where it starts in the line (its opening quote, for a
// quoted word) and where its characters are in the block.
struct StepWord {
    std::uint32_t at;
    std::uint32_t start;
    std::uint32_t length;
};

// In a word's or an option's start, before its block is written: its
// characters are not in the line but at this offset in the line's unescaped
// words.
inline constexpr std::uint32_t unescaped = std::uint32_t(1) << 31;

// A key=value option: the whole word's characters and the key's length.
struct StepOption {
    std::uint32_t start;
    std::uint32_t keyLength;
    std::uint32_t length;
};

// A step's block: its row, its nested step, its line number and these
// counts, then its words, its options and its characters (the line's text,
// then the words that had escapes, unescaped).
struct Step::Block {
    const Command* command;
    std::int32_t line;
    std::uint32_t textLength;
    std::uint32_t wordCount;
    std::uint32_t optionCount : 31;
    // An `expect error` line: the address of its nested step follows the
    // counts (a step in the same store, and not one of its owners: the store
    // owns it).
    std::uint32_t hasNested : 1;

    const Step* nested() const
    {
        const Step* step = nullptr;
        if (hasNested)
            std::memcpy(&step, this + 1, sizeof step);
        return step;
    }
    const StepWord* words() const
    {
        return reinterpret_cast<const StepWord*>(reinterpret_cast<const char*>(this + 1) +
                                                 (hasNested ? sizeof(const Step*) : 0));
    }
    const StepOption* options() const
    {
        return reinterpret_cast<const StepOption*>(words() + wordCount);
    }
    const char* chars() const { return reinterpret_cast<const char*>(options() + optionCount); }
    std::string_view view(std::uint32_t start, std::uint32_t length) const
    {
        return {chars() + start, length};
    }
};
static_assert(sizeof(Step::Block) == 24);

// Where a script's steps keep their blocks: the file's name and chunks of
// memory that are never moved or freed before the last step goes. `exact`: each
// chunk just what is asked (a store for one line).
class Step::Store {
public:
    Store(std::string file, bool exact) : name(std::move(file)), m_exact(exact) {}

    // Its owners: the steps made in it and the parser that fills it.
    void retain() noexcept { m_owners.fetch_add(1, std::memory_order_relaxed); }
    static void release(Store* store) noexcept
    {
        if (store != nullptr && store->m_owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete store;
    }

    // Room for `size` bytes at the end of the store: the same room until
    // keep() keeps some of it.
    [[gnu::always_inline]] char* reserve(std::size_t size)
    {
        size = rounded(size);
        if (size > m_left)
            addChunk(size);
        return reinterpret_cast<char*>(m_next);
    }

    // Keeps the first `size` bytes of the room reserve() gave.
    void keep(std::size_t size)
    {
        size = rounded(size);
        m_next += size;
        m_left -= size;
    }

    // Writes a block for line `number` (run by `command`): its text's
    // `textLength` bytes from `text` (of which `readable` may be copied: a
    // short line's are copied whole), its `kept` words and `options`, and
    // the characters of its escaped words after the text; `nested` leaves
    // the slot of a nested step, empty. Words and options marked unescaped
    // are moved to where those characters land. A short line's words may
    // already be in the room reserve() gave; they are moved into place.
    [[gnu::always_inline]] Block* addBlock(const char* text, std::size_t textLength,
                                           std::size_t readable, std::string_view escaped,
                                           std::span<StepWord> kept, std::span<StepOption> options,
                                           const Command* command, int number, bool nested)
    {
        if (!escaped.empty()) {
            const auto shift = static_cast<std::uint32_t>(textLength);
            for (StepWord& word : kept)
                if (word.start & unescaped)
                    word.start = (word.start & ~unescaped) + shift;
            for (StepOption& option : options)
                if (option.start & unescaped)
                    option.start = (option.start & ~unescaped) + shift;
        }
        const std::size_t words = kept.size() * sizeof(StepWord);
        const std::size_t optionBytes = options.size() * sizeof(StepOption);
        const std::size_t slot = nested ? sizeof(const Step*) : 0;
        const std::size_t size =
            sizeof(Block) + slot + words + optionBytes + textLength + escaped.size();
        char* const at = reserve(size);
        const Block counts{command,
                           number,
                           static_cast<std::uint32_t>(textLength),
                           static_cast<std::uint32_t>(kept.size()),
                           static_cast<std::uint32_t>(options.size()),
                           nested};
        std::memcpy(at, &counts, sizeof counts);
        char* next = at + sizeof counts;
        if (nested) {
            const Step* none = nullptr;
            std::memcpy(next, &none, sizeof none);
            next += sizeof none;
        }
        if (reinterpret_cast<const char*>(kept.data()) != next)
            std::memmove(next, kept.data(), words);
        next += words;
        if (optionBytes != 0)
            std::memcpy(next, options.data(), optionBytes);
        next += optionBytes;
        if (readable != 0)
            std::memcpy(next, text, readable);
        if (!escaped.empty())
            std::memcpy(next + textLength, escaped.data(), escaped.size());
        keep(size);
        return reinterpret_cast<Block*>(at);
    }

    const std::string name;

private:
    [[gnu::noinline]] void addChunk(std::size_t size);

    static std::size_t rounded(std::size_t size)
    {
        return (size + alignof(Step::Block) - 1) & ~(alignof(Step::Block) - 1);
    }

    std::atomic<std::size_t> m_owners{1};
    bool m_exact;
    std::vector<std::unique_ptr<std::byte[]>> m_chunks;
    std::byte* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_nextChunk = 4096;
};

} // namespace HostSim
