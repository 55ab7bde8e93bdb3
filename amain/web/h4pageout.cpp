// Page output for scripts beyond plain text: a file as the reply body.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "web/h4api.h"

bool WebOutputFile(const std::string& path, bool flag) {
  (void)flag;
  m4area* area = ThreadReplyArea(true);
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    hstring text;
    text.copyc("The file cannot be opened.");
    WebOutStringFormat(area, text);
    return false;
  }
  if (area) {
    M4AreaSetSize(area, 0);
    char piece[10000];
    for (;;) {
      const ssize_t n = read(fd, piece, sizeof piece);
      if (n <= 0) break;
      AddToM4Area(area, piece, int(n));
    }
  }
  close(fd);
  return true;
}

// ---- Page records: their text fields with macros, and arguments read
// back into them ----

#include <map>
#include <strings.h>

#include "vm/q4hash.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "vm/m4routines.h"
#include "web/h4args.h"
#include "defs/d8defsenv.h"
#include "files/f4folder.h"
#include "impex/i4attach.h"
#include "records/m4dbread.h"
#include "web/h4weblocal.h"
#include "base/m4alloc.h"
#include "records/m4image.h"
#include "base/m4thread.h"

namespace {

std::string TextOf(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

void Out(const std::string& text) {
  if (text.empty()) return;
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  SendHttpHstr(h);
}

// The text between "(" (right after the macro name) and the closing
// character; npos when there is no "(" or no closing character.
size_t MacroArgument(const std::string& text, size_t at, char close, std::string* out) {
  if (at >= text.size() || text[at] != '(') return std::string::npos;
  const size_t end = text.find(close, at + 1);
  if (end == std::string::npos) return std::string::npos;
  *out = text.substr(at + 1, end - at - 1);
  return end + 1;
}

// A line of at most 255 bytes; a piece that would carry it past is left
// out.
struct LineBuffer {
  std::string line;
  void Add(const std::string& piece) {
    if (line.size() + piece.size() <= 255) line += piece;
  }
  void Flush() {
    Out(line);
    line.clear();
  }
};

}  // namespace

void WebOutRecordText2(const record& page, bool lineBreaks, const std::string& link, const record* templ, int mode) {
  FileDesc2* reg = page.get_fnr();
  if (!reg) return;
  // The element table of a "WebNGPageVc" template.
  std::map<std::string, std::string> elements;
  bool haveElements = false;
  if (templ && templ->get_fnr() && std::strcmp(templ->get_fnr()->cname, "WebNGPageVc") == 0) {
    haveElements = true;
    row r(templ->get_fnr());
    for (int i = 0; i < templ->count_rows(); i++) {
      templ->get_row(i, r);
      hstring named, element;
      r.get_string("NamedPosition", named);
      r.get_string("WebElement", element);
      if (named.length() == 0) continue;
      std::string key = TextOf(named) + std::to_string(r.get_long("Position"));
      for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
      elements[key] = TextOf(element);
    }
  }
  std::string converted = link, extra;
  ConvertParameter(converted, extra);
  const long mailNumber = std::atol(GetCodeArgumentText(converted + extra, "mailnumber").c_str());
  const FieldDesc* f = FileFields(reg);
  for (int n = 0; n < reg->fieldCount; n++) {
    if (f[n].type != M4TextField) continue;
    if (WebSecretField(std::string(reinterpret_cast<const char*>(f[n].name + 1), f[n].name[0]))) continue;
    hstring whole;
    F3Get(reg, page.get_const_dpr(), n, whole, 0);
    const std::string text = TextOf(whole);
    if (text.empty()) continue;
    LineBuffer buffer;
    bool skipping = mode == 2;
    size_t i = 0;
    while (i < text.size()) {
      if (text.compare(i, 11, "$APPCONTENT") == 0) {
        i += 11;
        if (mode == 0) {
          buffer.Flush();
          i = text.size();
          break;
        }
        skipping = false;
        continue;
      }
      if (skipping) {
        i++;
        continue;
      }
      std::string argument;
      if (text.compare(i, 9, "$MAILLINK") == 0) {
        const size_t after = i + 9;
        std::string code, label;
        const size_t end = MacroArgument(text, after, ')', &argument);
        const size_t comma = argument.find(',');
        if (end != std::string::npos && comma != std::string::npos) {
          code = argument.substr(0, comma);
          label = argument.substr(comma + 1);
        }
        if (code.size() >= 255 || label.size() >= 255) {
          buffer.Flush();
          Out("<B> Error in Link <B>");
          i = after;
          continue;
        }
        if (!code.empty() && !label.empty()) {
          buffer.Flush();
          Out("<A HREF=\"" + link + (link.find('?') != std::string::npos ? "&" : "?") + "shortcode=" + code + "\">" +
              label + "</A>");
        }
        i = end == std::string::npos ? after : end;
        if (i < text.size()) buffer.Add(std::string(1, text[i++]));
        continue;
      }
      if (text.compare(i, 6, "$IMAGE") == 0) {
        const size_t after = i + 6;
        const size_t end = MacroArgument(text, after, ')', &argument);
        std::string name = end == std::string::npos ? std::string() : argument;
        size_t next = end == std::string::npos ? after : end;
        if (name.size() > 241) {
          name = "faulty-image.png";
          next = after + 2;
        }
        if (!name.empty()) {
          buffer.Flush();
          const std::string prefix = mailNumber > 0 ? "/mailnumber/" + std::to_string(mailNumber) + "/" : "";
          Out("<p><img src=\"" + prefix + name + "\" border=\"0\"></p>");
        }
        i = next;
        if (i < text.size()) buffer.Add(std::string(1, text[i++]));
        continue;
      }
      if (text.compare(i, 8, "$ELEMENT") == 0) {
        const size_t after = i + 8;
        const size_t end = MacroArgument(text, after, ')', &argument);
        std::string name = end == std::string::npos ? std::string() : argument;
        size_t next = end == std::string::npos ? after : end;
        if (name.size() > 241) {
          name = "FAULTYELEMENT";
          next = after + 2;
        }
        if (haveElements && !name.empty() && QslRoutineDefined("SHOWWEBELEMENT")) {
          buffer.Flush();
          for (int k = 0; k < 3; k++) {
            std::string key = name + std::to_string(k);
            for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
            auto it = elements.find(key);
            if (it == elements.end() || it->second.empty()) continue;
            hstring value;
            value.copy_data(it->second.data(), int(it->second.size()));
            (void)QslCallByName("SHOWWEBELEMENT", {QslArg::Text(value)}, nullptr);
          }
        }
        i = next;
        if (i < text.size()) buffer.Add(std::string(1, text[i++]));
        continue;
      }
      const char c = text[i++];
      if (lineBreaks && c == '\r') buffer.Add("<br>");
      if (lineBreaks && c == '\t') buffer.Add("&nbsp;&nbsp;&nbsp;");
      if (buffer.line.size() >= 200 || c == '\r') {
        buffer.line += c;
        buffer.Flush();
      } else if (c != '\n') {
        buffer.line += c;
      }
    }
    buffer.Flush();
  }
}

bool GetCodeHandle(const std::string& parameters, const std::string& name, std::string* out) {
  // The first occurrence of name= anywhere in the text, case ignored.
  std::string lower = parameters, key = name + "=";
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = name.empty() ? std::string::npos : lower.find(key);
  if (at == std::string::npos) return false;
  const size_t from = at + key.size();
  const int amp = WebAmpersandInString(parameters.c_str() + from, int(parameters.size() - from));
  const std::string raw = parameters.substr(from, amp < 0 ? std::string::npos : size_t(amp));
  std::string value;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      value += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (raw[i] == '+') {
      value += ' ';
    } else {
      value += raw[i];
      if (i + 1 < raw.size() && raw[i + 1] == '\n') i++;
    }
  }
  *out = value;
  return true;
}

