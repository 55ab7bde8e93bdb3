#include "mail/n4mailthreads.h"
#include "mail/n4oldmail.h"
#include "mail/n4pop3.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "mail/n4mailrecord.h"
#include "records/m4dbread.h"
#include "net/s4listen.h"
#include "net/s4os.h"
#include "net/s4reqsock.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "net/s4tls.h"
#include "net/s4workq.h"
#include "records/m4blocks.h"
#include "engine/d4fatal.h"
#include "net/s4streams.h"

namespace {

// Frozen: the retry schedule of temporary failures, in minutes.
constexpr int kRetryDelays[34] = {1,   3,   6,   9,   12,  15,  20,  25,  30,  35,  40,  45,  50,  55,  60,  75,  90,
                                  105, 120, 135, 150, 165, 180, 210, 240, 270, 300, 350, 400, 450, 500, 600, 700, 800};

std::mutex g_send_mutex;       // one SMTP round at a time
std::mutex g_result_mutex;     // the result list
smtprc* g_results = nullptr;   // GUARDED_BY(g_result_mutex); newest first
std::atomic<bool> g_started{false};
std::atomic<bool> g_stop{false};
std::atomic<int> g_running{0};  // mail threads alive
// Never destroyed: the threads may still read them while the process ends.
std::vector<Pop3Account>& g_accounts = *new std::vector<Pop3Account>;
SMTPSvr& g_server = *new SMTPSvr;

bool quitting() { return g_stop.load() || (gbasep && (gbasep->quitState != 0 || gbasep->restartRequest != 0)); }

// Sleeps in one-second steps; false when a quit came meanwhile.
bool sleep_seconds(int seconds) {
  for (int i = 0; i < seconds; i++) {
    if (quitting()) return false;
    M4USleep(1000000, false);
  }
  return !quitting();
}

void log3(const std::string& text) { LogText(hstring().copyc(text.c_str()), kVerbSilent, nullptr); }

// Closes the SMTP slot and detaches its reply queue.
// The connection ends at once: the session is over, nothing of it waits
// to go out, and a peer must not be left holding it until the network
// layer's own time-out.
void close_connection(socket_ref& ref) {
  if (ref < 0) return;
  ServerLock lock;
  m4socket* s = Slot(ref);
  if (s && s->use == s_line_queue) {
    s->kind_data[0] = 0;
    CloseSocketNoMutexFn(ref, true, "SendTheEmail");
  }
  ref = -1;
}

// A kind-29 request socket to the server with the reply queue attached;
// -1 without a free slot.
socket_ref open_connection(const SMTPSvr& server, MTMessageQueue* replies) {
  socket_ref ref = NewRequestSocket(s_line_queue, server.host.c_str(), server.port, server.tls != 0);
  if (ref < 0) return ref;
  ServerLock lock;
  g_net.socketTable[ref].kind_data[0] = reinterpret_cast<intptr_t>(replies);
  WakeSender();
  return ref;
}

int slot_state(socket_ref ref) {
  ServerLock lock;
  m4socket* s = Slot(ref);
  return s ? s->state : 7;
}

// Ends a session: QUIT where the connection can still take a command (not
// after a reply that was not read whole or a TLS start that failed), then
// the close.
void end_session(socket_ref& ref, const smtpstatus& status) {
  if (ref >= 0 && !status.lost && slot_state(ref) == 5) {
    std::string reply;
    smtpstatus quit;
    sendSMTPcommand(ref, -1, -1, reply, &quit, nullptr, "QUIT");
  }
  close_connection(ref);
}

// The thread "mail fetcher": the accounts in a circle until a quit.
int FetchEmailThread(void*) {
  InitThisThread(false);
  size_t at = 0;
  bool limit_reached = false;
  while (!quitting() && !g_accounts.empty()) {
    if (at == g_accounts.size()) {
      at = 0;
      int interval = gbasep && gbasep->cmd.gatewayInterval >= 1 ? gbasep->cmd.gatewayInterval
                                                            : g_accounts.back().interval_s;
      if (!limit_reached && !sleep_seconds(interval < 1 ? 300 : interval)) break;
      limit_reached = false;
    }
    const Pop3Account& account = g_accounts[at++];
    if (account.user.empty() || account.password.empty()) continue;
    // The session reads at most --max-pop3 mails; with mails left the
    // next round starts at once.
    if (StartGetEmailThread(account) > 0) limit_reached = true;
    M4USleep(100000, false);
  }
  g_running--;
  return 0;
}

// The thread "mail sender": rounds of SendTheEmail until a quit.
int SendEmailThread(void*) {
  InitThisThread(false);
  while (gbasep && (gbasep->importRunning) && sleep_seconds(1)) {
  }
  SMTPSvr server = g_server;
  if (server.host.empty()) {
    int16_t port = 0;
    GetFallBackSMTPDetails(server.host, port);
    if (port) server.port = uint16_t(port);
  }
  // A host that does not resolve now may resolve later (the network or
  // the name server comes up after us): try again each minute.
  while (!server.host.empty() && !quitting() && IsBlankAddress(cstr2ip(server.host.c_str()))) {
    log3("Mail sender: SMTP host " + server.host + " does not resolve, trying again in one minute");
    sleep_seconds(60);
  }
  if (!quitting()) {
    log3("Starting Mail sender");
    while (!quitting()) {
      SendTheEmail(&server);
      sleep_seconds(1);
    }
  }
  g_running--;
  return 0;
}

}  // namespace

