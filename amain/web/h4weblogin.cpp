#include "web/h4weblogin.h"

#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4fields.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "records/m4dbread.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "users/u4clientlogin.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4logoff.h"
#include "vm/m4remote.h"
#include "vm/q4hash.h"
#include "vm/m4execqsl.h"
#include "vm/m4exec.h"
#include "vm/m4routines.h"
#include "vm/m4valapi.h"
#include "defs/d8defsenv.h"
#include "users/u4pwhash.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "web/h4session.h"

namespace {

std::string LoginText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); i++) p[i] = 0;
  s.clear();
}

bool Wap() {
  hstring name, value;
  name.copyc("Accept");
  WebGetHeader(name, value);
  return LoginText(value).find("vnd.wap") != std::string::npos;
}

int WebSlotCount() {
  int n = 0;
  // The anonymous web slot is no login.
  for (m4_slot_id s : AllSlots()) n += IsServedWebSlot(s);
  return n;
}

// Whether a web login may take a slot. When the web logins' share of the
// slot table is in use, the login is refused as a wrong password is (its
// page tells nothing more), and the log says why, at most once a minute.
bool WebSlotFree() {
  const int limit = WebSlotLimit();
  if (WebSlotCount() < limit) return true;
  static std::atomic<int64_t> lastLog{-60001};
  const int64_t now = int64_t(MillisecondsSinceStart());
  int64_t last = lastLog.load();
  if (now - last >= 60000 && lastLog.compare_exchange_strong(last, now)) {
    const std::string line = "A web login was refused: the " + std::to_string(limit) +
                             " slots for web logins are in use (they are given back as their sessions end)";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
  return false;
}

std::string PeerAddress(socket_ref socket) {
  ServerLock lock;
  return WebPeerAddressLocked(socket);
}

// The key of the recorded Basic values: random per run.
const unsigned char* AuthKey() {
  static unsigned char key[32];
  static std::once_flag once;
  std::call_once(once, [] { M4RandomBytes(key, sizeof key); });
  return key;
}

std::string Base64Decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) return std::string();
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

namespace {

struct TokenEntry {
  std::string user;
  int64_t expires = 0;
};
std::mutex g_tokenMutex;
std::map<std::string, TokenEntry>* g_oauth_token_cache = nullptr;  // GUARDED_BY(g_tokenMutex)
int64_t g_tokenClockOffset = 0;                                   // GUARDED_BY(g_tokenMutex)

int64_t TokenNow() { return int64_t(MillisecondsSinceStart()) + g_tokenClockOffset; }

size_t TokenCap() {
  const int cap = gbasep ? gbasep->cmd.webTokenCacheCap : 0;
  return cap > 0 ? size_t(cap) : 10000;
}

bool (*g_tokenAsker)(const std::string&, std::string*) = nullptr;

// Asks the script routine on a database thread.
bool AskTokenRoutine(const std::string& token, std::string* user) {
  if (g_tokenAsker) return g_tokenAsker(token, user);
  if (!QslRoutineDefined("OAuthCheckIfTokenIsValid")) return false;
  bool valid = false;
  RunWebWork([&](glExecType* exec) {
    VmRoutine routine{};
    if (!exec || !QslRoutine("OAUTHCHECKIFTOKENISVALID", &routine, nullptr)) return;
    const int32_t before = exec->stackSz;
    Push_cstr("", exec);
    stack_atom* cell = exec->top;
    Push_bool(0, exec);
    hstring text;
    text.copy_data(token.data(), int(token.size()));
    Push_hstr(text, exec);
    Push_stackref(cell, exec);
    ExecQsl(&routine, 1000000000);
    if (!LastExecQslFailed()) {
      valid = Pop_bool(exec) != 0;
      hstring name;
      Pop_m4str(name, exec);
      *user = LoginText(name);
    }
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  });
  return valid;
}

}  // namespace

std::string BearerToken(const std::string& authorization) {
  if (strncasecmp(authorization.c_str(), "bearer ", 7) != 0) return std::string();
  size_t from = 7;
  while (from < authorization.size() && authorization[from] == ' ') from++;
  return authorization.substr(from);
}

