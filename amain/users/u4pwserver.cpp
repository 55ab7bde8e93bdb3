#include "users/u4pwserver.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4socket.h"
#include "net/s4serveruuid.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/u4login.h"
#include "users/u4pwhash.h"
#include "users/u4seams.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int32_t kIdentityServerType = 49;

IdentityServiceLookup g_identityLookup = nullptr;

std::string InstallationText(const char* block, const char* field) {
  hstring value;
  if (!M4BlockGetText(kInstallationBlocks, block, field, value)) return std::string();
  return ToStd(value);
}

int64_t InstallationInt(const char* block, const char* field) {
  int64_t value = 0;
  M4BlockGetInt(kInstallationBlocks, block, field, &value);
  return value;
}

std::string Trimmed(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) b--;
  return text.substr(a, b - a);
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The identity of the address, read by its "eMail" key (exact match).
bool ReadIdentity(const std::string& email, record& identity) {
  FileDesc2* reg = NameToVc(gdefsp, "KVIDUserVc");
  if (!reg || reg->recLength <= 0 || email.empty()) return false;
  record r(reg);
  SetFieldText(r, "eMail", email);
  if (!m4_ReadFirstCKey(reg, "eMail", r.get_dpr(), 1, 1) || FieldText(r, "eMail") != email) return false;
  identity = r;
  return true;
}

// The text the script routine "GetVantorelIDAccessToSystem" leaves for
// the asking system and the address; empty when there is no routine.
std::string AccessToSystem(const m4_uuid_t* systemId, const std::string& email) {
  glExecType* exec = GetThreadExec();
  if (!exec || !QslRoutineDefined("GetVantorelIDAccessToSystem")) return std::string();
  m4_uuid_t id{};
  if (systemId) id = *systemId;
  const int32_t before = exec->stackSz;
  const int depth = StackDepth(exec);
  hstring text;
  Push_hstr(text, exec);
  Push_uuid(&id, exec);
  Push_hstr(text.copy_data(email.data(), int(email.size())), exec);
  std::string out;
  const bool ran = CallQsl("GetVantorelIDAccessToSystem");
  if (ran && !LastExecQslFailed() && StackDepth(exec) == depth + 1) {
    hstring result;
    Pop_m4str(result, exec);
    out = ToStd(result);
  }
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return out;
}

int KVIDCheck(int32_t challenge, const std::string& email, std::string& userText, const m4_uuid_t* systemId,
              std::string& accessText, bool older) {
  userText.clear();
  int result = 0;
  FileDesc2* reg = NameToVc(gdefsp, "KVIDUserVc");
  record identity(reg);
  if (reg && ReadIdentity(email, identity)) {
    const int32_t stored = identity.get_long("Password");
    const bool usable = older ? stored != 0 && identity.get_integer("ActiveFlag") == 1 : stored != 0 && stored != -1;
    if (usable) {
      userText = FieldText(identity, "UserCode") + ":" + std::to_string(SaltPassword(stored, challenge));
      result = 1;
    }
  }
  accessText = AccessToSystem(systemId, email);
  return result;
}

// A connection of the program's own to host and port; -1 when none.
socket_ref Connect(const std::string& host, int port) {
  if (host.empty() || port < 1 || port > 65535) return -1;
  hstring h;
  h.copy_data(host.data(), int(host.size()));
  int error = 0;
  const socket_ref ref = OpenConnection(h, port, false, s_server, kRemoteConnectSeconds, &error);
  if (ref >= 0) {
    // These requests and their replies travel unpacked (a new connection
    // expects packed frames).
    ServerLock lock;
    if (m4socket* s = Slot(ref)) s->pack_kind = 0;
  }
  return ref;
}

// Sends the request on the socket and waits for its reply; true and the
// reader over the reply (freed by the caller through *reply).
bool Ask(socket_ref socket, int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* in) {
  int code = 0;
  return gUsersHooks.serverToServer(type, body, reply, in, 0, socket, &code, kRemoteReplyMs);
}