int MailRetryDelayMinutes(int retry_count) {
  if (retry_count < 0) retry_count = 0;
  return retry_count > 33 ? -1 : kRetryDelays[retry_count];
}

bool MailDebugOn() { return gbasep && gbasep->sw.mailDebug; }

void MailDBG(const char* text, int64_t n) {
  if (MailDebugOn()) log3(std::string(text) + " " + std::to_string(n));
}

namespace {

// The passwords the server handed this process (a mail gateway) at its
// start: the SMTP server's and each POP3 account's by its code. Set while
// the command line is read, before any mail thread runs; read by them.
std::mutex g_handed_mutex;
std::string g_handed_smtp;
std::vector<std::pair<std::string, std::string>> g_handed_pop3;

// Texts of the pipe's lines as hex digits: a password may hold any byte,
// a line break or "=" and ":" among them.
std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool FromHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(char(high * 16 + low));
  }
  return true;
}

std::string HandedSmtpPassword() {
  std::lock_guard<std::mutex> lock(g_handed_mutex);
  return g_handed_smtp;
}

std::string HandedPop3Password(const std::string& code) {
  std::lock_guard<std::mutex> lock(g_handed_mutex);
  for (const auto& [account, password] : g_handed_pop3)
    if (account == code) return password;
  return std::string();
}

}  // namespace

std::string GatewayMailLoginsText() {
  std::string text;
  SMTPSvr server;
  if (ReadSMTPSettings(&server) && server.password[0]) text += "smtppassword=" + Hex(server.password) + "\n";
  for (const Pop3Account& account : ReadPop3Accounts())
    text += "pop3password=" + Hex(account.code) + ":" + Hex(account.password) + "\n";
  return text;
}

bool TakeGatewayMailLogin(const std::string& name, const std::string& value) {
  std::string password;
  if (name == "smtppassword") {
    if (!FromHex(value, &password)) return true;
    std::lock_guard<std::mutex> lock(g_handed_mutex);
    g_handed_smtp = password;
    return true;
  }
  if (name != "pop3password") return false;
  const size_t colon = value.find(':');
  std::string code;
  if (colon == std::string::npos || !FromHex(value.substr(0, colon), &code) ||
      !FromHex(value.substr(colon + 1), &password))
    return true;
  std::lock_guard<std::mutex> lock(g_handed_mutex);
  for (auto& [account, kept] : g_handed_pop3) {
    if (account == code) {
      kept = password;
      return true;
    }
  }
  g_handed_pop3.emplace_back(code, password);
  return true;
}

