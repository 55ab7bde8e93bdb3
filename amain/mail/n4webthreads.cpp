#include "mail/n4webthreads.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "amac/osmessage.h"
#include "amac/osthread.h"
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

MTMessageQueue& queue() {
  static auto* q = new MTMessageQueue;
  return *q;
}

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
  const bool installs = r->type == kWebRequestClientUpdate || r->type == kWebRequestLocalization ||
                        r->type == kWebRequestLocalizationLoad;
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
  *state = 1;
  const std::string target = r->localPath;
  std::string temp = target + ".downloadXXXXXX.bin";
  const int fd = mkstemps(temp.data(), 4);
  if (fd >= 0) close(fd);
  r->localPath = temp;
  if (fd >= 0) run_download(r);
  r->localPath = target;
  if (fd >= 0 && r->result && std::rename(temp.c_str(), target.c_str()) == 0) {
    *state = 2;
    return;
  }
  r->result = false;
  if (fd >= 0) unlink(temp.c_str());
  *state = 3;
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
    MTMQEntry* entry = queue().DequeueFor(100);
    if (!entry) continue;
    auto* r = static_cast<WebRequest*>(entry->data);
    delete entry;
    if (r->cancelled && r->type != kWebRequestLocalization && r->type != kWebRequestLocalizationLoad) {
      r->result = false;  // dropped at delivery
    } else if (r->type == kWebRequestFile) {
      run_download(r);
    } else if (r->type == kWebRequestClientUpdate) {
      run_client_update(r);
    } else if (r->type == kWebRequestPackage || r->type == kWebRequestLocalization ||
               r->type == kWebRequestLocalizationLoad) {
      run_package_download(r);
    } else if (r->type != kWebRequestNone) {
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
  const bool failed = !r->result || r->timedOut;
  if (r->timedOut) log_line("Timeout (2) Async call to " + r->host + ":" + std::to_string(r->port) + " Call: " + r->path, kVerbDebug);
  const int32_t before = exec->stackSz;
  stack_atom* body_cell = Push_area(exec, body);
  stack_atom* header_cell = r->type == kWebRequestBinary ? nullptr : Push_area(exec, headers);
  if (r->type == kWebRequestBinary) FreeM4Area(headers);
  if (body_cell) Push_stackref(body_cell, exec);
  if (header_cell) Push_stackref(header_cell, exec);
  Push_bool(failed, exec);
  bool ran = CallQsl(r->callback.c_str()) && !LastExecQslFailed();
  pop_back_to(exec, before);
  return ran && !failed;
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
  queue().Enqueue(new MTMQEntry(r, msg_web_request, -1));
  if (!ThisIsMainThread() || (gbasep && gbasep->quitState)) return;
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
  } else if (r->type == kWebRequestLocalization || r->type == kWebRequestLocalizationLoad) {
    InstallLocalizationPackage(r);
  } else if (r->type == kWebRequestClientUpdate) {
    ok = r->result;
  } else if (r->type == kWebRequestFile || r->type == kWebRequestPackage) {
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
  r->success = ok && r->result;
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
  r->type = kWebRequestType(type);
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

void HttpAsyncDownloadFile(const std::string& host, int port, bool tls, const std::string& path,
                           const std::string& callback, int timeout, const std::string& local) {
  DoAsyncHttpDownload2(nullptr, host, port, tls, path, callback, timeout, local, kWebRequestFile, "", "", "", "");
}

void HttpAsyncDownloadQA(const std::string& host, int port, bool tls, const std::string& path,
                         const std::string& callback, int timeout, const std::string& folder) {
  DoAsyncHttpDownload2(nullptr, host, port, tls, path, callback, timeout, folder, kWebRequestPackage, "", "", "", "");
}
