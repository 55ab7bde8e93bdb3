#include "phone/p4asterisk.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "phone/p4astcalls.h"
#include "phone/p4astcontrol.h"
#include "phone/p4callerid.h"
#include "phone/p4callqueue.h"
#include "phone/p4pbx.h"
#include "records/m4dbread.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "values/m4md5.h"

namespace {

std::mutex g_mutex;  // the connection list and the waiting actions
std::list<std::unique_ptr<ast_data>> g_connections;
uint32_t (*g_astClock)() = nullptr;
void (*g_startTask)() = nullptr;
bool g_taskStarted = false;

constexpr uint32_t kActionLifetimeMs = 120000;

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

std::string Line(const char* name, const std::string& value) { return std::string(name) + value + "\r\n"; }

// The value of the first line beginning with name (name holds ": ").
std::string Field(const std::string& message, const char* name) {
  const size_t n = std::strlen(name);
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find_first_of("\r\n", at);
    if (end == std::string::npos) end = message.size();
    if (end - at >= n && message.compare(at, n, name) == 0) return message.substr(at + n, end - at - n);
    at = end + 1;
  }
  return std::string();
}

void Forget(ast_data* d) {
  std::lock_guard<std::mutex> lock(g_mutex);
  d->pending.clear();
}

void CloseLink(ast_data* d, const char* reason) {
  if (d->sockidx >= 0) CloseSocketFn(d->sockidx, reason);
  CloseAsteriskSocket(d->sockidx);
}

FileDesc2* PbxRegister() {
  FileDesc2* reg = NameToVc(gdefsp, "PBXConnectionVc");
  return reg && reg->recLength > 0 ? reg : nullptr;
}

int16_t Int(const record& r, const char* name) { return HasField(r, name) ? r.get_integer(name) : int16_t(0); }

bool ReadPbx(const std::string& code, record& pbx) {
  FileDesc2* reg = PbxRegister();
  if (!reg || code.empty()) return false;
  pbx = record(reg);
  SetFieldText(pbx, "Code", AstCut(code, 20));
  return m4_ReadFirstLPMain(reg, pbx.get_dpr(), 1, kIxExact, nullptr, nullptr);
}

// The keep-alive and reconnection task, registered once.
void StartPollTask() {
  if (!g_taskStarted && g_startTask) {
    g_taskStarted = true;
    g_startTask();
  }
}

void Login(ast_data* d) {
  if (!AstValueAllowed(d->user, "manager user name") || !AstValueAllowed(d->secret, "manager password")) {
    CloseLink(d, "AsteriskLogin");
    return;
  }
  (void)AstSendAction(d, "Action: Challenge\r\nAuthType: MD5\r\n", kAstChallenge);
  AstLog("Asterisk: Trying to connect to: " + d->host + ":" + std::to_string(d->port), kVerbDebug);
  StartPollTask();
}

std::string EventsLine(const ast_data* d) { return d->pbxtype == 4 ? std::string() : "Events: call,user\r\n"; }

void AnswerChallenge(ast_data* d, const std::string& message, bool success) {
  if (success) {
    const std::string challenge = AstCut(Field(message, "Challenge: "), 255);
    hstring in, out;
    const std::string both = challenge + d->secret;
    in.copy_data(both.data(), int(both.size()));
    MD5String(in, out);
    // The manager compares the lower-case hex of challenge + secret;
    // MD5String writes upper case.
    out.ascii_to_lower();
    const std::string key(out.data() ? out.data() : "", size_t(out.length() > 0 ? out.length() : 0));
    (void)AstSendAction(d,
                        "Action: login\r\n" + Line("Username: ", d->user) + "AuthType: MD5\r\n" + Line("Key: ", key) +
                            EventsLine(d),
                        kAstLogin);
    return;
  }
  const bool setting = gbasep && gbasep->cmd.amiPlainLogin != 0;
  // A verified TLS link carries the password as safely as the loopback.
  const bool safe = IsLoopbackHost(d->host) || (d->tls && !(gbasep && gbasep->sw.noTlsVerify));
  if (!safe && !setting) {
    AstLog("Asterisk: Error: Login to " + d->host + " refused: no safe login", kVerbSilent);
    CloseLink(d, "HandleAstResponse");
    return;
  }
  if (!safe && !d->plainWarned) {
    d->plainWarned = true;
    AstLog("Asterisk: Warning: the manager password goes in clear to " + d->host + " (--ami-plain-login)", kVerbSilent);
  }
  (void)AstSendAction(d, "Action: login\r\n" + Line("Username: ", d->user) + Line("Secret: ", d->secret) + EventsLine(d),
                      kAstLogin);
}