void WebGetText(record& r, const std::string& name) {
  FileDesc2* reg = r.get_fnr();
  if (!reg) return;
  std::string parameters = TextOf(GetThreadWebArgsRef());
  {
    m4area* body = NewM4Area();
    WebGetPostData(body);
    hstring posted;
    M4AreaToHStr(body, posted);
    FreeM4Area(body);
    if (posted.length() > 0) parameters += "&" + TextOf(posted);
  }
  std::string value;
  if (!GetCodeHandle(parameters, name, &value)) return;
  hstring text;
  text.copy_data(value.data(), int(value.size()));
  const FieldDesc* f = FileFields(reg);
  for (int n = 0; n < reg->fieldCount; n++) {
    if (f[n].type != M4TextField) continue;
    // A text field holds its text in a handle of its own.
    void* slot = static_cast<char*>(r.get_dpr()) + f[n].fo;
    M4Handle old = GetSlot(slot);
    if (IsLoadedHandle(old)) m4free(old);
    handle_dummy_struct* h = nullptr;
    if (text.length() > 0) text.tohandle(&h);
    SetSlot(slot, h);
  }
}

void WebOutRecordText(const record& page, bool lineBreaks, const std::string& link) {
  WebOutRecordText2(page, lineBreaks, link, nullptr, 1);
}

