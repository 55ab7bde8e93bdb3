#include "values/m4xml.h"

#include <cstring>
#include <new>

#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "values/instream.h"
#include "values/m4parse_int.h"

namespace {

constexpr const char* kProblem = "xml problem: ";

void Problem(const char* reason) { LogParseProblem(kProblem, reason); }

// Whether the bytes at the stream's position spell lit.
bool At(const instream& s, const char* lit) {
  for (int i = 0; lit[i]; i++) {
    if (s.peek_char(i) != static_cast<unsigned char>(lit[i])) return false;
  }
  return true;
}

// The elements that HTML writes without a closing tag (byte-exact).
bool IsHtmlVoid(const hstring& name) {
  static const char* const kVoid[] = {"link", "meta", "img", "input", "br"};
  for (const char* v : kVoid) {
    if (name.eqc(v)) return true;
  }
  return false;
}

// The five predefined entities and what they stand for.
struct Entity {
  const char* text;
  int len;
  char byte;
};
constexpr Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
};

}  // namespace

// ---- allocation in allocator blocks ----

void* attrib::operator new(size_t size) { return m4malloc(int(size)); }
void attrib::operator delete(void* p) { m4free(p); }
void* xml_attribs::operator new(size_t size) { return m4malloc(int(size)); }
void xml_attribs::operator delete(void* p) { m4free(p); }
void* xml::operator new(size_t size) { return m4malloc(int(size)); }
void xml::operator delete(void* p) { m4free(p); }

// ---- xml_attribs ----

xml_attribs::~xml_attribs() {
  for (int i = 0; i < count; i++) delete items[i];
  m4free(items);
}

bool xml_attribs::add(const hstring& name, const hstring& value) {
  if (!GrowParseArray(&items, count)) return false;
  items[count++] = new attrib(name, value);
  return true;
}

void xml_attribs::get(const char* attrname, hstring& out) const {
  int len = int(strlen(attrname));
  for (int i = 0; i < count; i++) {
    const hstring& n = items[i]->name;
    if (n.length() == len && (len == 0 || memcmp(n.data(), attrname, size_t(len)) == 0)) out = items[i]->value;
  }
}

void xml_attribs::get(const hstring& attrname, hstring& out) const {
  for (int i = 0; i < count; i++) {
    if (items[i]->name.eq(attrname)) out = items[i]->value;
  }
}

// ---- nodes ----

xml::xml(const hstring& element_name, xml_attribs* attribs) : name(element_name), attributes(attribs) {}

xml::~xml() {
  delete attributes;
  ReleaseChildren(children, child_count);
}

int32_t xml::release() {
  int32_t left = --ref_count;
  if (left == 0) delete this;
  return left;
}

bool xml::add_child(xml* child) {
  if (!GrowParseArray(&children, child_count)) {
    child->release();
    return false;
  }
  children[child_count++] = child;
  return true;
}

// ---- reading ----

void xml::decode(const hstring& in, hstring& out) {
  hstring decoded;
  const char* p = in.data();
  int n = in.length();
  int i = 0;
  while (i < n) {
    int amp = i + IndexOfByte(p + i, n - i, '&');
    decoded.cat_data(p + i, amp - i);
    if (amp >= n) break;
    const Entity* hit = nullptr;
    for (const Entity& e : kEntities) {
      if (n - amp >= e.len && memcmp(p + amp, e.text, size_t(e.len)) == 0) {
        hit = &e;
        break;
      }
    }
    if (hit) {
      decoded.catchr(hit->byte);
      i = amp + hit->len;
    } else {
      decoded.catchr('&');
      i = amp + 1;
    }
  }
  if (const void* map = GetThreadXMLParserCodepage()) decoded.convert_to_utf8(map);
  out = static_cast<hstring&&>(decoded);
}