void DropOldActions(ast_data* d, uint32_t now) {
  std::lock_guard<std::mutex> lock(g_mutex);
  d->pending.remove_if([now](const AstPending& p) { return uint32_t(now - p.sentMs) > kActionLifetimeMs; });
}

}  // namespace

std::string AstCut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::string AstShown(const std::string& text, size_t n) {
  std::string out;
  for (char c : AstCut(text, n)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return out;
}

void AstLog(const std::string& text, int level) { LogCText(text.c_str(), kVerbosity(level), nullptr); }

const DialSettings& AstDialSettings(const ast_data* d) { return d->dial; }

void AstSetDialSettings(ast_data* d, const std::string& intPrefix, const std::string& countryCode,
                        const std::string& defAreaCode, const std::string& skipDigit) {
  d->intprefix = intPrefix;
  d->dial.intPrefix = AstCut(intPrefix, 5);
  d->dial.countryCode = AstCut(countryCode, 5);
  d->dial.defAreaCode = AstCut(defAreaCode, 10);
  d->dial.skipDigit = AstCut(skipDigit, 5);
}

std::list<std::unique_ptr<ast_data>>& AsteriskConnections() { return g_connections; }

void SetAsteriskClock(uint32_t (*now)()) { g_astClock = now; }
uint32_t AsteriskNow() { return g_astClock ? g_astClock() : uint32_t(MillisecondsSinceStart()); }
void SetAsteriskTaskStarter(void (*start)()) { g_startTask = start; }

bool AstValueAllowed(const std::string& value, const char* what) {
  if (value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) return true;
  AstLog(std::string("Asterisk: Error: action refused: the ") + what + " holds a line break or a zero byte", kVerbSilent);
  return false;
}

bool AstSendAction(ast_data* d, const std::string& lines, int32_t kind, const std::string& tag) {
  if (!d || d->sockidx < 0) return false;
  // Every line "Name: value" ended CR LF; no empty line, no lone CR or LF.
  size_t at = 0;
  while (at < lines.size()) {
    const size_t end = lines.find("\r\n", at);
    const std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos || line.empty() || line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        line.find(':') == std::string::npos || line.compare(0, 9, "ActionID:") == 0) {
      AstLog("Asterisk: Error: action refused: a line of it is not a \"Name: value\" line", kVerbSilent);
      return false;
    }
    at = end + 2;
  }
  int16_t id;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    d->actioncount = d->actioncount >= 32767 || d->actioncount < 0 ? 1 : int16_t(d->actioncount + 1);
    id = d->actioncount;
    d->pending.push_back(AstPending{id, kind, AsteriskNow()});
  }
  std::string text = lines + "ActionID: " + std::to_string(id);
  if (!tag.empty()) text += ":" + tag;
  text += "\r\n\r\n";
  return SendData4(text.data(), int64_t(text.size()), d->sockidx);
}

std::string AstHostName(const std::string& pbxHost, bool* tls) {
  const bool secure = pbxHost.size() >= 6 && strncasecmp(pbxHost.c_str(), "tls://", 6) == 0;
  if (tls) *tls = secure;
  return secure ? pbxHost.substr(6) : pbxHost;
}

ast_data* FindAstConnection(const std::string& pbxHost) {
  const std::string host = AstHostName(pbxHost);
  for (auto& d : g_connections)
    if (host.empty() || d->host == host) return d.get();
  return nullptr;
}

ast_data* FindAstConnectionByCode(const std::string& code) {
  for (auto& d : g_connections)
    if (d->code == code) return d.get();
  return nullptr;
}

