#include "web/h4mailroutes.h"

#include <cstdlib>
#include <ctime>

#include <strings.h>

#include <cstring>

#include "base/m4area.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "links/l4readflag.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "users/u4viewfilter.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "web/h4web.h"
#include "web/h4weblink.h"
#include "web/h4weblogin.h"
#include "web/h4weblocal.h"

namespace {

// A 1x1 transparent GIF.
constexpr unsigned char kPixel[43] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04,
                                      0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                      0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

constexpr char kRoute[] = "SetExternalMailReadFlag";

// The read flag a sent mail's image records.
constexpr int16_t kMailFlagOpened = 8;

// A sent mail opened by its reader: read flag 8 with the address as its
// comment, only for a mail that exists. The image is fetched by anyone
// who has the mail, or guesses its number, as often as he likes: a mail's
// first opening is recorded and later ones add nothing, so that requests
// cannot grow the flags without end.
bool MarkSentMailRead(int32_t serial, const std::string& address) {
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "MailVc") : nullptr;
  const KeyDesc* key = reg ? MainKeyKdp(reg) : nullptr;
  if (!key || !FieldNameDescC(reg, "SerNr")) return false;
  record mail(reg);
  mail.set_long("SerNr", serial);
  if (!m4_ReadFirstLPMain(reg, mail.get_dpr(), key->segCount, kIxExact, nullptr, nullptr)) return false;
  if (MailFlagExists(serial, SlotMailboxNo(GetThreadSlotno()), kMailFlagOpened)) return false;
  return SetReadFlag(serial, kMailFlagOpened, address);
}

void no_rows(int16_t, record*, const std::string&) {}

// The mail's body: its first text field.
void SetBody(record& mail, const std::string& text) {
  const FieldDesc* fields = FileFields(mail.get_fnr());
  for (int i = 0; fields && i < mail.get_fnr()->fieldCount; i++) {
    if (fields[i].type != M4TextField) continue;
    const std::string name(reinterpret_cast<const char*>(fields[i].name) + 1, fields[i].name[0]);
    mail.set_textfield(name.c_str(), hstring().copyc(text.c_str()));
    return;
  }
}

m4area* reply_area(socket_ref socket) {
  ServerLock lock;
  m4socket* s = Slot(socket);
  return s ? s->reply_area : nullptr;
}

}  // namespace

void (*gReplaceAddrRowHook)(int16_t rowType, record* mail, const std::string& addresses) = no_rows;

bool IsMailReadFlagRoute(const std::string& path) {
  std::string p = path.rfind('/', 0) == 0 ? path.substr(1) : path;
  return p.rfind(kRoute, 0) == 0;
}

void ServeMailReadFlag(socket_ref socket, const std::string& path, uint8_t* keep) {
  std::string rest = path.substr(path.find(kRoute) + sizeof kRoute - 1);
  // "/<number>[/<address>]/img.png"
  if (!rest.empty() && rest[0] == '/') {
    rest.erase(0, 1);
    size_t slash = rest.find('/');
    std::string number = rest.substr(0, slash);
    std::string address;
    if (slash != std::string::npos) {
      std::string tail = rest.substr(slash + 1);
      size_t last = tail.rfind('/');
      if (last != std::string::npos) address = tail.substr(0, last);
    }
    char* end = nullptr;
    long serial = std::strtol(number.c_str(), &end, 10);
    if (!number.empty() && end && *end == 0 && serial > 0 && serial <= 0x7FFFFFFF)
      RunWebWork([&](glExecType*) { MarkSentMailRead(int32_t(serial), address.substr(0, 255)); });
  }
  ThreadWebReply().extra_headers += "Cache-Control: no-store\r\n";
  if (m4area* area = reply_area(socket)) AddToM4Area(area, kPixel, int(sizeof kPixel));
  // The pixel goes out as it is, with its own length: compressing it would
  // make the stated length wrong.
  SetThreadWebEncoding(kWebEncoding(0));
  WebSendContentType(socket, kHttpGif, int64_t(sizeof kPixel), keep, 200, 0, false);
}

