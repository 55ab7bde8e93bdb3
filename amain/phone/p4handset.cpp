#include "phone/p4handset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "forms/g4setlists.h"
#include "net/s4nethooks.h"
#include "net/s4os.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "phone/p4callqueue.h"
#include "phone/p4contactsync.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "records/m4syncrules.h"
#include "sync/y4seqlook.h"
#include "users/m4session.h"
#include "values/m4textsearch.h"

namespace {

// A line over this many bytes is cut (a contact text is refused).
constexpr int kLineCap = 255;
constexpr int kAddressBookLines = 300;
constexpr char kHandsetMachine[] = "HANDSET";

// What a link's log-in keeps: the user code, and the number and text of
// its "V" line.
struct HandsetLogin {
  uint32_t life = 0;  // the slot's life: a later connection in the slot is another link
  std::string user;
  int32_t number = 0;
  std::string text;
  // Whether the user may not use the contact registers, as its session at
  // the log-in had it: the link's contact lines are then refused.
  bool contactsRefused = false;
};

std::map<socket_ref, HandsetLogin>& Logins() {
  static auto* logins = new std::map<socket_ref, HandsetLogin>();
  return *logins;
}

uint32_t SocketLife(socket_ref socket) {
  ServerLock lock;
  const m4socket* s = Slot(socket);
  return s ? s->life : 0;
}

HandsetLogin* LoginOf(socket_ref socket) {
  auto it = Logins().find(socket);
  if (it == Logins().end()) return nullptr;
  if (it->second.life != SocketLife(socket)) {
    Logins().erase(it);
    return nullptr;
  }
  return &it->second;
}

void SetLoggedIn(socket_ref socket, bool on) {
  ServerLock lock;
  if (m4socket* s = Slot(socket)) s->logged_in = on ? 1 : 0;
}

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

void Send(socket_ref socket, const std::string& text) { (void)SendData4(text.data(), int64_t(text.size()), socket); }

// The words of a line after its command letter.
std::vector<std::string> Words(const std::string& line, size_t most) {
  std::vector<std::string> words;
  size_t at = 1;
  while (words.size() < most) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\r' || line[at] == '\n')) at++;
    if (at >= line.size()) break;
    size_t end = at;
    // The last word takes the rest of the line.
    if (words.size() + 1 == most) {
      end = line.size();
      while (end > at && (line[end - 1] == '\r' || line[end - 1] == '\n')) end--;
    } else {
      while (end < line.size() && line[end] != ' ' && line[end] != '\r' && line[end] != '\n') end++;
    }
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

void Login(socket_ref socket, const std::string& line) {
  std::vector<std::string> words = Words(line, 3);
  while (words.size() < 3) words.emplace_back();
  std::string& password = words[1];
  const int asked = std::atoi(words[2].c_str());
  const int16_t company = asked >= 1 && asked <= 99 ? int16_t(asked) : 1;
  char peer[64] = "";
  {
    ServerLock lock;
    SocketPeerName(socket, peer);
  }
  // The users layer checks the password with its guessing limit and keeps
  // the login history with the peer's address. The link keeps no session:
  // only the user code stays with it.
  const m4_slot_id ownSlot = GetThreadSlotno();
  const int ownCompany = GetThreadCompno();
  const m4_slot_id slot = words[0].empty() || password.empty()
                              ? m4_slot_id(-1)
                              : gNetHooks.lineLogin(kHandsetMachine, peer, words[0], password, company);
  std::fill(password.begin(), password.end(), '\0');
  std::string user;
  bool contactsRefused = false;
  if (slot >= 0) {
    user = SlotUser(slot);
    // The rights of a client's session of the user: the link's contacts
    // read and write the customer register (and its sync register).
    for (const char* name : {"CUVc", "ContactSyncVc"})
      if (NameToVc(gdefsp, name) && !gNetHooks.slotMayUseRegister(slot, name)) contactsRefused = true;
    gNetHooks.logoutLineSlot(slot);
  }
  SetThreadSlotno(ownSlot);
  SetThreadCompno(ownCompany);
  if (user.empty()) {
    Send(socket, "L FAILED\n");
    Log3(words[0].substr(0, 10) + " Ravensel Handset login failed");
    return;
  }
  SetHandsetUser(socket, user);
  if (HandsetLogin* login = LoginOf(socket)) login->contactsRefused = contactsRefused;
  Send(socket, "L OK\n");
  Log3(user + " Ravensel Handset login on socket " + std::to_string(socket));
}

void Refuse(socket_ref socket, char command) {
  NoteRefusedLine();
  char line[100];
  std::snprintf(line, sizeof line, "Handset command %c on socket %d refused: the link is not logged in",
                command > ' ' && command < 0x7F ? command : '?', int(socket));
  Log3(line);
  CloseSocketFn(socket, "handset not logged in");
}

// Whether the link's user may not use the contacts; logged.
bool ContactsRefused(socket_ref socket, const char* what) {
  const HandsetLogin* login = LoginOf(socket);
  if (!login || !login->contactsRefused) return false;
  Log3("Ravensel Handset: " + std::string(what) + " of " + login->user +
       " refused: the user has no access to the contacts");
  return true;
}

// "T <state> <number>": the handset's call.
void CallState(const HandsetLogin& login, const std::string& line) {
  const std::vector<std::string> words = Words(line, 2);
  if (words.empty() || words[0].size() != 1) return;
  int32_t status = 0;
  switch (words[0][0]) {
    case 'A': status = 1; break;
    case 'C': status = 5; break;
    case 'D': status = 8; break;
    case 'I': status = 3; break;
    case 'R': status = 12; break;
    default: return;
  }
  // The link keeps no session of its own: the user's client told of the
  // call is the user's session in normal use, when there is one.
  AddAndSendCall(FindSlotFromSign(login.user), login.user, words.size() > 1 ? words[1].substr(0, 40) : std::string(),
                 kCallHandset, status);
}

// The contact text's values, as the handset sent them.
struct HandsetContact {
  m4_uuid_t id{};
  std::string name, url, phone, altPhone, fax, email, mobile, sip;
  uint64_t seq = 0;
  std::vector<std::pair<std::string, std::string>> labels;
};

void ParseContactText(const std::string& text, HandsetContact& c) {
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    // A line without a blank has no tag and no value: ignored.
    if (line.size() < 4 || line[3] != ' ') continue;
    const std::string tag = line.substr(0, 3), value = line.substr(4);
    if (tag == "COD") {
      // The identifier's hex digits, anything else between them skipped.
      UUIDFromCStr(&c.id, value.c_str());
    } else if (tag == "URL") {
      c.url = value;
    } else if (tag == "TEL") {
      if (c.phone.empty()) c.phone = value;
      else if (c.altPhone.empty()) c.altPhone = value;
    } else if (tag == "FAX") {
      c.fax = value;
    } else if (tag == "EML") {
      c.email = value;
    } else if (tag == "MOB") {
      if (c.mobile.empty()) c.mobile = value;
      else if (c.altPhone.empty()) c.altPhone = value;
    } else if (tag == "SIP") {
      c.sip = value;
    } else if (tag == "FNM") {
      c.name = c.name.empty() ? value : value + " " + c.name;
    } else if (tag == "LNM") {
      c.name = c.name.empty() ? value : c.name + " " + value;
    } else if (tag == "SEQ") {
      c.seq = std::strtoull(value.c_str(), nullptr, 10);
    } else if (tag == "LAB") {
      const size_t cr = value.find('\r');
      if (cr != std::string::npos) c.labels.emplace_back(value.substr(0, cr), value.substr(cr + 1));
    }
  }
}

// Reads the contact whose key field equals the value exactly.
bool ReadContactBy(record& contact, const char* key, const std::string& value, uint64_t* seq) {
  if (value.empty() || !HasField(contact, key)) return false;
  RecordNew(contact);
  SetFieldText(contact, key, value);
  int32_t recid = -1, position = -1;
  uint64_t found = 0;
  if (!m4_ReadFirstLPCKey(contact.get_fnr(), key, contact.get_dpr(), 1, kIxExact, &recid, &position, &found))
    return false;
  if (seq) *seq = found;
  return FieldText(contact, key) == value;
}

// A new record carries an identity: the register gives one on insert in
// most databases; one is made here when it did not.
void GiveIdentity(record& r) {
  if (!HasField(r, "UUID")) return;
  m4_uuid_t id{};
  r.get_uuid("UUID", &id);
  static const m4_uuid_t zero{};
  if (std::memcmp(&id, &zero, sizeof zero) != 0) return;
  MakeUUID(nullptr, &id);
  r.set_uuid("UUID", &id);
}

void SetIfGiven(record& contact, const char* field, const std::string& value) {
  if (!value.empty() && HasField(contact, field)) SetFieldText(contact, field, value);
}

// The company of the contacts: "MainCRMCompany" of "GlobalCRMBlock" when
// the thread's company works here and names one. Switches the thread to
// it; gives the former company, or -1 when nothing was switched.
int16_t EnterCrmCompany() {
  hstring text;
  if (!M4BlockGetText(GetThreadCompno(), "GlobalCRMBlock", "MainCRMCompany", text) || text.length() <= 0) return -1;
  const int n = std::atoi(std::string(text.data(), size_t(text.length())).substr(0, 20).c_str());
  if (n <= 0 || n == GetThreadCompno()) return -1;
  return SetTempCompNr(int16_t(n));
}

void LeaveCrmCompany(int16_t former) {
  if (former >= 0) (void)SetTempCompNr(former);
}

}  // namespace

