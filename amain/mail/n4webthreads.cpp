#include "mail/n4webthreads.h"
#include "vm/q4hash.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "records/m4companies.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "net/s4message.h"
#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "compiler/q4callin.h"
#include "files/f4archive.h"
#include "files/f4log.h"
#include "mail/n4httpdl.h"
#include "mail/n4localize.h"
#include "mail/n4localize.h"
#include "mail/n4webreq.h"
#include "mail/n4webscript.h"
#include "net/s4events.h"
#include "net/s4workq.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4events.h"

namespace {

void log_line(const std::string& text, kVerbosity level) { LogCText(text.c_str(), level, nullptr); }

// The outgoing requests the worker threads take, in order. Never
// destroyed: workers wait on it until the process ends.
MTMessageQueue& webRequestQueue = *new MTMessageQueue;

std::atomic<int> g_started{0};

int configured_threads() {
  int n = gbasep ? gbasep->sw.webRequestThreads : 0;
  if (n <= 0) n = 3;
  return n > 100 ? 100 : n;
}

std::string url_of(const WebRequest* r) {
  return std::string(r->tls ? "https://" : "http://") + r->host + ":" + std::to_string(r->port) + r->path;
}

// A download: GET into the request's local path; result, status and
// time-out flag set on the request. Packages that install code (client
// updates, localisation packages) must match the digest published beside
// them ("<path>.sha256") unless unverified packages are allowed.
void run_download(WebRequest* r) {
  const std::string url = url_of(r);
  HttpTransferControl control;
  control.cancel = &r->cancelled;
  control.overallSeconds = r->timeoutSeconds;
  const bool installs = r->request_type == kWebRequestClientUpdate || r->request_type == kWebRequestLocalization ||
                        r->request_type == kWebRequestLocalizationLoad;
  control.httpsOnly = installs;
  int status = 0;
  bool timedout = false;
  r->result = DoHttpFileDownload3(url, r->localPath, &status, &timedout, r->slot, &control);
  r->httpStatus = status;
  r->timedOut = timedout;
  if (r->result && installs && !PackageDigestMatches(url, control.sha256, &r->cancelled)) {
    r->result = false;
    r->digestRefused = true;
    unlink(r->localPath.c_str());
  }
}

// A client update: the installer is fetched into a temporary ".bin" file
// beside its place and moved there when whole and verified; the
// platform's fetch state follows (1 fetching, 2 there, 3 failed).
void run_client_update(WebRequest* r) {
  std::string name;
  int32_t* state = MakeUpdateClientFileName(name, r->platform);
  if (!state) return;
  std::atomic_ref<int32_t>(*state).store(1);
  const std::string target = r->localPath;
  std::string temp = target + ".downloadXXXXXX.bin";
  const int fd = mkstemps(temp.data(), 4);
  if (fd >= 0) close(fd);
  r->localPath = temp;
  if (fd >= 0) run_download(r);
  r->localPath = target;
  if (fd >= 0 && r->result && std::rename(temp.c_str(), target.c_str()) == 0) {
    std::atomic_ref<int32_t>(*state).store(2);
    return;
  }
  r->result = false;
  if (fd >= 0) unlink(temp.c_str());
  std::atomic_ref<int32_t>(*state).store(3);
}

// A package download: the archive is fetched into a temporary file and
// restored into the request's folder (made with its parents when missing);
// the result is the restore's. The restore writes every entry inside the
// folder: a name that would climb out of it is refused and logged there.
void run_package_download(WebRequest* r) {
  const std::string url = url_of(r);
  std::string temp = (std::filesystem::temp_directory_path() / "downloadXXXXXX.qa").string();
  const int fd = mkstemps(temp.data(), 3);
  if (fd < 0) {
    log_line("HttpDownloadQA: no temporary file for " + url, kVerbSilent);
    r->result = false;
    return;
  }
  close(fd);
  const std::string folder = r->localPath;
  r->localPath = temp;
  run_download(r);  // deletes the file when the download failed
  r->localPath = folder;
  log_line("reqp->result==" + std::to_string(r->result ? 1 : 0) + ", reqp->timedout==" +
               std::to_string(r->timedOut ? 1 : 0) + ", reqp->httpres==" + std::to_string(r->httpStatus),
           kVerbDebugDetailed);
  if (r->result) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    hstring into, archive;
    into.copyc((folder.empty() || folder.back() == '/' ? folder : folder + "/").c_str());
    archive.copyc(temp.c_str());
    r->result = !error && F4RestoreArchive2(into, archive, r->slot);
    if (error) log_line("HttpDownloadQA: could not make the folder " + folder + ": " + error.message(), kVerbSilent);
  } else if (r->httpStatus == 404) {
    log_line("The package at " + url + " does not exist", kVerbSilent);
  }
  unlink(temp.c_str());
}

