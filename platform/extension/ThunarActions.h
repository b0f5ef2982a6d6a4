#pragma once
// The user's custom actions of the XFCE file manager ("uca.xml": an <actions> root holding one
// <action> element per action, each named by its <unique-id>), read as far as the extension
// needs to add its own element and take exactly that one out again, every other byte as it was.
// Plain C++ without Qt.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace thunaractions {

// The text a new file starts with, before any action is in it.
inline constexpr const char* EmptyFile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

struct Action {
    std::size_t begin = 0, end = 0; // the element, from its "<" to past its ">"
    std::string uniqueId;          // its <unique-id>'s text, entities decoded
};

struct File {
    bool ok = false;
    std::string error;            // why the text cannot be changed
    std::size_t rootBegin = 0;    // where the root's start tag "<actions>" begins
    std::size_t rootEnd = 0;      // where the root's end tag "</actions>" begins
    std::vector<Action> actions;  // the root's <action> children, in order
    std::vector<std::pair<std::size_t, std::size_t>> prologComments; // before the root: "<!--" to past "-->"
};

File Parse(const std::string& text);

// Text with Element as the action named Id: in place of the first that is there (any others
// of that name go), else before the root's end tag and followed by a line end. False, with
// Error, where the text is no file of actions that can be changed.
bool WithAction(const std::string& text, const std::string& id, const std::string& element, std::string& result,
                std::string& error);
// Text without the actions named Id, each with the line end after it; the text as it is where
// there is none. False, with Error, as above.
bool WithoutAction(const std::string& text, const std::string& id, std::string& result, std::string& error);

// The file the extension makes for a user who has none, to add its action to: Source (the
// actions the file manager reads where the user has none) with a note before its root that
// records Source, so that the file can be told from the user's own and removed while it is
// unchanged. False, with Error, where Source is no file of actions that can be changed.
bool Made(const std::string& source, std::string& result, std::string& error);

enum class Origin {
    Users,          // no note: the user's file
    MadeUnchanged,  // made by the extension, and still exactly as made
    MadeChanged     // made by the extension, and changed since
};
// Where Text (the extension's action already taken out) comes from; Rest is Text without the
// note.
Origin OriginOf(const std::string& text, std::string& rest);

// Text for an element's content: "&", "<", ">" and quotes as entities.
std::string Escaped(const std::string& text);

} // namespace thunaractions