void SetHandsetUser(socket_ref socket, const std::string& userCode) {
  Logins()[socket] = HandsetLogin{SocketLife(socket), userCode, 0, {}};
  SetLoggedIn(socket, true);
}

std::string HandsetUser(socket_ref socket) {
  const HandsetLogin* login = LoginOf(socket);
  return login ? login->user : std::string();
}

socket_ref FindHandsetOfUser(const std::string& userCode) {
  if (userCode.empty()) return -1;
  for (auto it = Logins().begin(); it != Logins().end(); ++it)
    if (it->second.user == userCode && it->second.life == SocketLife(it->first)) return it->first;
  return -1;
}

std::string HandsetContactLine(const record& contact) {
  const FileDesc2* reg = contact.get_fnr();
  if (!reg || reg != NameToVc(gdefsp, "CUVc")) return {};
  std::string line = "A ";
  const auto item = [&](char tag, const std::string& value) {
    line += tag;
    line += std::to_string(value.size());
    line += ' ';
    line += value;
  };
  m4_uuid_t id{};
  if (HasField(contact, "UUID")) contact.get_uuid("UUID", &id);
  hstring hex;
  UUIDToStr(&id, hex, false);
  item('C', std::string(hex.data(), size_t(hex.length())));
  const std::pair<char, const char*> fields[] = {{'N', "Name"},    {'P', "Phone"},   {'M', "Mobile"},
                                                 {'T', "AltPhone"}, {'W', "wwwAddr"}, {'S', "SIPCode"},
                                                 {'E', "eMail"},   {'F', "Fax"}};
  for (const auto& [tag, field] : fields) item(tag, HasField(contact, field) ? FieldText(contact, field) : "");
  line += '\n';
  return line;
}