// tag      := "<" ( comment | "/" name | head ) ">"
// comment  := "!--" ... "-->"
// head     := ["!" | "?"] name { attr } ["/" | "?"]
// attr     := name [ "=" ( quoted | word ) ]
int32_t xml::parse_tag(instream& s, hstring& name, xml_attribs& attribs, int format) {
  if (s.get_char() != '<') Problem("trying to parse tag but no tag found here");
  int32_t kind = kXmlTagOpen;
  int end_char = 0;
  int next = s.peek_char(0);
  if (next == '!' && s.peek_char(1) == '-' && s.peek_char(2) == '-') {
    s.skip_until("-->");
    s.skip(2);
    name = hstring();
    kind = kXmlTagComment;
  } else {
    if (next == '!') {
      kind = kXmlTagEmpty;
    } else if (next == '?') {
      kind = kXmlTagEmpty;
      end_char = '?';
    } else if (next == '/') {
      s.skip(1);
      kind = kXmlTagClose;
    }
    s.next_xmlword(name);
    if (name.last_char() == '/') {
      name.cut_right(1);
      kind = kXmlTagEmpty;
    }
    s.eat_whitespace();
    if (kind != kXmlTagClose) {
      hstring attr_name, value;
      while (s.more_input()) {
        int c = s.peek_char(0);
        if (c == '/' || c == '>' || (end_char && c == end_char)) break;
        s.next_xmlword(attr_name);
        s.eat_whitespace();
        if (s.peek_char(0) == '=') {
          s.skip(1);
          s.eat_whitespace();
          s.next_string(value);
        } else if (attr_name.empty()) {
          // An apostrophe where a name should start would stop the word
          // reader without a move; step over it so the tag ends.
          s.skip(1);
          s.eat_whitespace();
          continue;
        } else {
          value.copyc("true");
        }
        if (!attribs.add(attr_name, value)) {
          Problem("too many attributes");
          s.skip_until(">");
          break;
        }
        s.eat_whitespace();
      }
      if (format == kXmlFormatHTML && IsHtmlVoid(name)) kind = kXmlTagEmpty;
      if (s.peek_char(0) == '/') {
        s.skip(1);
        kind = kXmlTagEmpty;
      }
      if (end_char && s.get_char() != end_char) Problem("end char expected");
    }
  }
  if (s.get_char() != '>') Problem("expected >");
  return kind;
}

void xml::parse(instream& stream, int format) { parse_content(stream, format, 0); }

// content := [ cdata | text ] { tag | other } [ close-tag ]
void xml::parse_content(instream& s, int format, int depth) {
  s.skip_bom();
  s.eat_whitespace();
  if (!s.more_input()) return;

  bool had_cdata = false;
  int open_len = At(s, "<![CDATA[") ? 9 : At(s, "<!CDATA[") ? 8 : 0;
  if (open_len) {
    s.skip(open_len);
    int close = s.find("]]>");
    if (close < 0) {
      s.get_all(text);
    } else {
      s.get(text, close - s.position);
      s.skip(3);
    }
    had_cdata = true;
  }
  if (name.eqc("script")) {
    s.skip_until("</script>");
  } else if (name.eqc("style")) {
    s.skip_until("</style>");
  }
  if (!had_cdata && s.more_input() && s.peek_char(0) != '<') {
    hstring raw;
    s.get_until("<", raw, 1, 1);
    decode(raw, text);
  }

  hstring tag;
  while (s.more_input()) {
    s.eat_whitespace();
    if (!s.more_input()) break;
    s.skip_until("<");
    if (!s.more_input()) break;
    xml_attribs* attribs = new xml_attribs;
    int32_t kind = parse_tag(s, tag, *attribs, format);
    if (tag.eqc("?xml")) {
      hstring encoding;
      attribs->get("encoding", encoding);
      if (!encoding.empty() && !encoding.ueqc("utf-8") && !encoding.ueqc("utf8")) {
        SetThreadXMLParserCodepage(FindBestMapToUtf8(encoding));
      }
    }
    if (kind == kXmlTagOpen || kind == kXmlTagEmpty) {
      xml* child = new xml(tag, attribs);
      if (!add_child(child)) {
        Problem("too many elements");
        SkipToEnd(s);
        return;
      }
      if (kind == kXmlTagOpen) {
        if (depth + 1 >= kXmlMaxDepth) {
          // Deeper elements would exhaust the stack: keep what was read.
          Problem("elements nested too deeply");
          SkipToEnd(s);
          return;
        }
        child->parse_content(s, format, depth + 1);
      }
    } else {
      delete attribs;
      if (kind == kXmlTagClose) {
        if (!tag.eq(name)) Problem("found wrong end tag 2");
        return;
      }
    }
  }
}

