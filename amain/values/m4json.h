// json: the system's reader and writer of JSON texts as a reference-counted
// tree.
//
// Scalars keep the text they were written with: numbers are not converted,
// and strings keep their escape sequences exactly as they stood, so a parsed
// text written back gives the same keys and values without whitespace. The
// writer escapes nothing: keys and values are written as stored. Malformed
// input is reported in the log as one line "json problem: " and a reason,
// and the tree keeps what was read: a parse never fails as a whole.
//
// Ownership: a node made with new json() is a document's root; the nodes
// and texts read or added under it live in its document, a chain of
// allocator blocks filled one after the other (no allocation per node or
// token), freed when the last node of the document is gone. The caller
// owns the root's one reference (JsonRef releases it for a scope); a
// parent holds one reference on each child; release() at zero destroys the
// node and releases each child. Nodes found by path are lent, not
// retained; a node retained on its own (by a script value) keeps the whole
// document's memory, and so its texts, alive after its root is released.
// Reference counts are plain integers: one thread uses a document at a
// time.
//
// Paths start among the children of the node a look-up is called on: steps
// separated by "/", each a key, key[n] or [n]. Keys are compared ignoring
// case (hstring::ueq); an empty key matches any child; n counts from 0
// among the children the key matches.
#pragma once

#include <cstdint>
#include <memory>

#include "base/hstring.h"

struct instream;
struct m4area;

enum kJsonKind : uint32_t {
  kJsonWord = 0,    // a number, true, false, null or any other bare token
  kJsonString = 1,  // value holds the text between the quotes, raw
  kJsonObject = 2,
  kJsonArray = 3,
};

struct json_doc;

// A key or scalar text of a node: bytes in the node's document, valid
// while the node lives; not terminated.
struct json_text {
  const char* bytes = nullptr;
  int32_t size = 0;

  const char* data() const { return bytes; }
  int32_t length() const { return size; }
  bool empty() const { return size == 0; }
};

struct json {
  json_text key;    // the member name; empty for array elements and the root
  json_text value;  // the scalar text of a word or string
  json** children = nullptr;  // in the document
  json_doc* doc = nullptr;    // made at the first child or text of a root
  int32_t child_count = 0;
  int32_t child_room = 0;
  int32_t ref_count = 1;
  uint32_t kind = kJsonWord;
  bool in_doc = false;  // false for a root, made by new json()

  json() = default;
  json(const json&) = delete;
  json& operator=(const json&) = delete;
  static void* operator new(size_t size);
  static void operator delete(void* p);

  // A reference from outside the tree (a script value, JsonRef). A
  // document counts those held on its nodes: when its root goes while
  // none is held, the document is freed at once, without a walk through
  // its nodes.
  void retain();
  // Removes one reference taken by retain (or, on a root, its own) and
  // destroys the node at zero; returns the new count.
  int32_t release();

  // Reads a JSON text that starts with "{" or "[" into this node, which
  // becomes that object or array; any other start leaves it empty.
  void parse(instream& stream);
  // Reads one value into this node. False, without taking anything, at a
  // "]" or "}" (an empty array or a trailing comma).
  bool parse_value(instream& stream);
  // Reads object members (after the "{") into this node's children;
  // returns the byte that ended the member list ("}" when well formed, 0 at
  // the end of the input).
  int32_t parse_object(instream& stream);
  // Appends a new empty child and returns it (lent). Null when the child
  // list cannot grow further.
  json* add_obj();

  // The node at path and, through parent (set to none by the caller), the
  // node whose child list holds it; parent stays none when that is this
  // node. Lent; none when nothing is found.
  json* find_node_and_parent(const hstring& path, json*& parent);
  json* find_node(const hstring& path);
  json* find_node(const char* path);
  // out = the text at path: the key of a node with children, else its
  // value (a string without its quotes). Empty when this node has no
  // children or nothing is found.
  void get(const hstring& path, hstring& out);
  void get(const char* path, hstring& out);
  // Writes this node as JSON text: with a key, out is replaced by "key":
  // and the value; without one the value is appended to out.
  void to_json_string(hstring& out) const;
  // out = the node at path written as JSON text (the whole node for an
  // empty path); empty when nothing is found.
  void get_as_json_string(const hstring& path, hstring& out);
  // Appends the members of the object text to the node at path ("/": this
  // node). A missing last step is made as a new object inside an existing
  // node; otherwise the problem is logged and nothing changes.
  void add_json_string(const hstring& path, const hstring& text);
  void add_json_area(const hstring& path, const m4area* area);
  // Removes the node at path with its subtree; nothing when not found.
  void delete_object(const hstring& path);
  // out = the key of child i of the node at path (this node for an empty
  // path); left as it was when there is no such child.
  void get_child_name(const hstring& path, int i, hstring& out);
  // The child count of the node at path (this node for an empty path); 0
  // when there is no node.
  int32_t count_children(const hstring& path);

 private:
  friend struct json_reader;
  ~json();
  // Removes the reference a parent holds on this node.
  int32_t drop();
  json* find_path(const char* path, int len, json*& parent);
  void append_json(hstring& out, bool member) const;
  json_doc* document();
  json_text doc_text(const void* bytes, int32_t length);
  json* new_child();
};

struct JsonRelease {
  void operator()(json* node) const {
    if (node) node->release();
  }
};
// Holds one reference on a node for a scope.
using JsonRef = std::unique_ptr<json, JsonRelease>;
