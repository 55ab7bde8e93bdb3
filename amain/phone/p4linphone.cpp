#include "phone/p4linphone.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <cerrno>
#include <strings.h>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Types and constants only: every function is reached through the table
// below, filled when the library is opened at run time.
// The library marks the calls of its older interface deprecated; this
// file uses them on purpose, and only here is that warning off.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <linphone/core.h>
#include <linphone/factory.h>

#include "platform/osdesktop.h"
#include "platform/osfolders.h"
#include "platform/osnotify.h"
#include "base/hstring.h"
#include "base/m4dynlib.h"
#include "base/m4log.h"
#include "base/m4time.h"
#include "platform/osquestion.h"
#include "platform/osrunloop.h"
#include "base/m4thread.h"
#include "base/m4area.h"
#include "client/m4outstanding.h"
#include "defs/d8strings.h"
#include "net/s4listen.h"
#include "phone/p4pbx.h"
#include "phone/p4sip.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

// The library's functions, one pointer each, named as the library names
// them with an "lp_" in front.
#define LP_FUNCTIONS(X)                                                                               \
  X(ortp_free) X(linphone_factory_get) X(linphone_factory_get_data_dir) X(linphone_factory_set_msplugins_dir) X(linphone_core_new_with_config) X(linphone_core_destroy) X(linphone_core_iterate)                 \
  X(linphone_core_set_sip_port) X(linphone_core_enable_logs) X(linphone_core_enable_keep_alive) X(linphone_core_set_max_calls)      \
  X(linphone_core_create_proxy_config) X(linphone_proxy_config_set_identity_address)                 \
  X(linphone_proxy_config_set_server_addr) X(linphone_proxy_config_enable_register)                  \
  X(linphone_proxy_config_edit) X(linphone_proxy_config_done) X(linphone_proxy_config_get_state)     \
  X(linphone_proxy_config_get_domain) X(linphone_proxy_config_get_server_addr)                       \
  X(linphone_proxy_config_get_error) X(linphone_proxy_config_get_user_data)                          \
  X(linphone_proxy_config_set_user_data) X(linphone_core_add_proxy_config)                           \
  X(linphone_core_set_default_proxy_config) X(linphone_core_get_default_proxy)                       \
  X(linphone_core_get_proxy_config_list) X(linphone_auth_info_new) X(linphone_core_add_auth_info)    \
  X(linphone_auth_info_unref) X(linphone_proxy_config_unref)                                         \
  X(linphone_address_new) X(linphone_address_get_username) X(linphone_address_get_domain)            \
  X(linphone_address_get_port) X(linphone_address_destroy) X(linphone_core_invite) X(linphone_core_accept_call)                   \
  X(linphone_core_decline_call) X(linphone_core_terminate_call) X(linphone_core_pause_call)          \
  X(linphone_core_resume_call) X(linphone_core_transfer_call)                                        \
  X(linphone_call_get_remote_address_as_string) X(linphone_call_get_reason)                          \
  X(linphone_reason_to_string) X(linphone_core_send_dtmf)             \
  X(linphone_core_play_dtmf) X(linphone_core_set_ring_level) X(linphone_core_set_play_level)         \
  X(linphone_core_set_ring) X(linphone_core_set_ringback) X(linphone_core_mic_enabled)               \
  X(linphone_core_enable_mic) X(linphone_core_reload_sound_devices) X(linphone_core_get_sound_devices) \
  X(linphone_core_sound_device_can_capture) X(linphone_core_sound_device_can_playback)               \
  X(linphone_core_get_capture_device) X(linphone_core_set_capture_device)                            \
  X(linphone_core_get_playback_device) X(linphone_core_set_playback_device)                          \
  X(linphone_core_get_ringer_device) X(linphone_core_set_ringer_device)                            \
  X(linphone_config_new) X(linphone_config_set_int) X(linphone_config_set_string) X(linphone_config_unref)    \
  X(linphone_call_get_call_log) X(linphone_core_remove_call_log)

struct LpTable {
#define LP_MEMBER(name) decltype(&::name) name = nullptr;
  LP_FUNCTIONS(LP_MEMBER)
#undef LP_MEMBER
};
LpTable lp;

bool LoadLpTable() {
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
#define LP_SYMBOL(name) {#name, M4DynSlot(lp.name)},
        LP_FUNCTIONS(LP_SYMBOL)
#undef LP_SYMBOL
    };
    return M4DynLoad("LINPHONE", "liblinphone.so.10", "The SIP softphone (liblinphone)", symbols,
                     int(std::size(symbols)));
  }();
  return loaded;
}

struct LpCallEntry {
  LinphoneCall* call = nullptr;
  LinphoneCallState state = LinphoneCallStateIdle;
  uint32_t notification = 0;
  // The call's number in log lines and as its notification's identifier.
  int32_t number = 0;
};

// The process's one core, its callback table, the calls newest first.
LinphoneCore* g_lpCore = nullptr;
LinphoneCoreVTable g_lpVTable;
std::vector<LpCallEntry> g_lpCalls;
// Accounts waiting for their old registration to clear before they
// register again, with the time the wait began.
struct LpPendingRegister {
  LinphoneProxyConfig* account;
  uint64_t since;
};
std::vector<LpPendingRegister> g_lpPending;

std::string LpText(const char* text) { return text ? std::string(text) : std::string(); }

void LpLog(const std::string& text) { LogCText(text.substr(0, 254).c_str(), kVerbSilent, nullptr); }

// A length-byte copy of the text for the notification calls.
std::vector<unsigned char> LpPascal(const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  std::vector<unsigned char> out(n + 1);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out.data() + 1, text.data(), n);
  return out;
}

uint32_t LpNotify(const std::string& title, const std::string& text, const std::string& button,
                  const std::string& identifier, NotificationData* payload, int seconds) {
  return OSShowNotification(LpPascal(title).data(), LpPascal(text).data(), LpPascal(button).data(),
                            LpPascal(identifier).data(), payload, seconds);
}

