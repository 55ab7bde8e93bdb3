// The records layer's side of the journal replay: applies one journal
// entry (record insert, update, delete, or a settings block) to the open
// database. The engine reads and checks the journal, keeps the sequences
// and the segment counter, and refuses the replay whole when an entry
// cannot be applied (one of a register or block not known here is left
// out and counted).
//
// A record entry names its register through its identification string
// (the form links/l4recid.h builds), big-endian where numbers appear:
//   0  1  length n of the company part (1..15)
//   1  n  the company number in decimal, or one blank for none
//   .  .  the register's name, zero-terminated
//   .  .  the main key's field values (not read here: the image holds them)
// The images are the packed records (engine/d4pack.h) of stored-order
// images. A block entry names the block and carries its stored bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileDesc2;

struct JournalEntry;

// What an identification string names. ok false: the string does not
// parse (why says where).
struct JournalRecordId {
  bool ok = false;
  int32_t company = -1;  // -1: none given
  std::string reg;
};
JournalRecordId ParseJournalRecordId(const std::string& id, std::string* why);
// The register an entry's id names when it is kept locally; null with why.
FileDesc2* JournalEntryRegister(const std::string& id, std::string* why);
// An entry's record image unpacked into image (zeroed, host order); a
// damaged image is refused with why.
bool JournalEntryImage(FileDesc2* reg, const std::vector<uint8_t>& bytes, void* image, std::string* why);

// Applies one entry. versionIndependent false: directly through the
// storage engine, keeping the journal's record ids; true: through the
// ordinary record interface, finding stored records by their main keys.
// False (why set, nothing written for this entry) when the register or
// block is unknown here, the image does not unpack, or the write is
// refused; notKnown, when given, is set for the first, and why then names
// the register or block ('register "Name"', 'block "Name"'). Never stops
// the program: journals are files and can be damaged.
bool ApplyJournalEntry(const JournalEntry& entry, bool versionIndependent, std::string* why,
                       bool* notKnown = nullptr);

// Applies one record change given as host-order images (oldImage: the
// record before an update, may be null) the version-independent way, in
// the company (> 0) made the thread's for the call. False with why when
// the write is refused.
bool ApplyRecordImages(int16_t type, FileDesc2* reg, int16_t company, void* image, void* oldImage, std::string* why);

// Registers ApplyJournalEntry with the journal. Called once when the
// database layer is set up.
void InstallJournalApplier();
// Logs "EmailValidationVc - <Email>:<RegistrationNumber>:<Status>" for a
// record of that register (image in host order); other registers: nothing.
// True when it logged.
bool LogEmailValidationVc(const FileDesc2* reg, const void* image);