bool ReadSMTPSettings(SMTPSvr* server) {
  hstring value;
  M4BlockGetText(kInstallationBlocks, "EmailBlock", "ServerIP", value);
  std::string text = value.length() ? std::string(value.data(), size_t(value.length())) : std::string();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.empty()) return false;
  server->port = 25;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos && text.find(':') == colon && colon + 1 < text.size()) {
    char* end = nullptr;
    long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (end && *end == 0 && port > 0 && port < 65536) {
      server->port = uint16_t(port);
      text.resize(colon);
    }
  }
  server->host = text;
  // The block's port field (0: the port above, 25 unless the host names
  // one), the login and TLS from the start.
  int64_t port = 0;
  if ((M4BlockGetInt(kInstallationBlocks, "EmailBlock", "SMTPPort", &port) ||
       M4BlockGetInt(kInstallationBlocks, "EmailBlock", "Port", &port)) &&
      port > 0 && port < 65536)
    server->port = uint16_t(port);
  auto copy_text = [](const char* field, char* into, size_t size) {
    hstring h;
    std::memset(into, 0, size);
    if (!M4BlockGetText(kInstallationBlocks, "EmailBlock", field, h) || h.length() <= 0) return;
    std::memcpy(into, h.data(), std::min(size - 1, size_t(h.length())));
  };
  copy_text("User", server->user, sizeof server->user);
  copy_text("Password", server->password, sizeof server->password);
  // A client reads the password blank: a gateway has the server's copy.
  if (!server->password[0]) {
    const std::string handed = HandedSmtpPassword();
    std::memcpy(server->password, handed.data(), std::min(sizeof server->password - 1, handed.size()));
  }
  int64_t tls = 0;
  server->tls = M4BlockGetInt(kInstallationBlocks, "EmailBlock", "SMTPSSL", &tls) && tls != 0 ? 1 : 0;
  return true;
}

std::vector<Pop3Account> ReadPop3Accounts() {
  std::vector<Pop3Account> out;
  FileDesc2* reg = MailRegisterNamed("Pop3ServVc");
  if (!reg) reg = gdefsp ? NameToVc(gdefsp, "Pop3ServVc") : nullptr;
  if (!reg || !FieldNameDescC(reg, "Code")) return out;
  const int company = GetThreadCompno();
  if (company <= 0) SetThreadCompno(1);
  record r(reg);
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
    Pop3Account a;
    a.code = MailField(r, "Code").substr(0, 30);
    a.host = MailField(r, "IPaddr").substr(0, 64);
    a.user = MailField(r, "User").substr(0, 64);
    a.password = MailField(r, "Passw").substr(0, 64);
    // A client reads the password blank: a gateway has the server's copy.
    if (a.password.empty()) a.password = HandedPop3Password(a.code).substr(0, 64);
    const int32_t port = MailFieldNumber(r, "Port");
    a.port = port == 0 || port == -1 ? 110 : port;
    a.loginMethod = MailFieldNumber(r, "LoginMode");
    a.tls = MailFieldNumber(r, "TLS") != 0;
    if (MailFieldNumber(r, "Closed") != 0 || a.user.empty() || a.password.empty() || a.host.empty()) continue;
    out.push_back(a);
  }
  SetThreadCompno(company);
  return out;
}

void StartEmailFetchers(int gateway_only) {
  if (!gbasep || gbasep->quitState || gbasep->cmd.exitAfterImport || g_started || gbasep->sw.noMailFetchers || gbasep->toolRun)
    return;
  (void)gateway_only;
  mkdir("tmp", 0700);
  MailSettings().plainAuthAllowed = gbasep->cmd.mailPlainAuth != 0;
  if (gbasep->cmd.pop3MaxMessageBytes > 0) MailSettings().pop3MaxMessageBytes = gbasep->cmd.pop3MaxMessageBytes;
  // The SMTP server from "EmailBlock"; the POP3 accounts from "Pop3ServVc".
  SMTPSvr server;
  ReadSMTPSettings(&server);
  const std::vector<Pop3Account> accounts = ReadPop3Accounts();
  if (!accounts.empty()) log3("POP3 accounts to fetch: " + std::to_string(accounts.size()));
  StartMailThreads(accounts.data(), int(accounts.size()), server);
}

bool MailSenderRunning() { return g_started.load() && g_running.load() > 0 && !quitting(); }

void StartMailThreads(const Pop3Account* accounts, int count, const SMTPSvr& server) {
  if (g_started.exchange(true)) return;
  g_stop = false;
  g_accounts.assign(accounts, accounts + count);
  g_server = server;
  g_server.background = 1;
  if (!g_accounts.empty()) {
    log3("Starting Mail fetcher thread");
    g_running++;
    if (m4thread_create(FetchEmailThread, nullptr, "mail fetcher") != 0) g_running--;
  }
  g_running++;
  if (m4thread_create(SendEmailThread, nullptr, "mail sender") != 0) g_running--;
}