// The record in its text-backup form: the register's tag line, then the
// record's lines.
std::string RecordText(FileDesc2* reg, void* image) { return gUsersHooks.recordText(reg, image); }

}  // namespace

int32_t SaltPassword(int32_t hash, int32_t challenge) { return hash ^ challenge; }

int32_t NewRemoteChallenge() {
  uint32_t value = 0;
  while (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
  }
  return int32_t(value & 0x7FFFFFFFu);
}

bool PeerMayAskPasswords(const std::string& peer, bool identity) {
  if (peer.empty()) return false;
  if (identity && InstallationInt("IntServerTypeBlock", "Server") != kIdentityServerType) return false;
  const std::string list = InstallationText("PwdServerBlock", "ServedPeers");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (Trimmed(list.substr(start, end - start)) == peer) return true;
    start = end + 1;
  }
  return false;
}

bool GetSaltedPassword(const std::string& code, int32_t challenge, int32_t* salted) {
  *salted = 0;
  FileDesc2* reg = NameToVc(gdefsp, "UserVc");
  if (!reg || reg->recLength <= 0) return false;
  record user(reg);
  if (!FindUserByCode(code, user, false)) return false;
  hashed_password stored;
  GetPwHashFromUser(user, stored);
  // A user with the challenge login keeps no legacy value to answer for.
  if (stored.algorithm == kPwAlgScram || stored.old_cpw == 0) return false;
  *salted = SaltPassword(stored.old_cpw, challenge);
  return true;
}

bool GetGlobalUserForPeer(const std::string& code, std::string& userText, std::string& confText) {
  userText.clear();
  confText.clear();
  FileDesc2* reg = NameToVc(gdefsp, "GlobalUserVc");
  if (!reg || reg->recLength <= 0) return false;
  record user(reg);
  if (!FindUserByCode(code, user, true)) return false;
  SetFieldText(user, "PassWordHash", "");
  SetFieldText(user, "PassWordSalt", "");
  if (HasField(user, "NewPassWord")) user.set_long("NewPassWord", 0);
  userText = RecordText(reg, user.get_dpr());
  if (FileDesc2* conf = NameToVc(gdefsp, "ConfVc"); conf && conf->recLength > 0) {
    record mailbox(conf);
    SetFieldText(mailbox, "AddrCode", code);
    if (m4_ReadFirstCKey(conf, "AddrCode", mailbox.get_dpr(), 1, 1) && FieldText(mailbox, "AddrCode") == code)
      confText = RecordText(conf, mailbox.get_dpr());
  }
  return true;
}

int GetKVIDPassword2(int32_t challenge, const std::string& email, std::string& userText, const m4_uuid_t* systemId,
                     std::string& accessText) {
  return KVIDCheck(challenge, email, userText, systemId, accessText, false);
}

int GetKVIDPassword(int32_t challenge, const std::string& email, std::string& userText, const m4_uuid_t* systemId,
                    std::string& accessText) {
  return KVIDCheck(challenge, email, userText, systemId, accessText, true);
}

int GetUserSaltedPasswordFromServer(const std::string& host, int port, const std::string& code, int32_t challenge,
                                    int32_t* salted) {
  *salted = 0;
  const socket_ref socket = Connect(host, port);
  if (socket < 0) return 0;
  m4area* body = NewM4Area();
  hstring text;
  ROSendStrm(body, text.copy_data(code.data(), int(code.size())));
  ROSendLong(body, challenge);
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int result = 0;
  if (Ask(socket, vi_mpGetSaltedPassword, body, &reply, &in)) {
    const int32_t answer = in.get_long();
    const int32_t value = in.get_long();
    if (in.complete()) {
      result = answer;
      *salted = value;
    }
  }
  FreeM4Area(body);
  if (reply) m4free(reply);
  CloseSocketFn(socket, "GetUserSaltedPasswordFromServer");
  return result;
}