int web_request_thread(void*) {
  InitThisThread(false);
  log_line("WebRequestThread starting", kVerbDebug);
  while (!(gbasep && gbasep->quitState)) {
    MTMQEntry* entry = webRequestQueue.DequeueFor(100);
    if (!entry) continue;
    auto* r = static_cast<WebRequest*>(entry->data);
    delete entry;
    if (r->cancelled && r->request_type != kWebRequestLocalization && r->request_type != kWebRequestLocalizationLoad) {
      r->result = false;  // dropped at delivery
    } else if (r->request_type == kWebRequestFile) {
      run_download(r);
    } else if (r->request_type == kWebRequestClientUpdate) {
      run_client_update(r);
    } else if (r->request_type == kWebRequestPackage || r->request_type == kWebRequestLocalization ||
               r->request_type == kWebRequestLocalizationLoad) {
      run_package_download(r);
    } else if (r->request_type != kWebRequestNone) {
      r->result = DoWebRequest(r);
    }
    EnqueueMessage(r, msg_web_request_lower, -1, 0);
  }
  return 0;
}

int lower_handler(kTxMessageType, void* data, socket_ref, TimingData* timing) {
  return SendWebRequestLower(static_cast<WebRequest*>(data), timing);
}

// Pops what is left above before (the routine's own pops removed its
// arguments; a failed run unwound as far as it could).
void pop_back_to(glExecType* exec, int32_t before) {
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}

// Calls the reply routine with the reply and its headers.
bool deliver_reply(WebRequest* r, handle_dummy_struct* piece) {
  if (!QslRoutineDefined(r->callback.c_str())) {
    log_line("Failed to find QSL function " + r->callback + " for SendWebRequestLower Reply", kVerbSilent);
    return false;
  }
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  m4area* body = NewM4Area();
  m4area* headers = NewM4Area();
  if (piece) AddReplyToArea(*r, piece, body, headers, r->raw);
  // A refused or redirected request (a status other than 2xx) is a failed
  // one for the routine, its reply in the areas all the same.
  if (piece && r->request_type != kWebRequestBinary) r->httpStatus = ReplyHttpStatus(piece);
  const bool failed = !r->result || r->timedOut ||
                      (piece && r->request_type != kWebRequestBinary && !HttpStatusSucceeded(r->httpStatus));
  if (r->timedOut) log_line("Timeout (2) Async call to " + r->host + ":" + std::to_string(r->port) + " Call: " + r->path, kVerbDebug);
  const int32_t before = exec->stackSz;
  stack_atom* body_cell = Push_area(exec, body);
  stack_atom* header_cell = r->request_type == kWebRequestBinary ? nullptr : Push_area(exec, headers);
  if (r->request_type == kWebRequestBinary) FreeM4Area(headers);
  if (body_cell) Push_stackref(body_cell, exec);
  if (header_cell) Push_stackref(header_cell, exec);
  Push_bool(failed, exec);
  bool ran = CallQsl(r->callback.c_str()) && !LastExecQslFailed();
  pop_back_to(exec, before);
  // The connection is sound when a reply came, whatever its status.
  return ran && r->result && !r->timedOut;
}

bool deliver_download(WebRequest* r) {
  if (r->callback.empty()) return true;
  if (!QslRoutineDefined(r->callback.c_str())) {
    log_line("Failed to find QSL function " + r->callback + " for HttpDownload Callback", kVerbSilent);
    return false;
  }
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const int32_t before = exec->stackSz;
  hstring path;
  path.copyc(r->localPath.c_str());
  Push_bool(r->result, exec);
  Push_long(r->httpStatus, exec);
  Push_bool(r->timedOut, exec);
  Push_hstr(path, exec);
  CallQsl(r->callback.c_str());
  pop_back_to(exec, before);
  return true;
}

}  // namespace

void InstallWebRequestHandler() {
  static std::once_flag once;
  std::call_once(once, [] { SetMessageHandler(msg_web_request_lower, lower_handler); });
}

