// Tests (and benchmarks) that start a `tarno` process and wait on it: the
// folder a script run or a server works in, the registers such folders
// declare again and again, a server with its ports (started again on
// fresh ones when a port was taken), and one HTTP exchange over loopback.
// Every wait is on an event (a line in a log, a reply's last byte) with a
// bound only a hang reaches.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "amain/net/netfixture.h"
#include "testenv.h"

namespace procfix {

// Register definitions a data definition ("qslcust/datadef.qsl") is put
// together from.
// Users who log in on the web with a password (its hash, salt and cost).
inline constexpr char kWebUsersDataDef[] = R"(RecordBegin("UserVc", "-", "uservc");
RecordField("Code", 1, 20, "");
RecordField("Name", 1, 40, "");
RecordField("NewPassWord", 5, 0, "");
RecordField("PassWordHash", 1, 100, "");
RecordField("PassWordSalt", 1, 60, "");
RecordField("PassWordAlgorithm", 10, 0, "");
RecordField("PassWordCost", 5, 0, "");
RecordField("AccessGroup", 1, 60, "");
RecordField("StartLevel", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
)";
// The module settings of the web's Basic logins and its REST interface.
inline constexpr char kWebModuleDataDef[] = R"(BlockBegin("ModuleBlock", "-", "module");
RecordField("AllowBasicHttpAuth", 10, 0, "");
RecordField("RestAPI", 10, 0, "");
EndBlock;
)";
// Mails with their address rows, and their read flags.
inline constexpr char kMailsDataDef[] = R"(RecordBegin("MailVc", "-", "mailvc");
RecordField("SerNr", 5, 0, "");
RecordField("TransDate", 6, 0, "");
RecordField("TransTime", 43, 0, "");
RecordField("Header", 1, 200, "");
RecordField("MessageID", 1, 200, "");
RecordField("SendFlag", 10, 0, "");
RecordField("HtmlFlag", 10, 0, "");
RecordField("Body", 40, 0, "");
RecordField("Math", 31, 0, "");
ArrayBegin("MailVc", "Rows", 1);
ArrayField("RowTyp", 10, 0, "");
ArrayField("AddrCode", 1, 200, "");
EndArray;
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
)";
inline constexpr char kMailReadDataDef[] = R"(RecordBegin("MailReadVc", "-", "mailreadvc");
RecordField("mailSerNr", 5, 0, "");
RecordField("mailBoxNr", 5, 0, "");
RecordField("Flag", 10, 0, "");
RecordField("TransDate", 6, 0, "");
RecordField("TransTime", 43, 0, "");
RecordField("Comment", 1, 60, "");
MainKeyBegin("mailSerNr", 0);
KeySegment("mailSerNr");
KeySegment("mailBoxNr");
KeySegment("Flag");
KeySegment("TransDate");
KeySegment("TransTime");
EndRecord;
)";
// Attachments and the record links that tie them (and other records) to
// a record.
inline constexpr char kAttachmentsDataDef[] = R"(RecordBegin("Attach2Vc", "-", "attach2vc");
RecordField("SerNr", 5, 0, "");
RecordField("FileName", 1, 60, "");
RecordField("FileSize", 5, 0, "");
RecordField("PackTyp", 10, 0, "");
RecordField("Uploading", 10, 0, "");
RecordField("UUID", 50, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
)";
inline constexpr char kRecordLinksDataDef[] = R"(RecordBegin("RLinkVc", "-", "rlinkvc");
RecordField("FromRecidStr", 46, 120, "");
RecordField("ToRecidStr", 46, 120, "");
RecordField("Comment", 1, 60, "");
RecordField("LinkType", 10, 0, "");
MainKeyBegin("FromRecidStr", 0);
KeySegment("FromRecidStr");
KeySegment("ToRecidStr");
KeyBegin("ToRecKey");
KeySegment("ToRecidStr");
KeySegment("FromRecidStr");
EndRecord;
)";
// The rows of the functions the web may run, with their rules.
inline constexpr char kWebFunctionsDataDef[] = R"(BlockBegin("FunctionsOnWebBlock", "-", "fnweb");
ArrayBegin("FunctionsOnWebBlock", "Rows", 1);
ArrayField("Function", 1, 60, "");
ArrayField("UserType", 10, 0, "");
ArrayField("SSLRequired", 10, 0, "");
ArrayField("HMACRequired", 10, 0, "");
ArrayField("AllowedIPs", 1, 255, "");
EndArray;
EndBlock;
)";
// The scripts of the folder "qsl" are compiled at the start.
inline constexpr char kScriptsDataDef[] = "SOURCEFILE(\"qsl\", 0);\n";
// A script routine for a page that runs long: it writes "waiting" to
// "hold.log", then waits (at most 30 s) until the file "go" appears.
inline constexpr char kHoldOnRoutine[] = R"(GLOBAL PROCEDURE HoldOn() BEGIN
  INTEGER i;
  LogTextToFile("hold.log", "waiting");
  i = 0;
  WHILE FileExists("go") = false AND i < 3000 BEGIN MILLISLEEP(10); i = i + 1; END;