namespace {

std::string str(const hstring& h) { return h.length() > 0 ? std::string(h.data(), size_t(h.length())) : ""; }

// A logged-in web slot (a user, not an anonymous session).
bool LoggedInWebSlot(m4_slot_id slot) {
  if (slot < 0 || SlotUsage(slot) != kSlotHttp) return false;
  char sign[21] = {};
  SlotSign(slot, sign);
  return sign[0] != 0;
}

bool MayWriteMail(m4_slot_id slot) {
  if (!LoggedInWebSlot(slot)) return false;
  const auto access = SlotAccess(slot);
  const int16_t level = ARFuncAccess(access.get(), 2, "MailVc", access ? access->defaultLevel : 1);
  // At level 2 the mail register is read only.
  return level >= 1 && level <= 3 && AccessLevelAllowsInsert(level);
}

void Refuse(socket_ref socket, const std::string& path, uint8_t* keep, int status) {
  LogCText(("Web route " + path + " refused (" + std::to_string(status) + ")").c_str(), kVerbSilent, nullptr);
  WebFileNotFound(socket, path, true, keep, status);
}

// The back page with "?" or "&" ready for the link's arguments; only a
// location on this server.
std::string BackPage(const std::string& given, const char* fallback) {
  std::string page = given.empty() ? std::string(fallback) : given.substr(0, 255);
  page = SafeLocalLocation(page);
  while (!page.empty() && page[0] == '/') page.erase(0, 1);
  page += page.find('?') != std::string::npos ? "&" : "?";
  return page;
}

void Redirect(socket_ref socket, const std::string& line) {
  std::string clean;
  for (char c : line.substr(0, 253))
    if (c != '\r' && c != '\n' && c != '\0') clean += c;
  std::string head;
  SendRedirectStart(&head, 302);
  head += clean + "\r\n\r\n";
  SetThreadContentAlreadySent(1);
  (void)SendData4(head.data(), int64_t(head.size()), socket);
}

std::string Parameters(const AnalysedRequest& request) {
  return request.convertedBody.empty() ? request.arguments : request.convertedBody.str();
}

}  // namespace

int32_t MailNumberArgument(const std::string& text, const char* name, int32_t fallback) {
  const size_t n = std::strlen(name);
  for (size_t i = 0; i + n <= text.size(); i++) {
    if (strncasecmp(text.c_str() + i, name, n) != 0) continue;
    // The first occurrence decides.
    size_t at = i + n;
    if (at >= text.size() || text[at] != '=') return fallback;
    at++;
    int64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 0x7FFFFFFF)
      value = value * 10 + (text[at++] - '0');
    return int32_t(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
  }
  return fallback;
}

