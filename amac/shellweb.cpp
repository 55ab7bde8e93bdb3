#include "platform/osweb.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

#include "accounting/a4logaction.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "engine/d4desc.h"
#include "engine/d4slots.h"
#include "values/m4codec.h"
#include "values/m4textsearch.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4routines.h"
#include "vm/m4valapi.h"
#include "vm/q4hash.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

constexpr char kCidText[] = "cid:";

void web_log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

bool ends_with_nocase(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, end) == 0;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

bool CidScheme(const std::string& url) { return url.size() >= 4 && strncasecmp(url.c_str(), "cid:", 4) == 0; }

std::string CidContentType(const std::string& fileName) {
  if (ends_with_nocase(fileName, ".jpg") || ends_with_nocase(fileName, ".jpeg")) return "image/jpeg";
  if (ends_with_nocase(fileName, ".gif")) return "image/gif";
  return "image/png";
}

int CidPicture(int wn, const std::string& url, std::string* bytes, std::string* contentType) {
  if (!CidScheme(url) || wn < 1 || wn > 100 || !WindowDesc(wn)) return kCidUnavailable;
  // The text after "cid:", unchanged; as an identifier it is 40
  // hexadecimal digits (pictures the editor inserted), else only the
  // content-id comparison can find it.
  const std::string cid = url.substr(4, 255);
  hstring text, fileName;
  text.copy_data(cid.data(), int(cid.size()));
  m4_uuid_t id{};
  text.parse_uuid(&id);
  handle_dummy_struct* h = GetAttachmentToWindow(wn, id, text, fileName);
  // The allocator's empty-handle marker is no picture.
  if (!IsLoadedHandle(h)) return kCidUnavailable;
  if (bytes) bytes->assign(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  if (contentType)
    *contentType = CidContentType(std::string(fileName.data() ? fileName.data() : "", size_t(fileName.length())));
  m4free(h);
  return 0;
}

std::string InlineCidPictures(int wn, const std::string& html) {
  // Most pages (every report) have no cid: picture: they go unchanged
  // without a lower-case copy.
  const auto cid = std::search(html.begin(), html.end(), std::begin(kCidText), std::end(kCidText) - 1,
                               [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  if (cid == html.end()) return html;
  const std::string lower = lower_ascii(html);
  std::string out;
  size_t from = 0;
  for (size_t at = lower.find("src=", 0); at != std::string::npos; at = lower.find("src=", at + 4)) {
    const size_t open = at + 4;
    if (open >= html.size() || (html[open] != '"' && html[open] != '\'')) continue;
    const size_t close = html.find(html[open], open + 1);
    if (close == std::string::npos) break;
    const std::string url = html.substr(open + 1, close - open - 1);
    if (!CidScheme(url)) continue;
    std::string bytes, type;
    if (CidPicture(wn, url, &bytes, &type) != 0) {
      web_log("Web view: the picture " + url.substr(0, 80) + " is not served (" + std::to_string(kCidUnavailable) + ")");
      continue;
    }
    std::string encoded(size_t(encode_base64(nullptr, int(bytes.size()), nullptr, 0)) + 1, '\0');
    encode_base64(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), encoded.data(),
                  int(encoded.size()));
    encoded.resize(encoded.size() - 1);
    out.append(html, from, open + 1 - from);
    out += "data:" + type + ";base64," + encoded;
    from = close;
  }
  if (from == 0) return html;
  out.append(html, from, std::string::npos);
  return out;
}

bool WebBridgeCall(int wn, const std::string& routine, const std::string& argument) {
  const std::string name = routine.substr(0, 255);
  if (!TXQueueCanRun() || GetThreadSendLevel() != 0) {
    web_log("Web view: the page's call of " + name + " was refused (the program is busy)");
    return false;
  }
  if (argument.size() > kWebBridgeArgumentMax) {
    web_log("Web view: the page's call of " + name + " was refused (argument of " + std::to_string(argument.size()) +
            " bytes)");
    return false;
  }
  VmRoutine loaded{};
  glExecType* exec = GetThreadExec();
  hstring field, arg;
  field.copy_data(name.data(), int(name.size()));
  arg.copy_data(argument.data(), int(argument.size()));
  const bool isLoaded = exec && QslRoutine(name.c_str(), &loaded, nullptr);
  const QslRoutineInfo* native = isLoaded ? nullptr : QslRoutine(field);
  if (!isLoaded && !native) {
    web_log("Web view: the page called " + name + ", which is no routine");
    return false;
  }
  // The page hands one string: a routine declared otherwise is not called
  // with it.
  if (isLoaded && (QslRoutineArgCount(&loaded) != 1 || loaded.codeBase[loaded.entry + 8] != 0)) {
    web_log("Web view: the page called " + name + ", which is no procedure of one argument");
    return false;
  }
  const WindDesc* d = WindowDesc(wn);
  LogAction(4, wn, -1, d ? d->wclass : "", field);
  if (native) return ExecQslRoutine(native, arg, nullptr);
  // The one string goes to the routine; whatever a failed run leaves on
  // the stack is taken back.
  const int32_t before = exec->stackSz;
  Push_hstr(arg, exec);
  ExecQsl(&loaded, kQslCallBudget);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return true;
}

bool WebLinksOpenOutside(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  static const char* const kOutside[] = {"MasterWClass",       "WelcomeWClass",           "HtmlMailDClass",
                                         "HtmlTemplateDClass", "HtmlConfAutoReplyDClass", "HtmlLetDClass",
                                         "HtmlLTxtDClass",     "HtmlConfSignDClass",      "TutorialWClass"};
  for (const char* cls : kOutside)
    if (strcasecmp(d->wclass, cls) == 0) return true;
  const FileDesc2* reg = WindowFile(wn);
  return reg && reg->htmlFlagFo >= 0;
}

bool WebAddressWithdrawsBridge(const std::string& url) {
  const std::string scheme = lower_ascii(url.substr(0, url.find(':')));
  return url.find(':') != std::string::npos && (scheme == "http" || scheme == "https" || scheme == "file");
}