bool OAuthTokenIsValid(const std::string& token, std::string* user) {
  if (token.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(g_tokenMutex);
    if (!g_oauth_token_cache) g_oauth_token_cache = new std::map<std::string, TokenEntry>;
    auto it = g_oauth_token_cache->find(token);
    if (it != g_oauth_token_cache->end() && !it->second.user.empty() && TokenNow() < it->second.expires) {
      *user = it->second.user;
      return true;
    }
  }
  std::string confirmed;
  if (!AskTokenRoutine(token, &confirmed)) return false;
  *user = confirmed;
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  const int64_t now = TokenNow();
  auto& cache = *g_oauth_token_cache;
  for (auto it = cache.begin(); it != cache.end();) it = it->second.expires <= now ? cache.erase(it) : std::next(it);
  while (cache.size() >= TokenCap() && !cache.empty()) {
    auto soonest = cache.begin();
    for (auto it = cache.begin(); it != cache.end(); ++it)
      if (it->second.expires < soonest->second.expires) soonest = it;
    cache.erase(soonest);
  }
  cache[token] = TokenEntry{confirmed, now + 3600000};
  return true;
}

void ResetOAuthTokenCacheForTests(int64_t clockOffsetMs, bool (*asker)(const std::string&, std::string*)) {
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  g_tokenAsker = asker;
  if (g_oauth_token_cache) g_oauth_token_cache->clear();
  g_tokenClockOffset = clockOffsetMs;
}

void MoveOAuthTokenClockForTests(int64_t ms) {
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  g_tokenClockOffset += ms;
}

size_t OAuthTokenCacheSize() {
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  return g_oauth_token_cache ? g_oauth_token_cache->size() : 0;
}

namespace {
// A slot whose web login succeeded: the company it works in, a fresh magic
// number with the web session's identity, and a new idle start.
void BindLoggedInSlot(m4_slot_id slot) {
  SetSlotCompany(slot, int16_t(GetThreadCompno()));
  m4_uuid_t uuid{};
  (void)CurrentWebSessionUuid(&uuid);
  SetSlotWebIdentity(slot, getNewMagicNumber(0), uuid.bytes);
  TouchSlot(slot);
}
}  // namespace

bool WebLoginPreAuthenticated(socket_ref socket, std::string login, const std::string& accessList, bool preAuthenticated,
                              bool allowCustomer, bool restrictUser) {
  const m4_slot_id entrySlot = GetThreadSlotno();
  for (char& c : login) c = char(std::toupper(static_cast<unsigned char>(c)));
  m4_slot_id slot = login.empty() || !WebSlotFree() ? -1 : FreeClientSlot();
  if (slot < 0) return false;
  SetThreadSlotno(slot);
  (void)SetSlotUsage(slot, kSlotHttp);
  SetSlotSessionId(slot, NewSessionId(), "web login");
  SetSlotPeer(slot, PeerAddress(socket));
  SetSlotMachineIPC(slot, SlotPeer(slot).c_str());
  dictionary options, results;
  DictSetInt(options, "vantorelid_web_preauthenticated", preAuthenticated ? 1 : 0);
  DictSetText(options, "accesslist", accessList);
  DictSetInt(options, "allow_customer_login", allowCustomer ? 1 : 0);
  DictSetInt(options, "restrict_user_login", restrictUser ? 1 : 0);
  DictSetInt(options, "email_login_flag", login.find('@') != std::string::npos ? 1 : 0);
  const bool ok = preAuthenticated && Do_TryToLoginPreAuthenticated(slot, login, options, results) == kLoginAccepted &&
                  !SlotUser(slot).empty();
  if (ok) {
    RenewWebSessionId();
    BindLoggedInSlot(slot);
  } else {
    SetSlotSign(slot, "");
    (void)SetSlotUsage(slot, kSlotFree);
  }
  SetThreadSlotno(entrySlot);
  return ok;
}

int64_t WebSettingIntHere(const char* blockName, const char* field) {
  if (!gbasep || !M4BlockExists(kInstallationBlocks, blockName)) return 0;
  int64_t value = 0;
  const int before = GetThreadCompno();
  SetThreadCompno(1);
  (void)M4BlockGetInt(kInstallationBlocks, blockName, field, &value);
  SetThreadCompno(before);
  return value;
}

int64_t WebSettingInt(const char* blockName, const char* field) {
  if (!gbasep || !M4BlockExists(kInstallationBlocks, blockName)) return 0;
  int64_t value = 0;
  RunWebWork([&](glExecType*) { value = WebSettingIntHere(blockName, field); });
  return value;
}

int WebSlotLimit() {
  int percent = gbasep ? gbasep->cmd.webSlotShare : 0;
  if (percent <= 0 || percent > 100) percent = 75;
  return kMaxSlots * percent / 100;
}

