// Families 0x84 to 0x88: outgoing web requests (synchronous, raw, binary
// and queued), the client credentials and extra headers of the next
// request, asynchronous downloads, and the look-up of a server's
// certificate; the event pump that lets a waiting script see its queued
// replies.
//
// Every request goes through the HTTP client of mail/n4webscript.h, which
// refuses a port outside 1..65535, an empty host, and a CR, LF or NUL in
// any text that reaches the request line or a header, before anything is
// sent. Credentials belong to the calling context only.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/ospump.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "values/m4textsearch.h"
#include "accounting/a4download.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "records/m4companies.h"
#include "impex/i4filetransfer.h"
#include "builtins/b4pops_int.h"
#include "files/f4log.h"
#include "mail/n4crawl.h"
#include "mail/n4localize.h"
#include "mail/n4webscript.h"
#include "mail/n4webthreads.h"
#include "mail/n4zmsarea.h"
#include "net/s4conncache.h"
#include "server/s4transfer_vi.h"
#include "startup/m4cloudnode.h"
#include "values/m4date.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

// A port argument as a 64-bit value (a long integer of the script);
// PortInRange decides.
int32_t port_or_zero(int64_t port) { return PortInRange(port) ? int32_t(port) : 0; }

// The port an asynchronous call connects to: the second (plain) port when
// the call is not over TLS and one is given, else the first.
int32_t call_port(bool tls, int64_t port, int64_t plain) { return port_or_zero(!tls && plain > 0 ? plain : port); }

// The common arguments of the synchronous HTTP members, popped by the
// caller in reverse order.
struct SyncArgs {
  std::string host;
  int64_t port = 0, plainPort = 0;
  bool tls = false;
  std::string method, path, contentType, soapAction;
  bool keep = false;
  m4area* body = nullptr;
  m4area* reply = nullptr;
};

// Pops (..., method, path, content type, SOAP action, keep, body, reply)
// then, with plain, (host, port, plain port, TLS) or else (host, port,
// TLS) — the arguments before the time-out, read from the back.
void pop_sync_args(glExecType* exec, SyncArgs* a, bool plain) {
  a->reply = Pop_area(exec);
  a->body = Pop_area(exec);
  a->keep = Pop_bool(exec) != 0;
  a->soapAction = PopTextWhole(exec);
  a->contentType = PopTextWhole(exec);
  a->path = PopTextWhole(exec);
  a->method = PopTextWhole(exec);
  a->tls = Pop_bool(exec) != 0;
  if (plain) a->plainPort = Pop_long(exec);
  a->port = Pop_long(exec);
  a->host = PopTextWhole(exec);
}

// The call a synchronous member makes; a port outside 1..65535 becomes 0,
// which the client refuses with nothing sent.
WebCall sync_call(glExecType* exec, const SyncArgs& a, int timeout) {
  WebCall call;
  call.exec = exec;
  call.host = a.host;
  call.tls = a.tls;
  const int64_t port = !a.tls && a.plainPort > 0 ? a.plainPort : a.port;
  call.port = port_or_zero(port);
  call.method = a.method;
  call.path = a.path;
  call.contentType = a.contentType;
  call.soapAction = a.soapAction;
  call.keepForIdle = a.keep;
  call.body = a.body;
  call.reply = a.reply;
  call.timeoutSeconds = timeout;
  return call;
}

// A refused path (the stop list) empties the reply area and sends
// nothing; SendWebRequest checks the list too, this keeps the area rule.
bool stopped(const WebCall& call) {
  if (!StopInternetServices(call.path)) return false;
  if (call.reply) M4AreaSetSize(call.reply, 0);
  return true;
}

// SendWebRequest(host, port, plain port, TLS, method, path, content type,
// SOAP action, keep, body, reply, time-out).
int send_web_request(glExecType* exec, unsigned char*) {
  const int timeout = Pop_long(exec);
  SyncArgs a;
  pop_sync_args(exec, &a, true);
  if (exec->runError) return 0;
  WebCall call = sync_call(exec, a, timeout);
  Push_bool(!stopped(call) && SendWebRequest(call), exec);
  return 1;
}