void SendContactToKSH(const record& contact, socket_ref socket) {
  const std::string line = HandsetContactLine(contact);
  if (!line.empty()) Send(socket, line);
}

void SendPersonalAddressBookToKSH(socket_ref socket, uint64_t since) {
  const std::string user = HandsetUser(socket);
  FileDesc2* reg = NameToVc(gdefsp, "CUVc");
  if (user.empty() || !reg || ContactsRefused(socket, "the address book")) return;
  const int16_t former = EnterCrmCompany();
  record contact(reg);
  const std::string key = "Name:" + user;
  int32_t recid = -1, position = -1;
  uint64_t seq = 0;
  int sent = 0;
  while (sent < kAddressBookLines &&
         m4_LoopCKeyID(reg, key.c_str(), contact.get_dpr(), 0, true, &recid, &position, &seq)) {
    if (seq <= since) continue;
    SendContactToKSH(contact, socket);
    sent++;
  }
  LeaveCrmCompany(former);
}

void UpdateContactFromKSH(const hstring& text, socket_ref socket) {
  FileDesc2* contacts = NameToVc(gdefsp, "CUVc");
  FileDesc2* syncs = NameToVc(gdefsp, "ContactSyncVc");
  if (!contacts || ContactsRefused(socket, "a contact")) return;
  const std::string user = HandsetUser(socket);
  const int16_t former = EnterCrmCompany();
  record sync;
  if (syncs) {
    sync = record(syncs);
    RecordNew(sync);
    GiveIdentity(sync);
  }
  HandsetContact h;
  ParseContactText(std::string(text.data() ? text.data() : "", size_t(std::max<int32_t>(text.length(), 0))), h);
  for (const auto& [label, value] : h.labels)
    if (syncs) AddContactProperty(label, value, "", sync);

  record contact(contacts);
  uint64_t stored = 0;
  bool byId = false;
  if (HasField(contact, "UUID")) {
    RecordNew(contact);
    contact.set_uuid("UUID", &h.id);
    int32_t recid = -1, position = -1;
    m4_uuid_t got{};
    byId = m4_ReadFirstLPCKey(contacts, "UUID", contact.get_dpr(), 1, kIxExact, &recid, &position, &stored);
    if (byId) contact.get_uuid("UUID", &got);
    byId = byId && std::memcmp(got.bytes, h.id.bytes, sizeof got.bytes) == 0;
  }
  if (byId && stored > h.seq) {
    // The server's contact is newer: it only fills its empty fields.
    Log3("Synchronising from Ravensel Handset: Contact updated on server and device");
    bool changed = false;
    const std::pair<const char*, const std::string*> fields[] = {
        {"AltPhone", &h.altPhone}, {"Phone", &h.phone}, {"Mobile", &h.mobile}, {"wwwAddr", &h.url},
        {"SIPCode", &h.sip},       {"eMail", &h.email}, {"Fax", &h.fax}};
    for (const auto& [field, value] : fields) {
      if (value->empty() || !HasField(contact, field) || !FieldText(contact, field).empty()) continue;
      SetFieldText(contact, field, *value);
      changed = true;
    }
    if (changed) (void)RecordStore(contacts, contact.get_dpr(), true);
    LeaveCrmCompany(former);
    return;
  }
  bool found = byId, isNew = false;
  if (!found)
    found = ReadContactBy(contact, "Mobile", h.mobile, nullptr) || ReadContactBy(contact, "SIPCode", h.sip, nullptr) ||
            ReadContactBy(contact, "eMail", h.email, nullptr);
  if (!found) {
    // A new contact gets an identity of its own, not the handset's.
    RecordNew(contact);
    GiveIdentity(contact);
    if (!h.name.empty()) SetFieldText(contact, "Name", h.name);
    isNew = true;
  }
  SetIfGiven(contact, "AltPhone", h.altPhone);
  SetIfGiven(contact, "Phone", h.phone);
  if (isNew) SetIfGiven(contact, "Mobile", h.mobile);
  SetIfGiven(contact, "wwwAddr", h.url);
  SetIfGiven(contact, "SIPCode", h.sip);
  SetIfGiven(contact, "eMail", h.email);
  SetIfGiven(contact, "Fax", h.fax);
  if (!user.empty() && HasField(contact, "AddressBooks")) {
    std::string books = FieldText(contact, "AddressBooks");
    if (!SetInSet(books, user)) {
      books = books.empty() ? user : books + "," + user;
      if (books.size() <= 255) SetFieldText(contact, "AddressBooks", books);
    }
  }
  const bool storedOk = RecordStore(contacts, contact.get_dpr(), true);
  if (!storedOk) Log3("Ravensel Handset: a contact could not be stored");
  // The handset learns the server's identity of a contact it did not
  // know by it.
  if (storedOk && !byId) SendContactToKSH(contact, socket);
  if (syncs && !RecordInsert(syncs, sync.get_dpr())) Log3("Ravensel Handset: a contact-sync record could not be stored");
  LeaveCrmCompany(former);
}

