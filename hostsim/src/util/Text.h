// Text as host-sim shows it: what a user typed or a module said appears as it
// was, with control characters made visible, and a module's addresses appear
// under the short names the session gave them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

// `text` with every control character written out ("\0", "\t", "\n", "\r",
// "\e", otherwise "\x1f"), so that a NUL byte no longer cuts a message short
// and a script cannot send escape sequences to the terminal. Everything else,
// UTF-8 included, stays as it is.
std::string shown(std::string_view text);
// True when `text` holds a character shown() writes out.
bool hasControlCharacters(std::string_view text) noexcept;

// Gives the name of an address the session knows, or null for any other.
using AddressName = std::function<const std::string*(const void*)>;

// `text` with each "0x..." that spells an address the session knows replaced
// by its name; every other "0x..." (one the user typed, a number too long to be
// an address) stays exactly as written. One pass over the text, however long.
std::string nameKnownAddresses(std::string_view text, const AddressName& nameOf);

// `text` without the blanks, tabs and carriage returns at either end.
std::string trimmed(std::string_view text);
// The same, as a view into `text`.
std::string_view trimmedView(std::string_view text);

// `parts` with `separator` between each two.
std::string join(const std::vector<std::string>& parts, const char* separator);

// The last part of a path: what follows its last `/`, or all of it.
std::string fileName(const std::string& path);

} // namespace HostSim