std::string LpUiText(int n) {
  unsigned char text[256] = {0};
  USetStr(text, n);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// Texts reaching the library as identities or numbers: a line end or NUL
// would end or split the SIP header the library writes them into.
bool LpSafeText(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

// The phone's SIP port: the first from 5060 that is free for TCP and for
// UDP. The core's SIP runs on UDP, and the library binds its port so that
// another one may share it: a port free for TCP alone may be the UDP port
// of another phone on this machine, and each would then get datagrams
// meant for the other. The probe binds without sharing, so any holder
// counts. -1: none free below 6060.
int LpFreeSipPort() {
  for (int port = 5060; port < 6060; port++)
    if (TCPPortAvailable(port, "0.0.0.0") && UDPPortAvailable(port, "0.0.0.0")) return port;
  return -1;
}

int (*g_lpPortChooser)() = nullptr;

std::vector<LinphoneProxyConfig*> LpAccounts() {
  std::vector<LinphoneProxyConfig*> out;
  if (!g_lpCore) return out;
  for (const bctbx_list_t* it = lp.linphone_core_get_proxy_config_list(g_lpCore); it; it = it->next)
    out.push_back(static_cast<LinphoneProxyConfig*>(it->data));
  return out;
}

LinphoneProxyConfig* LpAccountOfDomain(const std::string& domain) {
  for (LinphoneProxyConfig* cfg : LpAccounts())
    if (LpText(lp.linphone_proxy_config_get_domain(cfg)) == domain) return cfg;
  return nullptr;
}

LinphoneProxyConfig* LpDefaultAccount() {
  LinphoneProxyConfig* cfg = nullptr;
  if (!g_lpCore || lp.linphone_core_get_default_proxy(g_lpCore, &cfg) < 0) return nullptr;
  return cfg;
}

LpCallEntry* LpEntryOf(LinphoneCall* call) {
  for (LpCallEntry& e : g_lpCalls)
    if (e.call == call) return &e;
  return nullptr;
}

void LpWithdraw(LpCallEntry& e) {
  if (e.notification) OSRemoveNotification(e.notification);
  e.notification = 0;
}

// While a call is listed the core is iterated every 20 ms (the idle pass
// comes every 100 ms, too seldom for a call's signalling); while a call is
// being set up, changed or ended, every millisecond: the library answers a
// message only inside an iteration, so the pace is the wait of each
// answer (the ACK to the exchange's 200 waits for it). An iteration with
// nothing to do costs a few microseconds. The timer goes with the last
// call.
OSTimer* g_lpCallTimer = nullptr;
double g_lpCallPace = 0;

// A call that waits on nobody's message: talking, on hold, or ringing here
// until the user answers.
bool LpCallSettled(LinphoneCallState state) {
  return state == LinphoneCallStateStreamsRunning || state == LinphoneCallStatePaused ||
         state == LinphoneCallStatePausedByRemote || state == LinphoneCallStateIncomingReceived ||
         state == LinphoneCallStateIncomingEarlyMedia;
}

// The core's SIP socket (UDP, bound to the core's SIP port), watched by
// the run loop: a message that arrives is read by an iteration at once,
// not at the next tick of the pace above (the library gives no handle of
// its socket, so it is found among the process's descriptors by its type
// and port). The pace stays for the library's own timers. The watch ends
// when the descriptor is no longer that socket, or when iterations leave
// it readable again and again (the library no longer reads it); the next
// call looks for the socket again.
int g_lpSipPort = -1;
int g_lpSipFd = -1;
int g_lpSipStillReadable = 0;

bool LpIsSipSocket(int fd, int port) {
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) return false;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port) == port;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port) == port;
  return false;
}

// The descriptor of the core's SIP socket among the process's; -1 none.
int LpFindSipSocket() {
  if (g_lpSipPort <= 0) return -1;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  int found = -1;
  while (dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd > INT32_MAX || int(fd) == dirfd(folder)) continue;
    if (LpIsSipSocket(int(fd), g_lpSipPort)) {
      found = int(fd);
      break;
    }
  }
  closedir(folder);
  return found;
}

// The library crashes (in its set-up of a call's media) on a message whose
// From or To display name is longer than about a kilobyte, before any
// callback of the phone runs; longer than any name a user gives. Such
// messages never reach it: before each iteration the datagrams at the
// head of the SIP socket's queue are looked at in place and those with a
// display name longer than this anywhere in them, or that could carry
// one on into the next datagram (SipDatagramFault), are read off and
// dropped (logged; the sender hears nothing, as of a lost datagram). An
// iteration reads at most one datagram, the one at the head, so each the
// library reads has been looked at.
constexpr size_t kLpLongestDisplayName = 255;
int g_lpGuardFd = -1;

void LpDropOverlongSipMessages() {
  if (!g_lpCore || g_lpSipPort <= 0) return;
  if (g_lpGuardFd < 0 || !LpIsSipSocket(g_lpGuardFd, g_lpSipPort)) g_lpGuardFd = LpFindSipSocket();
  if (g_lpGuardFd < 0) return;
  // Room for the largest datagram: none is cut when looked at.
  static std::vector<char> datagram(65536);
  int errors = 0;
  for (;;) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(g_lpGuardFd, datagram.data(), datagram.size(), MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    // An error the socket held (reported once) may stand before a
    // datagram: the head is looked at again.
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || ++errors > 8) return;
      continue;
    }
    const std::string fault = SipDatagramFault(datagram.data(), std::min(size_t(n), datagram.size()));
    if (fault.empty()) return;
    (void)recv(g_lpGuardFd, datagram.data(), datagram.size(), MSG_DONTWAIT);
    // One line a second at most: a sender's flood does not flood the log.
    static LinesPerKind lines;
    if (!lines.Take(0)) continue;
    char sender[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (from.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
      (void)inet_ntop(AF_INET, &a->sin_addr, sender, sizeof sender);
      port = ntohs(a->sin_port);
    } else if (from.ss_family == AF_INET6) {
      // The socket takes both families: an IPv4 sender shows as itself.
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
      if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
        (void)inet_ntop(AF_INET, a->sin6_addr.s6_addr + 12, sender, sizeof sender);
      else
        (void)inet_ntop(AF_INET6, &a->sin6_addr, sender, sizeof sender);
      port = ntohs(a->sin6_port);
    }
    hstring line;
    line.copyc(("SIP message from " + std::string(sender) + ":" + std::to_string(port) + " dropped: " + fault).c_str());
    lines.CatHeldBack(line, 0);
    LogText(line, kVerbSilent, nullptr);
  }
}