// SendWebRequest2 (... time-out, TLS version) and SendTCPRequest (the same
// arguments, run as a binary exchange without extra headers).
template <bool Binary>
int send_web_request2(glExecType* exec, unsigned char*) {
  const int version = Pop_int(exec);
  const int timeout = Pop_long(exec);
  SyncArgs a;
  pop_sync_args(exec, &a, true);
  if (exec->runError) return 0;
  WebCall call = sync_call(exec, a, timeout);
  call.tlsVersion = version;
  call.binary = Binary;
  Push_bool(!stopped(call) && SendWebRequest(call), exec);
  return 1;
}

// SendWebRequest3(..., body, reply, reply headers, time-out).
int send_web_request3(glExecType* exec, unsigned char*) {
  const int timeout = Pop_long(exec);
  m4area* headers = Pop_area(exec);
  SyncArgs a;
  pop_sync_args(exec, &a, true);
  if (exec->runError) return 0;
  WebCall call = sync_call(exec, a, timeout);
  call.headerArea = headers;
  if (headers) M4AreaSetSize(headers, 0);
  Push_bool(!stopped(call) && SendWebRequest(call), exec);
  return 1;
}

// SendRawWebRequest(host, port, TLS, method, path, content type, SOAP
// action, keep, body, reply, time-out): the body begins with further
// header lines and their blank line; the reply comes undecoded.
int send_raw_web_request(glExecType* exec, unsigned char*) {
  const int timeout = Pop_long(exec);
  SyncArgs a;
  pop_sync_args(exec, &a, false);
  if (exec->runError) return 0;
  WebCall call = sync_call(exec, a, timeout);
  call.raw = true;
  Push_bool(!stopped(call) && SendWebRequest(call), exec);
  return 1;
}

// SendAsyncWebRequest(host, port, plain port, TLS, method, path, content
// type, SOAP action, body, routine, time-out) and SendAsyncRawWebRequest
// (the same without the plain port): queued; the routine gets the reply.
template <bool Raw>
int send_async_web_request(glExecType* exec, unsigned char*) {
  WebCall call;
  call.timeoutSeconds = Pop_long(exec);
  call.callback = PopText255(exec);
  const m4area* body = Pop_area(exec);
  call.soapAction = PopTextWhole(exec);
  call.contentType = PopTextWhole(exec);
  call.path = PopTextWhole(exec);
  call.method = PopTextWhole(exec);
  call.tls = Pop_bool(exec) != 0;
  const int64_t plain = Raw ? 0 : Pop_long(exec);
  const int64_t port = Pop_long(exec);
  call.host = PopTextWhole(exec);
  if (exec->runError) return 0;
  call.exec = exec;
  call.body = body;
  call.raw = Raw;
  call.port = call_port(call.tls, port, plain);
  if (!StopInternetServices(call.path)) SendWebRequestUpper(call);
  return 1;
}

// SendAsyncTCPRequest(host, port, second port, TLS, body, expected size,
// routine, time-out).
int send_async_tcp_request(glExecType* exec, unsigned char*) {
  WebCall call;
  call.timeoutSeconds = Pop_long(exec);
  call.callback = PopText255(exec);
  call.expectedSize = Pop_long(exec);
  const m4area* body = Pop_area(exec);
  call.tls = Pop_bool(exec) != 0;
  const int64_t second = Pop_long(exec);
  const int64_t port = Pop_long(exec);
  call.host = PopTextWhole(exec);
  if (exec->runError) return 0;
  call.exec = exec;
  call.body = body;
  call.binary = true;
  call.port = call_port(call.tls, port, second);
  SendWebRequestUpper(call);
  return 1;
}

// SETSSLCLIENTCERTIFICATE, SETSSLCLIENTPIVATEKEY and
// SetSSLClientPrivateKeyPassword (text): for this context's next request.
template <void (*Set)(glExecType*, const std::string&)>
int set_credential(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  if (exec->runError) return 0;
  Set(exec, text);
  return 1;
}

// SETWEBHEADERS(text): the thread's next request carries these lines.
int set_web_headers(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  if (exec->runError) return 0;
  SetThreadRequestHeaders(text);
  return 1;
}