void ServeMailSend(socket_ref socket, AnalysedRequest& request, m4_slot_id slot, uint8_t* keep) {
  if (!MayWriteMail(slot)) {
    Refuse(socket, request.path, keep, 403);
    return;
  }
  const std::string arguments = request.arguments;
  const std::string parameters = Parameters(request);
  const int32_t sernr = MailNumberArgument(arguments, "sernr", 0);
  int32_t number = MailNumberArgument(arguments, "mailnumber", -1);
  auto field = [&](const char* name) { return GetCodeArgumentText(parameters, name).substr(0, 255); };
  bool found = true, stored = false;
  RunWebWork([&](glExecType*) {
    const m4_slot_id ownSlot = GetThreadSlotno();
    const int ownCompany = GetThreadCompno();
    SetThreadSlotno(slot);
    SetThreadCompno(SlotCompany(slot) > 0 ? SlotCompany(slot) : 1);
    FileDesc2* reg = NameToVc(gdefsp, "MailVc");
    const KeyDesc* key = reg ? MainKeyKdp(reg) : nullptr;
    if (reg && key) {
      record mail(reg), old(reg);
      int32_t recid = -1;
      if (number > 0) {
        mail.set_long("SerNr", number);
        // A mail the slot's limited access hides is no mail to change.
        found = m4_ReadFirstLPMain(reg, mail.get_dpr(), key->segCount, kIxExact, &recid, nullptr) &&
                SessionMaySeeRecord(reg, mail.get_dpr());
        if (found) old.copy(mail);
      } else {
        RecordNew(mail);
        mail.set_long("SerNr", -1);
      }
      if (found) {
        gReplaceAddrRowHook(1, &mail, field("from_field"));
        gReplaceAddrRowHook(0, &mail, field("to_field"));
        gReplaceAddrRowHook(3, &mail, field("cc_field"));
        mail.set_string("Header", hstring().copyc(field("subject_field").c_str()));
        if (FieldNameDescC(reg, "SendFlag")) mail.set_integer("SendFlag", 1);
        std::string body;
        (void)GetCodeHandle(parameters, "mail_body", &body);
        SetBody(mail, body);
        if (LimitedWriteRefused(reg, mail.get_dpr(), true)) {
          // Nor is a mail stored that the slot could not see.
          stored = false;
        } else if (number > 0) {
          stored = RecordUpdate(reg, old.get_dpr(), mail.get_dpr(), recid);
        } else {
          // A new mail takes the next free number.
          record last(reg);
          int32_t next = 1;
          if (m4_ReadLastLPMain(reg, last.get_dpr(), 0, kIxNearest, nullptr, nullptr))
            next = last.get_long("SerNr") + 1;
          mail.set_long("SerNr", next);
          stored = RecordInsert(reg, mail.get_dpr());
          if (stored) number = next;
        }
      }
    } else {
      found = false;
    }
    SetThreadCompno(ownCompany);
    SetThreadSlotno(ownSlot);
  });
  if (!found) {
    request.path = "error.htm";
    WebFileNotFound(socket, "error.htm", true, keep, 404);
    return;
  }
  if (!stored) LogCText("mailsend: the mail could not be stored", kVerbSilent, nullptr);
  const std::string link = BackPage(field("backpage"), "WebMailView.qsl") + "sessionid=" +
                           std::to_string(SlotWebMagic(slot)) + "&sernr=" + std::to_string(sernr) +
                           "&mailnumber=" + std::to_string(number) + "&confcode=" + field("confcode");
  hstring key, plain, out;
  SessionKeyString(key);
  plain.copyc(link.c_str());
  std::string location = link;
  if (ProtectWebLink(key, plain, out) && out.length() <= 240) location = str(out);
  Redirect(socket, "Location: /" + location);
  request.path.clear();
}

void ServeSelectCustomer(socket_ref socket, AnalysedRequest& request, m4_slot_id slot, uint8_t* keep) {
  if (!LoggedInWebSlot(slot)) {
    Refuse(socket, request.path, keep, 403);
    return;
  }
  const std::string arguments = request.arguments;
  const std::string parameters = Parameters(request);
  std::string code = GetCodeArgumentText(arguments, "custcode").substr(0, 255);
  if (code.empty()) code = GetCodeArgumentText(parameters, "custcode").substr(0, 255);
  code = code.substr(0, 20);
  // A customer's own login (its code is its sign) works only for itself.
  char sign[21] = {};
  SlotSign(slot, sign);
  const std::string own = SlotCustCode(slot);
  if (!own.empty() && own == sign && code != own) {
    Refuse(socket, request.path, keep, 403);
    return;
  }
  if (SlotArr r = AppSlotArrForSlotId(slot)) r->custCode = code;
  const std::string link = BackPage(GetCodeArgumentText(parameters, "backpage"), "WebDispGroupBrowse.qsl") +
                           "sessionid=" + std::to_string(SlotWebMagic(slot)) + "&sernr=" +
                           GetCodeArgumentText(arguments, "backnr").substr(0, 255) + "&itcode=" +
                           GetCodeArgumentText(arguments, "itcode").substr(0, 255);
  Redirect(socket, "Location: ./" + link);
  request.path.clear();
}
