#include "mail/n4sgml.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>
#include <iterator>
#include <strings.h>

#include "base/m4dynlib.h"

namespace {

struct HtmlLibrary {
  decltype(&htmlReadMemory) readMemory;
  decltype(&xmlFreeDoc) freeDoc;
};

// The library's functions, or null when it cannot be loaded (logged once).
const HtmlLibrary* Html() {
  static HtmlLibrary lib;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"htmlReadMemory", M4DynSlot(lib.readMemory)},
        {"xmlFreeDoc", M4DynSlot(lib.freeDoc)},
    };
    return M4DynLoad("XML2HTML", "libxml2.so.2", "HTML to text (libxml2)", symbols, int(std::size(symbols)));
  }();
  return loaded ? &lib : nullptr;
}

bool NameIs(const xmlNode* node, const char* name) {
  return node->name && strcasecmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool Dropped(const xmlNode* node) {
  return NameIs(node, "style") || NameIs(node, "script") || NameIs(node, "head");
}

bool EndsLine(const xmlNode* node) {
  for (const char* name : {"div", "p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "tr", "table", "blockquote"})
    if (NameIs(node, name)) return true;
  return false;
}

struct Writer {
  std::string& out;
  sgml& state;
  int lines = 0;
  bool space = false;  // a space is due before the next word
  void Break() {
    out += '\r';
    lines++;
    space = false;
  }
  void Text(const char* text, bool keep) {
    if (state.comment_depth != 0 || state.title_depth != 0) return;
    for (const char* p = text; *p; p++) {
      const char c = *p;
      if (keep) {
        out += c == '\n' ? '\r' : c;
        continue;
      }
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        space = true;
        continue;
      }
      if (space && !out.empty() && out.back() != '\r') out += ' ';
      space = false;
      out += c;
    }
  }
};

void Walk(const xmlNode* node, Writer& w, bool keep) {
  for (; node; node = node->next) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (node->content) w.Text(reinterpret_cast<const char*>(node->content), keep);
        break;
      case XML_ELEMENT_NODE:
        if (Dropped(node)) break;
        if (NameIs(node, "br")) {
          w.Break();
          break;
        }
        {
          // Text inside a title or a "comment" element is passed over,
          // however deeply they nest.
          const bool comment = NameIs(node, "comment");
          const bool title = NameIs(node, "title");
          w.state.comment_depth += comment;
          w.state.title_depth += title;
          Walk(node->children, w, keep || NameIs(node, "pre"));
          w.state.comment_depth -= comment;
          w.state.title_depth -= title;
        }
        if (EndsLine(node) && !w.out.empty() && w.out.back() != '\r') w.Break();
        break;
      default:
        // Comments, processing instructions and the rest carry no text.
        break;
    }
  }
}

}  // namespace

void InitSGML(sgml* state) {
  if (state) *state = sgml();
}

int ProcessSGML(sgml* state, const std::string& html, std::string& text) {
  text.clear();
  const HtmlLibrary* lib = Html();
  if (!lib || html.size() > size_t(INT32_MAX)) return -1;
  htmlDocPtr doc = lib->readMemory(html.data(), int(html.size()), nullptr, "UTF-8",
                                   HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (!doc) return html.empty() ? 0 : -1;
  sgml local;
  sgml& s = state ? *state : local;
  s.comment_depth = s.title_depth = 0;
  Writer w{text, s};
  Walk(doc->children, w, false);
  lib->freeDoc(doc);
  s.lines = w.lines;
  return int(text.size());
}