// Every iteration of the core goes through here.
void LpIterate() {
  if (!g_lpCore) return;
  LpDropOverlongSipMessages();
  lp.linphone_core_iterate(g_lpCore);
}

void LpUnwatchSipSocket() {
  if (g_lpSipFd >= 0) OSRunLoopRemoveSource(g_lpSipFd);
  g_lpSipFd = -1;
  g_lpSipStillReadable = 0;
}

void LpSipSocketReadable(int fd, void*) {
  // A pass run from inside the iteration below (a window the library's
  // callback opened) does not iterate the core again: the library is not
  // re-entrant. The watch ends then, as the socket would stay readable
  // for that pass; the next call watches again.
  static bool iterating = false;
  if (iterating || !g_lpCore || fd != g_lpSipFd || !LpIsSipSocket(fd, g_lpSipPort)) {
    LpUnwatchSipSocket();
    return;
  }
  iterating = true;
  LpIterate();
  iterating = false;
  // The iteration may have ended the core or the watch.
  if (fd != g_lpSipFd) return;
  pollfd check{fd, POLLIN, 0};
  g_lpSipStillReadable = poll(&check, 1, 0) > 0 ? g_lpSipStillReadable + 1 : 0;
  if (g_lpSipStillReadable > 64) LpUnwatchSipSocket();
}

void LpWatchSipSocket() {
  if (!g_lpCore || g_lpSipFd >= 0 || g_lpSipPort <= 0) return;
  const int found = LpFindSipSocket();
  if (found < 0) return;
  g_lpSipFd = found;
  g_lpSipStillReadable = 0;
  OSRunLoopAddSource(found, LpSipSocketReadable, nullptr, kOSModeCommon);
}

void LpPaceIteration() {
  double pace = 0;
  if (g_lpCore && !g_lpCalls.empty()) {
    pace = 0.02;
    for (const LpCallEntry& e : g_lpCalls)
      if (!LpCallSettled(e.state)) pace = 0.001;
  }
  if (pace > 0) LpWatchSipSocket();
  if (g_lpCallTimer && pace == g_lpCallPace) return;
  if (g_lpCallTimer) OSTimerInvalidate(g_lpCallTimer);
  g_lpCallTimer = nullptr;
  g_lpCallPace = pace;
  if (pace > 0)
    g_lpCallTimer = OSTimerAdd(
        pace, true, [](OSTimer*, void*) { LpIterate(); },
        nullptr, kOSModeCommon);
}

void LPcall_state_changed(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char* message) {
  char* remoteText = lp.linphone_call_get_remote_address_as_string(call);
  const std::string remote = LpText(remoteText);
  LpCallEntry* e = LpEntryOf(call);
  if (!e) {
    // Each call the phone hears of gets the next number of the run (the
    // library's calls carry none of their own), so that the lines of two
    // calls can be told apart.
    static int32_t lastNumber = 0;
    lastNumber = lastNumber == INT32_MAX ? 1 : lastNumber + 1;
    g_lpCalls.insert(g_lpCalls.begin(), LpCallEntry{call, state, 0, lastNumber});
    e = &g_lpCalls.front();
  }
  e->state = state;
  const std::string n = std::to_string(e->number);
  const std::string with = "Call " + n + " with " + remote;
  const auto reason = [&] { return LpText(lp.linphone_reason_to_string(lp.linphone_call_get_reason(call))); };
  std::string text;
  switch (state) {
    case LinphoneCallStateIncomingReceived: {
      text = "Incoming call " + n + " from " + remote;
      bool busy = false;
      for (const LpCallEntry& other : g_lpCalls)
        if (other.call != call && (other.state == LinphoneCallStateIncomingReceived ||
                                   other.state == LinphoneCallStateConnected ||
                                   other.state == LinphoneCallStateStreamsRunning))
          busy = true;
      if (busy) {
        (void)lp.linphone_core_decline_call(core, call, LinphoneReasonDeclined);
      } else {
        auto* payload = static_cast<NotificationData*>(std::malloc(sizeof(NotificationData)));
        payload->kind = 0;
        payload->call = call;
        e->notification = LpNotify(LpUiText(38320), LpUiText(38321) + remote, LpUiText(38322), n, payload, 0);
      }
      break;
    }
    case LinphoneCallStateOutgoingInit: text = with + " establishing."; break;
    case LinphoneCallStateOutgoingProgress: text = with + " in progress."; break;
    case LinphoneCallStateOutgoingRinging: text = with + " ringing."; break;
    case LinphoneCallStateOutgoingEarlyMedia: text = with + " early media."; break;
    case LinphoneCallStateConnected:
      text = with + " connected.";
      LpWithdraw(*e);
      break;
    case LinphoneCallStateStreamsRunning: text = with + " established media streams."; break;
    case LinphoneCallStatePausing: text = with + " pausing."; break;
    case LinphoneCallStatePaused: text = with + " paused."; break;
    case LinphoneCallStateResuming: text = with + " resuming."; break;
    case LinphoneCallStateError:
      text = with + " error. Reason: " + reason();
      LpWithdraw(*e);
      (void)LpNotify("Communications Centre", LpText(message), "", "", nullptr, 3);
      break;
    case LinphoneCallStateEnd:
      text = "Call " + n + " ended. Reason: " + reason();
      LpWithdraw(*e);
      break;
    case LinphoneCallStatePausedByRemote: text = with + " paused by remote party."; break;
    case LinphoneCallStateUpdatedByRemote: text = "Call " + n + " updated " + remote + " by remote party."; break;
    case LinphoneCallStateReleased:
      text = with + " released.";
      LpWithdraw(*e);
      // The call's own record of the library's history (kept none: see
      // the core's settings).
      if (LinphoneCallLog* record = lp.linphone_call_get_call_log(call)) lp.linphone_core_remove_call_log(core, record);
      g_lpCalls.erase(g_lpCalls.begin() + (e - g_lpCalls.data()));
      break;
    default: break;
  }
  if (!text.empty()) LpLog(text);
  if (remoteText) lp.ortp_free(remoteText);
  LpPaceIteration();
}