END;
)";

// Makes the folders of a script run or a server ("qsl", "qslcust", "web"
// and the further ones given) and writes the data definition (none when
// empty) and the files given (a path in the folder, its text). False when
// a folder could not be made.
inline bool MakeScriptFolder(const TempFolder& dir, const std::string& dataDef,
                             const std::vector<std::pair<std::string, std::string>>& files = {},
                             const std::vector<std::string>& more = {}) {
  std::vector<std::string> folders{"qsl", "qslcust", "web"};
  folders.insert(folders.end(), more.begin(), more.end());
  for (const std::string& f : folders)
    if (mkdir(dir.file(f).c_str(), 0755) != 0) return false;
  if (!dataDef.empty()) WriteFile(dir.file("qslcust/datadef.qsl"), dataDef);
  for (const auto& [path, text] : files) WriteFile(dir.file(path), text);
  return true;
}

// Runs a routine of the folder's scripts in a single-user run (the folder
// its data folder) with the parameters, the options given first.
inline RunResult RunRoutine(const std::string& folder, const std::string& routine,
                            const std::vector<std::string>& parameters = {},
                            const std::vector<std::string>& options = {}) {
  std::vector<std::string> args{"--workdir", folder};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--autoqsl", routine});
  if (!parameters.empty()) {
    args.insert(args.end(), {"--qslparameters", std::to_string(parameters.size())});
    args.insert(args.end(), parameters.begin(), parameters.end());
  }
  return RunTarno(folder, args);
}

// The texts a script logged to the file (LogTextToFile), one a line, each
// without the line's time and user in front and blanks at its end.
inline std::string LoggedTexts(const std::string& path) {
  const std::string all = ReadWholeFile(path), mark = " SYSTEM ";
  std::string texts;
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    const size_t end = all.find_first_of("\r\n", at);
    std::string text = all.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    texts += text + "\n";
  }
  return texts;
}

// A process that was to come to listen, and whether it did; failures
// holds what the runs that did not wrote.
struct ListeningProcess {
  std::unique_ptr<TarnoProcess> process;
  bool listening = false;
  std::string failures;
  TarnoProcess* operator->() const { return process.get(); }
  TarnoProcess& operator*() const { return *process; }
};

// How a run that was to come to listen on a port went, as its log (from
// the offset on) and its state tell.
enum class ListenOutcome { kListening, kBindFailed, kEnded, kHung };

