// The address book and the calendar of this platform: a vCard 4.0 file
// ("Korvelheim.vcf") and an iCalendar file ("Korvelheim.ics") in the data
// folder's "addressbook/". Both files may be edited or replaced by other
// programs: they are read as outside input, within bounds (16 MiB a file,
// 64 KiB an unfolded line, 10,000 properties), and written through a
// temporary file renamed over the old one, so a reader never sees half a
// file and a failed write leaves the old one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kMaxCardFileBytes = 16u << 20;
constexpr size_t kMaxCardLineBytes = 64u << 10;
constexpr size_t kMaxCardProperties = 10000;

struct CardProperty {
  std::string group;  // "item1" of "item1.EMAIL"; usually empty
  std::string name;   // upper case: "FN", "TEL", "X-KORVELHEIM-UUID"
  std::vector<std::pair<std::string, std::string>> params;  // name upper case, value as written
  std::string value;  // unescaped text
  std::string param(const std::string& name) const;
};

// One vCard or one calendar component (VEVENT).
struct CardEntry {
  std::string kind;  // "VCARD" or "VEVENT"
  std::vector<CardProperty> props;
  const CardProperty* find(const std::string& name) const;
  std::string text(const std::string& name) const;
  void set(const std::string& name, const std::string& value, const std::string& type = "");
};

// Reads the entries of the kind from the text (unfolding continuation
// lines); false with an error text when a bound is passed or a component
// is not closed. Lines outside the entries are passed over.
bool ParseCards(const std::string& text, const std::string& kind, std::vector<CardEntry>& out, std::string& error);
// Writes one entry: escaped values, lines folded at 75 bytes (never inside
// a UTF-8 character).
std::string WriteCard(const CardEntry& entry);
// A whole vCard file, or a calendar wrapped in VCALENDAR.
std::string WriteCardFile(const std::vector<CardEntry>& cards);
std::string WriteCalendarFile(const std::vector<CardEntry>& events);

// Reads a file of at most kMaxCardFileBytes (a missing file: no entries).
bool ReadCardFile(const std::string& path, const std::string& kind, std::vector<CardEntry>& out, std::string& error);
// Writes through a temporary file in the same folder, flushed and renamed
// over the path.
bool WriteFileReplacing(const std::string& path, const std::string& content);

// A contact's identity as the address book keeps it: 40 upper-case
// hexadecimal digits in five dashed groups of eight; anything else is not
// an identity (ignored, never matched).
bool ValidCardUUID(const std::string& text);
// The property that ties a card to its contact.
constexpr const char* kCardUUIDProperty = "X-KORVELHEIM-UUID";

// Puts the card into the address-book file: it replaces the card of the
// same identity (a valid X-KORVELHEIM-UUID), else it is appended. False
// when the file cannot be read or written (it is then left as it was).
bool UpsertCard(const std::string& path, const CardEntry& card, std::string& error);
// Puts the event into the calendar file, replacing the one of the same
// UID (a new UID is made when it has none); the UID is returned in uid.
bool UpsertEvent(const std::string& path, CardEntry event, std::string& uid, std::string& error);
