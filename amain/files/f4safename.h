// Names that scripts and outside callers join to a folder of ours: each
// must stay one component of that folder.
#pragma once

#include <string_view>

class hstring;

// True when name is one path component: not empty, not "." or "..", and
// free of "/", "\", ".." and control bytes (below 32, and 127).
bool IsOnePathComponent(std::string_view name);
// The same for the parts of a generated name (a prefix or an extension):
// these may be empty.
bool IsNamePart(std::string_view part);

// Creates a new empty file "tmp/" + prefix + number + extension, made
// exclusively, and gives its path in name. False, logged with the caller's
// name, when prefix or extension is not a name part or no file could be
// created; the program goes on.
bool CreateTempFileChecked(const char* caller, std::string_view prefix, std::string_view extension, hstring& name);