void LPregistration_state_changed(LinphoneCore*, LinphoneProxyConfig* account, LinphoneRegistrationState state,
                                const char* message) {
  const std::string server = LpText(lp.linphone_proxy_config_get_server_addr(account));
  std::string text = "Registration state for " + server + " changed to ";
  switch (state) {
    case LinphoneRegistrationNone: text += "none"; break;
    case LinphoneRegistrationProgress: text += "in progress"; break;
    case LinphoneRegistrationOk: text += "ok"; break;
    case LinphoneRegistrationCleared: text += "cleared"; break;
    case LinphoneRegistrationFailed: text += "failed"; break;
    default: break;
  }
  if (state == LinphoneRegistrationFailed) {
    const std::string why = LpText(lp.linphone_reason_to_string(lp.linphone_proxy_config_get_error(account)));
    auto* payload = static_cast<NotificationData*>(std::malloc(sizeof(NotificationData)));
    payload->kind = 1;
    payload->call = nullptr;
    (void)LpNotify(why, LpUiText(38324) + server, "", why, payload, 10);
  }
  LpLog(text);
  if (message && *message) LpLog(message);
  if (gSipStateChanged) gSipStateChanged();
}

void LpGlobalStateChanged(LinphoneCore*, LinphoneGlobalState, const char* message) {
  if (message && *message) LpLog(message);
}

void LpNewSubscriber(LinphoneCore*, LinphoneFriend*, const char* url) {
  std::printf("Friend %s requested subscription (accept/deny is not implemented yet)\n", url ? url : "");
}

// Switches the account's registration off (edit, disable, done) or on.
void LpSetRegister(LinphoneProxyConfig* cfg, bool on) {
  lp.linphone_proxy_config_edit(cfg);
  lp.linphone_proxy_config_enable_register(cfg, on ? TRUE : FALSE);
  (void)lp.linphone_proxy_config_done(cfg);
}

// The account's user data while the user has switched its registration
// off (the program's own retries then leave it off); none while on.
unsigned char g_lpSwitchedOffByUser = 1;

void LpRegister(LinphoneProxyConfig* cfg, bool on, bool user) {
  if (!g_lpCore || !cfg) return;
  const bool off = lp.linphone_proxy_config_get_user_data(cfg) == &g_lpSwitchedOffByUser;
  if (on) {
    if (!user && off) return;
    if (user && off) lp.linphone_proxy_config_set_user_data(cfg, nullptr);
    if (lp.linphone_proxy_config_get_state(cfg) == LinphoneRegistrationOk) {
      // The registration is cleared first; the idle step registers again
      // once the library reports it cleared, or after 10 s.
      LpIterate();
      LpSetRegister(cfg, false);
      if (lp.linphone_proxy_config_get_state(cfg) != LinphoneRegistrationCleared) {
        g_lpPending.push_back({cfg, MillisecondsSinceStart()});
        return;
      }
    }
    LpSetRegister(cfg, true);
    return;
  }
  if (user) lp.linphone_proxy_config_set_user_data(cfg, &g_lpSwitchedOffByUser);
  LpSetRegister(cfg, false);
}

// A level of "UserRingtoneBlock" (0..10) as the library's 0..100; an
// unset (negative) one takes the library level given.
int LpLevel(const char* field, int whenUnset) {
  int64_t v = -1;
  if (!M4BlockGetInt(GetThreadCompno(), "UserRingtoneBlock", field, &v)) v = -1;
  return v < 0 ? whenUnset : int(std::min<int64_t>(v, 10) * 10);
}

std::string LpDeviceSetting(const char* field) {
  hstring text;
  if (!M4BlockGetText(GetThreadCompno(), "UserRingtoneBlock", field, text)) return std::string();
  return std::string(text.data() ? text.data() : "", size_t(std::max(text.length(), 0)));
}

}  // namespace

