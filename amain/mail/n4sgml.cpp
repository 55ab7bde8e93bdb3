#include "mail/n4sgml.h"

#include <libxml/HTMLparser.h>

#include <cstring>
#include <iterator>

#include "base/m4dynlib.h"
#include "base/utf8.h"

namespace {

// libxml2's table of HTML's named entities, or null when the library
// cannot be loaded (logged once): the names of XML and "nbsp" are known
// without it.
decltype(&htmlEntityLookup) EntityLookup() {
  static decltype(&htmlEntityLookup) lookup = nullptr;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {{"htmlEntityLookup", M4DynSlot(lookup)}};
    return M4DynLoad("XML2HTML", "libxml2.so.2", "HTML entities (libxml2)", symbols, int(std::size(symbols)));
  }();
  return loaded ? lookup : nullptr;
}

int32_t NamedEntity(const std::string& name) {
  static const struct {
    const char* name;
    int32_t code;
  } kBasic[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  for (const auto& e : kBasic)
    if (name == e.name) return e.code;
  if (auto lookup = EntityLookup())
    if (const htmlEntityDesc* d = lookup(reinterpret_cast<const xmlChar*>(name.c_str()))) return int32_t(d->value);
  return -1;
}

// The code point of the character reference at text[at] ("&" ... ";"),
// and its length through the ";"; -1 when there is none there.
int32_t CharacterReference(const std::string& text, size_t at, size_t* length) {
  const size_t end = text.find(';', at + 1);
  if (end == std::string::npos || end - at > 32 || end == at + 1) return -1;
  const std::string body = text.substr(at + 1, end - at - 1);
  int32_t code = -1;
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const size_t from = hex ? 2 : 1;
    if (from >= body.size()) return -1;
    int64_t value = 0;
    for (size_t i = from; i < body.size(); i++) {
      const char c = body[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return -1;
      value = value * (hex ? 16 : 10) + digit;
      if (value > 0x10FFFF) value = 0x110000;  // out of range: the replacement character
    }
    code = int32_t(value);
    // No character, a surrogate half or past the last code point.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  } else {
    code = NamedEntity(body);
    if (code < 0) return -1;
  }
  *length = end - at + 1;
  return code;
}

// Tag-name characters: printable ASCII but for the separators.
bool TokenChar(unsigned char c) {
  return c >= '!' && c <= '~' && !std::strchr("()<>@,;:\"/[]?.=", c);
}

bool EndsLine(const char* name) {
  for (const char* n : {"div", "p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "tr", "table", "blockquote"})
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

struct Writer {
  sgml& s;
  std::string& out;
  bool Hidden() const { return s.comment_depth > 0 || s.title_depth > 0 || s.raw_depth > 0; }
  void Break() {
    if (Hidden()) return;
    out += '\r';
    s.lines++;
    s.space = false;
  }
  // A line end unless the text is at the start of a line.
  void EndLine() {
    if (!out.empty() && out.back() != '\r') Break();
  }
  void Char(char c) {
    if (Hidden()) return;
    if (s.pre_depth > 0) {
      if (c == '\n') Break();
      else if (c != '\r') out += c;
      return;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      s.space = true;
      return;
    }
    if (s.space && !out.empty() && out.back() != '\r') out += ' ';
    s.space = false;
    out += c;
  }
  void Code(int32_t code) {
    char bytes[4];
    const int n = UnicharToUtf8(code, bytes, int(sizeof bytes));
    for (int i = 0; i < n; i++) Char(bytes[i]);
  }
};

// A depth that a closing tag without its opening one leaves at zero.
void Close(int32_t& depth) {
  if (depth > 0) depth--;
}

// The tag that has just ended (its name in s.name) takes effect.
void EndTag(Writer& w) {
  sgml& s = w.s;
  const char* n = s.name;
  if (std::strcmp(n, "comment") == 0) {
    s.comment_depth++;
    return;
  }
  if (std::strcmp(n, "/comment") == 0) {
    Close(s.comment_depth);
    return;
  }
  if (s.comment_depth > 0) return;
  if (std::strcmp(n, "title") == 0) s.title_depth++;
  else if (std::strcmp(n, "/title") == 0) Close(s.title_depth);
  else if (std::strcmp(n, "style") == 0 || std::strcmp(n, "script") == 0) s.raw_depth++;
  else if (std::strcmp(n, "/style") == 0 || std::strcmp(n, "/script") == 0) Close(s.raw_depth);
  else if (std::strcmp(n, "pre") == 0) s.pre_depth++;
  else if (std::strcmp(n, "/pre") == 0) Close(s.pre_depth);
  else if (std::strcmp(n, "lt") == 0) w.Char('<');
  else if (std::strcmp(n, "br") == 0 || std::strcmp(n, "nl") == 0) w.Break();
  else if (std::strcmp(n, "/paragraph") == 0) {
    w.Break();
    w.Break();
  } else if (std::strcmp(n, "div") == 0 || (n[0] == '/' && EndsLine(n + 1))) {
    w.EndLine();
  }
}

}  // namespace

void InitSGML(sgml* state) {
  if (state) *state = sgml();
}

int ProcessSGML(sgml* state, const std::string& html, std::string& text) {
  text.clear();
  sgml local;
  sgml& s = state ? *state : local;
  s.lines = 0;
  Writer w{s, text};
  constexpr int32_t kNameMax = int32_t(sizeof s.name) - 1;
  for (size_t i = 0; i < html.size(); i++) {
    const char c = html[i];
    const auto u = static_cast<unsigned char>(c);
    switch (s.state) {
      case 0:
        if (c == '<') {
          s.state = 1;
          s.name_len = 0;
          s.name[0] = 0;
        } else if (c == '&') {
          size_t length = 0;
          const int32_t code = CharacterReference(html, i, &length);
          if (code < 0) {
            w.Char(c);
          } else {
            w.Code(code);
            i += length - 1;
          }
        } else {
          w.Char(c);
        }
        break;
      case 1:
        if (s.name_len == 0 && (c == ' ' || c == '\t')) break;
        if (TokenChar(u) || (c == '/' && s.name_len == 0)) {
          // Inside a style sheet or a script only a closing tag is a tag.
          if (s.raw_depth > 0 && s.name_len == 0 && c != '/') {
            s.state = 0;
            w.Char('<');
            w.Char(c);
            break;
          }
          s.name[s.name_len++] = char(u >= 'A' && u <= 'Z' ? u + 32 : u);
          s.name[s.name_len] = 0;
          if (s.name_len == 3 && std::strcmp(s.name, "!--") == 0) {
            s.state = 3;
            s.dashes = 0;
          } else if (s.name_len == kNameMax) {
            // A name this long is no tag: what follows is text again.
            s.state = 0;
          }
          break;
        }
        if (c == '>') {
          s.state = 0;
          EndTag(w);
        } else {
          s.state = 2;
          s.quote = 0;
          if (c == '"' || c == '\'') s.quote = c;
        }
        break;
      case 2:
        if (s.quote) {
          if (c == s.quote) s.quote = 0;
        } else if (c == '"' || c == '\'') {
          s.quote = c;
        } else if (c == '>') {
          s.state = 0;
          EndTag(w);
        }
        break;
      case 3:
        if (c == '>' && s.dashes >= 2) s.state = 0;
        s.dashes = c == '-' ? s.dashes + 1 : 0;
        break;
    }
  }
  // Input that ends inside a tag name: the name is judged on what was
  // collected once the tag ends in the next call.
  if (s.state == 1 && s.name_len > 0) {
    s.state = 2;
    s.quote = 0;
  }
  return int(text.size());
}
