// Cloning: the entries a master server hands to its clones.
//
// Stand-in until sync and cloning are built: the text-export image of a
// record needs the data dictionary and the exporter, so no entry can be
// encoded yet and every call refuses.
#pragma once

#include <cstdint>
#include <vector>

class hstring;
struct JournalEntry;

// Appends one journal entry for a clone of the given protocol version;
// false when it cannot be encoded.
bool SendViJournalEntry(std::vector<uint8_t>* area, const JournalEntry& entry, int protocol);
// The text-export image of a record or block; false when it cannot be made.
bool ExportRecordToHandle(const std::vector<uint8_t>& image, const char* name, std::vector<uint8_t>* out);
// The clone password: the value of "--enable-cloning" when not empty, else
// the field "ClonePassword" of the thread's company's "BackupSettingsBlock"
// (registered as the clone check's password source).
void ClonePasswordFromSettings(hstring& out);