namespace {

bool SipBlank(char c) { return c == ' ' || c == '\t'; }

// The display name's length of one header line when it is a From or To
// header (long or compact form, any letter case, blanks before the colon);
// 0 for any other line. A quoted name counts the bytes between its quotes
// (a backslash takes the byte after it; a name without its closing quote
// runs to the end of the line), a token name those before its "<".
size_t SipHeaderDisplayName(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return 0;
  size_t nameStart = 0, nameEnd = colon;
  while (nameStart < nameEnd && SipBlank(line[nameStart])) nameStart++;
  while (nameEnd > nameStart && SipBlank(line[nameEnd - 1])) nameEnd--;
  const std::string_view name = line.substr(nameStart, nameEnd - nameStart);
  if (name.size() > 4) return 0;
  char lower[4] = {};
  for (size_t i = 0; i < name.size(); i++) lower[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
  const std::string_view folded(lower, name.size());
  if (folded != "from" && folded != "f" && folded != "to" && folded != "t") return 0;
  size_t at = colon + 1;
  while (at < line.size() && SipBlank(line[at])) at++;
  if (at < line.size() && line[at] == '"') {
    size_t j = at + 1;
    while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
    return std::min(j, line.size()) - at - 1;
  }
  const size_t angle = line.find('<', at);
  if (angle == std::string_view::npos) return 0;
  size_t nameEndAt = angle;
  while (nameEndAt > at && SipBlank(line[nameEndAt - 1])) nameEndAt--;
  return nameEndAt - at;
}

// Calls each line of the bytes (without its line end, CRLF or LF alone)
// as fn(line, folded): folded is the logical line (a line that starts with
// a blank goes on the one before it, its line end and blanks one space, as
// in a parser's unfolding) once it is whole, else the physical line.
template <typename Fn>
void SipEachLine(std::string_view text, Fn fn) {
  std::string logical;
  bool open = false;
  for (size_t at = 0; at < text.size();) {
    size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(at, lineEnd - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line, false);
    if (open && !line.empty() && SipBlank(line.front())) {
      const size_t content = line.find_first_not_of(" \t");
      logical += ' ';
      if (content != std::string_view::npos) logical.append(line.substr(content));
    } else {
      if (open) fn(std::string_view(logical), true);
      logical.assign(line);
      open = true;
    }
    at = lineEnd + 1;
  }
  if (open) fn(std::string_view(logical), true);
}

// Whether every message in the bytes ends within them: its headers end at
// an empty line and the bytes after it hold the body its Content-Length
// states (without one the body runs to the end, as UDP allows). Line ends
// between messages are skipped, as keep-alives.
bool SipMessagesEndWithin(std::string_view rest) {
  for (;;) {
    rest.remove_prefix(std::min(rest.find_first_not_of("\r\n"), rest.size()));
    if (rest.empty()) return true;
    size_t body = std::string_view::npos;
    for (size_t at = rest.find('\n'); at != std::string_view::npos; at = rest.find('\n', at + 1)) {
      if (at + 1 < rest.size() && rest[at + 1] == '\n') {
        body = at + 2;
        break;
      }
      if (at + 2 < rest.size() && rest[at + 1] == '\r' && rest[at + 2] == '\n') {
        body = at + 3;
        break;
      }
    }
    if (body == std::string_view::npos) return false;
    bool stated = false;
    size_t length = 0;
    SipEachLine(rest.substr(0, body), [&](std::string_view line, bool folded) {
      if (folded) return;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) return;
      size_t nameEnd = colon;
      while (nameEnd > 0 && SipBlank(line[nameEnd - 1])) nameEnd--;
      const std::string_view name = line.substr(0, nameEnd);
      if (!(name.size() == 1 && (name[0] == 'l' || name[0] == 'L')) &&
          !(name.size() == 14 && strncasecmp(name.data(), "content-length", 14) == 0))
        return;
      size_t at = colon + 1;
      while (at < line.size() && SipBlank(line[at])) at++;
      size_t value = 0;
      bool digits = false;
      // Past any datagram's size the value is only "too long".
      for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); at++) {
        digits = true;
        value = std::min<size_t>(value * 10 + size_t(line[at] - '0'), size_t(1) << 20);
      }
      if (!digits) return;
      stated = true;
      length = std::max(length, value);
    });
    if (!stated) return true;
    if (length > rest.size() - body) return false;
    rest.remove_prefix(body + length);
  }
}

}  // namespace

size_t SipLongestDisplayName(const char* data, size_t size) {
  size_t longest = 0;
  // Every line counts, in every message of the datagram and in its bodies:
  // the library reads on after a message's end (and after bytes it cannot
  // read) as the start of another message. A line is measured both as the
  // logical line and as it stands, its leading blanks aside, since a
  // reader that does not take it as a fold reads it as a header.
  SipEachLine(std::string_view(data, size), [&](std::string_view line, bool folded) {
    if (!folded) line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    longest = std::max(longest, SipHeaderDisplayName(line));
  });
  return longest;
}

std::string SipDatagramFault(const char* data, size_t size) {
  const std::string_view datagram(data, size);
  if (const size_t longest = SipLongestDisplayName(data, size); longest > kLpLongestDisplayName)
    return "a display name of " + std::to_string(longest) + " bytes";
  // The library keeps a message a datagram leaves unfinished and reads the
  // next datagram on after it: a name may run on from one datagram into
  // the next. Each datagram must end its messages, and its first line,
  // which may continue a line the library holds, is held to the names'
  // limit.
  if (!SipMessagesEndWithin(datagram)) return "a message that does not end within it";
  size_t first = 0;
  bool ended = false;
  SipEachLine(datagram, [&](std::string_view line, bool folded) {
    if (folded && !ended) {
      first = line.size();
      ended = true;
    }
  });
  if (first > kLpLongestDisplayName) return "a first line of " + std::to_string(first) + " bytes";
  return std::string();
}

bool LinPhoneLibraryPresent() { return LoadLpTable(); }

void* LinPhoneCoreObject() { return g_lpCore; }

bool ShouldUseLinPhone() { return g_lpCore != nullptr; }

std::string LinPhoneCallStates() {
  std::string out;
  for (const LpCallEntry& e : g_lpCalls) {
    if (!out.empty()) out += ',';
    out += std::to_string(int(e.state));
  }
  return out;
}

void SetLinPhoneSipPortChooser(int (*choose)()) { g_lpPortChooser = choose; }

