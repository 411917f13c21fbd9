// What a recording can write back exactly: a text that, written in a script,
// parses to itself, and holds no address that changes from run to run. The
// recorder and diff's frames leave out what fails these checks, and say so.
#pragma once

#include <string_view>

namespace HostSim {

// True for a text of single blanks between words of bytes that mean nothing
// to the tokenizer (no quote, no `;`, no control character, no word that
// starts with `#`) and no `0x`: such a text is written back exactly, as a
// description and as a journal's event, and holds no address (holdsAddress),
// told without the tokenizer's walk. Most of what a step shows is such text
// ("distance manipulator#1 150").
bool plainWords(std::string_view text);
// True when `text` survives being written in a script: parsing
// `expect description manipulator#1 1 TEXT` gives TEXT back exactly.
bool writableInScript(std::string_view text);
// True when `event` survives being one event of `expect journal is`: it is
// writable, holds no `;` and no run of blanks.
bool writableEvent(std::string_view event);
// True when `text` holds an address-like token: `0x` (or `0X`) and a hex
// digit, not inside a word ("table at 0x7f3a...", "flags 0x1"). What is left
// of a module's text after the session named the addresses it knows is an
// address that changes from run to run, so a recording never pins it.
bool holdsAddress(std::string_view text);

} // namespace HostSim
