#include "platform/osaddrbook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/osvcard.h"
#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4machine.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "phone/p4contactsync.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "engine/d4fatal.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "sync/y4syncglue.h"
#include "users/u4curuser.h"
#include "values/m4date.h"
#include "values/m4textsearch.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

std::string g_folder;         // set by tests; empty: the data folder's
bool g_initialised = false;   // InitAddressBook ran this run
int g_book = 0;               // 0 not asked yet, 1 usable, -1 refused

constexpr const char* kCardFile = "Korvelheim.vcf";
constexpr const char* kCalendarFile = "Korvelheim.ics";
constexpr const char* kMeProperty = "X-KORVELHEIM-ME";

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string Std(const hstring& h) { return h.length() > 0 && h.data() ? std::string(h.data(), size_t(h.length())) : ""; }

hstring H(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

FileDesc2* Register(const char* name) { return gdefsp ? NameToVc(gdefsp, name) : nullptr; }

const FieldDesc* Field(const record& r, const char* name) {
  return r.get_fnr() && name && *name ? FieldNameDescC(r.get_fnr(), name) : nullptr;
}

// A field's value as text (dates as the thread's format shows them).
std::string FieldAsText(const record& r, const char* name) {
  const FieldDesc* f = Field(r, name);
  if (!f) return {};
  hstring out;
  M4DToHStr(static_cast<const char*>(r.get_const_dpr()) + f->fo, M4Type(f->type), short(f->length), out, 0);
  return Std(out);
}

void FieldFromText(record& r, const char* name, const std::string& text) {
  const FieldDesc* f = Field(r, name);
  if (!f) return;
  M4DFromStr(static_cast<char*>(r.get_dpr()) + f->fo, M4Type(f->type), f->length, H(text), 0, 1);
}

// "YYYY-MM-DD" (or "YYYYMMDD") at the start of the text; false when it
// names no date.
bool ParseYMD(const std::string& text, m4date* out) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 && std::sscanf(text.c_str(), "%4d%2d%2d", &y, &m, &d) != 3)
    return false;
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > M4DaysInMonth(y, m)) return false;
  *out = m4date{int16_t(d), int16_t(m), int16_t(y), 0};
  return true;
}