ast_data* ConnectToAst(const record& pbx) {
  bool tls = false;
  const std::string host = AstHostName(AstCut(FieldText(pbx, "PBXHost"), 255), &tls);
  const int port = std::atoi(AstCut(FieldText(pbx, "PBXPort"), 20).c_str());
  ast_data* d = nullptr;
  for (auto& c : g_connections) {
    if (c->sockidx < 0 || c->host != host || c->port != port || c->tls != tls) continue;
    if (c->loggedin) {
      AstLog("astdatap->loggedin already set, attempt failed", kVerbDebug);
      return c.get();
    }
    d = c.get();
    break;
  }
  if (!d) {
    auto fresh = std::make_unique<ast_data>();
    d = fresh.get();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.push_back(std::move(fresh));
  }
  d->code = AstCut(FieldText(pbx, "Code"), 20);
  d->host = host;
  d->port = port;
  d->tls = tls;
  d->user = AstCut(FieldText(pbx, "PBXUser"), 243);
  d->secret = AstCut(FieldText(pbx, "PBXPassword"), 245);
  AstSetDialSettings(d, FieldText(pbx, "IntPrefix"), FieldText(pbx, "CountryCode"), FieldText(pbx, "DefAreaCode"),
                     FieldText(pbx, "SkipDigit"));
  d->extlineprefix = FieldText(pbx, "ExtLinePrefix");
  d->pbxtype = Int(pbx, "PBXType");
  if (d->sockidx < 0) {
    hstring h;
    h.copy_data(host.data(), int(host.size()));
    int error = 0;
    d->sockidx = host.empty() || port <= 0 ? -1 : OpenConnection(h, port, true, s_asterisk, 10, &error, tls);
    d->connecttime = AsteriskNow();
    d->inbuf.clear();
    if (d->sockidx < 0) {
      AstLog("Asterisk: astdatap->sockidx is less than 0, attempt failed", kVerbDebug);
      // An exchange that cannot be reached now (down, or starting after
      // this program) is tried again a minute after this attempt, as a
      // link that was lost: otherwise its calls went unseen until the
      // exchange links were started again.
      if (!host.empty() && port > 0) {
        d->lost = true;
        StartPollTask();
      }
      return d;
    }
  }
  Login(d);
  return d;
}

void LoadAsteriskRules(const record& pbx, ast_data* d) {
  d->rules.clear();
  d->ruleflag = false;
  const int rows = pbx.count_rows();
  for (int i = 0; i < rows; i++) {
    row r(pbx.get_fnr());
    pbx.get_row(i, r);
    const int16_t type = r.field_number("PBXRuleType") >= 0 ? r.get_integer("PBXRuleType") : int16_t(-1);
    if (!IsAsteriskPbxRule(type)) continue;
    if (type == 1) d->ruleflag = true;
    if (type == 0 && r.field_number("PBXRuleIdentifier") >= 0) {
      hstring id;
      r.get_string("PBXRuleIdentifier", id);
      if (id.length() > 0) d->rules.emplace_back(id.data(), size_t(id.length()));
    }
  }
}

bool ReadAsteriskPbx(const std::string& code, record& pbx) { return ReadPbx(code, pbx); }

std::vector<std::string> OpenAsteriskPbxCodes() {
  std::vector<std::string> codes;
  FileDesc2* reg = PbxRegister();
  if (!reg) return codes;
  record pbx(reg);
  int32_t position = -1, recid = -1;
  while (m4_LoopMain(reg, pbx.get_dpr(), 0, true, &position, &recid))
    if (Int(pbx, "Closed") == 0 && IsAsteriskPbxType(Int(pbx, "PBXType"))) codes.push_back(FieldText(pbx, "Code"));
  return codes;
}

void SIPServerInit() {
  FileDesc2* reg = PbxRegister();
  if (!reg) return;
  record pbx(reg);
  int32_t position = -1, recid = -1;
  while (m4_LoopMain(reg, pbx.get_dpr(), 0, true, &position, &recid)) {
    if (Int(pbx, "Closed") != 0) continue;
    const int16_t type = Int(pbx, "PBXType");
    if (!IsAsteriskPbxType(type)) continue;
    ast_data* d = ConnectToAst(pbx);
    LoadAsteriskRules(pbx, d);
  }
}

void HandleAstResponse(ast_data* d, const std::string& message) {
  const bool success = message.compare(0, 17, "Response: Success") == 0;
  const bool error = message.compare(0, 15, "Response: Error") == 0;
  if (!success && !error) return;
  const int id = std::atoi(Field(message, "ActionID: ").c_str());
  std::string text;
  const size_t m = message.find("\nMessage: ");
  if (m != std::string::npos) text = AstCut(message.substr(m + 10), 255);
  if (id <= 0) return;
  AstPending action;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = d->pending.begin(); it != d->pending.end(); ++it) {
      if (it->id != id) continue;
      action = *it;
      d->pending.erase(it);
      found = true;
      break;
    }
  }
  if (!found) return;
  switch (action.kind) {
    case kAstChallenge:
      AnswerChallenge(d, message, success);
      break;
    case kAstLogin:
      if (success) {
        d->loggedin = true;
        AstLog("Asterisk: Logged in to " + d->host, kVerbSilent);
      } else {
        d->loggedin = false;
        AstLog("Asterisk: Error: Login to " + d->host + " failed", kVerbSilent);
        CloseLink(d, "HandleAstResponse");
      }
      break;
    case kAstOriginate:
    case kAstRedirect:
      if (error) AstLog("Asterisk: Error: " + AstShown(text, 255), kVerbDebug);
      break;
    case kAstPing:
      d->pongtime = AsteriskNow();
      break;
    default:
      break;
  }
}

