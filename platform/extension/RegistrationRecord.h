#pragma once
// The shell extension's record of a user's registration, kept apart from the file managers'
// files: the user's last choice, so that a run killed half-way is completed in that direction;
// the folders made for each entry, so that they go with it also where a run was killed between
// making a folder and writing the file in it, or between removing the file and its folders; and
// the failures already named, so that a start does not name one again while its file is
// unchanged. Plain C++ without Qt: the extension and the program's start both read it.
#include <map>
#include <string>
#include <vector>

namespace registrationrecord {

enum class Choice { None, Register, Unregister };

struct Record {
    Choice choice = Choice::None;
    std::map<std::string, int> made; // by entry: the folders on its path made for it
    std::vector<std::string> named;  // the failures named: a fingerprint of each
};

// "$XDG_STATE_HOME/quorvantile-extension" (under ~/.local/state by default); empty where HOME
// is not known.
std::string PathOf();

// Whatever the text holds; what cannot be read stays as a new record has it.
Record Parse(const std::string& text);
std::string Text(const Record& record);

} // namespace registrationrecord