// GetCertificateDetails(host, port, &subject, &issuer, &expiry): the
// server's certificate as it shows it (read without verification).
int certificate_details(glExecType* exec, unsigned char*) {
  stack_atom* expiry = Pop_vararg2(exec);
  stack_atom* issuer = Pop_vararg2(exec);
  stack_atom* subject = Pop_vararg2(exec);
  const int64_t port = Pop_long(exec);
  const std::string host = PopText255(exec);
  if (exec->runError) return 0;
  std::string subject_text, issuer_text;
  int day = 0, month = 0, year = 0;
  bool ok = !host.empty() && PortInRange(port) &&
            GetCertificateDetails(host.c_str(), int(port), subject_text, issuer_text, &day, &month, &year);
  if (ok) {
    if (subject && subject->type == STYP_STR)
      Put_str(reinterpret_cast<const unsigned char*>(subject_text.data()), int(subject_text.size()), subject);
    if (issuer && issuer->type == STYP_STR)
      Put_str(reinterpret_cast<const unsigned char*>(issuer_text.data()), int(issuer_text.size()), issuer);
    if (expiry && expiry->type == STYP_DATE) {
      expiry->date = m4date{};
      expiry->date.day = int16_t(day);
      expiry->date.month = int16_t(month);
      expiry->date.year = int16_t(year);
    }
  }
  Push_bool(ok, exec);
  return 1;
}

// HASCONNECTIONTOHOST(host): the socket layer's reachability answer.
int has_connection_to_host(glExecType* exec, unsigned char*) {
  const std::string host = PopTextWhole(exec);
  if (exec->runError) return 0;
  Push_bool(HasConnectionToHost(host.c_str()), exec);
  return 1;
}

// GeoLocationForIP / GeoLocationNameForIp (address, &text): the text is
// written only when a location was found.
template <bool (*Look)(const char*, std::string&)>
int geo_location(glExecType* exec, unsigned char*) {
  stack_atom* var = Pop_vararg2(exec);
  const std::string address = PopTextWhole(exec);
  if (exec->runError) return 0;
  std::string found;
  const bool ok = Look(address.c_str(), found);
  if (ok && var && var->type == STYP_STR)
    Put_str(reinterpret_cast<const unsigned char*>(found.data()), int(found.size()), var);
  Push_bool(ok, exec);
  return 1;
}

// HttpAsyncDownload(host, port, TLS, path, time-out, local file, routine):
// the file is fetched on a web-request thread; the routine gets
// (result, status, timed out, local file).
int http_async_download(glExecType* exec, unsigned char*) {
  const std::string callback = PopText255(exec);
  std::string local;
  const bool path_ok = PopPath(exec, "HttpAsyncDownload", &local);
  const int timeout = Pop_int(exec);
  const std::string path = PopTextWhole(exec);
  const bool tls = Pop_bool(exec) != 0;
  // The port comes as a 16-bit integer: ports above 32767 arrive negative.
  const int port = uint16_t(Pop_int(exec));
  const std::string host = PopTextWhole(exec);
  if (exec->runError) return 0;
  if (!path_ok) return 1;
  HttpAsyncDownloadFile(host, port, tls, path, callback, timeout, local);
  return 1;
}

// HttpAsyncDownloadQA(host, port, path, time-out, folder, routine): the
// ".qa" package is fetched over plain HTTP on a web-request thread and
// restored into the folder; the routine gets (result, status, timed out,
// folder).
int http_async_download_qa(glExecType* exec, unsigned char*) {
  const std::string callback = PopText255(exec);
  std::string folder;
  const bool folder_ok = PopPath(exec, "HttpAsyncDownloadQA", &folder);
  const int timeout = Pop_int(exec);
  const std::string path = PopTextWhole(exec);
  const int port = uint16_t(Pop_int(exec));
  const std::string host = PopTextWhole(exec);
  if (exec->runError) return 0;
  if (!folder_ok) return 1;
  HttpAsyncDownloadHA(host, port, false, path, callback, timeout, folder);
  return 1;
}