// Waits until the log, from the offset on, says that the process listens
// on the port, or that it could not bind one of its ports (a server whose
// web or HTTPS port was taken runs on without that listener), or until
// the process ends; the bound only a hang reaches.
inline ListenOutcome WaitForListening(TarnoProcess& process, const std::string& log, size_t from, int port) {
  // The kind of listener follows the number: a port whose digits begin
  // another's does not count for it.
  const std::string listening = "Listening on port: " + std::to_string(port) + " (";
  const std::string failed = "Could not bind to port ";
  for (int waited = 0; waited < 300000; waited += 5) {
    // Asked before reading, so that a last line written just before the
    // exit is still seen.
    const bool running = process.Running();
    const std::string text = ReadWholeFile(log);
    const std::string fresh = text.size() > from ? text.substr(from) : std::string();
    if (fresh.find(listening) != std::string::npos) return ListenOutcome::kListening;
    if (fresh.find(failed) != std::string::npos) return ListenOutcome::kBindFailed;
    if (!running) return ListenOutcome::kEnded;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ListenOutcome::kHung;
}

// StartListening's runs, a further one on the port fresh draws.
inline ListeningProcess StartListeningOn(const TempFolder& folder, int* port, const std::function<int()>& fresh,
                                         const std::function<std::vector<std::string>(int)>& args,
                                         const std::vector<std::string>& env) {
  ListeningProcess run;
  const std::string log = folder.file("tarno.log");
  for (int attempt = 0; attempt < 5; attempt++) {
    if (attempt > 0) *port = fresh();
    // Only what this run writes counts: an earlier run's lines stay in
    // the log.
    const size_t from = ReadWholeFile(log).size();
    run.process = std::make_unique<TarnoProcess>(folder.path(), args(*port), env);
    const ListenOutcome outcome = WaitForListening(*run.process, log, from, *port);
    if (outcome == ListenOutcome::kListening) {
      run.listening = true;
      return run;
    }
    if (outcome == ListenOutcome::kBindFailed) run.process->Stop(SIGTERM);
    run.failures += "port " + std::to_string(*port) + ": " + run.process->Err() + "\n";
    if (outcome == ListenOutcome::kHung) break;
  }
  run.failures += ReadWholeFile(log);
  return run;
}

// Starts the program with args(*port) in the folder until its log says
// that it listens on *port: a run that could not bind a port (taken by
// another before the program bound it) is stopped and started again on a
// fresh *port (args draws any further ports afresh), a few times. A run
// that ended without a failed bind is started again too; one still going
// without listening is a fault of its own and is not. env as TarnoProcess
// takes it.
inline ListeningProcess StartListening(const TempFolder& folder, int* port,
                                       const std::function<std::vector<std::string>(int)>& args,
                                       const std::vector<std::string>& env = {}) {
  return StartListeningOn(folder, port, [] { return nettest::free_port(); }, args, env);
}

// The same on the held port, for a server that is to come back on its
// port after a stop: a further run takes a fresh held port in its place,
// and *held holds the port the server listens on.
inline ListeningProcess StartListening(const TempFolder& folder, nettest::held_port* held,
                                       const std::function<std::vector<std::string>(int)>& args,
                                       const std::vector<std::string>& env = {}) {
  int port = held->port();
  return StartListeningOn(
      folder, &port,
      [held] {
        *held = nettest::held_port();
        return held->port();
      },
      args, env);
}

// A `tarno --server` of the folder with a free server port and the web
// port *web (a free one when 0), the options given after them; waits until
// the web listener is up.
inline ListeningProcess StartWebServer(const TempFolder& folder, int* web, const std::vector<std::string>& options = {},
                                       const std::vector<std::string>& env = {}) {
  if (*web == 0) *web = nettest::free_port();
  return StartListening(
      folder, web,
      [&](int port) {
        std::vector<std::string> args{"--workdir", folder.path(), "--server", "--port",
                                      std::to_string(nettest::free_port()), "--webport", std::to_string(port)};
        args.insert(args.end(), options.begin(), options.end());
        return args;
      },
      env);
}

// The same with the HTTPS port *https (a free one when 0) serving the
// certificate and key, and no plain web port; waits until the HTTPS
// listener is up.
inline ListeningProcess StartHttpsServer(const TempFolder& folder, int* https, const std::string& cert,
                                         const std::string& key, const std::vector<std::string>& options = {}) {
  if (*https == 0) *https = nettest::free_port();
  return StartListening(folder, https, [&](int port) {
    std::vector<std::string> args{"--workdir",
                                  folder.path(),
                                  "--server",
                                  "--port",
                                  std::to_string(nettest::free_port()),
                                  "--httpsport=" + std::to_string(port),
                                  "--webclientSSLCertFile=" + cert,
                                  "--webclientSSLPrivKeyFile=" + key};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  });
}

// The standard Base64 of the bytes, and the header of a Basic login.
inline std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    const size_t left = bytes.size() - i < 3 ? bytes.size() - i : 3;
    for (size_t k = 0; k < 4; k++) out += k <= left ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}