std::string SafeLocalLocation(const std::string& location) {
  bool safe = location.find("//") == std::string::npos && location.find('\\') == std::string::npos;
  for (unsigned char c : location)
    if (c < 0x20 || c == 0x7F) safe = false;
  // A scheme: letters, digits, '+', '-', '.' before the first ':' that
  // comes before any '/', '?' or '#'.
  const size_t colon = location.find(':');
  if (colon != std::string::npos && colon < location.find_first_of("/?#")) safe = false;
  if (safe) return location;
  LogCText(("A redirect to another site was refused: " + location).c_str(), kVerbSilent, nullptr);
  return "/";
}

bool DoWebLogin(socket_ref socket, std::string& login, std::string& password, const std::string* custPage,
                const std::string* userPage, const std::string* failedPage, int company, std::string* page) {
  const m4_slot_id entrySlot = GetThreadSlotno();
  const int entryCompany = GetThreadCompno();
  if (page) page->clear();
  for (char& c : login) c = char(std::toupper(static_cast<unsigned char>(c)));
  bool ok = false;
  bool customer = false;
  m4_slot_id slot = -1;
  bool switched = false;
  // An empty password would let the login reuse kept credentials: never.
  if (!password.empty() && !login.empty() && WebSlotFree()) slot = FreeClientSlot();
  if (slot >= 0) {
    SetThreadSlotno(slot);
    (void)SetSlotUsage(slot, kSlotHttp);
    SetSlotSessionId(slot, NewSessionId(), "web login");
    SetSlotPeer(slot, PeerAddress(socket));
    SetSlotMachineIPC(slot, SlotPeer(slot).c_str());
    bool allowed = true;
    if (company != entryCompany) {
      allowed = company >= 1 && BlockDatabaseOpen(int16_t(company));
      if (allowed) {
        SetThreadCompno(company);
        switched = true;
      }
    }
    if (allowed && gbasep && gbasep->sw.refuseWebLoginUser) {
      if (FileDesc2* ureg = NameToVc(gdefsp, "UserVc"); ureg && ureg->recLength > 0) {
        record u(ureg);
        if (FindUserByCode(login, u, false)) allowed = false;
      }
    }
    if (allowed && gbasep && gbasep->sw.refuseWebLoginContact) {
      if (FileDesc2* cu = NameToVc(gdefsp, "CUVc"); cu && cu->recLength > 0) {
        record c(cu);
        SetFieldText(c, "Code", login);
        if (m4_ReadFirstLPMain(cu, c.get_dpr(), 1, 1, nullptr, nullptr) && FieldText(c, "Code") == login) allowed = false;
      }
    }
    if (allowed) {
      dictionary options, results;
      DictSetInt(options, "email_login_flag", login.find('@') != std::string::npos ? 1 : 0);
      DictSetInt(options, "allow_customer_login", 1);
      ok = TryToLogin(login, password, options, results) && FinishLogin(login, results);
      customer = results["is_customer"].ival != 0;
      if (ok && SlotUser(slot).empty()) ok = false;
    }
  }
  Wipe(password);
  const bool wap = Wap();
  if (ok) {
    // The login gets a session identifier nobody knew before it.
    RenewWebSessionId();
    BindLoggedInSlot(slot);
    if (page) {
      if (customer) *page = custPage && !custPage->empty() ? *custPage : (wap ? "WebWapCuMainMenu.qsl" : "WebCuMainMenu.qsl");
      else *page = userPage && !userPage->empty() ? *userPage : (wap ? "WebWapMainMenu.qsl" : "WebMainMenu.qsl");
    }
  } else {
    // A failed login keeps no slot: guessers cannot fill the table.
    if (slot >= 0) {
      SetSlotSign(slot, "");
      (void)SetSlotUsage(slot, kSlotFree);
    }
    if (page && failedPage)
      *page = !failedPage->empty() ? *failedPage : (wap ? "WebWapUnknownLogin.qsl" : "WebUnknownLogin.qsl");
  }
  if (switched) SetThreadCompno(entryCompany);
  SetThreadSlotno(entrySlot);
  return ok;
}

int WebControlBareRedirect() {
  // The 16-bit field at byte 416 of the web control settings.
  BlockDesc* block = NameToBlock("WebControlBlock");
  if (!block) return 0;
  const int n = FnFromBlFo(block, 416);
  const FieldDesc* fields = BlockFields(block);
  if (n < 0 || !fields) return 0;
  const FieldDesc& f = fields[n];
  if (BaseType(f.type) != M4Int) return 0;
  const std::string name(reinterpret_cast<const char*>(f.name + 1), f.name[0]);
  return int(WebSettingInt("WebControlBlock", name.c_str()));
}