bool InitLinPhoneLower(std::string& password, const std::string& identities, const std::string& defaultIdentity) {
  const auto wipe = [&] {
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
  };
  if (g_lpCore || !LoadLpTable()) {
    wipe();
    return false;
  }
  if (!LpSafeText(identities) || !LpSafeText(defaultIdentity)) {
    LpLog("SIP identities refused: a line end or NUL in them");
    wipe();
    return false;
  }
  std::memset(&g_lpVTable, 0, sizeof g_lpVTable);
  g_lpVTable.global_state_changed = LpGlobalStateChanged;
  g_lpVTable.registration_state_changed = LPregistration_state_changed;
  g_lpVTable.call_state_changed = LPcall_state_changed;
  g_lpVTable.new_subscription_requested = LpNewSubscriber;
  const int port = g_lpPortChooser ? g_lpPortChooser() : LpFreeSipPort();
  if (port < 0) {
    wipe();
    return false;
  }
  // The core does not finish its start without its data folder: made
  // first when missing.
  LinphoneFactory* factory = lp.linphone_factory_get();
  if (const char* dir = lp.linphone_factory_get_data_dir(factory, nullptr)) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
  }
  hstring folder;
  OSGetProgramFolder(folder);
  std::string path(folder.data() ? folder.data() : "", size_t(std::max(folder.length(), 0)));
  if (!path.empty() && path.back() != '/') path += '/';
  path += "resources/";
  // Media plug-ins only from the program's own folder: the system's video
  // plug-in brings another Qt major version into this Qt program, which
  // breaks both (the phone carries sound only).
  lp.linphone_factory_set_msplugins_dir(factory, (path + "msplugins").c_str());
  // The core's settings are made here, in memory: no settings file is
  // read or written. Set before the core starts, since it reads them then:
  // - no database of the library's own ("null"): the calls are written to
  //   the program's log, and the library would otherwise write each call's
  //   history record to an SQLite file at its end, waiting on the disk;
  // - no tones of the library's own, neither those of a call ("misc": at
  //   its end, on hold, for a call waiting) nor the others ("sound"): each
  //   is played by a media stream of its own, and the next call's start
  //   stops that stream, waiting for its thread to end, before the call's
  //   ACK leaves. The ring of an incoming call and the ringback are not
  //   such tones and stay;
  // - no video: the phone carries sound only, and the library would offer
  //   a video stream in every call (a peer that took it would get the
  //   library's still picture) and set one up for each.
  LinphoneConfig* config = lp.linphone_config_new(nullptr);
  if (!config) {
    wipe();
    return false;
  }
  lp.linphone_config_set_string(config, "storage", "uri", "null");
  lp.linphone_config_set_int(config, "sound", "tone_indications", 0);
  lp.linphone_config_set_int(config, "misc", "tone_indications", 0);
  lp.linphone_config_set_int(config, "video", "capture", 0);
  lp.linphone_config_set_int(config, "video", "display", 0);
  // No call history of the library's own: without a database it keeps a
  // record of every call in memory for the whole run, incoming calls from
  // any peer included, and the program's log has the calls. A history of
  // size 0 drops what the library records as a call ends; the record each
  // call holds goes at its release (below).
  lp.linphone_config_set_int(config, "misc", "history_max_size", 0);
  g_lpCore = lp.linphone_core_new_with_config(&g_lpVTable, config, nullptr);
  lp.linphone_config_unref(config);
  if (!g_lpCore) {
    wipe();
    return false;
  }
  lp.linphone_core_set_sip_port(g_lpCore, port);
  g_lpSipPort = port;
  lp.linphone_core_enable_keep_alive(g_lpCore, TRUE);
  // The library would answer a second incoming call busy by itself; the
  // phone decides (declined while another call rings or runs).
  lp.linphone_core_set_max_calls(g_lpCore, 10);
  size_t start = 0;
  while (start <= identities.size() && !identities.empty()) {
    const size_t comma = identities.find(',', start);
    const std::string identity = identities.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? identities.size() + 1 : comma + 1;
    LinphoneAddress* address = lp.linphone_address_new(identity.c_str());
    if (!address) {
      LpLog("SIP identity not understood: " + identity.substr(0, 80));
      continue;
    }
    LinphoneProxyConfig* cfg = lp.linphone_core_create_proxy_config(g_lpCore);
    LinphoneAuthInfo* auth = lp.linphone_auth_info_new(lp.linphone_address_get_username(address), nullptr,
                                                       password.c_str(), nullptr, nullptr, nullptr);
    lp.linphone_core_add_auth_info(g_lpCore, auth);
    lp.linphone_auth_info_unref(auth);
    (void)lp.linphone_proxy_config_set_identity_address(cfg, address);
    // The registrar is the identity's domain (and its port, when the
    // identity names one).
    std::string server = "sip:" + LpText(lp.linphone_address_get_domain(address));
    if (lp.linphone_address_get_port(address) > 0) server += ":" + std::to_string(lp.linphone_address_get_port(address));
    (void)lp.linphone_proxy_config_set_server_addr(cfg, server.c_str());
    lp.linphone_proxy_config_enable_register(cfg, TRUE);
    lp.linphone_address_destroy(address);
    (void)lp.linphone_core_add_proxy_config(g_lpCore, cfg);
    if (identity == defaultIdentity) lp.linphone_core_set_default_proxy_config(g_lpCore, cfg);
    lp.linphone_proxy_config_unref(cfg);
  }
  wipe();
  lp.linphone_core_set_ring_level(g_lpCore, LpLevel("RingVolume", 30));
  lp.linphone_core_set_play_level(g_lpCore, LpLevel("CallVolume", 50));
  SetSoundDevicesFromDB();
  lp.linphone_core_set_ring(g_lpCore, (path + "oldphone.wav").c_str());
  lp.linphone_core_set_ringback(g_lpCore, (path + "ringback.wav").c_str());
  LpWatchSipSocket();
  return true;
}

int Send_GetUserSIPData_Callback(m4message* request) {
  if (!request || request->failed || request->status != 0) return 0;
  mem_reader& in = request->reader;
  const bool ok = in.get_int() != 0;
  hstring texts[5];
  for (hstring& t : texts) in.get_string(t);
  auto text = [](const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(std::max(h.length(), 0))); };
  std::string password = text(texts[1]);
  if (texts[1].length() > 0) std::memset(texts[1].data(), 0, size_t(texts[1].length()));
  if (ok && in.complete() && !g_lpCore) (void)InitLinPhoneLower(password, text(texts[3]), text(texts[4]));
  std::fill(password.begin(), password.end(), '\0');
  return 0;
}

