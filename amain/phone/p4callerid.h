// Caller identification: a telephone number in one normalised form, the
// contact it belongs to (through the index of normalised numbers
// "NormPhoneNumVc" when the data definitions have it, then the contacts'
// own number fields), and contacts completed from a phone device's caller
// data.
//
// Normalisation: separators (space, "-", "/") are skipped; a leading "+"
// becomes the international prefix P; a number that already starts with P
// keeps its digits; any other number gets P and the country code C in
// front, then, when its first digit is the trunk digit S, loses that digit,
// else gets the default area code A before it (with S empty the first digit
// is always dropped). Any other byte refuses the number.
//
// Runs on the calling thread; the company switches it makes are undone
// before it returns.
#pragma once

#include <cstdint>
#include <string>

class record;

// The dialling settings of a telephone system; all empty: the company's
// "CompPhonePrefsBlock".
struct DialSettings {
  std::string intPrefix, countryCode, defAreaCode, skipDigit;
  bool empty() const { return intPrefix.empty() && countryCode.empty() && defAreaCode.empty() && skipDigit.empty(); }
};

struct FileDesc2;

// The contacts register "CUVc" of the dictionary (null when none). While a
// ContactsLookupOnce is alive on the thread, it is looked up once: a
// caller that identifies several numbers in a row, with no script run
// between (a script may declare an alias that names it), holds one.
FileDesc2* ContactsRegister();
class ContactsLookupOnce {
 public:
  ContactsLookupOnce();
  ~ContactsLookupOnce();
  ContactsLookupOnce(const ContactsLookupOnce&) = delete;
  ContactsLookupOnce& operator=(const ContactsLookupOnce&) = delete;

 private:
  friend FileDesc2* ContactsRegister();
  ContactsLookupOnce* outer_;
  bool known_ = false;
  FileDesc2* register_ = nullptr;
};

// False (out empty) when the number holds a byte that is not allowed.
bool NormalizePhoneNumberWithSettings(const std::string& number, std::string* out, const DialSettings& settings);
bool NormalizePhoneNumber(const std::string& number, std::string* out);

// The contact of a normalised number through "NormPhoneNumVc": first in
// the company, then the first index record of any company. outCompany (may
// be null) is the company it was found in, -1 when none.
bool LookupNormalizedPhoneNumber(record& contact, const std::string& normalized, int16_t company,
                                 int16_t* outCompany);
// The full look-up: the index with the normalised and the alternative
// number, then the contact fields AltPhone, Mobile, SkypeName, Phone
// (AllPhones), SIPCode, Extension with the number, then SIPCode with the
// alternative number. matched is the form that found the contact.
bool GetCallerContactRecWithSettings(const std::string& number, record& contact, int16_t company,
                                     const DialSettings& settings, std::string* matched,
                                     const std::string& alternative, int16_t* outCompany);
bool GetCallerContactRec(const std::string& number, record& contact, int16_t company, int16_t* outCompany);

// Identification in the company of caller identification ("MainCRMCompany"
// of "GlobalCRMBlock" when set): the contact's code and name. On the
// thread of a session without access to the contacts nothing is found.
bool Do_IdentifyCallerWithSettings(const std::string& number, std::string* code, std::string* name,
                                   const DialSettings& settings, std::string* matched,
                                   const std::string& alternative);
// The same, asked of the server on a client of a remote server.
bool IdentifyCallerWithSettings(const std::string& number, std::string* code, std::string* name,
                                const DialSettings& settings, std::string* matched,
                                const std::string& alternative);

// The "Name" of the user's contact card; false when the user has none.
bool UsersContactName(const std::string& userCode, std::string* name);

// The contact fields a phone device may set by caller data.
bool ContactPropertyAllowed(const std::string& field);
// Creates the contact of a number (named by the number) when there is
// none, sets one of its allowed fields and adds the current user to its
// "AddressBooks". False (logged, nothing stored) for a field that is not
// allowed.
bool Do_UpdateContactByCallerId(const std::string& number, const std::string& field, const std::string& value);