int WebApiCompanyOfCode(const std::string& code) {
  int company = code.empty() ? 0 : CompanyCodeToNumber(code);
  if (company < 1 && !code.empty() && code.size() < 6 && code.find_first_not_of("0123456789") == std::string::npos) {
    company = std::atoi(code.c_str());
    const CompanyEntry* entry = CompanyEntryOf(company);
    if (!(entry && !entry->compCode.empty()) && !(company == 1 && ActiveCompanyCount() == 0)) company = 0;
    if (company >= 1 && !BlockDatabaseOpen(int16_t(company))) company = 0;
  }
  return company;
}

int WebApiCompanyOfPath(const std::string& path) {
  if (path.compare(0, 4, "api/") != 0) return 0;
  const size_t end = path.find('/', 4);
  return WebApiCompanyOfCode(path.substr(4, end == std::string::npos ? std::string::npos : end - 4));
}

std::string WebAuthRecordText(const std::string& authorization, int company) {
  if (authorization.empty()) return std::string();
  if (strncasecmp(authorization.c_str(), "basic ", 6) != 0) return authorization;
  if (company > 1) return WebAuthRecordText(authorization) + " company " + std::to_string(company);
  // A client sends the same header with each request: the thread keeps its
  // last answer. The header is compared in time that does not depend on
  // where it differs.
  thread_local std::string lastHeader, lastRecord;
  if (lastHeader.size() == authorization.size() && !lastHeader.empty()) {
    unsigned char differ = 0;
    for (size_t i = 0; i < authorization.size(); i++) differ |= uint8_t(lastHeader[i] ^ authorization[i]);
    if (differ == 0) return lastRecord;
  }
  unsigned char mac[32];
  WebRunKeyMac(AuthKey(), authorization.data(), authorization.size(), mac);
  static const char kHex[] = "0123456789abcdef";
  std::string out = "basic-hmac ";
  out.reserve(out.size() + 64);
  for (unsigned i = 0; i < sizeof mac; i++) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  lastHeader = authorization;
  lastRecord = out;
  return out;
}

namespace {

// The session a header login is kept in. A request that started none (a
// file: a style sheet, a picture, a download) is given one, so that the
// login is recorded with it and its slot is found again by the next
// request of the same credentials.
m4session* HeaderLoginSession() {
  if (m4session* session = CurrentWebSession()) return session;
  SetPendingWebSession(IssueWebSessionId());
  return CurrentWebSession();
}

// A header login that succeeded: its credentials recorded with the session
// and the slot it made, which the thread serves the request as.
void KeepHeaderLogin(const std::string& authorization, int company) {
  SetWebSessionAuth(CurrentWebSession(), WebAuthRecordText(authorization, company));
  const int32_t number = GetWebSessionId(LoginText(GetThreadWebArgsRef()));
  const m4_slot_id slot = number > 0 ? FindSlot(number) : -1;
  if (slot >= 0) SetThreadSlotno(slot);
}

}  // namespace

bool WebHeaderLogin(socket_ref socket, const std::string& authorization, int company) {
  if (const std::string token = BearerToken(authorization); !token.empty()) {
    std::string user;
    if (!OAuthTokenIsValid(token, &user) || user.empty()) return true;
    (void)HeaderLoginSession();
    if (!WebLoginPreAuthenticated(socket, user, "", true, false, false)) return true;
    KeepHeaderLogin(authorization, 1);
    return true;
  }
  if (strncasecmp(authorization.c_str(), "basic ", 6) != 0) return true;
  if (WebSettingInt("ModuleBlock", "AllowBasicHttpAuth") != 1) return true;
  bool tls = false;
  {
    ServerLock lock;
    if (m4socket* s = Slot(socket)) tls = s->use_tls != 0;
  }
  if (!tls && !IsLoopback(PeerAddress(socket))) {
    if (!(gbasep && gbasep->cmd.webBasicPlain)) {
      LogCText("A Basic login over plain HTTP from another machine was refused", kVerbDebug, nullptr);
      return true;
    }
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      LogCText("Warning: Basic logins are accepted over plain HTTP (--web-basic-plain)", kVerbSilent, nullptr);
  }
  std::string decoded = Base64Decode(authorization.substr(6));
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    Wipe(decoded);
    return false;
  }
  std::string user = decoded.substr(0, colon);
  std::string password = decoded.substr(colon + 1);
  Wipe(decoded);
  (void)HeaderLoginSession();
  // Counted with every other login of the name and the address (users/):
  // a refusal tells nothing of whether the name exists.
  // The login is checked against the company the request names: its users
  // are that company's own.
  if (company < 1) company = 1;
  if (!DoWebLogin(socket, user, password, nullptr, nullptr, nullptr, company, nullptr)) return false;
  KeepHeaderLogin(authorization, company);
  return true;
}