// ---- look-ups ----

xml* xml::find_path(const char* path, int len) {
  xml* node = this;
  for (;;) {
    int bracket = IndexOfByte(path, len, '[');
    int slash = IndexOfByte(path, len, '/');
    if (bracket == len && slash == len) {
      hstring step;
      step.copy_data(path, len);
      for (int i = 0; i < node->child_count; i++) {
        if (node->children[i]->name.ueq(step)) return node->children[i];
      }
      return nullptr;
    }
    if (slash < bracket) {
      hstring step;
      step.copy_data(path, slash);
      xml* found = nullptr;
      for (int i = 0; i < node->child_count && !found; i++) {
        if (node->children[i]->name.ueq(step)) found = node->children[i];
      }
      if (!found) return nullptr;
      node = found;
      path += slash + 1;
      len -= slash + 1;
      continue;
    }
    hstring step, index_text;
    step.copy_data(path, bracket);
    int close = bracket + 1 + IndexOfByte(path + bracket + 1, len - bracket - 1, ']');
    int rest;
    if (close >= len) {
      Problem("found no matching ]");
      rest = len;
    } else {
      index_text.copy_data(path + bracket + 1, close - bracket - 1);
      rest = close + 1;
      if (rest < len) {
        if (path[rest] != '/') Problem("found no /");
        rest++;  // the "/" or the stray byte
      }
    }
    int n = index_text.empty() ? 0 : index_text.parse_long();
    xml* found = nullptr;
    if (!step.empty()) {
      int seen = 0;
      for (int i = 0; i < node->child_count && !found; i++) {
        if (node->children[i]->name.ueq(step) && seen++ == n) found = node->children[i];
      }
    } else if (n < 0 || n >= node->child_count) {
      Problem("requested node is out of bounds");
    } else {
      found = node->children[n];
    }
    if (!found || rest >= len) return found;
    node = found;
    path += rest;
    len -= rest;
  }
}

xml* xml::find_node(const hstring& path) { return find_path(path.data() ? path.data() : "", path.length()); }
xml* xml::find_node(const char* path) { return find_path(path ? path : "", path ? int(strlen(path)) : 0); }

void xml::get(const hstring& path, hstring& out) {
  xml* node = find_node(path);
  if (node) {
    out = node->text;
  } else {
    out = hstring();
  }
}

void xml::get(const char* path, hstring& out) {
  xml* node = find_node(path);
  if (node) {
    out = node->text;
  } else {
    out = hstring();
  }
}

void xml::get_attribute(const hstring& path, const hstring& attrname, hstring& out) {
  xml* node = find_node(path);
  if (node && node->attributes) node->attributes->get(attrname, out);
}

void xml::get_attribute_name(const hstring& path, int i, hstring& out) {
  xml* node = find_node(path);
  if (node && node->attributes && i >= 0 && i < node->attributes->count) out = node->attributes->items[i]->name;
}

int32_t xml::count_attributes(const hstring& path) {
  xml* node = find_node(path);
  return node && node->attributes ? node->attributes->count : 0;
}

void xml::get_child_name(const hstring& path, int i, hstring& out) {
  xml* node = path.empty() ? this : find_node(path);
  if (node && i >= 0 && i < node->child_count) out = node->children[i]->name;
}

int32_t xml::count_children(const hstring& path) {
  xml* node = path.empty() ? this : find_node(path);
  return node ? node->child_count : 0;
}

xml* xml::get_dict_node_for_key(const hstring& key) {
  for (int i = 0; i + 1 < child_count; i++) {
    if (children[i]->name.eqc("key") && children[i]->text.eq(key)) return children[i + 1];
  }
  return nullptr;
}

bool xml::get_dict_value_for_key(const hstring& key, hstring& out) {
  out = hstring();
  xml* value = get_dict_node_for_key(key);
  if (!value) return false;
  out = value->text;
  return true;
}