void TreatHandsetMessage(socket_ref socket, void* data, int length, TimingData*) {
  // The line without its end ("\r\n\r\n").
  const int n = length > 4 ? length - 4 : 0;
  if (n <= 0 || !data) return;
  const char* bytes = static_cast<const char*>(data);
  const char command = bytes[0];
  const std::string line(bytes, size_t(std::min(n, kLineCap)));
  if (command == 'K') {
    Send(socket, "K\n");
    return;
  }
  if (command == 'L') {
    Login(socket, line);
    return;
  }
  HandsetLogin* login = LoginOf(socket);
  if (!login) {
    Refuse(socket, command);
    return;
  }
  switch (command) {
    case 'A': {
      if (n > kLineCap) {
        Log3("Ravensel Handset: a contact text of " + std::to_string(n) + " bytes refused (at most " +
             std::to_string(kLineCap) + ")");
        return;
      }
      const size_t blank = line.find(' ');
      hstring text;
      if (blank != std::string::npos) text.copy_data(line.data() + blank + 1, int(line.size() - blank - 1));
      UpdateContactFromKSH(text, socket);
      Send(socket, "K\n");
      return;
    }
    case 'P': {
      const std::vector<std::string> words = Words(line, 1);
      const uint64_t since = words.empty() ? 0 : std::strtoull(words[0].c_str(), nullptr, 10);
      uint64_t last = 0;
      if (FileDesc2* reg = NameToVc(gdefsp, "CUVc"); reg && !login->contactsRefused) {
        record scratch(reg);
        last = GetLastSequence(scratch);
      }
      Send(socket, "S " + std::to_string(last) + "\n");
      SendPersonalAddressBookToKSH(socket, since);
      return;
    }
    case 'T':
      CallState(*login, line);
      return;
    case 'V': {
      const std::vector<std::string> words = Words(line, 2);
      login->number = words.empty() ? 0 : int32_t(std::strtol(words[0].c_str(), nullptr, 10));
      login->text = words.size() > 1 ? words[1].substr(0, 20) : std::string();
      return;
    }
    default:
      return;
  }
}

void InstallHandsetLink() {
  SetReceivedHandler(s_kshmini, TreatHandsetMessage);
  AddDisconnectHandler([](socket_ref socket) { Logins().erase(socket); });
}
