// Service calls, the caller's side: building and signing the request,
// the HTTPS exchange, reading the answer, the synchronous forms and the
// finishing of asynchronous ones (see the header).
#include "vm/m4svccall.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "vm/q4qob.h"
#include "files/f4log.h"
#include "values/m4textsearch.h"
#include "values/m4sha.h"
#include "vm/m4atom.h"
#include "vm/m4execqsl.h"
#include "vm/m4interp.h"
#include "vm/m4opcodes.h"
#include "vm/m4remote.h"
#include "vm/m4remotewire.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4vmhooks.h"
#include "vm/q4hash.h"
#include "vm/m4vars.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

constexpr int kSvcMaxArgs = 100;

void SvcLog(const std::string& text, kVerbosity level) { LogCText(text.c_str(), level, nullptr); }

std::string SvcCellText(glExecType* exec, stack_atom* cell) {
  hstring out;
  Push_stack_str(ResolveRef(cell, true), exec);
  Pop_m4str(out, exec);
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

std::string SvcAreaText(const m4area* area) {
  hstring text;
  M4AreaToHStr(area, text);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

// The value of a header line "name: value" in a header block (names
// compared without regard to case); empty when absent.
std::string SvcHeader(const std::string& block, const char* name) {
  const size_t n = std::strlen(name);
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > n && strncasecmp(line.c_str(), name, n) == 0 && line[n] == ':') {
      size_t v = n + 1;
      while (v < line.size() && line[v] == ' ') v++;
      return line.substr(v);
    }
    at = end + 1;
  }
  return std::string();
}

}  // namespace

// "FindService" on the calling thread's context: the host and port of a
// service for a partner; false when the hook is missing or says no.
bool GetServiceHostAndPort(const std::string& service, const std::string& partner, std::string& host, int& port,
                    std::string& message) {
  glExecType* exec = GetThreadExec();
  VmRoutine routine{};
  if (!exec || !QslRoutine("FindService", &routine, nullptr)) {
    message = "no FindService routine";
    return false;
  }
  constexpr const char kFindServiceArgs[] = "1100&1&L&L&1&100";
  hstring mismatch;
  if (!gVmHooks.checkLinkage(&routine, '0', kFindServiceArgs, true, exec, mismatch, true)) {
    message = "FindService is not declared as expected";
    return false;
  }
  const int32_t before = exec->stackSz;
  stack_atom* first = exec->top + 1;
  hstring text;
  Push_hstr(text.copyc(service.c_str()), exec);
  Push_hstr(text.copyc(partner.c_str()), exec);
  Push_bool(0, exec);
  Push_bool(1, exec);
  Push_hstr(hstring(), exec);
  Push_long(-1, exec);
  Push_long(-1, exec);
  Push_hstr(hstring(), exec);
  Push_hstr(hstring(), exec);
  Push_bool(1, exec);
  Push_bool(0, exec);
  stack_atom* values = first;
  Push_bool(0, exec);
  stack_atom* result = exec->top;
  for (int i = 0; i < 11; i++) Push_stackref(values + i, exec);
  const bool ran = gVmHooks.callQsl("FindService", false, STYP_UNK, "");
  bool found = false;
  if (ran && !exec->runError) {
    found = ResolveRef(result, false)->type == STYP_BOOL && Pop_bool(exec) != 0;
    host = SvcCellText(exec, values + 4);
    const stack_atom* portCell = ResolveRef(values + 5, false);
    port = portCell->type == STYP_LONGINT ? portCell->lval : 0;
    message = SvcCellText(exec, values + 8);
  } else {
    message = "FindService could not run";
  }
  PopCallCells(exec, before);
  return found;
}

service_request::service_request() : body(NewM4Area()), answer(NewM4Area()), copies(NewM4Area()) {}

service_request::~service_request() {
  FreeM4Area(body);
  FreeM4Area(answer);
  FreeM4Area(copies);
}