void QueueWebRequest(glExecType* exec, WebRequest* r) {
  InstallWebRequestHandler();
  r->exec = exec;
  webRequestQueue.Enqueue(new MTMQEntry(r, msg_web_request, -1));
  if (gbasep && gbasep->quitState) return;
  // Any thread may be first (an HTTP thread starting an installer fetch).
  static std::mutex starting;
  std::lock_guard<std::mutex> lock(starting);
  while (g_started.load() < configured_threads()) {
    if (m4thread_create(web_request_thread, nullptr, "web request handler") != 0) {
      log_line("Could not start a web request handler thread", kVerbSilent);
      break;
    }
    g_started++;
  }
}

int WebRequestThreadCount() { return g_started.load(); }

int SendWebRequestLower(WebRequest* r, TimingData*) {
  if (GetThreadSendLevel() > 0) {
    // A nested send is running: offer the completion again later.
    EnqueueMessage(r, msg_web_request_lower, -1, 0);
    return 0;
  }
  handle_dummy_struct* piece = TakeWebReply(r);
  bool ok = true;
  if (r->cancelled) {
    ok = false;
  } else if (r->request_type == kWebRequestLocalization || r->request_type == kWebRequestLocalizationLoad) {
    InstallLocalizationPackage(r);
  } else if (r->request_type == kWebRequestClientUpdate) {
    ok = r->result;
  } else if (r->request_type == kWebRequestFile || r->request_type == kWebRequestPackage) {
    ok = deliver_download(r);
  } else if (!r->callback.empty()) {
    const int16_t company = int16_t(GetThreadCompno());
    const m4_slot_id slot = GetThreadSlotno();
    SetThreadCompno(r->company);
    SetThreadSlotno(r->slot);
    ok = deliver_reply(r, piece);
    SetThreadCompno(company);
    SetThreadSlotno(slot);
  }
  m4free(piece);
  r->wr_success = ok && r->result;
  FreeWebRequest(r);
  return 1;
}

bool DoAsyncHttpDownload2(glExecType* exec, const std::string& host, int port, bool tls, const std::string& path,
                          const std::string& callback, int timeout, const std::string& local_path, int type,
                          const std::string& platform, const std::string& text1, const std::string& text2,
                          const std::string& lock_base) {
  (void)text1;
  (void)text2;
  const bool own = type == kWebRequestClientUpdate || type == kWebRequestNone || type == kWebRequestLocalization ||
                   type == kWebRequestLocalizationLoad;
  if (!own) {
    if (!ShouldAllowSendWebRequest(path)) return false;
    if (callback.empty()) {
      log_line("HttpDownloadFileAsync missing callback", kVerbSilent);
      return false;
    }
  }
  if (host.empty() || !PortInRange(port)) {
    log_line("HttpDownloadFileAsync missing host", kVerbSilent);
    return false;
  }
  WebRequest* r = NewWebRequest();
  r->request_type = kWebRequestType(type);
  r->host = host;
  r->port = port;
  r->tls = tls;
  r->method = "GET";
  r->path = path.empty() ? "/" : path;
  r->callback = callback;
  r->timeoutSeconds = timeout;
  r->localPath = local_path;
  r->platform = platform;
  r->lockBase = lock_base;
  TakeClientCredentials(exec, r);
  if (!InitWebRequest(r)) {
    FreeWebRequest(r);
    return false;
  }
  QueueWebRequest(nullptr, r);
  return true;
}

namespace {

std::mutex g_update_server_mutex;
bool g_update_server_read = false;
std::string g_update_host;
int g_update_port = 443;

}  // namespace

void SetUpdateClientServer(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(g_update_server_mutex);
  g_update_server_read = true;
  g_update_host = host;
  g_update_port = port;
}

