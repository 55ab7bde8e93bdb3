#include "commands/w4help.h"

#include <cstring>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/oskeychain.h"
#include "platform/osquestion.h"
#include "base/m4productcode.h"
#include "defs/d8defsenv.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "commands/w4languages.h"
#include "commands/w4questions.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "files/f4path.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4fields.h"
#include "users/u4ssosession.h"
#include "vm/m4routines.h"
#include "values/m4sign.h"
#include "winmgr/w4company.h"
#include "winmgr/w4window.h"

namespace {

// The website of the product family.
constexpr const char kSite[] = "https://www.korvelheim.com/";

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

std::string LanguageQuery() {
  char query[256] = {0};
  char code[8] = {0};
  SetupCountryAndLangVars(query, code, 0);
  return query;
}

// Opens the link; one that carries a token is protected first. Nothing
// here logs the link.
void OpenLink(const std::string& link, bool token) {
  if (!token) {
    OpenURL(link.c_str(), 0, nullptr);
    return;
  }
  std::vector<char> out(2 * link.size() + 256, 0);
  WebLinkEncrypt(link.c_str(), out.data(), int(out.size()));
  OpenURL(out.data(), 0, nullptr);
  std::memset(out.data(), 0, out.size());
}

void OpenPage(const std::string& page) {
  const std::string token = GetKorvelheimID();
  OpenLink(HelpLink(page, token), !token.empty());
}

// The page of a window class from "UniversityURLCacheVc": true when the
// class has a record (its page opened, or the tutorials for a page that
// is not ready).
bool OpenClassPage(const char* cls) {
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "UniversityURLCacheVc") : nullptr;
  if (!reg || FieldOffset(reg, "WindowName") < 0) return false;
  ScopedImage rec(reg);
  F4SetStr(reg, rec.get(), "WindowName", hstring().copyc(cls));
  if (!m4_ReadFirstCKey(reg, "WindowName", rec.get(), 1, kIxExact)) return false;
  hstring name;
  F4GetStr(reg, rec.get(), "WindowName", name);
  if (Text(name) != cls) return false;
  const int state = F4GetInt(reg, rec.get(), "State");
  if (state == 0 || state == 4) {
    hstring url;
    F4GetStr(reg, rec.get(), "URL", url);
    OpenURL(Text(url).c_str(), 0, nullptr);
  } else {
    DoTutorials();
  }
  return true;
}

}  // namespace

std::string HelpLink(const std::string& page, const std::string& token) {
  std::string link = kSite;
  if (!token.empty())
    link += "dologinkorvelheimidsession?redirect_link=/" + page + "&kvid_token=" + token;
  else
    link += page;
  const std::string query = LanguageQuery();
  if (!query.empty()) link += (link.find('?') == std::string::npos ? "?" : "&") + query;
  return link;
}

void DoHelp() { OpenPage("support/userguides"); }
void DoTutorials() { OpenPage("support/tutorials"); }

void DoHomepage() {
  const std::string token = GetKorvelheimID();
  if (token.empty()) {
    OpenLink(HelpLink("", ""), false);
    return;
  }
  OpenLink(HelpLink("myvantorel", token), true);
}

void DoUniversity(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const std::string cls = d->wclass;
  if (OpenClassPage(cls.c_str())) return;
  if (!WindowIsNamedClass(wn, "MasterWClass")) OpenClassPage("MasterWClass");
}

bool MailAddressUsable(const std::string& address) {
  if (address.empty()) return false;
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f || c == '?') return false;
  return true;
}

bool SendEmailWithAttachment(const hstring& address, const hstring& attachment, const hstring& subject,
                             const m4area* body) {
  const std::string to = Text(address);
  if (!MailAddressUsable(to)) return false;
  std::string path = Text(attachment);
  if (!path.empty() && path[0] != '/') {
    unsigned char folder[256] = {0};
    GetM4CurPath(folder);  // ends in "/"
    path = std::string(reinterpret_cast<const char*>(folder + 1), folder[0]) + path;
  }
  std::string text;
  if (body) {
    hstring h;
    M4AreaToHStr(body, h);
    for (char c : Text(h))
      if (c != '\r' && c != '\n') text += c;
  }
  return OSSendEmailWithAttachment(to.c_str(), path.c_str(), Text(subject).c_str(), text.c_str());
}

bool SendExtEmail(const hstring& address) { return SendEmailWithAttachment(address, hstring(), hstring(), nullptr); }

void StorePasswordIfNeeded(const hstring& user, const hstring& password) {
  const int company = GetThreadCompno();
  int64_t dontAsk = 0;
  if (M4BlockGetInt(company, "LocalLoginOptBlock", "DontAskStorePwdOS", &dontAsk) && dontAsk != 0) return;
  if (ProductHasLocalization("PRT")) return;
  const std::string who = Text(user), given = Text(password);
  if (given.empty()) return;
  char stored[256] = {0};
  const bool has = OSGetPwd(stored, who.c_str());
  const bool same = has && given == stored;
  std::memset(stored, 0, sizeof stored);
  if (same) return;
  char question[256];
  CSetStr(question, 20922);
  const int answer = CommonM4YesNo(0, question, 0);
  if (answer == kAnswerNo) {
    M4BlockSetInt(company, "LocalLoginOptBlock", "DontAskStorePwdOS", 1);
    return;
  }
  // A question closed without an answer keeps nothing.
  if (answer != kAnswerYes) return;
  OSStorePwd(given.c_str(), who.c_str());
  M4BlockSetInt(company, "LocalLoginOptBlock", "AutoConToLastActComp", 1);
}

bool HasStrAsSignFType() {
  if (!QslRoutineDefined("HasStrAsSignFType")) return false;
  bool result = false;
  return QslCallByName("HasStrAsSignFType", {}, &result) && result;
}
