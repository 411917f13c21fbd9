// Commands host-sim prints for the user to paste into a shell (the build
// commands of a new project, the replay line of a recording, the view's
// URL): each word written so that the shell reads it back as exactly that
// word, and only quoted where it needs to be.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace HostSim {

// `word` as one shell word: as it is when every character is one no shell
// treats specially (letters, digits and _ @ % + = : , . / -), else in single
// quotes (a ' inside as '\''); the empty word is ''. A word with a control
// character is written $'...' with the character escaped, which bash, zsh and
// ksh read back exactly, so that the printed line cannot move the terminal's
// cursor or hide a part of itself either.
std::string shellWord(std::string_view word);

// The words as one command line: each shellWord(), separated by one blank.
std::string shellCommand(const std::vector<std::string>& words);

} // namespace HostSim
