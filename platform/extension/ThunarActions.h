#pragma once
// The user's custom actions of the XFCE file manager ("uca.xml": an <actions> root holding one
// <action> element per action, each named by its <unique-id>), read as far as the extension
// needs to add its own element and take exactly that one out again, every other byte as it was.
// Plain C++ without Qt.
#include <cstddef>
#include <string>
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
    std::size_t rootEnd = 0;      // where the root's end tag "</actions>" begins
    std::vector<Action> actions;  // the root's <action> children, in order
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

// Text for an element's content: "&", "<", ">" and quotes as entities.
std::string Escaped(const std::string& text);

} // namespace thunaractions