bool StopMailThreads(int ms) {
  g_stop = true;
  int64_t end = NetNowMs() + ms;
  while (g_running.load() > 0 && NetNowMs() < end) M4USleep(10000, false);
  bool ended = g_running.load() == 0;
  if (ended) {
    // Both threads are gone: a manual send on the calling thread may run.
    g_started = false;
    g_stop = false;
  }
  return ended;
}

void GetFallBackSMTPDetails(std::string& host, int16_t& port) {
  // The service directory is not built: no fallback server.
  (void)host;
  port = 0;
}

bool SendTheEmail(SMTPSvr* server) {
  std::unique_lock<std::mutex> send_lock(g_send_mutex, std::defer_lock);
  if (server->background) {
    send_lock.lock();
  } else {
    int tries = 0;
    while (!send_lock.try_lock()) {
      if (quitting()) return true;
      tries++;
      if (tries == 11 || (tries > 11 && (tries - 11) % 61 == 0))
        log3("Waiting for another thread to finish processing e-mails");
      M4USleep(1000000, false);
    }
  }
  int64_t round_start = NetNowMs();
  socket_ref ref = -1;
  MTMessageQueue replies;
  std::string transcript;
  smtpstatus status;
  bool result = true;
  for (;;) {
    if (quitting() || NetNowMs() - round_start > 300000) break;
    if (status.failed) {
      // A failed session is not used for the next mail: it ends now, not
      // when the next mail or the end of the round comes.
      end_session(ref, status);
      status = smtpstatus();
    }
    OutgoingMail* mail = TakeOutgoingMail();
    if (!mail) {
      result = false;
      break;
    }
    if (ref >= 0) {
      Send3Email2(mail, server->user, server->password, ref, &transcript, &status);
      FreeSMTPMail(mail);
      continue;
    }
    ref = open_connection(*server, &replies);
    // The connect wait has its own clock: a reconnect late in a round
    // still gets its full time.
    int64_t connect_start = NetNowMs();
    int64_t limit = RequestConnectTimeoutMs();
    // A connection on this machine or nearby is up within a millisecond or
    // two: the looks start that often and slow down to every 50 ms. Each
    // look wakes the sender, whose round takes the connection its next
    // step (the end of the name's resolution wakes nobody).
    int step_us = 1000;
    while (ref >= 0 && slot_state(ref) <= 4 && !quitting() && NetNowMs() - connect_start <= limit) {
      {
        ServerLock lock;
        if (m4socket* s = Slot(ref)) {
          s->open = 1;
          s->last_active = NetNowMs();
        }
        WakeSender();
      }
      M4USleep(step_us, false);
      step_us = step_us * 2 > 50000 ? 50000 : step_us * 2;
    }
    if (ref < 0 || slot_state(ref) != 5) {
      close_connection(ref);
      PutBackOutgoingMail(mail);
      if (server->background) {
        log3("Failed to connect to SMTP server, sleeping for one minute");
        sleep_seconds(60);
        result = true;
      } else {
        M4Trace("Failed to connect to SMTP server, please try again later", nullptr, M4NoType);
        result = false;
      }
      break;
    }
    status = smtpstatus();
    {
      // Commands and the end of each message go out at once, not held
      // back for the acknowledgement of what went before.
      ServerLock lock;
      if (m4socket* s = Slot(ref); s && s->fd >= 0) (void)OsSetSocketNoDelay(s->fd);
    }
    BindSMTPReplyQueue(ref, &replies);
    transcript.clear();
    // A failed logon leaves the status failed: the mail's commands are
    // skipped and its result carries the code (retried or bounced).
    LogonAndAuthenticateToSMTP(ref, server->user, server->password, &transcript, &status);
    Send3Email2(mail, server->user, server->password, ref, &transcript, &status);
    FreeSMTPMail(mail);
  }
  end_session(ref, status);
  BindSMTPReplyQueue(-1, nullptr);
  // Replies the listener queued after the slot let go of the queue.
  while (MTMQEntry* entry = replies.Dequeue(false)) {
    m4free(entry->data);
    delete entry;
  }
  return result;
}