int FindHtmlPos2(const std::string& text, int kind, const std::string& marker, bool after) {
  std::string upper = text;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  auto up = [](std::string m) {
    for (char& c : m) c = char(std::toupper(static_cast<unsigned char>(c)));
    return m;
  };
  if (kind == 0) {
    const std::string m = up(marker);
    if (m.empty()) return -1;
    const size_t at = upper.find(m);
    if (at == std::string::npos) return -1;
    if (after) return int(at + m.size() + 1);
    return at > 0 ? int(at + 1) : 0;
  }
  if (kind == 1) {
    const size_t at = upper.find("<BODY");
    if (at == std::string::npos) return -1;
    if (!after) return int(at);
    const size_t close = text.find('>', at);
    return close == std::string::npos ? int(text.size()) : int(close + 1);
  }
  if (kind == 2) {
    const size_t at = upper.rfind("</BODY>");
    if (at == std::string::npos) return -1;
    if (after) return int(at + 7);
    return at > 0 ? int(at - 1) : 0;
  }
  return -1;
}

int FindHtmlPos(handle_dummy_struct* handle, int kind, const std::string& marker, bool after) {
  if (!handle) return -1;
  hstring copy;
  copy.copy(handle);
  return FindHtmlPos2(TextOf(copy), kind, marker, after);
}

void CatHtmlResource(std::string& text, const std::string& prefix, const std::string& first, const std::string& second) {
  hstring url;
  GetHTMLResourceURL(url);  // "file://" and the resource folder
  text += prefix + TextOf(url) + first + second;
}

bool WebOutAttachment(int32_t number) {
  FileDesc2* reg = NameToVc(gdefsp, "Attach2Vc");
  if (!reg) return false;
  record a(reg);
  a.set_long("SerNr", number);
  if (!m4_ReadFirstLPMain(reg, a.get_dpr(), 1, 1, nullptr, nullptr) || a.get_long("SerNr") != number) return false;
  hstring name, path;
  GetAttachName(a, name);
  if (!FindAttachmentFile(name, path)) return false;
  const int fd = open(TextOf(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  hstring type;
  GetThreadHTTPCtType(type);
  if (type.length() == 0) {
    hstring fileName;
    a.get_string("FileName", fileName);
    SetThreadHTTPCtType(HttpTypeContentType(WebFileType(TextOf(fileName), nullptr)));
  }
  // The first 16 bytes of an attachment file are its own header.
  if (m4area* area = ThreadReplyArea(true); area && lseek(fd, 16, SEEK_SET) == 16) {
    char piece[10000];
    for (;;) {
      const ssize_t n = read(fd, piece, sizeof piece);
      if (n <= 0) break;
      AddToM4Area(area, piece, int(n));
      UpdateHttpTransferChunk(area, int(n));
    }
  }
  close(fd);
  return true;
}
