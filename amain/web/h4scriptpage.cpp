#include "web/h4scriptpage.h"

#include "web/h4calendar.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4logoff.h"
#include "vm/m4remote.h"
#include "vm/m4routines.h"
#include "values/instream.h"
#include "values/m4xml.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include "web/h4router.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4weblocal.h"
#include "web/h4weblogin.h"

namespace {

struct FunctionRow {
  std::string name;  // upper-cased
  uint32_t flags = 0;
  std::string allowed;
};

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string PageText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// The rows of "FunctionsOnWebBlock" of company 1, read as web work (the
// settings are read through a database thread's view).
std::vector<FunctionRow> ReadFunctionRows() {
  std::vector<FunctionRow> rows;
  if (!NameToBlock("FunctionsOnWebBlock")) return rows;
  RunWebWork([&](glExecType*) {
    const int before = GetThreadCompno();
    SetThreadCompno(1);
    BlockDesc* desc = NameToBlock("FunctionsOnWebBlock");
    if (desc) {
      block b(desc, true);
      row r(desc);
      const int n = b.count_rows();
      for (int i = 0; i < n; i++) {
        b.get_row(i, r);
        hstring name, ips;
        r.get_string("Function", name);
        r.get_string("AllowedIPs", ips);
        FunctionRow one;
        one.name = Upper(PageText(name));
        one.allowed = PageText(ips).substr(0, 255);
        one.flags = WebFunctionRowFlags(r.get_integer("UserType"), r.get_integer("SSLRequired"),
                                        r.get_integer("HMACRequired"), one.allowed);
        rows.push_back(std::move(one));
      }
    }
    SetThreadCompno(before);
  });
  return rows;
}

// The table is built once, at the first script page (edits of the block
// reach it after a restart); the address lists are read afresh.
std::once_flag* g_once = new std::once_flag;
std::map<std::string, uint32_t>* DynWebFuncsp = nullptr;

const std::map<std::string, uint32_t>& WebFunctions() {
  std::call_once(*g_once, [] {
    auto* table = new std::map<std::string, uint32_t>;
    // With several rows of one name the first row's flags count.
    for (const FunctionRow& r : ReadFunctionRows()) table->emplace(r.name, r.flags);
    DynWebFuncsp = table;
  });
  return *DynWebFuncsp;
}

bool ParseAddress(const std::string& text, unsigned char out[16], int* family) {
  std::string t = text;
  if (inet_pton(AF_INET, t.c_str(), out) == 1) {
    *family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, t.c_str(), out) == 1) {
    // An IPv4 address seen over IPv6 counts as that IPv4 address.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(out, kMapped, 12) == 0) {
      std::memmove(out, out + 12, 4);
      *family = AF_INET;
    } else {
      *family = AF_INET6;
    }
    return true;
  }
  return false;
}

void Refuse(socket_ref socket, const char* why, const std::string& name, uint8_t* keepAlive) {
  LogCText((std::string(why) + name).c_str(), kVerbSilent, nullptr);
  WebFileNotFound(socket, name, false, keepAlive, 404);
}

m4area* SlotArea(socket_ref socket) {
  ServerLock lock;
  m4socket* s = Slot(socket);
  return s ? s->reply_area : nullptr;
}

}  // namespace

uint32_t WebFunctionRowFlags(int userType, int sslRequired, int hmacRequired, const std::string& allowedIPs) {
  uint32_t flags = 0;
  switch (userType) {
    case 0: flags = kWebAnyCaller | kWebCustomer | kWebUser; break;
    case 1: flags = kWebCustomer | kWebUser; break;
    case 2: flags = kWebUser; break;
    case 3: flags = kWebServiceMark; break;
    default: flags = 0; break;
  }
  if (sslRequired == 1) flags |= kWebTls;
  if (hmacRequired == 1) flags |= kWebSigned;
  if (!allowedIPs.empty()) flags |= kWebAddress;
  return flags;
}

bool AddressInAllowedList(const std::string& address, const std::string& list) {
  unsigned char caller[16] = {};
  int callerFamily = 0;
  if (!ParseAddress(address, caller, &callerFamily)) return false;
  size_t from = 0;
  while (from < list.size()) {
    size_t end = list.find_first_of(",; \t\r\n", from);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(from, end - from);
    from = end + 1;
    if (entry.empty()) continue;
    int bits = -1;
    const size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      const std::string n = entry.substr(slash + 1);
      if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) continue;
      bits = std::atoi(n.c_str());
      entry.resize(slash);
    }
    unsigned char listed[16] = {};
    int family = 0;
    if (!ParseAddress(entry, listed, &family) || family != callerFamily) continue;
    const int width = family == AF_INET ? 32 : 128;
    if (bits < 0) bits = width;
    if (bits > width) continue;
    bool same = true;
    for (int b = 0; b < bits && same; b++) {
      const int mask = 0x80 >> (b % 8);
      same = (caller[b / 8] & mask) == (listed[b / 8] & mask);
    }
    if (same) return true;
  }
  return false;
}

