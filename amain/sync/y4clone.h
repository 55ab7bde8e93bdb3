// Cloning: the journal entries a master server hands to its clones, in a
// form that depends on neither side's record layout: each record or block
// travels as text in the line form of the text backup, written and read
// in the fixed export format.
//
// One entry on the wire (big-endian):
//   sequence   64-bit from version 4, else the low 32 bits
//   type       16-bit: 0 insert, 1 update, 2 delete, 3 commit, 4 block set
//   company    16-bit, 0 for none
//   data text  sized block (32-bit length, the bytes, a zero byte when the
//              length is odd), length -1 for none: the record or block
//              after the change, its tag line first
//   old text   the same: the record before an update
//   record id  32-bit, from version 3
// An answer to request 158 is a 32-bit count and that many entries; it
// ends after a commit entry only, so a clone applies whole transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class hstring;
struct BlockDesc;
struct FileDesc2;
struct JournalEntry;
struct mem_reader;

// Appends one journal entry for a clone of the given protocol version;
// false (logged) when its register or block is unknown here or its image
// does not unpack.
bool SendViJournalEntry(std::vector<uint8_t>* area, const JournalEntry& entry, int protocol);
// The text of a record image (host order) of the named register; false
// when there is no such register.
bool ExportRecordToHandle(const std::vector<uint8_t>& image, const char* name, std::vector<uint8_t>* out);
// The clone password: the value of "--enable-cloning" when not empty, else
// the field "ClonePassword" of the thread's company's "BackupSettingsBlock"
// (registered as the clone check's password source).
void ClonePasswordFromSettings(hstring& out);

// One entry as a clone reads it: the record images are read back into
// host order; a block keeps its text until it is applied.
struct CloneEntry {
  int64_t seq = 0;
  int32_t type = -1;
  int16_t company = 0;
  int32_t recid = 0;
  FileDesc2* reg = nullptr;
  BlockDesc* block = nullptr;
  std::string text, oldText;
  std::shared_ptr<void> image, oldImage;  // register images, freed with what they own
  CloneEntry() = default;
};

enum class CloneRead { kEntry, kSkip, kBad };
// Reads one entry of a version-4 answer. kSkip: an empty block update;
// kBad: the bytes do not decode, or a text names no register or block
// known here, or a record or update without its text (why says which).
CloneRead GetViJournalEntry(mem_reader& in, CloneEntry* entry, std::string* why);
// Applies a read entry to the local database through the ordinary record
// interface (records found by their main keys); a commit does nothing.
bool ApplyCloneEntry(const CloneEntry& entry, std::string* why);