std::string YMD(const m4date& d) {
  char text[24];  // room for any three 16-bit numbers
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

int IntField(const record& r, const char* name) { return std::atoi(FieldAsText(r, name).c_str()); }

bool DateField(const record& r, const char* name, m4date* out) {
  const FieldDesc* f = Field(r, name);
  if (!f || M4Type(f->type) != M4Date) return false;
  r.get_date(name, *out);
  return out->year != 0;
}

std::string Folder() {
  if (!g_folder.empty()) return g_folder;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return {};
  return std::string(cwd) + "/addressbook/";
}

// The shared address book, asked for once per run: its folder exists (or
// is made) and can be written.
bool AddressBook(std::string* cards, std::string* calendar) {
  const std::string folder = Folder();
  if (g_book == 0) {
    mkdir(folder.c_str(), 0700);
    g_book = access(folder.c_str(), W_OK | X_OK) == 0 ? 1 : -1;
    if (g_book < 0) Log("The address book folder " + folder + " cannot be used");
  }
  if (g_book < 0) return false;
  if (cards) *cards = folder + kCardFile;
  if (calendar) *calendar = folder + kCalendarFile;
  return true;
}

std::string MachineId() {
  hstring id;
  OSGetSystemUniqueID(id);
  return Std(id);
}

// ---- Cards and persons ----

// vCard TYPE tokens of a property, lower case, without "pref" and "voice".
std::vector<std::string> Types(const CardProperty& p) {
  std::vector<std::string> out;
  for (const auto& [name, value] : p.params) {
    if (name != "TYPE") continue;
    std::string token;
    for (size_t i = 0; i <= value.size(); i++) {
      const char c = i < value.size() ? value[i] : ',';
      if (c == ',' || c == '"') {
        if (!token.empty() && token != "pref" && token != "voice") out.push_back(token);
        token.clear();
      } else {
        token += char(std::tolower(static_cast<unsigned char>(c)));
      }
    }
  }
  return out;
}

bool Has(const std::vector<std::string>& v, const char* s) {
  for (const std::string& t : v)
    if (t == s) return true;
  return false;
}

std::string PhoneLabel(const CardProperty& p) {
  const auto t = Types(p);
  if (Has(t, "cell")) return "mobile";
  if (Has(t, "fax")) return Has(t, "home") ? "homefax" : "workfax";
  if (Has(t, "work")) return "work";
  if (Has(t, "home")) return "home";
  return t.empty() || Has(t, "main") ? "main" : t.front();
}

std::string PhoneType(const std::string& label) {
  if (label == "mobile") return "cell";
  if (label == "workfax") return "work,fax";
  if (label == "homefax") return "home,fax";
  if (label == "main") return "voice";
  return label;
}

std::string PlainLabel(const CardProperty& p, const char* fallback) {
  const auto t = Types(p);
  return t.empty() ? fallback : t.front();
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

constexpr const char* kAddressKeys[] = {"", "", "Street", "City", "State", "ZIP", "Country"};

// The properties the person model carries; the others stay on the card
// as they are.
bool Modelled(const std::string& name) {
  for (const char* n : {"N", "FN", "BDAY", "TEL", "EMAIL", "URL", "ADR"})
    if (name == n) return true;
  return name == kCardUUIDProperty;
}

ABValue& AddValue(ABPerson& p, const std::string& prop, const std::string& label) {
  ABProperty& multi = p.ensure(prop);
  multi.values.push_back(ABValue{label, {}, {}});
  return multi.values.back();
}

ABPerson CardToPerson(const CardEntry& card) {
  ABPerson p;
  for (const CardProperty& c : card.props) {
    if (c.name == "N") {
      const auto parts = Split(c.value, ';');
      if (!parts[0].empty()) p.setText(kABLastName, parts[0]);
      if (parts.size() > 1 && !parts[1].empty()) p.setText(kABFirstName, parts[1]);
    } else if (c.name == "FN") {
      if (!card.find("N") && !c.value.empty()) p.setText(kABLastName, c.value);
    } else if (c.name == kCardUUIDProperty) {
      if (ValidCardUUID(c.value)) p.setText(kABUUIDProperty, c.value);
    } else if (c.name == "BDAY") {
      m4date d;
      if (ParseYMD(c.value, &d)) p.setText(kABBirthday, YMD(d));
    } else if (c.name == "TEL") {
      AddValue(p, kABPhone, PhoneLabel(c)).text = c.value;
    } else if (c.name == "EMAIL") {
      AddValue(p, kABEmail, PlainLabel(c, "work")).text = c.value;
    } else if (c.name == "URL") {
      AddValue(p, kABURL, PlainLabel(c, "homepage")).text = c.value;
    } else if (c.name == "ADR") {
      ABValue& v = AddValue(p, kABAddress, PlainLabel(c, "work"));
      const auto parts = Split(c.value, ';');
      for (size_t i = 2; i < parts.size() && i < std::size(kAddressKeys); i++)
        if (!parts[i].empty()) v.dict.emplace_back(kAddressKeys[i], parts[i]);
    } else if (c.name != "VERSION" && c.name != "PRODID" && c.name != "REV" && !p.find(c.name)) {
      p.setText(c.name, c.value);
    }
  }
  return p;
}

// The card of the person: the base card's properties the model does not
// carry, then the person's.
CardEntry PersonToCard(const ABPerson& p, const CardEntry& base) {
  CardEntry card{"VCARD", {}};
  const std::string first = p.text(kABFirstName), last = p.text(kABLastName);
  std::string full = first;
  if (!full.empty() && !last.empty() && last.front() != ' ') full += ' ';
  full += last;
  card.set("FN", full);
  card.set("N", last + ";" + first + ";;;");
  // The first property of a name the person carries as text is replaced
  // by the person's value; further ones stay.
  std::vector<std::string> replaced;
  for (const CardProperty& c : base.props) {
    if (Modelled(c.name) || c.name == "VERSION") continue;
    if (p.find(c.name) && std::find(replaced.begin(), replaced.end(), c.name) == replaced.end()) {
      replaced.push_back(c.name);
      continue;
    }
    card.props.push_back(c);
  }
  for (const ABProperty& prop : p.props) {
    if (prop.name == kABUUIDProperty) {
      if (ValidCardUUID(prop.text)) card.set(kCardUUIDProperty, prop.text);
    } else if (prop.name == kABBirthday) {
      m4date d;
      if (ParseYMD(prop.text, &d)) card.set("BDAY", YMD(d));
    } else if (prop.name == kABPhone || prop.name == kABEmail || prop.name == kABURL) {
      const char* name = prop.name == kABPhone ? "TEL" : prop.name == kABEmail ? "EMAIL" : "URL";
      for (const ABValue& v : prop.values) {
        CardProperty c{"", name, {}, v.text};
        const std::string type = prop.name == kABPhone ? PhoneType(v.label) : v.label == "homepage" ? "" : v.label;
        if (!type.empty()) c.params.emplace_back("TYPE", type);
        card.props.push_back(c);
      }
    } else if (prop.name == kABAddress) {
      for (const ABValue& v : prop.values) {
        std::string value;
        for (size_t i = 0; i < std::size(kAddressKeys); i++) {
          if (i) value += ';';
          for (const auto& [key, text] : v.dict)
            if (*kAddressKeys[i] && key == kAddressKeys[i]) value += text;
        }
        CardProperty c{"", "ADR", {}, value};
        if (!v.label.empty()) c.params.emplace_back("TYPE", v.label);
        card.props.push_back(c);
      }
    } else if (prop.name != kABFirstName && prop.name != kABLastName && prop.type == kABText) {
      card.props.push_back(CardProperty{"", prop.name, {}, prop.text});
    }
  }
  return card;
}

bool ReadCards(const std::string& path, std::vector<CardEntry>& cards) {
  std::string error;
  if (ReadCardFile(path, "VCARD", cards, error)) return true;
  Log("The address book " + path + " cannot be read: " + error);
  return false;
}

bool WriteCards(const std::string& path, const std::vector<CardEntry>& cards) {
  if (WriteFileReplacing(path, WriteCardFile(cards))) return true;
  Log("The address book " + path + " cannot be written");
  return false;
}

// Sets one value of the person from a sync row's label: a property, or a
// property, value label and (dictionaries) key.
void PutValue(ABPerson& p, const std::string& label, const std::string& text) {
  if (label.find(':') == std::string::npos) {
    if (ABPropertyTypeOf(label) == kABDate) {
      m4date d;
      if (ParseYMD(text, &d)) p.setText(label, YMD(d));
    } else {
      p.setText(label, text);
    }
    return;
  }
  const auto parts = Split(label, ':');
  if (parts.size() < 2) return;
  const std::string& name = parts[0];
  const std::string& valueLabel = parts[1];
  const std::string key = parts.size() > 2 ? parts[2] : "";
  const int type = ABPropertyTypeOf(name);
  ABProperty* multi = p.find(name);
  if (!multi || multi->values.empty()) {
    ABValue& v = AddValue(p, name, valueLabel);
    if (type == kABMultiDictionary) v.dict.emplace_back(key, text);
    else v.text = text;
    return;
  }
  for (ABValue& v : multi->values) {
    if (v.label != valueLabel) continue;
    if (type == kABMultiDictionary) {
      for (auto& [k, t] : v.dict) {
        if (k == key) {
          t = text;
          return;
        }
      }
      v.dict.emplace_back(key, text);
    } else {
      v.text = text;
    }
    return;
  }
  ABValue& v = AddValue(p, name, valueLabel);
  if (type == kABMultiDictionary) v.dict.emplace_back(key, text);
  else v.text = text;
}

// The person's values from the contact's fields (no sync record yet).
void FillFromContact(ABPerson& p, const record& contact) {
  const std::string name = FieldAsText(contact, "Name");
  if (!name.empty()) {
    const std::string first = p.text(kABFirstName);
    if (!first.empty() && name.compare(0, first.size(), first) == 0) {
      p.setText(kABLastName, name.substr(first.size()));
    } else {
      p.setText(kABLastName, name);
      p.setText(kABFirstName, "");
    }
  }
  ABProperty& phones = p.ensure(kABPhone);
  phones.values.clear();
  for (auto [field, label] : {std::pair{"Phone", "main"}, {"Mobile", "mobile"}, {"Fax", "workfax"}, {"AltPhone", "work"}}) {
    const std::string text = FieldAsText(contact, field);
    if (!text.empty()) phones.values.push_back(ABValue{label, text, {}});
  }
  m4date birth;
  if (DateField(contact, "BirthDate", &birth)) p.setText(kABBirthday, YMD(birth));
  const std::string www = FieldAsText(contact, "wwwAddr");
  if (!www.empty()) p.ensure(kABURL).values = {ABValue{"homepage", www, {}}};
  const std::string mail = FieldAsText(contact, "eMail");
  if (!mail.empty()) p.ensure(kABEmail).values = {ABValue{"work", mail, {}}};
  ABValue address{"work", {}, {}};
  for (auto [field, key] : {std::pair{"InvAddr0", "Street"}, {"InvAddr2", "City"}, {"InvAddr3", "State"}, {"InvAddr4", "ZIP"}}) {
    const std::string text = FieldAsText(contact, field);
    if (!text.empty()) address.dict.emplace_back(key, text);
  }
  ABProperty& addresses = p.ensure(kABAddress);
  addresses.values.clear();
  if (!address.dict.empty()) addresses.values.push_back(address);
}

// The first sync record of the contact and this computer (key "CustCode");
// false when there is none.
bool ReadSync(record& sync, const std::string& uuid, const std::string& machine) {
  if (!sync.get_fnr()) return false;
  FieldFromText(sync, "Cust", uuid);
  FieldFromText(sync, "AddrBookId", machine);
  const std::string cust = FieldAsText(sync, "Cust");
  if (!m4_ReadFirstCKey(sync.get_fnr(), "CustCode", sync.get_dpr(), 2, kIxExact)) return false;
  return FieldAsText(sync, "Cust") == cust && FieldAsText(sync, "AddrBookId") == machine;
}

// The first and last name from the contact's "Name" and the name rows of
// the last exchange: the first part seen keeps its own text, the second
// the joined name. An unchanged name gives both parts back as they were;
// a changed one keeps a first name it still begins with, else it all
// becomes the last name.
void PutName(ABPerson& p, const std::vector<std::pair<std::string, std::string>>& rows, const std::string& name) {
  if (rows.empty()) return;
  if (rows.size() == 1) {
    p.setText(rows[0].first, name);
    return;
  }
  const std::string& part = rows[0].second;
  const std::string& joined = rows[1].second;
  if (name == joined) {
    if (rows[0].first == kABLastName && joined.size() > part.size() &&
        joined.compare(joined.size() - part.size() - 1, std::string::npos, " " + part) == 0) {
      p.setText(kABFirstName, joined.substr(0, joined.size() - part.size() - 1));
      p.setText(kABLastName, part);
      return;
    }
    if (rows[0].first == kABFirstName && joined.compare(0, part.size() + 1, part + " ") == 0) {
      p.setText(kABFirstName, part);
      p.setText(kABLastName, joined.substr(part.size() + 1));
      return;
    }
  }
  const std::string first = p.text(kABFirstName);
  if (!first.empty() && name.compare(0, first.size() + 1, first + " ") == 0) {
    p.setText(kABLastName, name.substr(first.size() + 1));
  } else {
    p.setText(kABLastName, name);
    p.setText(kABFirstName, "");
  }
}

bool IsWindowOf(int wn, const char* registerName) {
  FileDesc2* reg = Register(registerName);
  return wn > 0 && reg && WindowFile(wn) == reg && GetRa(wn);
}

}  // namespace

ABProperty* ABPerson::find(const std::string& name) {
  for (ABProperty& p : props)
    if (p.name == name) return &p;
  return nullptr;
}

const ABProperty* ABPerson::find(const std::string& name) const {
  for (const ABProperty& p : props)
    if (p.name == name) return &p;
  return nullptr;
}

std::string ABPerson::text(const std::string& name) const {
  const ABProperty* p = find(name);
  return p ? p->text : std::string();
}

ABProperty& ABPerson::ensure(const std::string& name) {
  if (ABProperty* p = find(name)) return *p;
  props.push_back(ABProperty{name, ABPropertyTypeOf(name), {}, {}});
  return props.back();
}

void ABPerson::setText(const std::string& name, const std::string& text) { ensure(name).text = text; }

int ABPropertyTypeOf(const std::string& name) {
  if (name == kABBirthday) return kABDate;
  if (name == kABPhone || name == kABEmail || name == kABURL) return kABMultiString;
  if (name == kABAddress) return kABMultiDictionary;
  return kABText;
}

void OSSetAddressBookFolder(const std::string& folder) {
  g_folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  g_book = 0;
}

std::string OSAddressBookFolder() { return Folder(); }

void OSResetAddressBook() {
  g_initialised = false;
  g_book = 0;
}

void InitAddressBook() {
  if (g_initialised) return;
  g_initialised = true;
  hstring flag;
  const bool on = M4BlockGetText(GetThreadCompno(), "ClIntegrationBlock", "MacAddressBookf", flag) &&
                  std::atoi(Std(flag).c_str()) != 0;
  if (!on) {
    hstring text;
    USetStr(text, 20891);
    // Without language tables there is no text to show.
    if (text.length() > 0) M4TraceText("", text, 1);
  }
  // The identity is a card property of its own ("X-KORVELHEIM-UUID"):
  // nothing to register with the file.
}

void AddWnContactToAddressBook() {
  const int wn = Wst().frontWn;
  if (!IsWindowOf(wn, "CUVc")) return;
  InitAddressBook();
  record contact(WindowFile(wn), GetRa(wn), nullptr);
  AddContactRecordToAddressBook(contact);
  contact.abandon();
}

void AddWnActivityToAddressBook() {
  const int wn = Wst().frontWn;
  if (!IsWindowOf(wn, "ActVc")) return;
  record activity(WindowFile(wn), GetRa(wn), nullptr);
  OSExportActivity(activity);
  activity.abandon();
}

void AddContactRecordToAddressBook(record& contact) {
  std::string path;
  if (!contact.get_fnr() || !AddressBook(&path, nullptr)) return;
  std::vector<CardEntry> cards;
  if (!ReadCards(path, cards)) return;
  // 2. The person of the contact's identity (the last one), else a new one.
  const std::string uuid = FieldAsText(contact, "UUID");
  int found = -1;
  if (ValidCardUUID(uuid))
    for (size_t i = 0; i < cards.size(); i++)
      if (cards[i].text(kCardUUIDProperty) == uuid) found = int(i);
  ABPerson person;
  CardEntry base{"VCARD", {}};
  if (found >= 0) {
    base = cards[size_t(found)];
    person = CardToPerson(base);
  } else if (!uuid.empty()) {
    person.setText(kABUUIDProperty, uuid);
  }
  // 3, 4. This computer's sync record writes its rows back; 5. without
  // one, the contact's fields.
  record sync(Register("ContactSyncVc"));
  if (ReadSync(sync, uuid, MachineId())) {
    const int rows = sync.count_rows();
    std::vector<std::pair<std::string, std::string>> nameRows;
    for (int i = 0; i < rows; i++) {
      row r(sync.get_fnr());
      sync.get_row(i, r);
      hstring label, value, mapping;
      r.get_string("Label", label);
      r.get_string("Value", value);
      r.get_string("Mapping", mapping);
      std::string text = Std(value);
      if (Std(mapping) == "Name") {
        nameRows.emplace_back(Std(label), text);
        continue;
      }
      if (mapping.length() > 0) {
        m4date d;
        text = Std(mapping) == "BirthDate" ? (DateField(contact, "BirthDate", &d) ? YMD(d) : std::string())
                                           : FieldAsText(contact, Std(mapping).c_str());
      }
      PutValue(person, Std(label), text);
    }
    PutName(person, nameRows, FieldAsText(contact, "Name"));
  } else {
    FillFromContact(person, contact);
  }
  // 6.
  if (found >= 0) cards[size_t(found)] = PersonToCard(person, base);
  else cards.push_back(PersonToCard(person, base));
  WriteCards(path, cards);
}

void AddContactProperty(const std::string& label, const std::string& value, record& sync, record& contact,
                        bool* nameSeen) {
  if (label.empty() || value.empty()) return;
  auto begins = [&](const char* p) { return label.compare(0, std::strlen(p), p) == 0; };
  auto ends = [&](const char* s) {
    const size_t n = std::strlen(s);
    return label.size() >= n && label.compare(label.size() - n, n, s) == 0;
  };
  std::string field;
  if (label == kABUUIDProperty) field = "UUID";
  else if (label == kABFirstName || label == kABLastName) field = "Name";
  else if (begins("Phone") && (ends(":main") || ends(":work") || ends(":home"))) field = "Phone";
  else if (begins("Phone") && ends(":mobile")) field = "Mobile";
  else if (begins("Phone") && (ends(":homefax") || ends(":workfax"))) field = "Fax";
  else if (label == kABBirthday) field = "BirthDate";
  else if (begins("URL") && ends(":homepage")) field = "wwwAddr";
  else if (begins("Email") && (ends(":work") || ends(":home"))) field = "eMail";
  else if (begins("Address") && ends(":Street")) field = "InvAddr0";
  else if (begins("Address") && ends(":City")) field = "InvAddr2";
  else if (begins("Address") && ends(":State")) field = "InvAddr3";
  else if (begins("Address") && ends(":ZIP")) field = "InvAddr4";
  std::string stored = value;
  if (field == "BirthDate") {
    m4date d;
    if (ParseYMD(value, &d) && Field(contact, "BirthDate")) contact.set_date("BirthDate", d);
  } else if (field == "Name") {
    // The first part seen sets the name; the second joins them, first
    // name first, whichever came first.
    if (nameSeen && *nameSeen) {
      const std::string other = FieldAsText(contact, "Name");
      stored = label == kABFirstName ? value + " " + other : other + " " + value;
    }
    FieldFromText(contact, "Name", stored);
    if (nameSeen) *nameSeen = true;
  } else if (!field.empty()) {
    FieldFromText(contact, field.c_str(), value);
  }
  AddContactProperty(label, stored, field, sync);
}

void ImportAddressBook() {
  InitAddressBook();
  std::string path;
  if (!AddressBook(&path, nullptr)) return;
  std::vector<CardEntry> cards;
  if (!ReadCards(path, cards) || cards.empty()) return;
  FileDesc2* contacts = Register("CUVc");
  FileDesc2* syncs = Register("ContactSyncVc");
  if (!contacts || !syncs) {
    Log("Address book import: the contact or contact-sync register is missing");
    return;
  }
  const std::string machine = MachineId();
  const std::string sign = CurrentUserSign();
  for (CardEntry& card : cards) {
    ABPerson person = CardToPerson(card);
    // 1. The CRM company of a local or server run.
    const int previous = GetThreadCompno();
    bool switched = false;
    if (CompanyProgMode(previous, 1) == 0) {
      hstring text;
      if (M4BlockGetText(previous, "GlobalCRMBlock", "MainCRMCompany", text)) {
        const int company = std::atoi(Std(text).c_str());
        if (company > 0) {
          SetThreadCompno(company);
          switched = true;
        }
      }
    }
    // 2. The contact of the person's identity, else a new one.
    record contact(contacts);
    std::string uuid = person.text(kABUUIDProperty);
    bool have = false;
    if (!uuid.empty()) {
      FieldFromText(contact, "UUID", uuid);
      have = m4_ReadFirstCKey(contacts, "UUID", contact.get_dpr(), 1, kIxExact) && FieldAsText(contact, "UUID") == uuid;
    }
    if (!have) {
      contact.clear();
      RecordNew(contact);
      // A contact carries an identity: the register gives one on insert
      // in most databases; one is made here when it did not.
      if (const FieldDesc* f = Field(contact, "UUID"); f && M4Type(f->type) == M4UUID) {
        auto* id = reinterpret_cast<m4_uuid_t*>(static_cast<char*>(contact.get_dpr()) + f->fo);
        static const m4_uuid_t zero{};
        if (std::memcmp(id, &zero, sizeof zero) == 0) MakeUUID(nullptr, id);
      }
      int32_t recid = 0;
      int16_t error = 0;
      if (!m4_InsertPost1(contacts, contact.get_dpr(), &recid, &error, -1)) {
        Log("Address book import: a contact could not be inserted (error " + std::to_string(error) + ")");
        if (switched) SetThreadCompno(previous);
        continue;
      }
      uuid = FieldAsText(contact, "UUID");
      person.setText(kABUUIDProperty, uuid);
      card = PersonToCard(person, card);
      WriteCards(path, cards);
    }
    // 3. This computer's sync record of the contact.
    record sync(syncs);
    if (!ReadSync(sync, uuid, machine)) {
      sync.clear();
      RecordNew(sync);
      FieldFromText(sync, "UserCode", sign);
      FieldFromText(sync, "AddrBookId", machine);
      FieldFromText(sync, "Cust", uuid);
      int32_t recid = 0;
      int16_t error = 0;
      if (!m4_InsertPost1(syncs, sync.get_dpr(), &recid, &error, -1))
        Log("Address book import: a contact-sync record could not be inserted");
    }
    // 4. Every value of the person.
    bool nameSeen = false;
    for (const ABProperty& p : person.props) {
      switch (p.type) {
        case kABText:
          AddContactProperty(p.name, p.text, sync, contact, &nameSeen);
          break;
        case kABDate:
          AddContactProperty(p.name, p.text + " 00:00:00 +0000", sync, contact, &nameSeen);
          break;
        case kABMultiString:
          for (const ABValue& v : p.values) AddContactProperty(p.name + ":" + v.label, v.text, sync, contact, &nameSeen);
          break;
        case kABMultiDictionary:
          for (const ABValue& v : p.values)
            for (const auto& [key, text] : v.dict)
              AddContactProperty(p.name + ":" + v.label + ":" + key, text, sync, contact, &nameSeen);
          break;
        default:
          break;
      }
    }
    // 5. Both records stored; the user's sign once in "AddressBooks".
    if (!RecordStore(syncs, sync.get_dpr(), true)) Log("Address book import: a contact-sync record could not be stored");
    std::string books = FieldAsText(contact, "AddressBooks");
    bool listed = false;
    for (const std::string& s : Split(books, ','))
      if (s == sign) listed = true;
    if (!listed && !sign.empty()) {
      if (!books.empty()) books += ",";
      FieldFromText(contact, "AddressBooks", books + sign);
    }
    if (!RecordStore(contacts, contact.get_dpr(), true)) Log("Address book import: a contact could not be stored");
    if (switched) SetThreadCompno(previous);
  }
}

void OSExportActivity(record& activity) {
  std::string path;
  if (!activity.get_fnr() || !AddressBook(nullptr, &path)) return;
  // 1. The program's calendar: made (empty) when there is none.
  std::vector<CardEntry> events;
  std::string error;
  if (!ReadCardFile(path, "VEVENT", events, error)) {
    Log("The calendar " + path + " cannot be read: " + error);
    return;
  }
  if (access(path.c_str(), F_OK) != 0 && !WriteFileReplacing(path, WriteCalendarFile({}))) {
    Log("The calendar " + path + " cannot be made");
    return;
  }
  // 2. The export record: an activity unchanged since its last export
  // stays as it is.
  FileDesc2* exportsReg = Register("ActExportVc");
  record exp(exportsReg);
  const std::string serNr = FieldAsText(activity, "SerNr");
  const std::string sign = CurrentUserSign();
  bool exists = false;
  if (exportsReg) {
    FieldFromText(exp, "ActSerNr", serNr);
    FieldFromText(exp, "Person", sign);
    exists = m4_ReadFirstLPMain(exportsReg, exp.get_dpr(), 2, kIxExact, nullptr, nullptr) &&
             FieldAsText(exp, "ActSerNr") == serNr && FieldAsText(exp, "Person") == sign;
  }
  m4date today;
  GetCurDate(&today);
  CardEntry event{"VEVENT", {}};
  if (exists) {
    m4date changed{}, last{};
    const bool haveChanged = DateField(activity, "LastChangedDate", &changed);
    if (!DateField(exp, "LastExportDate", &last)) last = today;
    if (haveChanged && DateComp(&changed, &last) < 0) return;
    const std::string uid = FieldAsText(exp, "iCalUID");
    for (const CardEntry& e : events)
      if (!uid.empty() && e.text("UID") == uid) event = e;
  }
  // 3. Start, end (local time, no zone) and title.
  auto stamp = [&](const char* dateField, const char* timeField) {
    m4date d{};
    if (!DateField(activity, dateField, &d)) return std::string();
    M4TimeRec t{0, 0, 0, 0};
    if (const FieldDesc* f = Field(activity, timeField); f && M4Type(f->type) == M4Time) activity.get_time(timeField, t);
    if (t.hour < 0) t = M4TimeRec{0, 0, 0, 0};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", d.year, d.month, d.day, t.hour, t.minute, t.second);
    return std::string(text);
  };
  const std::string start = stamp("TransDate", "StartTime");
  std::string end = stamp("EndDate", "EndTime");
  if (end.empty()) end = start;
  event.set("DTSTART", start);
  event.set("DTEND", end);
  event.set("SUMMARY", FieldAsText(activity, "Comment"));
  event.set("X-WR-CALNAME", "Korvelheim");
  // 4. Saved: the export record keeps the event's identifier and today.
  std::string uid;
  if (!UpsertEvent(path, event, uid, error)) {
    Log("The activity " + serNr + " could not be saved in the calendar: " + error);
    return;
  }
  if (!exportsReg) return;
  if (!exists) {
    exp.clear();
    RecordNew(exp);
    FieldFromText(exp, "ActSerNr", serNr);
    FieldFromText(exp, "Person", sign);
  }
  FieldFromText(exp, "iCalUID", uid);
  if (Field(exp, "LastExportDate")) exp.set_date("LastExportDate", today);
  if (!RecordStore(exportsReg, exp.get_dpr(), true)) Log("The export record of activity " + serNr + " could not be stored");
}

void OSSyncActivitiesOneMonth() {
  FileDesc2* reg = Register("ActVc");
  const std::string sign = CurrentUserSign();
  if (!reg || sign.empty()) return;
  m4date today, last;
  GetCurDate(&today);
  AddDate(&today, 30, &last);
  record act(reg);
  FieldFromText(act, "MainPersons", sign);
  int32_t position = -1, positionRecid = -1;
  std::vector<record> chosen;
  while (m4_LoopCKey(reg, "UserMain", act.get_dpr(), 1, true, &position, &positionRecid)) {
    if (FieldAsText(act, "MainPersons") != sign) break;
    m4date d;
    if (IntField(act, "TodoFlag") == 0 && IntField(act, "CalTimeFlag") == 1 && DateField(act, "TransDate", &d) &&
        DateInRange(&d, &today, &last))
      chosen.push_back(act);
  }
  for (record& r : chosen) OSExportActivity(r);
}

void OSSystemDefaultEmail(std::string& out) {
  out.clear();
  std::string path;
  if (!AddressBook(&path, nullptr)) return;
  std::vector<CardEntry> cards;
  if (!ReadCards(path, cards)) return;
  for (const CardEntry& c : cards) {
    const std::string me = c.text(kMeProperty);
    if (me.empty() || me == "0") continue;
    out = c.text("EMAIL");
    return;
  }
}