namespace {

// One handle of the reply as text; empty for an empty block.
std::string HandleText(mem_reader& in) {
  handle_dummy_struct* h = nullptr;
  int32_t size = 0;
  in.get_handle(&h, &size);
  std::string text;
  if (h && size > 0) text.assign(reinterpret_cast<const char*>(h), size_t(size));
  if (h) m4free(h);
  return text;
}

}  // namespace

bool RecordFromBackupText(const std::string& text, record& out) {
  FileDesc2* reg = out.get_fnr();
  if (!reg || reg->recLength <= 0 || text.empty()) return false;
  record read(reg);
  if (!gUsersHooks.recordFromText(text, reg, read.get_dpr())) return false;
  out = read;
  return true;
}

int GetUserFromServer(const std::string& host, int port, const std::string& loginName, record& globalUser,
                      record& conf) {
  if (loginName.empty()) return 0;
  const socket_ref socket = Connect(host, port);
  if (socket < 0) return 0;
  const int company = GetThreadCompno();
  SetThreadCompno(0);
  m4area* body = NewM4Area();
  hstring text;
  ROSendStrm(body, text.copy_data(loginName.data(), int(loginName.size())));
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int result = 0;
  if (Ask(socket, vi_mpGetGlobalUser, body, &reply, &in)) {
    const int32_t answer = in.get_long();
    const std::string userText = HandleText(in);
    const std::string confText = HandleText(in);
    if (in.complete()) {
      result = answer;
      (void)RecordFromBackupText(userText, globalUser);
      (void)RecordFromBackupText(confText, conf);
    } else {
      LogCText("GetUserFromServer: the password server's reply does not read", kVerbSilent, nullptr);
    }
  }
  FreeM4Area(body);
  if (reply) m4free(reply);
  CloseSocketFn(socket, "GetUserFromServer");
  SetThreadCompno(company);
  return result;
}

bool FetchGlobalUserFromPasswordServer(const std::string& name) {
  int64_t on = 0, port = 0;
  hstring host, group;
  if (name.empty() || !M4BlockGetInt(kInstallationBlocks, "PwdServerBlock", "GetGUFromPwdServer", &on) || on == 0 ||
      !M4BlockGetText(kInstallationBlocks, "PwdServerBlock", "PwdServerHost", host) || host.length() == 0)
    return false;
  (void)M4BlockGetInt(kInstallationBlocks, "PwdServerBlock", "PwdServerPort", &port);
  FileDesc2* greg = NameToVc(gdefsp, "GlobalUserVc");
  if (!greg || greg->recLength <= 0) return false;
  FileDesc2* creg = NameToVc(gdefsp, "ConfVc");
  record fetched(greg), mailbox(creg && creg->recLength > 0 ? creg : nullptr);
  if (GetUserFromServer(ToStd(host), int(port), name, fetched, mailbox) == 0) return false;
  if (FieldText(fetched, "Code") != name) {
    LogCText("GetUserFromServer: the password server's user is not the one asked for; not stored", kVerbSilent,
             nullptr);
    return false;
  }
  fetched.delete_all_rows();
  if (glExecType* exec = GetThreadExec(); exec && QslRoutineDefined("RemoteFillGlobalUserComp")) {
    const int32_t before = exec->stackSz;
    Push_C_record(fetched, exec);
    (void)CallQsl("RemoteFillGlobalUserComp");
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  }
  if (M4BlockGetText(kInstallationBlocks, "PwdServerBlock", "GetGUDefaultAccess", group))
    SetFieldText(fetched, "AccessGroup", ToStd(group));
  if (FieldText(fetched, "Code") != name || !m4_RecordStore(greg, fetched.get_dpr(), true)) return false;
  if (mailbox.get_fnr() && !FieldText(mailbox, "AddrCode").empty() && FieldText(mailbox, "AddrCode") == name) {
    record stored(creg);
    stored.copy(mailbox);
    bool updated = false;
    if (m4_ReadFirstLPMain(creg, stored.get_dpr(), 1, 1, nullptr, nullptr) &&
        FieldText(stored, "AddrCode") == name) {
      updated = m4_RecordStore(creg, mailbox.get_dpr(), true);
    } else if (HasField(mailbox, "UUID")) {
      stored.copy(mailbox);
      m4_uuid_t want{}, found{};
      const m4_uuid_t blank{};
      mailbox.get_uuid("UUID", &want);
      // A blank identifier names no mailbox: matching it would overwrite
      // some unrelated mailbox without one.
      const bool named = std::memcmp(&want, &blank, sizeof want) != 0;
      const bool read = named && m4_ReadFirstCKey(creg, "UUID", stored.get_dpr(), 1, 1);
      if (read) stored.get_uuid("UUID", &found);
      if (read && std::memcmp(&want, &found, sizeof want) == 0) {
        int32_t recid = -1;
        int16_t error = 0;
        updated = Do_UpdatePost4(creg, mailbox.get_dpr(), stored.get_dpr(), &recid, &error);
      }
    }
    if (!updated) (void)m4_RecordStore(creg, mailbox.get_dpr(), false);
  }
  return true;
}