bool ManualSendTheEmail() {
  // "EmailBlock" as it is now: without it there is no host to send to.
  SMTPSvr server;
  if (!ReadSMTPSettings(&server)) server = g_server;
  server.background = 0;
  if (server.host.empty()) {
    int16_t port = 0;
    GetFallBackSMTPDetails(server.host, port);
    if (port) server.port = uint16_t(port);
  }
  if (server.host.empty() || IsBlankAddress(cstr2ip(server.host.c_str()))) return false;
  return SendTheEmail(&server);
}

void EnqueueSMTPrc(smtpstatus status, int32_t n, int32_t source, int32_t serial, std::string* transcript,
                   const char* message_id) {
  auto* record = new smtprc;
  record->status = status;
  record->n = n;
  record->source = source;
  record->serial = serial;
  if (transcript) {
    record->transcript.swap(*transcript);
    transcript->clear();
  }
  if (message_id) {
    std::strncpy(record->messageId, message_id, sizeof record->messageId - 1);
  }
  std::lock_guard<std::mutex> lock(g_result_mutex);
  record->next = g_results;
  g_results = record;
}

void DequeueSMTPrc() {
  for (;;) {
    smtprc* record;
    {
      std::lock_guard<std::mutex> lock(g_result_mutex);
      record = g_results;
      if (!record) break;
      g_results = record->next;
    }
    if (!record->status.failed) {
      SetSentMail(record);
    } else if (record->status.code >= 500 && record->status.code <= 599) {
      TreatSendError(record->serial, record->n, record->transcript);
    } else if (record->n) {
      TreatSendError(record->serial, record->n, record->transcript);
    } else {
      EMailQueRecord previous;
      if (!ReadEMailQueRecord(record->serial, &previous) || previous.retryCount > 33) {
        TreatSendError(record->serial, record->n, record->transcript);
      } else {
        EMailQueRecord updated = previous;
        time_t at = time(nullptr) + time_t(MailRetryDelayMinutes(previous.retryCount)) * 60;
        struct tm local;
        localtime_r(&at, &local);
        updated.retryCount = previous.retryCount + 1;
        updated.retryDate = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
        updated.retryTime = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        updated.eMailSent = 0;
        if (!SaveEMailQueRecord(updated, previous)) {
          hstring line;
          line.catc("Mail queue record ").catlong(record->serial).catc(" changed meanwhile, retry not scheduled");
          LogText(line, kVerbSilent, nullptr);
        }
      }
    }
    delete record;
  }
}

int StartGetEmailThread(const Pop3Account& account) { return FetchPop3Account(account, false); }

int FetchPop3Account(const Pop3Account& account, bool direct) {
  int port = account.port == 0 || account.port == -1 ? 110 : account.port;
  MailDBG("Trying to open POP3 connection");
  // The older reader always speaks plain POP3.
  const bool oldReader = gbasep && !gbasep->sw.newMail;
  int fetched = 0;
  Pop3Conn conn;
  if (account.tls && !oldReader) {
    SSL* session = nullptr;
    if (!OpenSSLConnection(account.host.c_str(), port, &session)) {
      MailDBG("Failed to open POP3 connection");
      return 0;
    }
    conn.ssl = session;
  } else {
    OS_SOCKET fd = -1;
    if (OpenTCPstream(account.host.c_str(), port, &fd, true) != 0 || fd < 0) {
      MailDBG("Failed to open POP3 connection");
      return 0;
    }
    conn.fd = fd;
  }
  MailDBG("POP3 Connection is open, about to read POP3 mails");
  if (oldReader)
    fetched = ReadPOP3mailOld(account.code.c_str(), account.user.c_str(), account.password.c_str(),
                              account.loginMethod, conn, direct);
  else
    fetched = ReadPOP3Session(account.code.c_str(), account.user.c_str(), account.password.c_str(),
                              account.loginMethod, conn, direct);
  if (conn.ssl) CloseSSLConnection(conn.ssl);
  else CloseTCPStream(&conn.fd);
  MailDBG("Closed POP3 connection");
  return fetched;
}

int GetAllEmailMail() {
  mkdir("tmp", 0700);
  const int company = GetThreadCompno();
  SetThreadCompno(1);
  const std::vector<Pop3Account> accounts = ReadPop3Accounts();
  int left = 0;
  for (const Pop3Account& account : accounts) left += FetchPop3Account(account, true);
  SetThreadCompno(company);
  return left;
}

void Do_GetEmail() { GetAllEmailMail(); }