void PollAsterisk() {
  std::vector<ast_data*> walk;
  for (auto& d : g_connections) walk.push_back(d.get());
  for (ast_data* d : walk) {
    const uint32_t now = AsteriskNow();
    DropOldActions(d, now);
    bool reconnect = false;
    if (d->lost && d->connecttime + 60000 < now) {
      AstLog("Asterisk: Reconnect to Asterisk needed, connection lost to server " + d->host, kVerbSilent);
      reconnect = true;
    }
    // Silence: a ping sent more than a minute after the last answer (or the
    // connect) and nothing heard for more than a minute.
    const uint32_t heard = int32_t(d->pongtime - d->connecttime) > 0 ? d->pongtime : d->connecttime;
    if (d->pingtime > 0 && int32_t(now - heard) > 60000 && int32_t(d->pingtime - heard) > 60000) {
      AstLog("Asterisk: Reconnect to Asterisk needed, no response to ping " + d->host, kVerbSilent);
      reconnect = true;
    }
    if (reconnect) {
      d->lost = false;
      std::unique_ptr<ast_data> old;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_connections.begin(); it != g_connections.end(); ++it)
          if (it->get() == d) {
            old = std::move(*it);
            g_connections.erase(it);
            break;
          }
      }
      AstLog("Asterisk: Now in uniqueid list: " + std::to_string(ExtensionListSize()), kVerbDebugDetailed);
      if (d->sockidx >= 0) {
        AstLog("Asterisk: ReConnectToSIPServer: killing socket " + std::to_string(d->sockidx), kVerbDebug);
        CloseSocketFn(d->sockidx, "ReConnectToSIPServer");
        d->sockidx = -1;
      }
      const std::string host = d->host;
      if (FileDesc2* reg = PbxRegister()) {
        record pbx(reg);
        int32_t position = -1, recid = -1;
        while (m4_LoopMain(reg, pbx.get_dpr(), 0, true, &position, &recid)) {
          if (Int(pbx, "Closed") != 0 || !IsAsteriskPbxType(Int(pbx, "PBXType"))) continue;
          if (AstHostName(FieldText(pbx, "PBXHost")) != host) continue;
          ast_data* fresh = ConnectToAst(pbx);
          LoadAsteriskRules(pbx, fresh);
        }
      }
      continue;  // old is freed here
    }
    if (d->sockidx >= 0) {
      d->pingtime = now;
      (void)AstSendAction(d, "Action: Ping\r\n", kAstPing);
    }
  }
}

void CloseAsteriskSocket(socket_ref socket) {
  if (socket < 0) return;
  for (auto& d : g_connections) {
    if (d->sockidx != socket) continue;
    d->loggedin = false;
    d->sockidx = -1;
    d->lost = true;
    d->inbuf.clear();
    Forget(d.get());
    AstLog("Asterisk: Disconnected from " + d->host, kVerbSilent);
  }
}

bool IsConnectedToAsterisk() {
  for (auto& d : g_connections)
    if (d->loggedin) return true;
  return false;
}

namespace {

// The connection of a code for a command: made when missing, made again
// when it lost its socket. Null (logged) when none can be had.
ast_data* CommandConnection(const std::string& code, const char* notConnected, const char* lost) {
  record pbx;
  const bool known = ReadPbx(code, pbx);
  ast_data* d = known ? FindAstConnection(FieldText(pbx, "PBXHost")) : nullptr;
  if (!d && known) d = ConnectToAst(pbx);
  if (!d) {
    AstLog(notConnected, kVerbSilent);
    return nullptr;
  }
  if (d->sockidx < 0 && known) d = ConnectToAst(pbx);
  if (d->sockidx < 0) {
    AstLog(lost, kVerbSilent);
    return nullptr;
  }
  return d;
}

}  // namespace