bool SameSecret(const hstring& a, const hstring& b) {
  const std::string x(a.data() ? a.data() : "", size_t(a.length()));
  const std::string y(b.data() ? b.data() : "", size_t(b.length()));
  if (x.size() != y.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < x.size(); i++) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

void GetAPIKey(hstring& key) {
  key.copyc("");
  hstring value;
  if (gVmHooks.installationText("CloudSettingsBlock", "APIKey", value)) key = value;
}

void GetCloudKey(hstring& key) {
  key.copyc("");
  std::ifstream in("cloudcall.key");
  std::string line;
  if (!in || !std::getline(in, line)) return;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  key.copyc(line.c_str());
}

service_request* BuildServiceRequest(glExecType* exec, int32_t entryOffset, bool cloud, bool keyGiven,
                                     bool partnerGiven, bool directUrl) {
  auto* r = new service_request;
  r->contentType = "application/binary";
  r->cloud = cloud;
  r->directUrl = directUrl;
  r->method = "POST";
  r->path = cloud ? "/cloudcall" : "/svccall";
  VmRoutineHeader hdr{};
  if (!ReadRoutineEntry(exec->codeBase, exec->codeEnd, entryOffset, &hdr) ||
      hdr.argsOffset + 2 * hdr.info[0] > exec->codeEnd) {
    CompilerMessageC("Code out of bounds", true);
    r->status = 1;
    return r;
  }
  const int n = hdr.info[0];
  r->argCount = n;
  r->routineName.assign(reinterpret_cast<const char*>(hdr.name + 1), hdr.name[0]);
  r->descriptors.assign(exec->codeBase + hdr.argsOffset, exec->codeBase + hdr.argsOffset + 2 * n);

  // Request id: the time of the call, then 16 random bytes.
  unsigned char id[20];
  const uint32_t now = uint32_t(std::time(nullptr));
  id[0] = uint8_t(now >> 24);
  id[1] = uint8_t(now >> 16);
  id[2] = uint8_t(now >> 8);
  id[3] = uint8_t(now);
  M4RandomBytes(id + 4, 16);
  ROSendBlock(r->body, id, 20);
  ROSendInt(r->body, int16_t(n));
  hstring name;
  ROSendStrm(r->body, name.copyc(r->routineName.c_str()));
  stack_atom* firstArg = exec->top - (n - 1);
  bool written = n <= kSvcMaxArgs;
  for (int i = 0; i < n && written; i++) {
    const uint8_t type = r->descriptors[size_t(2 * i)];
    const uint8_t var = r->descriptors[size_t(2 * i + 1)];
    if (var) r->varCount++;
    ROSendInt(r->body, int16_t(var));
    written = SendStackItem(r->body, stack_type(type), firstArg + i, false);
    if (written && !var) written = SendStackItem(r->copies, stack_type(type), firstArg + i, false);
  }
  if (!written) {
    SvcLog("service call " + r->routineName + " not sent: an argument has no wire form", kVerbSilent);
    r->status = 1;
  }
  // Below the arguments: the partner, the key, the target.
  stack_atom* below = firstArg - 1;
  if (partnerGiven) r->partner = SvcCellText(exec, below--);
  hstring givenKey;
  if (keyGiven) givenKey.copyc(SvcCellText(exec, below--).c_str());
  r->target = SvcCellText(exec, below);
  if (keyGiven) r->key = givenKey;
  else if (cloud) GetCloudKey(r->key);
  else GetAPIKey(r->key);
  if (r->key.empty() && r->status == 0) {
    SvcLog(std::string("service call ") + r->routineName + ": no key is set (" +
               (cloud ? "cloudcall.key" : "CloudSettingsBlock APIKey") + "), not sent",
           kVerbSilent);
    r->status = 1;
  }
  if (r->status == 0) {
    hstring signature;
    HMACSHA1Area(r->key, r->body, signature);
    ROInsertStrm(r->body, signature);
  }
  int64_t timeout = 0;
  if (!cloud && gVmHooks.installationInt("CloudSettingsBlock", "ServiceCallTimeoutSeconds", &timeout) &&
      timeout >= 1)
    r->timeoutSeconds = int32_t(timeout > 3600 ? 3600 : timeout);
  // The cookie: 16 random hexadecimal digits.
  unsigned char bytes[8];
  M4RandomBytes(bytes, 8);
  char hex[17];
  for (int i = 0; i < 8; i++) std::snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
  r->identity = hex;
  return r;
}

void DoServiceRequest(service_request* r) {
  r->answerCookie.clear();
  if (r->status != 0) return;
  r->port = 0;
  if (!r->cloud || r->directUrl) {
    const size_t colon = r->target.find(':');
    if (!r->target.empty() && r->target[0] == '#') {
      r->polling = true;
      r->host = r->target.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
      if (colon != std::string::npos) {
        const size_t next = r->target.find(':', colon + 1);
        r->targetExtra = r->target.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
      }
    } else {
      r->host = r->target.substr(0, colon);
      r->port = colon == std::string::npos ? 0 : std::atoi(r->target.c_str() + colon + 1);
    }
  } else {
    std::string message;
    r->lookup = true;
    bool found = false;
    // The service-request worker has no script context: the hook runs on
    // a script thread then.
    auto lookUp = [&] { found = GetServiceHostAndPort(r->target, r->partner, r->host, r->port, message); };
    if (GetThreadExec()) lookUp();
    else RunOnScriptThread([&](glExecType*) { lookUp(); });
    if (!found) {
      std::string line = "*** Cloud Service " + r->target;
      if (!r->partner.empty()) line += ", partner " + r->partner;
      line += " not found";
      if (!message.empty()) line += ", " + message;
      SvcLog(line + " ***", kVerbSilent);
      r->status = 1;
      return;
    }
    SvcLog("FindService(" + r->target + "," + r->partner + ") -> http(s)://" + r->host + ":" +
               std::to_string(r->port) + " for function " + r->routineName,
           kVerbDebugDetailed);
  }
  if (r->polling) {
    // Requests over a node's polling connection are not carried by the
    // HTTP client here.
    SvcLog("service call " + r->routineName + ": polling connection " + r->host + " not available", kVerbSilent);
    r->status = 1;
    return;
  }
  if (r->port < 1 || r->port > 65535) {
    SvcLog("call cloud, got incorrect port " + std::to_string(r->port) + ", for host " + r->host, kVerbVerbose);
    r->status = 1;
    return;
  }
  if (!gVmHooks.setRequestHeaders("x-svccall-version: 4\r\nx-svccall-cookie: " + r->identity + "\r\n")) {
    r->status = 1;
    return;
  }
  m4area* headers = NewM4Area();
  const bool sent = gVmHooks.sendHttpsRequest(r->host, r->port, r->method, r->path, r->contentType, r->body,
                                              r->answer, headers, r->timeoutSeconds);
  (void)gVmHooks.setRequestHeaders("");
  if (sent) {
    const std::string block = SvcAreaText(headers);
    const int version = std::atoi(SvcHeader(block, "x-svccall-version").c_str());
    r->answerVersion = version < 1 ? 1 : version > 3 ? 3 : version;
    r->answerCookie = SvcHeader(block, "x-svccall-cookie");
    if (!r->answerCookie.empty() && r->answerCookie != r->identity) r->status = 5;
  } else {
    r->status = 1;
    if (r->lookup) {
      auto invalidate = [&](glExecType* exec) {
        hstring target;
        Push_hstr(target.copyc(r->target.c_str()), exec);
        Push_hstr(hstring(), exec);
        if (!gVmHooks.callQsl("InvalidateServiceInCache", true, 0, "11")) {
          Pop_nul(exec);
          Pop_nul(exec);
        }
      };
      if (glExecType* exec = GetThreadExec()) invalidate(exec);
      else RunOnScriptThread(invalidate);
    }
  }
  FreeM4Area(headers);
}

void ReceiveServiceCallResponse(glExecType* exec, service_request* r, bool push) {
  const std::string answer = SvcAreaText(r->answer);
  const std::string copies = SvcAreaText(r->copies);
  mem_reader in;
  in.set(answer.data(), int32_t(answer.size()), 0);
  mem_reader kept;
  kept.set(copies.data(), int32_t(copies.size()), 0);
  const int n = r->argCount;
  bool readable = true;
  if (answer.empty()) {
    if (r->answerVersion >= 2 || r->varCount > 0) r->status = 1;
    readable = false;
  } else if (r->answerVersion >= 2) {
    r->status = in.get_int();
    if (r->status != 0) SvcLog("service call return value " + std::to_string(r->status), kVerbDebug);
  }
  if (push) {
    bool answerOk = readable && r->status == 0;
    bool keptOk = true;
    for (int i = 0; i < n; i++) {
      const int type = r->descriptors[size_t(2 * i)];
      const bool var = r->descriptors[size_t(2 * i + 1)] != 0;
      const int32_t before = exec->stackSz;
      bool& ok = var ? answerOk : keptOk;
      RecAndPush(exec, var ? in : kept, stack_type(type), &ok, nullptr, false, kErrorLog);
      if (ok && exec->stackSz != before && !CallValueFits(exec->top, type, r->descriptors[size_t(2 * i + 1)])) {
        while (exec->stackSz > before) Pop_nul(exec);
        ok = false;
      }
      if (exec->stackSz == before) {
        // A fresh value of the argument's type in its place.
        stack_atom* cell = PushCell(exec);
        if (cell) init_stack_atom(cell, stack_type(type));
      }
    }
    return;
  }
  if (!readable || r->status != 0) return;
  bool ok = true;
  for (int i = 0; i < n; i++) {
    if (r->descriptors[size_t(2 * i + 1)] == 0) continue;
    const int type = r->descriptors[size_t(2 * i)];
    if (!ReceiveVariable(exec, in, stack_type(type), n - 1 - i, &ok, kErrorLog)) {
      SvcLog("service call failed to receive variable arg=" + std::to_string(i) + "; type=" + std::to_string(type),
             kVerbSilent);
      r->status = 1;
      return;
    }
  }
}

int ServiceCallInstruction(glExecType* exec, unsigned char op) {
  int32_t offset = 0;
  GETLONGf(exec, &offset);
  if (exec->runError) return 0;
  const bool cloud = op == kOpCallCloud || op == kOpCallCloudPartner || op == kOpCallCloudURL || op == kOpCallCloudAsync;
  const bool keyGiven = op == kOpCallService2 || op == kOpCallServiceAsync2;
  const bool partnerGiven = op == kOpCallCloudPartner;
  const bool directUrl = op == kOpCallCloudURL;
  const bool async = op == kOpCallServiceAsync || op == kOpCallServiceAsync2 || op == kOpCallCloudAsync;
  VmRoutineHeader hdr{};
  if (!ReadRoutineEntry(exec->codeBase, exec->codeEnd, offset, &hdr)) {
    CompilerMessageC("Code out of bounds", true);
    return 0;
  }
  // Result cell, target, key or partner, arguments: all of them must lie
  // above the innermost block marker.
  const int cells = hdr.info[0] + 2 + ((keyGiven || partnerGiven) ? 1 : 0);
  stack_atom* marker = exec->markerHead ? exec->markerHead : exec->stackBase + 1;
  if (exec->top - cells < marker) {
    CompilerMessageC("Argument count beyond the caller's block", true);
    return 0;
  }
  if (async) {
    service_request* r = BuildServiceRequest(exec, offset, cloud, keyGiven, partnerGiven, directUrl);
    for (int i = 0; i < cells; i++) Pop_nul(exec);
    Push_long(0, exec);
    if (gVmHooks.queueServiceRequest) gVmHooks.queueServiceRequest(r);
    else delete r;
    return exec->runError ? 0 : 1;
  }
  return SendServiceCall(cloud, keyGiven, partnerGiven, directUrl, exec, offset, cells);
}

int SendServiceCall(bool cloud, bool key_given, bool partner_given, bool direct_url, glExecType* exec,
                    int32_t offset, int cells) {
  const auto started = std::chrono::steady_clock::now();
  service_request* r = BuildServiceRequest(exec, offset, cloud, key_given, partner_given, direct_url);
  DoServiceRequest(r);
  if (r->status == 0) ReceiveServiceCallResponse(exec, r, false);
  for (int i = 0; i < cells; i++) Pop_nul(exec);
  Push_long(r->status, exec);
  if (!cloud) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    const std::string line = std::to_string(r->status) + "\t" + r->routineName + "\t" + r->host + "\t" +
                             r->targetExtra + "\t" + duration + "\t" + r->identity + "\t" + r->answerCookie;
    hstring text;
    LogTextToFile(text.copyc(line.c_str()), "servicecalls.log");
  }
  delete r;
  return exec->runError ? 0 : 1;
}