void InitLinPhone() {
  // The library (and the hundred libraries it brings along) is loaded only
  // once the user has a SIP account: a start without one, a server's or a
  // one-shot run's, does not pay for loading it (InitLinPhoneLower loads it).
  if (!OSInitAudio() || g_lpCore) return;
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    if (!LoadLpTable()) return;
    // The server answers with the account data of the session's user; the
    // phone starts when the answer arrives.
    m4area* body = NewM4Area();
    if (!SendAsyncM4Message(mpGetUserSIPData, body, Send_GetUserSIPData_Callback, nullptr))
      LogCText("The SIP account data could not be asked of the server", kVerbSilent, nullptr);
    FreeM4Area(body);
    return;
  }
  std::string user, password, hosts, identities, ownAddress;
  if (GetUserSIPData(&user, &password, &hosts, &identities, &ownAddress))
    (void)InitLinPhoneLower(password, identities, ownAddress);
  std::fill(password.begin(), password.end(), '\0');
}

void LinPhoneIdle() {
  if (!g_lpCore) return;
  LpIterate();
  const uint64_t now = MillisecondsSinceStart();
  for (size_t i = 0; i < g_lpPending.size();) {
    LinphoneProxyConfig* cfg = g_lpPending[i].account;
    if (lp.linphone_proxy_config_get_state(cfg) == LinphoneRegistrationCleared || now - g_lpPending[i].since >= 10000) {
      g_lpPending.erase(g_lpPending.begin() + long(i));
      LpSetRegister(cfg, true);
    } else {
      i++;
    }
  }
  for (SipPeer& peer : SipPeers()) {
    if (peer.retryStamp == 0 || now - peer.retryStamp <= 60000) continue;
    LpRegister(LpAccountOfDomain(peer.host), true, false);
    peer.retryStamp = now;
  }
}

void ShutdownLinPhone() {
  if (!g_lpCore) return;
  for (const LpCallEntry& e : std::vector<LpCallEntry>(g_lpCalls))
    if (e.state != LinphoneCallStateIdle && e.state != LinphoneCallStateError && e.state != LinphoneCallStateEnd &&
        e.state != LinphoneCallStateReleased)
      (void)lp.linphone_core_terminate_call(g_lpCore, e.call);
  LpUnwatchSipSocket();
  LpDropOverlongSipMessages();
  lp.linphone_core_destroy(g_lpCore);
  g_lpCore = nullptr;
  g_lpSipPort = -1;
  g_lpGuardFd = -1;
  g_lpCalls.clear();
  g_lpPending.clear();
  LpPaceIteration();
}

namespace {

bool LinPhoneCallWithProxy(const std::string& number, LinphoneProxyConfig* cfg, std::string* error) {
  if (!cfg || !g_lpCore) return false;
  if (lp.linphone_proxy_config_get_state(cfg) != LinphoneRegistrationOk) {
    if (error) *error = "The call can't be placed because you are not connected to any SIP server.";
    return false;
  }
  if (!LpSafeText(number)) {
    LpLog("SIP call refused: a line end or NUL in the number");
    return false;
  }
  const bool address = number.find('@') != std::string::npos;
  std::string uri = "sip:";
  if (address) {
    uri += number;
  } else {
    hstring target;
    target.copy_data(number.data(), int(number.size()));
    target.strip_non_phone_chars();
    uri += std::string(target.data() ? target.data() : "", size_t(std::max(target.length(), 0))) + "@" +
           LpText(lp.linphone_proxy_config_get_domain(cfg));
  }
  if (!lp.linphone_core_invite(g_lpCore, uri.c_str()))
    (void)LpNotify("Communications Centre", "Failed calling " + uri, "", "", nullptr, 3);
  return true;
}

}  // namespace

bool Make_LinPhoneOutboundCall(const hstring& number, std::string* error) {
  if (!g_lpCore) {
    if (error) *error = "Error: Telephony is not supported in this client.";
    return false;
  }
  LinphoneProxyConfig* cfg = LpDefaultAccount();
  if (!cfg) {
    if (error) *error = "The call can't be placed, ensure there is a default SIP server connected.";
    return false;
  }
  return LinPhoneCallWithProxy(std::string(number.data() ? number.data() : "", size_t(std::max(number.length(), 0))), cfg,
                         error);
}

bool LinPhoneCallWithServer(const std::string& number, const std::string& server) {
  std::string scratch;
  LinphoneProxyConfig* cfg = LpAccountOfDomain(server);
  return cfg && LinPhoneCallWithProxy(number, cfg, &scratch);
}

void LinPhoneRegisterWithProxy(int index, bool on, bool user) {
  const std::vector<LinphoneProxyConfig*> all = LpAccounts();
  if (index >= 0 && size_t(index) < all.size()) LpRegister(all[size_t(index)], on, user);
}

void LinPhoneRegisterWithProxy(const std::string& domain, bool on, bool user) {
  LpRegister(LpAccountOfDomain(domain), on, user);
}

bool LinPhoneHangup() {
  if (!g_lpCore) return false;
  for (const LpCallEntry& e : g_lpCalls)
    if (e.state != LinphoneCallStateIncomingReceived)
      return e.call && lp.linphone_core_terminate_call(g_lpCore, e.call) == 0;
  return false;
}

bool LinPhoneReject() {
  if (!g_lpCore) return false;
  for (const LpCallEntry& e : g_lpCalls)
    if (e.state == LinphoneCallStateIncomingReceived)
      return e.call && lp.linphone_core_decline_call(g_lpCore, e.call, LinphoneReasonDeclined) == 0;
  return false;
}

bool Make_LinPhoneAnswerCall() {
  if (!g_lpCore) return false;
  for (const LpCallEntry& e : g_lpCalls)
    if (e.state == LinphoneCallStateIncomingReceived)
      return e.call && lp.linphone_core_accept_call(g_lpCore, e.call) == 0;
  return false;
}