std::string WebPeerAddressLocked(socket_ref socket) {
  hstring ip;
  CatSocketRemoteIP(socket, ip, false);
  return LoginText(ip);
}

bool WebRememberedLoginHolds(socket_ref socket, const std::string& authorization) {
  if (strncasecmp(authorization.c_str(), "basic ", 6) != 0) return true;
  return WebRememberedLoginHoldsAt(PeerAddress(socket), authorization);
}

bool WebRememberedLoginHoldsAt(const std::string& peer, const std::string& authorization) {
  if (strncasecmp(authorization.c_str(), "basic ", 6) != 0) return true;
  std::string decoded = Base64Decode(authorization.substr(6));
  std::string user = decoded.substr(0, decoded.find(':'));
  Wipe(decoded);
  for (char& c : user) c = char(std::toupper(static_cast<unsigned char>(c)));
  return !LoginAttemptBarred(user, peer);
}

bool WebRequestMayCarryLargeBody(socket_ref socket, const std::string& head) {
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t from = line.find(' ');
  const size_t to = from == std::string::npos ? std::string::npos : line.find(' ', from + 1);
  if (to == std::string::npos) return false;
  std::string path = line.substr(from + 1, to - from - 1);
  path = path.substr(0, path.find('?'));
  if (path.size() < 4 || strcasecmp(path.c_str() + path.size() - 4, ".qsl") != 0) return false;
  std::vector<m4session*> found;
  {
    const std::string cookies = GetCodeArgumentWeb(head, "Cookie:", 1024);
    size_t at = 0;
    while (at <= cookies.size()) {
      size_t end = cookies.find(';', at);
      if (end == std::string::npos) end = cookies.size();
      const std::string piece = cookies.substr(at, end - at);
      const size_t eq = piece.find('=');
      if (eq != std::string::npos) {
        std::string name = piece.substr(0, eq), value = piece.substr(eq + 1);
        auto trim = [](std::string& t) {
          while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
          while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        };
        trim(name);
        trim(value);
        if (strcasecmp(name.c_str(), "ZSESSION") == 0 && !value.empty()) {
          if (m4session* session = FindWebSession(value)) found.push_back(session);
          break;
        }
      }
      at = end + 1;
    }
  }
  const std::string authorization = GetCodeArgumentWeb(head, "Authorization:", 255);
  const std::string record = WebAuthRecordText(authorization);
  if (!record.empty() && WebRememberedLoginHolds(socket, authorization))
    if (m4session* session = FindWebSessionWithAuth(record)) found.push_back(session);
  bool loggedIn = false;
  for (m4session* session : found) {
    const int32_t number = findSessionID(0, session->uuid);
    if (number > 0 && WebCallerClass(number) != 0) loggedIn = true;
    ReleaseWebSession(session);
  }
  return loggedIn;
}

int WebCallerClass(int32_t session) {
  if (session <= 0 || (WebServerSession() > 0 && session == WebServerSession())) return 0;
  const m4_slot_id slot = FindSlot(session);
  // A slot whose login did not finish (a failed login's slot) is no login.
  if (slot < 0 || SlotUsage(slot) != kSlotHttp || SlotUser(slot).empty()) return 0;
  return SlotCustCode(slot).empty() ? 1 : 2;
}

int WebLoginStatus() {
  return WebCallerClass(GetWebSessionId(LoginText(GetThreadWebArgsRef()))) != 0 ? 3 : 0;
}

std::string WebGetCust() {
  const int32_t number = GetWebSessionId(LoginText(GetThreadWebArgsRef()));
  if (WebCallerClass(number) == 0) return std::string();
  const m4_slot_id slot = FindSlot(number);
  if (slot >= 0) SetThreadSlotno(slot);
  return SlotCustCode(slot);
}

bool WebStoreCust(record& customer, const std::string& password) {
  FileDesc2* reg = customer.get_fnr();
  if (!reg || reg != NameToVc(gdefsp, "CUVc")) return false;
  customer.set_long("Password", CalcPasswordOld(password, FieldText(customer, "Code"), 0));
  return m4_RecordStore(reg, customer.get_dpr(), true);
}