int WebCheckKorvelheimID(int32_t offered, const std::string& email, std::string& accessText, bool local) {
  accessText.clear();
  const int32_t challenge = NewRemoteChallenge();
  const std::string address = Lower(email);
  std::string userText;
  int answer = kIdentityNoAnswer;
  if (local) {
    m4_uuid_t own{};
    (void)ServerUUID(&own);
    answer = GetKVIDPassword2(challenge, address, userText, &own, accessText);
  } else {
    std::string host;
    int port = 0;
    if (!g_identityLookup || !g_identityLookup(host, port) || host.empty() || port < 1) return kIdentityNotConfigured;
    const socket_ref socket = Connect(host, port);
    if (socket < 0) return kIdentityNoAnswer;
    m4area* body = NewM4Area();
    m4_uuid_t own{};
    (void)ServerUUID(&own);
    ROSendUUID(body, &own);
    hstring text;
    ROSendStrm(body, text.copy_data(address.data(), int(address.size())));
    ROSendLong(body, challenge);
    handle_dummy_struct* reply = nullptr;
    mem_reader in;
    if (Ask(socket, vi_mpGetKVIDPassword3, body, &reply, &in)) {
      const int32_t got = in.get_long();
      hstring users, access;
      in.get_string(users);
      in.get_string(access);
      if (in.complete()) {
        answer = got;
        userText = ToStd(users);
        accessText = ToStd(access);
      }
    }
    FreeM4Area(body);
    if (reply) m4free(reply);
    CloseSocketFn(socket, "GetUserSaltedPasswordFromKorvelheimIDServer");
  }
  if (answer == kIdentityNoPassword || answer == kIdentityNotConfigured) return answer;
  if (answer != kIdentityMatch) return kIdentityNoAnswer;
  // Items "code:number" separated by ","; the last one decides. A number
  // that does not parse wholly never matches.
  const int32_t expected = SaltPassword(offered, challenge);
  int verdict = kIdentityMismatch;
  size_t start = 0;
  while (start <= userText.size()) {
    size_t end = userText.find(',', start);
    if (end == std::string::npos) end = userText.size();
    const std::string item = userText.substr(start, end - start);
    const size_t colon = item.find(':');
    verdict = kIdentityMismatch;
    if (colon != std::string::npos) {
      const std::string number = item.substr(colon + 1);
      char* stop = nullptr;
      const long long value = number.empty() ? 0 : std::strtoll(number.c_str(), &stop, 10);
      if (!number.empty() && stop && *stop == 0 && value >= INT32_MIN && value <= INT32_MAX &&
          int32_t(value) == expected)
        verdict = kIdentityMatch;
    }
    start = end + 1;
  }
  return verdict;
}

IdentityServiceLookup SetIdentityServiceLookup(IdentityServiceLookup lookup) {
  IdentityServiceLookup old = g_identityLookup;
  g_identityLookup = lookup;
  return old;
}