void LinPhoneAnswerCall(void* call) {
  if (!g_lpCore || !call) return;
  const LpCallEntry* e = LpEntryOf(static_cast<LinphoneCall*>(call));
  if (e && e->state == LinphoneCallStateIncomingReceived) (void)lp.linphone_core_accept_call(g_lpCore, e->call);
}

bool LinPhoneHold() {
  if (!g_lpCore) return false;
  for (const LpCallEntry& e : g_lpCalls) {
    const bool live = e.state == LinphoneCallStateConnected || e.state == LinphoneCallStateStreamsRunning;
    const bool held = e.state == LinphoneCallStatePausing || e.state == LinphoneCallStatePaused;
    if (!live && !held) continue;
    if (!e.call) return false;
    (void)(live ? lp.linphone_core_pause_call(g_lpCore, e.call) : lp.linphone_core_resume_call(g_lpCore, e.call));
    return true;
  }
  return false;
}

bool LinPhoneTransferCall(const std::string& number) {
  LinphoneProxyConfig* cfg = LpDefaultAccount();
  if (!g_lpCore || !cfg || lp.linphone_proxy_config_get_state(cfg) != LinphoneRegistrationOk || g_lpCalls.empty())
    return false;
  if (!LpSafeText(number)) {
    LpLog("SIP transfer refused: a line end or NUL in the number");
    return false;
  }
  std::string uri = "sip:" + number;
  if (number.find('@') == std::string::npos) uri += "@" + LpText(lp.linphone_proxy_config_get_domain(cfg));
  for (const LpCallEntry& e : g_lpCalls)
    if (e.state != LinphoneCallStateIncomingReceived) {
      // False when the library refuses the transfer.
      return lp.linphone_core_transfer_call(g_lpCore, e.call, uri.c_str()) == 0;
    }
  return false;
}

void LinPhoneSendDTMF(const std::string& digits) {
  if (!g_lpCore || digits.empty()) return;
  lp.linphone_core_send_dtmf(g_lpCore, digits[0]);
  lp.linphone_core_play_dtmf(g_lpCore, digits[0], 200);
}

void LinPhoneToggleMute(int wn) {
  (void)wn;
  if (!g_lpCore) return;
  lp.linphone_core_enable_mic(g_lpCore, lp.linphone_core_mic_enabled(g_lpCore) ? FALSE : TRUE);
}

bool LinPhoneMicOff() { return g_lpCore && !lp.linphone_core_mic_enabled(g_lpCore); }

bool LinPhoneCanQuit() {
  if (!g_lpCore || g_lpCalls.empty()) return true;
  for (const LpCallEntry& e : g_lpCalls) {
    if (e.state == LinphoneCallStateIncomingReceived) {
      if (!e.call) return true;
      continue;
    }
    if (e.state == LinphoneCallStateEnd || !e.call) return true;
    return OSM4YesNo(LpUiText(38325).c_str()) == 1;
  }
  return true;
}

int LinPhoneCountProxies() { return int(LpAccounts().size()); }

void LinPhoneGetProxyName(int index, std::string* name, bool* registered, bool* isDefault, int32_t* serverState) {
  if (registered) *registered = false;
  if (isDefault) *isDefault = false;
  const std::vector<LinphoneProxyConfig*> all = LpAccounts();
  if (index < 0 || size_t(index) >= all.size()) return;
  LinphoneProxyConfig* cfg = all[size_t(index)];
  if (registered) *registered = lp.linphone_proxy_config_get_state(cfg) == LinphoneRegistrationOk;
  if (isDefault) *isDefault = cfg == LpDefaultAccount();
  const std::string server = LpText(lp.linphone_proxy_config_get_server_addr(cfg));
  if (name) *name = server;
  if (serverState) *serverState = GetPBXServerState(server);
}

void LinPhoneSetDefaultProxy(int index) {
  const std::vector<LinphoneProxyConfig*> all = LpAccounts();
  if (index >= 0 && size_t(index) < all.size()) lp.linphone_core_set_default_proxy_config(g_lpCore, all[size_t(index)]);
}

void SetSoundDevicesFromDB() {
  if (!g_lpCore) return;
  struct Device {
    const char* field;
    decltype(lp.linphone_core_get_capture_device) get;
    decltype(lp.linphone_core_set_capture_device) set;
  };
  const Device devices[] = {
      {"SoundInDevice", lp.linphone_core_get_capture_device, lp.linphone_core_set_capture_device},
      {"SoundOutDevice", lp.linphone_core_get_playback_device, lp.linphone_core_set_playback_device},
      {"RingerDevice", lp.linphone_core_get_ringer_device, lp.linphone_core_set_ringer_device},
  };
  for (const Device& d : devices) {
    const std::string wanted = LpDeviceSetting(d.field);
    if (!wanted.empty() && wanted != LpText(d.get(g_lpCore))) (void)d.set(g_lpCore, wanted.c_str());
  }
}

bool LinPhoneApplySoundSettings() {
  if (!g_lpCore) return false;
  lp.linphone_core_set_ring_level(g_lpCore, LpLevel("RingVolume", 30));
  lp.linphone_core_set_play_level(g_lpCore, LpLevel("CallVolume", 50));
  SetSoundDevicesFromDB();
  return true;
}

std::vector<std::string> LinPhoneSoundDevices(bool capture) {
  std::vector<std::string> out;
  if (!g_lpCore) return out;
  lp.linphone_core_reload_sound_devices(g_lpCore);
  const char** devices = lp.linphone_core_get_sound_devices(g_lpCore);
  for (int i = 0; devices && devices[i]; i++) {
    const bool fits = capture ? lp.linphone_core_sound_device_can_capture(g_lpCore, devices[i])
                              : lp.linphone_core_sound_device_can_playback(g_lpCore, devices[i]);
    if (fits) out.push_back(std::string(devices[i]).substr(0, 255));
  }
  return out;
}

#pragma GCC diagnostic pop