// DownloadLocalizationForQOB(file, product, version): asks for the
// localisation package of the file's language; installed once it arrives.
int download_localization(glExecType* exec, unsigned char*) {
  const int32_t version = Pop_long(exec);
  const std::string product = PopTextWhole(exec);
  const std::string file = PopTextWhole(exec);
  if (exec->runError) return 0;
  Push_bool(DownloadLocalizationPackageForQOB3(file, product, std::to_string(version), true), exec);
  return 1;
}

// AllocateFileTransferSession(&identifier, routine prefix): opens a
// transfer session another server sends a file into; the identifier is
// written in place (blank when refused); 1, or 0 when 25 are open.
int allocate_transfer_session(glExecType* exec, unsigned char*) {
  const std::string prefix = PopTextWhole(exec);
  stack_atom* var = Pop_vararg2(exec);
  if (exec->runError) return 0;
  std::string id;
  const bool ok = AllocateFileTransferSession(&id, prefix);
  if (var && var->type == STYP_UUID) {
    m4_uuid_t uuid{};
    hstring text;
    text.copyc(id.c_str());
    if (ok) text.parse_uuid(&uuid);
    std::memcpy(var->uuid, uuid.bytes, sizeof var->uuid);
  }
  Push_long(ok ? 1 : 0, exec);
  return 1;
}

// RemoveFileTransferSession(identifier text).
int remove_transfer_session(glExecType* exec, unsigned char*) {
  const std::string id = PopTextWhole(exec);
  if (exec->runError) return 0;
  RemoveFileTransferSession(id);
  return 1;
}

// GetWebSiteData(record, number, base address, cc, lc): follows the links
// of the site at the base address, within its scheme, host and port, at
// most 1,000 pages and 64 MiB (mail/n4crawl.h); each page is logged.
int web_site_data(glExecType* exec, unsigned char*) {
  const std::string lc = PopText255(exec);
  const std::string cc = PopText255(exec);
  const std::string base = PopTextWhole(exec);
  Pop_long(exec);
  void* image = nullptr;
  FileDesc2* file = nullptr;
  BlockDesc* block = nullptr;
  int loop = 0;
  Pop_record(&image, &file, &block, &loop, exec);
  if (exec->runError) return 0;
  CrawlSite(base, cc, lc, CrawlLimits());
  return 1;
}

// ZMSAREASEND(host, port, procedure, routine, time-out, packed, request,
// reply): with a routine the request area is queued (unpacked) to
// "/" procedure ".qsl" and the port is the result; the routine gets the
// answer after its marker. Without one the call is made here: the count of
// answer bytes added to the reply area, 0 for none, -1 on failure.
int zms_area_send(glExecType* exec, unsigned char*) {
  m4area* reply = Pop_area(exec);
  m4area* request = Pop_area(exec);
  const bool packed = Pop_bool(exec) != 0;
  const int timeout = Pop_int(exec);
  const std::string callback = PopText255(exec);
  const std::string procedure = PopTextWhole(exec);
  // A 16-bit integer: ports above 32767 arrive negative.
  const int port = uint16_t(Pop_int(exec));
  const std::string host = PopTextWhole(exec);
  if (exec->runError) return 0;
  if (callback.empty()) {
    Push_long(int32_t(ZMSAreaSend(host, port, procedure, packed, request, reply)), exec);
    return 1;
  }
  WebCall call;
  call.host = host;
  call.port = port_or_zero(port);
  call.method = "POST";
  call.path = "/" + procedure + ".qsl";
  call.contentType = "text/html";
  call.body = request;
  call.callback = callback;
  call.timeoutSeconds = timeout;
  call.callbackType = kCallbackZms;
  SendWebRequestUpper(call);
  Push_long(port, exec);
  return 1;
}

// HANDLEEVENTS: treats pending events once (queued requests' replies
// among them); the cancel answer is not used.
int handle_events(glExecType*, unsigned char*) {
  unsigned char cancelled = 0;
  TestCanc2(&cancelled);
  return 1;
}

