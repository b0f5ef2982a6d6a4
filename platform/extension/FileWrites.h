#pragma once
// The shell extension's reads and writes of the user's files: each file read whole, each written
// whole or not at all (a locked temporary file beside it, renamed over it), and the temporaries
// that killed runs left cleared. Plain C++ without Qt.
#include <string>
#include <sys/types.h>
#include <vector>

namespace filewrites {

std::string Quoted(const std::string& path);
// A short fingerprint of a text, to tell whether it changed: 16 hex digits (64-bit FNV-1a).
std::string Checksum(const std::string& text);
// The folder a path lies in.
std::string FolderOf(const std::string& path);

// The whole file; an absent one is empty, and Exists says which. False, with the reason, when
// it cannot be read.
bool ReadFile(const std::string& path, std::string& text, std::string& why, bool* exists = nullptr);
// The file a path names, through a symbolic link, so that a link the user keeps stays one.
bool TargetOf(const std::string& path, std::string& target, std::string& why);
// Whether the file may be written or removed: it is replaced by a file made beside it, so its
// folder (or, where that is still to be made, the nearest folder above it) must take new files.
bool Writable(const std::string& path, std::string& why);

// Makes the folder and those above it that are missing; Made lists the ones it made.
bool MakeFolders(const std::string& path, std::vector<std::string>& made);

// Writes the file whole or not at all. Executable adds the execute bits to its read bits.
bool SaveFile(const std::string& path, const std::string& text, std::string& why, bool executable = false);
// Writes the file, or removes it when nothing is left in it (a link keeps its file, emptied).
bool SaveOrRemove(const std::string& path, const std::string& text, std::string& why, bool executable = false);

// Whether Name is a temporary file that a write of Base left: ".<base>.XXXXXX".
bool TemporaryOf(const std::string& name, const std::string& base);
// Removes the temporary files of Bases that writers killed in the middle left in Folder. A
// writer holds a lock on its temporary file until it is renamed or removed, so one that is
// locked belongs to a live process and stays. Texts, where given, receives what each held.
void RemoveStaleTemporaries(const std::string& folder, bool (*ours)(const std::string& name, const std::string& base),
                            const std::string& base, std::vector<std::string>* texts = nullptr);

} // namespace filewrites
