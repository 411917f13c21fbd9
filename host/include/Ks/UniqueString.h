// Interned strings: one object, and so one address, per distinct text for the
// whole life of the process, shared by every module that asks.
//
// Interface identifiers are UniqueString pointers compared by address, so two
// modules agree on an identifier exactly when they asked for the same text.
// Interned strings are never freed; callers must not delete them.
// find() may be called from any thread.
#pragma once

#include <string>

namespace Ks {

class UniqueString {
public:
    // Returns the interned string for `text`. With `create` true a missing text
    // is interned first, so the result is never null; with `create` false a
    // missing text gives null. Throws std::invalid_argument for a null `text`.
    static const UniqueString* find(const char* text, bool create);
    static const UniqueString* find(const std::string& text, bool create);

    const std::string& text() const noexcept { return m_text; }

    UniqueString(const UniqueString&) = delete;
    UniqueString& operator=(const UniqueString&) = delete;

private:
    explicit UniqueString(std::string text) : m_text(std::move(text)) {}
    ~UniqueString() = default;
    std::string m_text;
    friend struct UniqueStringTable;
};

} // namespace Ks