// SendFileToServer(file, remote name, identifier, host, port, routine,
// argument) and GetFileFromServer(remote name, file, ...): a background
// transfer in the other server's transfer session (the identifier); the
// routine gets (remote name, identifier, argument, done) at its end.
template <FileTransfer::kDirection kDir>
int file_transfer(glExecType* exec, unsigned char*) {
  const std::string argument = PopTextWhole(exec);
  const std::string routine = PopText255(exec);
  const int32_t port = Pop_long(exec);
  const std::string host = PopTextWhole(exec);
  m4_uuid_t id{};
  Pop_uuid(&id, exec);
  const std::string second = PopTextWhole(exec);
  const std::string first = PopTextWhole(exec);
  if (exec->runError) return 0;
  const std::string& remote = kDir == FileTransfer::kUpload ? second : first;
  const std::string local = (kDir == FileTransfer::kUpload ? first : second).substr(0, 255);
  if (port < 1 || port > 65535) {
    const std::string line = "File transfer of " + remote + " not started: no port " + std::to_string(port);
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return 1;
  }
  // The session table keys identifiers by their grouped text.
  hstring key;
  UUIDToStr(&id, key, true);
  const bool client = CompanyProgMode(GetThreadCompno(), false) == 3;
  // The transfer belongs to the list of transfers, which frees it.
  new FileTransfer(remote, local, kDir, -1, host, port, std::string(key.data(), size_t(key.length())), routine,
                   argument, client);
  return 1;
}

// DOWNLOADFILE(server path, local path, binary): fetches the file and
// waits for it; true when it is there.
int download_file(glExecType* exec, unsigned char*) {
  const bool binary = Pop_bool(exec) != 0;
  const std::string local = PopText255(exec);
  const std::string source = PopText255(exec);
  if (exec->runError) return 0;
  Push_bool(QSLDownloadFile(source, local, binary), exec);
  return 1;
}

// FindCloudNodeForPartner(partner): whether the partner's node answers.
int find_cloud_node(glExecType* exec, unsigned char*) {
  const int16_t partner = int16_t(Pop_int(exec));
  if (exec->runError) return 0;
  Push_bool(FindCloudNodeForPartner(partner), exec);
  return 1;
}

// CreateLCSAtExistingNode(partner, a, b, c, five texts, small, last).
int create_lcs_at_node(glExecType* exec, unsigned char*) {
  CreateLCSFields fields;
  fields.last = Pop_long(exec);
  fields.small = int16_t(Pop_int(exec));
  hstring texts[5];
  for (int i = 4; i >= 0; i--) {
    const std::string text = PopTextWhole(exec);
    texts[i].copy_data(text.data(), int(text.size()));
    fields.texts[i] = &texts[i];
  }
  fields.c = Pop_long(exec);
  fields.b = Pop_long(exec);
  fields.a = Pop_long(exec);
  const int16_t partner = int16_t(Pop_int(exec));
  if (exec->runError) return 0;
  Push_bool(CreateLCSAtExistingNode(partner, fields), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 182, zms_area_send},
    {0x84, 199, send_web_request},
    {0x84, 200, send_async_web_request<false>},
    {0x84, 241, send_raw_web_request},
    {0x85, 73, download_file},
    {0x85, 105, has_connection_to_host},
    {0x85, 163, geo_location<GeoLocationForIp>},
    {0x85, 217, handle_events},
    {0x85, 218, send_async_web_request<true>},
    {0x85, 242, set_credential<SetClientCertificate>},
    {0x85, 243, set_credential<SetClientPrivateKey>},
    {0x85, 246, set_web_headers},
    {0x86, 116, http_async_download},
    {0x86, 117, http_async_download_qa},
    {0x86, 143, send_async_tcp_request},
    {0x86, 198, download_localization},
    {0x86, 212, allocate_transfer_session},
    {0x86, 213, file_transfer<FileTransfer::kUpload>},
    {0x86, 217, web_site_data},
    {0x86, 232, geo_location<GeoLocationNameForIp>},
    {0x86, 235, remove_transfer_session},
    {0x86, 236, set_credential<SetClientKeyPassword>},
    {0x88, 15, send_web_request2<false>},
    {0x88, 28, send_web_request2<true>},
    {0x88, 38, file_transfer<FileTransfer::kDownload>},
    {0x88, 82, send_web_request3},
    {0x88, 136, certificate_details},
    {0x88, 183, find_cloud_node},
    {0x88, 184, create_lcs_at_node},
};

}  // namespace

BuiltinCases NetWebCases() { return {kCases, int(std::size(kCases))}; }