inline std::string BasicAuthHeader(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
}

// One HTTP reply as read.
struct HttpReply {
  std::string status;  // the status line ("" when no head came)
  std::string head;    // the head up to its last line's CR LF
  std::string body;    // a chunked body's chunks joined
  // The first header of the name as sent ("" when none).
  std::string header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
  // The status code ("" for none).
  std::string code() const { return status.size() >= 12 ? status.substr(9, 3) : std::string(); }
};

// A connection to a web listener on loopback that asks one request after
// the other and reads each reply to its end: its Content-Length, its last
// chunk, or (neither given) the peer's close; a 204 or 304 has no body.
class HttpConnection {
 public:
  explicit HttpConnection(int port) : fd_(nettest::connect_to(port)) {}
  // From another loopback address.
  HttpConnection(const char* source, int port) : fd_(nettest::connect_from(source, port)) {}
  ~HttpConnection() {
    if (fd_ >= 0) close(fd_);
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  int fd() const { return fd_; }

  HttpReply Ask(const std::string& request) {
    HttpReply r;
    if (fd_ < 0) return r;
    nettest::send_all(fd_, request);
    while (buf_.find("\r\n\r\n") == std::string::npos)
      if (!Read()) return r;
    const size_t end = buf_.find("\r\n\r\n");
    r.head = buf_.substr(0, end + 2);
    r.status = r.head.substr(0, r.head.find("\r\n"));
    buf_.erase(0, end + 4);
    if (r.header("Transfer-Encoding") == "chunked") {
      for (;;) {
        while (buf_.find("\r\n") == std::string::npos)
          if (!Read()) return r;
        const size_t line = buf_.find("\r\n");
        const size_t n = std::stoul(buf_.substr(0, line), nullptr, 16);
        buf_.erase(0, line + 2);
        if (!Fill(n + 2)) return r;
        r.body += buf_.substr(0, n);
        buf_.erase(0, n + 2);
        if (n == 0) break;
      }
    } else if (!r.header("Content-Length").empty()) {
      const size_t n = std::stoul(r.header("Content-Length"));
      Fill(n);
      r.body = buf_.substr(0, n);
      buf_.erase(0, r.body.size());
    } else if (r.code() != "204" && r.code() != "304") {
      while (Read()) {
      }
      r.body.swap(buf_);
    }
    return r;
  }
  HttpReply Get(const std::string& target, const std::string& extra = "") {
    return Ask("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n");
  }
  HttpReply Post(const std::string& target, const std::string& form, const std::string& extra = "") {
    return Ask("POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
               extra + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  }

 private:
  // One read more into the buffer; false at the close or a hang.
  bool Read() {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) return false;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, size_t(n));
    return true;
  }
  bool Fill(size_t want) {
    while (buf_.size() < want)
      if (!Read()) return false;
    return true;
  }

  int fd_;
  std::string buf_;
};

// One request on a connection of its own that closes after the reply.
inline HttpReply HttpGet(int port, const std::string& target, const std::string& extra = "") {
  return HttpConnection(port).Get(target, "Connection: close\r\n" + extra);
}
inline HttpReply HttpPost(int port, const std::string& target, const std::string& form, const std::string& extra = "") {
  return HttpConnection(port).Post(target, form, "Connection: close\r\n" + extra);
}

}  // namespace procfix