void ResetWebFunctionsForTests() {
  delete DynWebFuncsp;
  DynWebFuncsp = nullptr;
  g_once = new std::once_flag;
}

namespace {

// A "SOAP" routine gets the request's parameters parsed as an XML tree (by
// the XML reader with its depth and entity limits), on a script thread that
// sees the request; what it sets of the reply comes back.
void RunSoapRoutine(const std::string& name, const AnalysedRequest& request, m4_slot_id slot,
                    const std::string& parameters) {
  ScriptReplyState reply;
  reply.Take();
  ServedRequest served = request.served;
  served.session = CurrentWebSession();
  RunOnScriptThread([&](glExecType* exec) {
    BeginServedRequest(served);
    const m4_slot_id own = GetThreadSlotno();
    if (slot >= 0) SetThreadSlotno(slot);
    reply.Give();
    SetRepCancel(nullptr);
    VmRoutine routine{};
    if (exec && QslRoutine(name.c_str(), &routine, nullptr)) {
      const int32_t depth = exec->stackSz;
      SetThreadXMLParserCodepage(nullptr);
      xml* tree = new xml();
      if (!parameters.empty()) {
        instream stream(parameters.data(), int32_t(parameters.size()));
        tree->parse(stream, kXmlFormatXML);
      }
      Push_xml(tree, exec);
      tree->release();
      ExecQsl(&routine, 1000000000);
      while (exec->stackSz > depth && exec->top->type != STYP_DV) Pop_nul(exec);
    }
    SetRepCancel(nullptr);
    reply.Take();
    SetThreadSlotno(own);
    EndServedRequest();
  });
  reply.Give();
}

}  // namespace

void RunQSLWebPage(socket_ref socket, m4_slot_id slot, uint8_t* keepAlive, bool signedLink, std::string path,
                   AnalysedRequest& request) {
  // 1. The function name: up to the first ".".
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  std::string name = path.substr(0, 255);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  const std::string upper = Upper(name);
  // 2. The routine.
  VmRoutine routine{};
  const bool loaded = !upper.empty() && QslRoutine(upper.c_str(), &routine, nullptr);
  if (!loaded && (upper.empty() || !QslRoutineDefined(upper.c_str()))) {
    LogCText(("web function does not exist: " + path).c_str(), kVerbSilent, nullptr);
    WebFileNotFound(socket, path, false, keepAlive, 404);
    return;
  }
  // 3. The flags.
  uint32_t flags = loaded ? (routine.flags >> 6) & 0xFF : 0;
  {
    const auto& table = WebFunctions();
    auto it = table.find(upper);
    if (it != table.end()) flags = it->second;
  }
  // 4. Who calls.
  const int32_t session = GetWebSessionId(request.arguments);
  const int caller = WebCallerClass(session);
  bool admitted = false;
  if (caller == 0) admitted = (flags & kWebAnyCaller) != 0;  // nothing sets the service mark
  else if (caller == 1) admitted = (flags & (kWebAnyCaller | kWebCustomer | kWebUser)) != 0;
  else admitted = (flags & (kWebAnyCaller | kWebCustomer)) != 0;
  // The connection's facts: whether it is TLS (set when it was accepted),
  // the reply's area (the served request's own until its reply is flushed,
  // see ServedReplyArea), and the caller's address when a rule lists
  // addresses.
  const m4socket* connection = Slot(socket);
  const bool tls = connection && connection->use_tls != 0;
  m4area* area = ServedReplyArea(socket, nullptr);
  std::string address;
  if (flags & kWebAddress) {
    ServerLock lock;
    hstring ip;
    CatSocketRemoteIP(socket, ip, false);
    address = PageText(ip);
  }
  if (!admitted) {
    LogCText(("path not allowed: " + name).c_str(), kVerbSilent, nullptr);
    if (tls && flags != 0 && WebSettingInt("ModuleBlock", "AllowBasicHttpAuth") == 1) {
      WebSendContentType(socket, 4, 0, keepAlive, 401, time(nullptr), false);
      return;
    }
    WebFileNotFound(socket, name, false, keepAlive, 404);
    return;
  }
  // 5-7. Connection, signature and address.
  if ((flags & kWebTls) && !tls) return Refuse(socket, "path requires SSL: ", name, keepAlive);
  if ((flags & kWebSigned) && !signedLink) return Refuse(socket, "path HMAC failed: ", name, keepAlive);
  if (flags & kWebAddress) {
    bool listed = false;
    for (const FunctionRow& r : ReadFunctionRows())
      if (r.name == upper && AddressInAllowedList(address, r.allowed)) listed = true;
    if (!listed) return Refuse(socket, "path ip address verification failed: ", name, keepAlive);
  }
  // 8. Run: names beginning with "SOAP" get the parameters as an XML tree,
  // "ZMS" as an area, "WEB" nothing; others are answered with an empty
  // page.
  const bool zms = upper.rfind("ZMS", 0) == 0;
  const bool soap = upper.rfind("SOAP", 0) == 0;
  if (soap) {
    const uint32_t before = area ? M4AreaGetSize(area) : 0;
    std::string parameters = request.rawBody;
    if (parameters.empty() && request.bodyFd >= 0) parameters = WebBodyFileText(request.bodyFd, request.bodySize);
    if (parameters.empty() && !request.arguments.empty())
      parameters = request.arguments[0] == '?' ? request.arguments.substr(1) : request.arguments;
    RunSoapRoutine(upper, request, slot, parameters);
    const uint32_t after = area ? M4AreaGetSize(area) : 0;
    if (after > before) UpdateHttpTransferChunk(area, int(after - before));
  } else if (upper.rfind("WEB", 0) == 0 || zms) {
    const uint32_t before = area ? M4AreaGetSize(area) : 0;
    // "ZMS" routines get the request's body (else its arguments) as an area.
    std::string parameters = request.rawBody;
    if (zms && parameters.empty() && request.bodyFd >= 0) parameters = WebBodyFileText(request.bodyFd, request.bodySize);
    if (parameters.empty() && !request.arguments.empty())
      parameters = request.arguments[0] == '?' ? request.arguments.substr(1) : request.arguments;
    ClearWebCalendarItems();
    RunWebRoutine(upper, request, slot, zms ? &parameters : nullptr);
    ClearWebCalendarItems();  // the calendar items of this request end with it
    const uint32_t after = area ? M4AreaGetSize(area) : 0;
    // The routine's bytes count toward chunked transfer here, where the
    // reply's header is written.
    if (after > before) UpdateHttpTransferChunk(area, int(after - before));
  }
  // 9. The reply, unless the routine went over to chunks.
  if (!GetThreadContentAlreadySent()) {
    const int status = int(GetThreadHTTPResponseStatus()) > 0 ? int(GetThreadHTTPResponseStatus()) : 200;
    area = SlotArea(socket);
    HoldNextHeader(socket);
    WebSendContentType(socket, 4, area ? int64_t(M4AreaGetSize(area)) : 0, keepAlive, status, time(nullptr), true);
  }
}

