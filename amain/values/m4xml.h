// xml: the system's light reader of XML and HTML documents into a
// reference-counted tree, read back by slash-separated paths.
//
// It is a data reader, not a validating parser. Each element keeps its name
// as written, its attributes in document order (duplicates stay, values raw)
// and its leading text: the text before its first child, comment or other
// tag, with the five predefined entities decoded. Comments and the content
// of script and style elements are skipped. Malformed markup is reported in
// the log as one line "xml problem: " and a reason, and the tree keeps what
// was read: a parse never fails as a whole.
//
// Ownership: nodes live in allocator blocks. The caller makes a root with
// new xml() and owns that one reference (XmlRef releases it for a scope); a
// parent holds one reference on each child. release() at zero frees the
// node's strings and attribute list and releases each child. Nodes found by
// path are lent, not retained. Reference counts are plain integers: one
// thread uses a tree at a time.
//
// Paths name a descendant of the node a look-up is called on, never the
// node itself: steps separated by "/", each a name, name[n] or [n]. Names
// are compared ignoring case (hstring::ueq); n counts from 0.
//
// The XML code page of the calling thread (SetThreadXMLParserCodepage) is
// set by a prolog whose encoding is not UTF-8 and stays set after the
// parse; callers clear it before calling parse.
#pragma once

#include <cstdint>
#include <memory>

#include "base/hstring.h"

struct instream;

// The dialect parse reads: HTML adds the void elements link, meta, img,
// input and br (lower case only). Any other value reads as XML.
enum kXmlFormat : int {
  kXmlFormatXML = 0,
  kXmlFormatHTML = 1,
};

// The kinds parse_tag returns.
enum kXmlTagKind : int32_t {
  kXmlTagOpen = 0,
  kXmlTagEmpty = 1,  // self-closing, void, processing instruction or declaration
  kXmlTagClose = 2,
  kXmlTagComment = 3,
};

struct attrib {
  hstring name;
  hstring value;

  attrib(const hstring& n, const hstring& v) : name(n), value(v) {}
  static void* operator new(size_t size);
  static void operator delete(void* p);
};

// The attribute list of an element: owns its attributes and their array.
struct xml_attribs {
  attrib** items = nullptr;
  int32_t count = 0;

  xml_attribs() = default;
  xml_attribs(const xml_attribs&) = delete;
  xml_attribs& operator=(const xml_attribs&) = delete;
  ~xml_attribs();
  static void* operator new(size_t size);
  static void operator delete(void* p);

  // Appends a copy of the pair; false when the list cannot grow further
  // (the pair is then dropped).
  bool add(const hstring& name, const hstring& value);
  // out = the value of every attribute whose name equals attrname byte for
  // byte, so the last one wins; out is left as it was when none does.
  void get(const char* attrname, hstring& out) const;
  void get(const hstring& attrname, hstring& out) const;
};

struct xml {
  hstring name;
  hstring text;
  xml** children = nullptr;
  int32_t child_count = 0;
  xml_attribs* attributes = nullptr;  // none for the root made by the caller
  int32_t ref_count = 1;

  // An empty root: no name, no text, no children, no attribute list.
  xml() = default;
  // An element: copies name and takes over attribs (null: none).
  xml(const hstring& element_name, xml_attribs* attribs);
  xml(const xml&) = delete;
  xml& operator=(const xml&) = delete;
  static void* operator new(size_t size);
  static void operator delete(void* p);

  void retain() { ref_count++; }
  // Removes one reference and destroys the node at zero; returns the new
  // count.
  int32_t release();

  // Reads the text of stream into this node's text and children; the
  // stream ends up after what was read.
  void parse(instream& stream, int format);
  // out = in with &amp; &lt; &gt; &apos; &quot; decoded (every other "&"
  // stays), then converted to UTF-8 when the thread has an XML code page.
  static void decode(const hstring& in, hstring& out);
  // Reads one tag from its "<" into name and attribs; returns its kind
  // (kXmlTagKind).
  static int32_t parse_tag(instream& stream, hstring& name, xml_attribs& attribs, int format);

  // The node at path, lent; none when there is none.
  xml* find_node(const hstring& path);
  xml* find_node(const char* path);
  // out = the text at path; empty when there is no node.
  void get(const hstring& path, hstring& out);
  void get(const char* path, hstring& out);
  // When the node at path exists and has attributes, xml_attribs::get on
  // them; otherwise out is left as it was.
  void get_attribute(const hstring& path, const hstring& attrname, hstring& out);
  // out = the name of attribute i (from 0) of the node at path; left as it
  // was when the node, its list or the index is missing.
  void get_attribute_name(const hstring& path, int i, hstring& out);
  // The number of attributes of the node at path; 0 without node or list.
  int32_t count_attributes(const hstring& path);
  // out = the name of child i of the node at path, of this node for an
  // empty path; left as it was when there is no such child.
  void get_child_name(const hstring& path, int i, hstring& out);
  // The child count of the node at path, of this node for an empty path;
  // 0 when there is no node.
  int32_t count_children(const hstring& path);
  // Property-list dictionary among this node's own children: the first
  // child named "key" whose text equals key (both byte-exact) and that has
  // a following sibling; that sibling is the value. out is emptied first;
  // false without a hit.
  bool get_dict_value_for_key(const hstring& key, hstring& out);
  xml* get_dict_node_for_key(const hstring& key);

 private:
  ~xml();
  // Appends child, taking over the caller's reference; false (child
  // released) when the list cannot grow further.
  bool add_child(xml* child);
  void parse_content(instream& stream, int format, int depth);
  xml* find_path(const char* path, int len);
};

struct XmlRelease {
  void operator()(xml* node) const {
    if (node) node->release();
  }
};
// Holds one reference on a node for a scope.
using XmlRef = std::unique_ptr<xml, XmlRelease>;
