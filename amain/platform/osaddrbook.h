// Contacts and activities exchanged with the desktop's address book and
// calendar: the files of osvcard.h ("Korvelheim.vcf", "Korvelheim.ics" in
// the data folder's "addressbook/"), read and written against the
// registers of the current company. A contact copied out keeps, per
// computer, a sync record ("ContactSyncVc") of which card property went to
// which contact field, so that it goes back with the same properties; an
// activity's export record ("ActExportVc") keeps the event's identifier.
// Everything runs on the main thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

class record;

// A person of the address book as the exchange sees it: named properties,
// each a single value (text or date) or labelled values (texts, or
// dictionaries of texts). The card file is its stored form.
enum ABPropertyType : int {
  kABText = 1,
  kABInteger = 2,
  kABReal = 3,
  kABDate = 4,
  kABMultiString = 257,
  kABMultiInteger = 258,
  kABMultiReal = 259,
  kABMultiDate = 260,
  kABMultiDictionary = 262,
};

// Property names, value labels and dictionary keys of this platform's
// address book.
constexpr const char* kABUUIDProperty = "com.korvelheim.uuid";
constexpr const char* kABFirstName = "First";
constexpr const char* kABLastName = "Last";
constexpr const char* kABBirthday = "Birthday";
constexpr const char* kABPhone = "Phone";
constexpr const char* kABEmail = "Email";
constexpr const char* kABURL = "URL";
constexpr const char* kABAddress = "Address";
// Labels: phones "main", "mobile", "work", "home", "workfax", "homefax";
// e-mail and addresses "work", "home"; the home page "homepage". Address
// keys "Street", "City", "State", "ZIP", "Country".

struct ABValue {
  std::string label;
  std::string text;                                        // multi-string values
  std::vector<std::pair<std::string, std::string>> dict;   // dictionary values
};

struct ABProperty {
  std::string name;
  int type = kABText;
  std::string text;  // single values; a date as "YYYY-MM-DD"
  std::vector<ABValue> values;
};

struct ABPerson {
  std::vector<ABProperty> props;
  ABProperty* find(const std::string& name);
  const ABProperty* find(const std::string& name) const;
  std::string text(const std::string& name) const;
  void setText(const std::string& name, const std::string& text);
  // The property, added empty (of the name's type) when missing.
  ABProperty& ensure(const std::string& name);
};

// The type a property of the name has in this address book.
int ABPropertyTypeOf(const std::string& name);

// The address-book folder: the data folder's "addressbook/" unless set
// (tests); empty text restores the default.
void OSSetAddressBookFolder(const std::string& folder);
std::string OSAddressBookFolder();

// Once per run: with "MacAddressBookf" of "ClIntegrationBlock" set, the
// identity property is registered; otherwise UI text 20891 as a trace.
void InitAddressBook();
// Forgets the once-per-run state (tests).
void OSResetAddressBook();

// The front window's record to the address book (a contact window) or to
// the calendar (an activity window).
void AddWnContactToAddressBook();
void AddWnActivityToAddressBook();
// A contact ("CUVc") to the address book: its person found by identity
// (the last one) or made, filled from the sync record's rows when this
// computer has one, else from the contact's fields.
void AddContactRecordToAddressBook(record& contact);
// Every person of the address book to a contact (made when the person's
// identity names none), with its sync record.
void ImportAddressBook();
// One property of an imported person into the contact field its label
// maps to, and its row into the sync record. nameSeen carries the name
// parts seen so far for this person.
void AddContactProperty(const std::string& label, const std::string& value, record& sync, record& contact,
                        bool* nameSeen);
// An activity ("ActVc") to the calendar, unless it has not changed since
// its last export; its export record ("ActExportVc") follows.
void OSExportActivity(record& activity);
// The current user's calendar activities of today and the next 30 days.
void OSSyncActivitiesOneMonth();
// The first e-mail address of the address book's own card (a card with
// "X-KORVELHEIM-ME" set); empty when there is none.
void OSSystemDefaultEmail(std::string& out);