bool StartUpdateClientFetch(const std::string& path, const std::string& platform, const std::string& local) {
  std::string host;
  int port = 443;
  {
    std::lock_guard<std::mutex> lock(g_update_server_mutex);
    if (!g_update_server_read) {
      g_update_server_read = true;
      if (const char* named = std::getenv("TARNO_DOWNLOAD_SERVER")) {
        const std::string text = named;
        const size_t colon = text.rfind(':');
        g_update_host = colon == std::string::npos ? text : text.substr(0, colon);
        if (colon != std::string::npos) g_update_port = std::atoi(text.c_str() + colon + 1);
      }
    }
    host = g_update_host;
    port = g_update_port;
  }
  std::string name;
  int32_t* state = MakeUpdateClientFileName(name, platform);
  if (!state) return false;
  if (host.empty() || !PortInRange(port)) {
    log_line("No download server set: the installer " + path + " is not fetched", kVerbSilent);
    return false;
  }
  // One fetch per platform at a time.
  int32_t seen = std::atomic_ref<int32_t>(*state).load();
  do {
    if (seen == 1) return true;
  } while (!std::atomic_ref<int32_t>(*state).compare_exchange_weak(seen, 1));
  if (!DoAsyncHttpDownload2(nullptr, host, port, true, "/downloads/packages/" + path, "", 0, local,
                            kWebRequestClientUpdate, platform, "", "", "")) {
    std::atomic_ref<int32_t>(*state).store(3);
    return false;
  }
  return true;
}

void HttpAsyncDownloadFile(const std::string& host, int port, bool tls, const std::string& path,
                           const std::string& callback, int timeout, const std::string& local) {
  DoAsyncHttpDownload2(nullptr, host, port, tls, path, callback, timeout, local, kWebRequestFile, "", "", "", "");
}

void HttpAsyncDownloadQA(const std::string& host, int port, bool tls, const std::string& path,
                         const std::string& callback, int timeout, const std::string& folder) {
  DoAsyncHttpDownload2(nullptr, host, port, tls, path, callback, timeout, folder, kWebRequestPackage, "", "", "", "");
}

#include "mail/n4webthreads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <cerrno>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4cmdsettings.h"
#include "base/m4log.h"
#include "base/m4time.h"
#include "client/m4machine.h"
#include "net/s4listen.h"
#include "net/s4os.h"
#include "net/s4socket.h"
#include "net/s4tls.h"
#include "records/m4blocks.h"
// The server's list of ready web-client processes and its registration
// tokens (server/s4atreception), declared here as the server declares them.
struct WebClientEntry {
  std::string name;
  uint16_t port = 0;
  std::string text;
  uint8_t flag = 0;
};
std::vector<WebClientEntry> WebClients();
void ForgetWebClients();
bool TakeReadyWebClient(WebClientEntry* out);
std::string IssueWebClientToken();
bool TakeWebClientToken(const std::string& token);
int PendingWebClientCount();
#include "web/h4analyse.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace fs = std::filesystem;