bool RestartAsterisk(const std::string& code, int16_t mode) {
  AstLog("Restarting Asterisk for PBX Connection " + AstShown(code, 20), kVerbSilent);
  ast_data* d = CommandConnection(code, "Couldn't restart Asterisk, Asterisk is not connected.",
                                  "Couldn't restart Asterisk, the Asterisk connection was lost.");
  if (!d) return false;
  static const char* const kModes[] = {"when convenient", "gracefully", "now"};
  if (mode < 0 || mode > 2) {
    AstLog("Couldn't restart Asterisk, invalid restart mode given.", kVerbSilent);
    return false;
  }
  return AstSendAction(d, std::string("Action: Command\r\nCommand: core restart ") + kModes[mode] + "\r\n", kAstCommand);
}

bool ReloadAsteriskConfig(const std::string& code, const std::string& module) {
  AstLog("Reloading Asterisk configuration for PBX Connection " + AstShown(code, 20), kVerbSilent);
  ast_data* d = CommandConnection(code, "Couldn't reload Asterisk configuration, Asterisk is not connected.",
                                  "Couldn't reload Asterisk configuration, the Asterisk connection was lost.");
  if (!d || !AstValueAllowed(module, "module name")) return false;
  std::string lines = "Action: Reload\r\n";
  if (!module.empty()) lines += Line("Module: ", module);
  return AstSendAction(d, lines, kAstCommand);
}

bool AsteriskActionAllowed(const std::string& name) {
  static const char kDefault[] =
      "Ping,Status,CoreShowChannels,ExtensionState,QueueStatus,QueueSummary,QueueAdd,QueueRemove,QueuePause,"
      "SIPpeers,SIPshowpeer,PJSIPShowEndpoints,MixMonitor,StopMixMonitor";
  std::string list = kDefault;
  if (gbasep && gbasep->cmd.amiActions.length() > 0)
    list.assign(gbasep->cmd.amiActions.data(), size_t(gbasep->cmd.amiActions.length()));
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string wanted = lower(name);
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string one = list.substr(at, comma - at);
    while (!one.empty() && one.front() == ' ') one.erase(0, 1);
    while (!one.empty() && one.back() == ' ') one.pop_back();
    if (!one.empty() && lower(one) == wanted) return true;
    at = comma + 1;
  }
  return false;
}

bool AsteriskManagerAction(const record& pbx, const std::string& text) {
  // The text's own form: "Action: name" first, every line ended CR LF.
  if (text.compare(0, 8, "Action: ") != 0) {
    AstLog("Asterisk: Error: manager action refused: it does not begin with \"Action: \"", kVerbSilent);
    return false;
  }
  const size_t end = text.find("\r\n");
  const std::string name = text.substr(8, end == std::string::npos ? std::string::npos : end - 8);
  if (!AsteriskActionAllowed(name)) {
    AstLog("Asterisk: Error: manager action " + AstShown(name, 40) + " refused: not among the allowed actions (--ami-actions)",
        kVerbSilent);
    return false;
  }
  ast_data* d = FindAstConnection(FieldText(pbx, "PBXHost"));
  if (!d) d = ConnectToAst(pbx);
  if (d->sockidx < 0) d = ConnectToAst(pbx);
  if (d->sockidx < 0) {
    AstLog("Couldn't execute Asterisk command, the Asterisk connection was lost.", kVerbSilent);
    return false;
  }
  return AstSendAction(d, text, kAstCommand);
}

bool StartAsteriskCallRecording(const record& pbx, const std::string& callId) {
  CallItem* item = M4GetCallFromQueue(2, callId, false);
  if (!item) return false;
  ast_data* d = FindAstConnectionByCode(FieldText(pbx, "Code"));
  if (!d) return false;
  AstCall* call = GetAstCall(d, callId);
  if (!call || call->channel.empty()) return false;
  const std::string& id = item->textKey;
  if (!AstValueAllowed(id, "call identifier")) return false;
  return AsteriskManagerAction(pbx, "Action: MixMonitor\r\n" + Line("Channel: ", call->channel.str()) + "options: br(" + id +
                                        "-in.ogg)t(" + id + "-out.ogg)W(0)\r\n");
}

void ClearAsteriskConnections() {
  for (auto& d : g_connections)
    if (d->sockidx >= 0) CloseSocketFn(d->sockidx, "test end");
  std::lock_guard<std::mutex> lock(g_mutex);
  g_connections.clear();
  g_taskStarted = false;
}