bool PollServiceRequests() {
  service_request* r = gVmHooks.nextServiceRequestDone();
  if (!r) return false;
  glExecType* exec = GetThreadExec();
  if (!exec) {
    delete r;
    return true;
  }
  const int32_t before = exec->stackSz;
  ReceiveServiceCallResponse(exec, r, true);
  const std::string name = r->routineName + (r->status != 0 ? "_Failed" : "_Callback");
  if (r->status != 0)
    SvcLog("service request " + r->routineName + " failed with code " + std::to_string(r->status), kVerbDebugDetailed);
  // The twin runs only when it is a procedure declared as the called
  // routine.
  VmRoutine routine{};
  VmRoutineHeader own{};
  const int n = r->argCount;
  if (exec->stackSz == before + int32_t(sizeof(stack_atom)) * n && QslRoutine(name.c_str(), &routine, nullptr) && routine.codeBase &&
      ReadRoutineEntry(routine.codeBase, QobTablesOffset(routine.codeBase), routine.entry, &own) &&
      own.info[0] == n && own.info[2] == 0 &&
      (n == 0 || std::memcmp(routine.codeBase + own.argsOffset, r->descriptors.data(), size_t(2 * n)) == 0)) {
    stack_atom* first = exec->top - (n - 1);
    for (int i = 0; i < n; i++) Push_stackref(first + i, exec);
    NestedRun run(exec);
    run.MakePool();
    ExecQsl(&routine, kQslCallBudget);
  } else if (QslRoutine(name.c_str(), &routine, nullptr)) {
    SvcLog("service request " + r->routineName + ": " + name + " is not declared as the called routine, not run",
           kVerbSilent);
  }
  PopCallCells(exec, before);
  delete r;
  return true;
}