namespace webclientpool {

std::mutex g_mutex;
std::vector<int> g_pids;
int (*g_server_port)() = nullptr;

WebClientSettings read_block() {
  WebClientSettings out;
  int64_t use = 0;
  M4BlockGetInt(1, "WebClientSetBlock", "UseHttps", &use);
  out.useHttps = int(use);
  auto get = [](const char* name) {
    hstring text;
    M4BlockGetText(1, "WebClientSetBlock", name, text);
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  };
  out.certFile = get("SSLCertFile");
  out.keyFile = get("SSLPrivKeyFile");
  out.keyPassword = get("SSLPrivKeyPassword");
  out.redirectDomain = get("RedirectDomain");
  return out;
}

WebClientSettings (*g_reader)() = read_block;

hstring HS(const std::string& text) {
  hstring out;
  out.copyc(text.c_str());
  return out;
}

bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string absolute(const std::string& path) {
  std::error_code error;
  const fs::path made = fs::absolute(path, error);
  return error ? path : made.string();
}

// 40 hexadecimal digits with a '-' after every 8.
std::string new_identifier() {
  unsigned char bytes[20];
  M4RandomBytes(bytes, sizeof bytes);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 20; i++) {
    if (i > 0 && i % 4 == 0) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Starts exe with args in folder; the secrets text goes to its standard
// input, which is then closed. The child's pid, or -1.
int start_process(const std::string& exe, const std::vector<std::string>& args, const std::string& folder,
                  const std::string& secrets) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  if (pid < 0) {
    close(in[1]);
    return -1;
  }
  signal(SIGPIPE, SIG_IGN);
  size_t done = 0;
  while (done < secrets.size()) {
    const ssize_t n = write(in[1], secrets.data() + done, secrets.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(in[1]);
  return int(pid);
}

// The page's markup goes out as it stands, each item on a line of its own;
// the title and the message are text, encoded for HTML.
void frame_page(m4area* area, const std::string& title, const std::string& refresh, const std::string& message) {
  auto nl = [&](const std::string& item) {
    AddToM4Area(area, item.data(), int(item.size()));
    AddToM4Area(area, "\r\n", 2);
  };
  auto text = [&](const std::string& item) {
    hstring encoded = HS(item);
    encoded.xmlencode(0);
    nl(Str(encoded));
  };
  nl("<html><head><title>");
  text(title);
  nl("</title>");
  if (!refresh.empty()) nl(refresh);
  nl("<meta http-equiv=\"cache-control\" content=\"max-age=0\" />");
  nl("<meta http-equiv=\"cache-control\" content=\"no-cache\" />");
  nl("<meta http-equiv=\"expires\" content=\"0\" />");
  nl("<meta http-equiv=\"expires\" content=\"Tue, 01 Jan 1980 1:00:00 GMT\" />");
  nl("<meta http-equiv=\"pragma\" content=\"no-cache\" />");
  nl("<meta content='width=device-width, initial-scale=1.0, maximum-scale=1.0' name='viewport' />");
  nl("<meta http-equiv=\"Page-Enter\" content=\"blendTrans(Duration=0.0)\" />");
  nl("<meta http-equiv=\"Page-Exit\" content=\"blendTrans(Duration=0.0)\" />");
  nl("<style type='text/css'>body{background:#F5F4F4;}#box { font-family:'Lucida Grande', Arial, sans-serif;");
  nl("line-height:160%;color:#444;font-size:13pt; position:absolute; border: 1px solid #c2c0bd;border-radius:4px; ");
  nl("text-align:center;top:25%; right:25%; left:25%;padding:25px; margin:25px; background:#FFFFFF; box-shadow: ");
  nl("rgba(0,0,0,.3) 0px 2px 2px;}@media only screen and (max-device-width: 768px){#box{right:15%;left:15%;");
  nl("font-size:15pt;}}@media only screen and (max-device-width: 500px){#box{right:2%;left:2%;font-size:24pt;}}");
  nl("@media only screen and (max-device-width: 320px){#box{font-size:18pt;}}</style></head><body><div id='box'><p>");
  text(message);
  nl("</p></div></body></html>");
}

m4area* slot_area(socket_ref socket) {
  ServerLock lock;
  m4socket* s = Slot(socket);
  return s ? s->reply_area : nullptr;
}

void send_page(socket_ref socket, uint8_t* keepAlive) {
  m4area* area = slot_area(socket);
  WebSendContentType(socket, 0, area ? int64_t(M4AreaGetSize(area)) : 0, keepAlive, 200, time(nullptr), true);
}

constexpr int kNotHttpsMessage = 27234;
constexpr const char* kNotHttpsText = "Web clients are not set up on this server";

}  // namespace webclientpool
using namespace webclientpool;

WebClientSettings ReadWebClientSettings() { return g_reader(); }
void SetWebClientSettingsReader(WebClientSettings (*reader)()) { g_reader = reader ? reader : read_block; }
void SetWebClientServerPortSource(int (*source)()) { g_server_port = source; }

void LogWebClientTime(const std::string& event, const std::string& detail) {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + event + "\t" + detail;
  if (line.size() > 255) line.resize(255);
  if (FILE* f = std::fopen("webclient.log", "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

bool FindSlaveExeAtPath(hstring& exe, const hstring& folder) {
  const std::string dir = Str(folder);
  std::string own = gbasep ? fs::path(gbasep->cmd.programFileName).filename().string() : std::string();
  if (own.empty()) own = "tarno";
  const std::string candidates[] = {dir + own + "-Slave",
                                    dir + (own.size() > 2 ? own.substr(0, own.size() - 2) : own) + "-Slave.exe",
                                    dir + "tarno-slave",
                                    dir + "tarno-debug-optimized-slave",
                                    dir + "tarno-debug-slave",
                                    dir + "Tarno-OSXSlv-D"};
  for (const std::string& c : candidates) {
    if (exists(c)) {
      exe.copyc(c.c_str());
      return true;
    }
  }
  exe.copyc(candidates[5].c_str());
  return false;
}

std::vector<std::string> WebClientArguments(const WebClientSettings& settings, const std::string& workFolder,
                                            const std::string& slaveFolder) {
  std::vector<std::string> args = {"--webclient", "--connecttoserver"};
  const std::string host = PublicHostName();
  const int port = g_server_port ? g_server_port() : (gbasep ? gbasep->cmd.serverPort : 0);
  args.push_back(host.empty() ? std::string("127.0.0.1") : host);
  args.push_back(std::to_string(port));
  if (gbasep && gbasep->cmd.webClientPortFirst > 0 && gbasep->cmd.webClientPortLast > 0 &&
      gbasep->cmd.webClientPortFirst <= gbasep->cmd.webClientPortLast) {
    args.push_back("--webclientportrange");
    args.push_back(std::to_string(gbasep->cmd.webClientPortFirst));
    args.push_back(std::to_string(gbasep->cmd.webClientPortLast));
  }
  if (gbasep && gbasep->cmd.clientUuid.length() > 0) {
    std::string uuid;
    for (char c : Str(gbasep->cmd.clientUuid))
      if (c != '-') uuid += c;
    args.push_back("--client-uuid=" + uuid);
  }
  if (settings.useHttps == 1) {
    args.push_back("--webclientssl");
    if (!settings.certFile.empty()) args.push_back("--webclientSSLCertFile=" + absolute(settings.certFile));
    if (!settings.keyFile.empty()) args.push_back("--webclientSSLPrivKeyFile=" + absolute(settings.keyFile));
    // The key password goes over standard input, never here.
  } else if (settings.useHttps != 2) {
    LogText(kNotHttpsMessage, HS(kNotHttpsText), kVerbSilent, nullptr);
    return {};
  }
  if (gbasep && gbasep->cmd.cleanWebClient) args.push_back("--cleanwebclient");
  args.push_back("--secrets-stdin");
  args.push_back("--qobfolder");
  args.push_back(slaveFolder + "qob/");
  args.push_back("--workdir");
  args.push_back(workFolder);
  return args;
}

bool SpawnWebClientIfNeeded() {
  const int pool = gbasep ? gbasep->sw.webClientPoolSize : 0;
  if (pool <= 0) return false;
  // Ready processes and those started that have not registered yet.
  if (int(WebClients().size()) + PendingWebClientCount() > pool) return false;
  const WebClientSettings settings = ReadWebClientSettings();
  const std::string id = new_identifier();
  LogWebClientTime("SpawnWebClient start", id);
  const std::string work = absolute("webclients/" + id);
  std::error_code error;
  fs::create_directories(work, error);
  if (exists("webclient")) fs::copy("webclient", work, fs::copy_options::recursive, error);
  LogWebClientTime("SpawnWebClient aftercopy", id);
  hstring exe, folder;
  gWebClientExeFinder(exe, folder);
  std::vector<std::string> args = WebClientArguments(settings, work, Str(folder));
  if (args.empty()) return false;
  if (!exists(Str(exe))) {
    LogCText("ERROR: Slave executable not found, can't launch web client", kVerbSilent, nullptr);
    return false;
  }
  const std::string token = IssueWebClientToken();
  std::string secrets = "webclienttoken=" + token + "\n";
  if (settings.useHttps == 1 && !settings.keyPassword.empty())
    secrets += "webclientkeypassword=" + settings.keyPassword + "\n";
  const int pid = start_process(Str(exe), args, work, secrets);
  if (pid < 0) {
    TakeWebClientToken(token);
    LogCText("Could not start a web client process", kVerbSilent, nullptr);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pids.push_back(pid);
  return true;
}

bool (*gWebClientExeFinder)(hstring& exe, hstring& folder) = [](hstring&, hstring&) { return false; };

bool SpawnGUIWebClient() {
  std::error_code error;
  std::string folder = fs::current_path(error).string();
  hstring exe, slaveFolder;
  gWebClientExeFinder(exe, slaveFolder);
  const int pid = start_process(Str(exe), {"--webclient", "--server"}, folder, "");
  if (pid < 0) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pids.push_back(pid);
  return true;
}

std::vector<int> StartedWebClientPids() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_pids;
}

const char* WebClientReloadDelay(int counter) { return counter <= 16 ? "0.5" : counter <= 22 ? "1" : "3"; }

bool ServeWebClientRoute(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive) {
  const std::string& path = request.path;
  if (path == "startwebclient") {
    const WebClientSettings settings = ReadWebClientSettings();
    if (settings.useHttps == 0) {
      LogText(kNotHttpsMessage, HS(""), kVerbSilent, nullptr);
      // The message in the user's language; the English text where the
      // language tables have none.
      char message[256];
      CSetStr(message, kNotHttpsMessage);
      if (m4area* area = slot_area(socket))
        frame_page(area, "Korvelheim Web Client", "", message[0] ? message : kNotHttpsText);
      send_page(socket, keepAlive);
      return true;
    }
    LogWebClientTime("GetGETHtml startwebclient, server");
    SpawnWebClientIfNeeded();
    SendRedirectPage(socket, "/waitforwebclient", "", false, false, 302);
    return true;
  }
  if (path == "waitforwebclient") {
    WebClientEntry ready;
    if (!TakeReadyWebClient(&ready)) {
      hstring wait;
      WebGetArg(HS("wait"), wait);
      const int counter = std::atoi(Str(wait).c_str());
      const std::string refresh = std::string("<meta http-equiv=\"refresh\" content=\"") +
                                  WebClientReloadDelay(counter) + "; url=/waitforwebclient?wait=" +
                                  std::to_string(counter + 1) + "\">";
      if (m4area* area = slot_area(socket)) frame_page(area, "Starting Web Client", refresh, "Starting Web Client");
      send_page(socket, keepAlive);
      LogWebClientTime("GetGETHtml refresh");
      return true;
    }
    const WebClientSettings settings = ReadWebClientSettings();
    std::string location = ready.flag ? "https://" : "http://";
    if (!settings.redirectDomain.empty()) {
      location += settings.redirectDomain;
    } else if (ready.name == "0.0.0.0") {
      location += PublicHostName();
    } else {
      location += ready.name;
    }
    location += ":" + std::to_string(ready.port) + "/startwebclient";
    SendRedirectPage(socket, location, "", false, false, 302);
    LogWebClientTime("GetGETHtml redirect");
    return true;
  }
  if (path == "webclientaction" || path == "webclientupdaction" || path == "printdocument") {
    const int status = int(GetThreadHTTPResponseStatus()) > 0 ? int(GetThreadHTTPResponseStatus()) : 200;
    m4area* area = slot_area(socket);
    WebSendContentType(socket, 4, area ? int64_t(M4AreaGetSize(area)) : 0, keepAlive, status, time(nullptr), true);
    return true;
  }
  return false;
}

namespace webclientpool {

std::string g_token;

// Sends the whole frame over the plain descriptor or the TLS session.
bool send_frame(int fd, SSL* ssl, const std::string& bytes) {
  if (ssl) return WriteSSL(ssl, bytes.data(), int(bytes.size()), 10, fd) == int(bytes.size());
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string registration_frame(const std::string& address, int port, bool https) {
  m4area* body = NewM4Area();
  ROSendCStr(body, address.c_str());
  ROSendInt(body, int16_t(port));
  ROSendCStr(body, g_token.c_str());
  ROSendBool(body, https ? 1 : 0);
  PrepareMessage(body, mpNotifyServerAboutWebClient, 1, nullptr, 0, 7);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return std::string(bytes.data(), size_t(bytes.length()));
}

// A listening socket on the port (0: any); its port, -1 when none.
int listen_on(int port, int* fd_out) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_ANY);
  in.sin_port = htons(uint16_t(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  *fd_out = fd;
  return ntohs(in.sin_port);
}

}  // namespace webclientpool
using namespace webclientpool;

void SetWebClientToken(const std::string& token) { g_token = token; }

namespace webclientpool {
bool g_process_mode = false;
}  // namespace webclientpool
using namespace webclientpool;

void SetWebClientProcessMode(bool on) { g_process_mode = on; }
bool WebClientProcessMode() { return g_process_mode; }

namespace webclientpool {

// Reads what the server's connection holds (the server sends a web-client
// process nothing it needs); false once the server has closed it.
bool server_link_open(OS_SOCKET fd, SSL* ssl) {
  char bytes[4096];
  if (ssl) {
    bool failed = false;
    return ReadSSL2(ssl, bytes, int(sizeof bytes), &failed) > 0 || !failed;
  }
  const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (n > 0) return true;
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Announces this web-client process to its server: request 131 with the
// address the server hands to browsers, the HTTP port, the token the server
// gave and whether the process serves HTTPS. The connection stays open in
// *fd (and *ssl over TLS); false when the server could not be reached.
bool NotifyServerAboutWebClient(int port, OS_SOCKET* fd, SSL** ssl) {
  const m4cmdline& cmd = gbasep->cmd;
  const std::string host = cmd.connectToServerHost;
  const int serverPort = cmd.connectToServerPort;
  // "0.0.0.0" stands for the server's own published name.
  const std::string published = PublicHostName();
  const std::string address = published.empty() || published == "127.0.0.1" ? std::string("0.0.0.0") : published;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (OpenTCPstream3(host.c_str(), serverPort, fd, true, 10, true) != 0 || *fd < 0) return false;
    if (attempt == 0) {
      const int rc = ClientLinkHandshake(*fd, host.c_str(), serverPort, NetNowMs() + 10000, ssl);
      if (rc == 0 && ClientLinkMayBePlain(host.c_str(), serverPort)) {
        CloseTCPStream(fd);
        continue;  // a server without TLS on its client port: again in the clear
      }
      if (rc != 1) return false;
    }
    return send_frame(*fd, *ssl, registration_frame(address, port, cmd.webClientSSLCertFile.length() > 0));
  }
  return false;
}

}  // namespace webclientpool

int RunWebClientProcess() {
  const m4cmdline& cmd = gbasep->cmd;
  int listener = -1, port = -1;
  if (cmd.webClientPortFirst > 0 && cmd.webClientPortLast >= cmd.webClientPortFirst) {
    for (int p = cmd.webClientPortFirst; p <= cmd.webClientPortLast && port < 0; p++) port = listen_on(p, &listener);
  } else {
    port = listen_on(0, &listener);
  }
  if (port < 0) {
    LogCText("Web client: no free HTTP port to listen on", kVerbSilent, nullptr);
    return 1;
  }
  LogWebClientTime("WebClient start", std::to_string(port));
  OS_SOCKET fd = -1;
  SSL* ssl = nullptr;
  if (!NotifyServerAboutWebClient(port, &fd, &ssl)) {
    LogCText("Web client: could not register with the server", kVerbSilent, nullptr);
    if (ssl) CloseSSLConnection(ssl);
    else if (fd >= 0) CloseTCPStream(&fd);
    close(listener);
    return 1;
  }
  LogWebClientTime("WebClient registered", std::to_string(port));
  const pid_t parent = getppid();
  static const char kAnswer[] =
      "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain\r\nContent-Length: 47\r\nConnection: close\r\n\r\n"
      "Web client windows are not served on this host\n";
  // The registration has no reply: a server that refuses it (a token it
  // did not hand out, a full list) closes the connection, as does a server
  // that ends. Either way no browser is sent here any more: the process
  // ends rather than hold its port.
  bool serverClosed = false;
  while (!gbasep->quitState && getppid() == parent && !serverClosed) {
    pollfd p[2] = {{listener, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(p, 2, 500) <= 0) continue;
    if (p[1].revents != 0) serverClosed = !server_link_open(fd, ssl);
    if (!(p[0].revents & POLLIN)) continue;
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    (void)send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    close(c);
  }
  if (serverClosed) {
    LogCText("Web client: the server closed the connection (the registration was refused, or the server ended): ending",
             kVerbSilent, nullptr);
    LogWebClientTime("WebClient server closed", std::to_string(port));
  }
  if (ssl) CloseSSLConnection(ssl);
  else if (fd >= 0) CloseTCPStream(&fd);
  close(listener);
  return serverClosed ? 1 : 0;
}

void WaitForLocalizationLock(const std::string& lock) {
  if (!ThisIsMainThread() || CompanyProgMode(GetThreadCompno(), 0) != 3) return;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(kLocalizationLockMaxAgeSeconds);
  std::error_code error;
  while (std::filesystem::exists(lock, error) && !(gbasep && gbasep->quitState) &&
         std::chrono::steady_clock::now() < give_up) {
    TreatTxQueue(0);
    M4USleep(10000, false);
  }
}

bool LoadInstalledObject(const std::string& path) { return MakeQob(path.c_str(), 0, GetThreadExec()); }

bool DownloadLocalizationPackageForQOB(const std::string& file) {
  const bool server = gbasep && gbasep->programType != 75 && gdefsp && gdefsp->localDBOpen;
  std::string product = "vantorelserver";
  if (!server && gdefsp && gdefsp->productName.length() > 0)
    product.assign(gdefsp->productName.data(), size_t(gdefsp->productName.length()));
  return DownloadLocalizationPackageForQOB3(file, product, "85321027", false);
}