bool WebLogin(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive) {
  (void)keepAlive;
  const std::string url = request.arguments;
  // The form as sent (its values are URL-decoded when read).
  const std::string form = !request.served.raw_post_data.empty() ? request.served.raw_post_data.str() : url;
  std::string login = GetCodeArgumentText(form, "login");
  std::string password = GetCodeArgumentText(form, "passwd");
  std::string custPage = GetCodeArgumentText(form, "custpage").substr(0, 255);
  std::string userPage = GetCodeArgumentText(form, "userpage").substr(0, 255);
  const std::string cookieSession = GetCodeArgumentText(form, "cooksess");
  std::string failed = GetCodeArgumentText(url, "failed");
  if (failed.empty()) failed = GetCodeArgumentText(form, "failed");
  std::string companyText = GetCodeArgumentText(url, "company");
  if (companyText.empty()) companyText = GetCodeArgumentText(form, "company");
  const int company = companyText.empty() ? 1 : std::atoi(companyText.c_str());
  if (!companyText.empty()) companyText = std::to_string(company);
  // The form's session travels in a cookie, or the settings keep the
  // menu's location bare: no session or company arguments.
  const bool withArguments = cookieSession.empty() && WebControlBareRedirect() == 0;
  custPage = SafeLocalLocation(custPage);
  userPage = SafeLocalLocation(userPage);
  failed = SafeLocalLocation(failed);
  std::string page;
  // The new slot is the session's: the redirect reads its magic number.
  (void)CurrentWebSession();
  const bool ok = DoWebLogin(socket, login, password, &custPage, &userPage, &failed, company, &page);
  if (page.empty()) page = "/";
  if (ok && gbasep && gbasep->cmd.foldQslInWebLogin) {
    // The menu page runs in place of the redirect, as if its link were
    // signed, with the page's own arguments.
    std::string target = page;
    std::string arguments;
    const size_t mark = target.find('?');
    if (mark != std::string::npos) {
      arguments = target.substr(mark);
      target.resize(mark);
    }
    const std::string savedArguments = request.arguments;
    const hstring savedThreadArgs = GetThreadWebArgsRef();
    request.arguments = arguments;
    SetThreadWebArgs(arguments.c_str());
    // The page works for the new login (its user, in its company), as the
    // redirected request would: the slot of the browser's web session.
    const int32_t number = GetWebSessionId(std::string());
    const m4_slot_id loggedIn = number > 0 ? FindSlot(number) : -1;
    RunQSLWebPage(socket, loggedIn >= 0 ? loggedIn : GetThreadSlotno(), keepAlive, true, target, request);
    request.arguments = savedArguments;
    GetThreadWebArgsRef() = savedThreadArgs;
    request.path.clear();
    return ok;
  }
  // A failed login's page carries only the company (nothing else to add).
  (void)SendRedirectPage(socket, page, companyText, ok, ok ? withArguments : withArguments && !companyText.empty(), 302);
  if (ok) request.path.clear();
  return ok;
}
