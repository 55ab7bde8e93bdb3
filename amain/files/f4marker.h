// Marker files: files whose presence in the working folder or in the
// resource folder switches optional behaviour; some carry a text or a
// number as their content.
//
// Name list: a handle of 62-byte slots, one per name: a length byte and at
// most 61 bytes of the name (a longer name is cut and so never matches).
// A list holds the top-level entries of one folder followed by those of the
// resource folder; hidden names (a leading '.' not followed by '.') never
// appear. Tests compare whole names without regard to case.
//
// The global list (gfilesp->markerList) is built from "." and the resource
// folder at the first global test and kept for the run: markers added or
// removed later do not change the global answers. Its first use must not
// happen on two threads at once (start-up builds it before the workers).
#pragma once

#include <cstdint>

class hstring;
struct handle_dummy_struct;

constexpr int kMarkerSlot = 62;

// Appends the names of the folder and then of the resource folder.
void SetupFilesInNamedFolder(handle_dummy_struct** list, const char* folder);
// The same for the current folder ".".
void SetupFilesInFolder(handle_dummy_struct** list);
// The name is in the list.
bool TestEnablerFile(handle_dummy_struct* list, const char* name);
// The name (cut to 255 bytes) is in the global list.
bool TestEnablerFile(const hstring& name);
bool TestEnablerFile(const char* name);
// When the name is in the list, text receives the marker's whole content
// (read from the working folder, else from the resource folder; empty when
// neither can be read). Returns whether the name is in the list.
bool TestEnablerStringFile(handle_dummy_struct* list, const char* name, hstring& text);
// The same with a fresh list of the working and resource folders.
bool TestEnablerStringFile(const char* name, hstring& text);
// When the name is in the list, *number is the content read as a decimal
// integer (0 when unreadable or without digits); otherwise the default.
bool TestEnablerLongIntFile(handle_dummy_struct* list, const char* name, int* number, int defaultValue);
// Whether the process whose id is on the first line of that marker file
// of the program folder is running; false when the file is missing or the
// number is negative.
bool PidInFileExists(const char* markerName);
