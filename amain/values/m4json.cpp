#include "values/m4json.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4lang.h"
#include "values/instream.h"
#include "values/m4parse_int.h"

// A document: the nodes, child arrays and texts under one root, carved in
// order from a chain of allocator blocks (newest first), so that reading a
// text makes a few large allocations instead of three per node. live
// counts the document's nodes not yet destroyed, its root among them; the
// last one gone frees the blocks. Space of a destroyed node, of a child
// array that grew or of a deleted subtree is not reused: it goes with the
// document.
struct json_doc {
  struct block {
    block* next;
    int32_t room;  // bytes after the header
    int32_t used;
  };
  block* head = nullptr;
  int32_t live = 0;
  int32_t next_room = 0;
  int32_t holds = 0;  // references from outside the tree on its nodes
};

namespace {

constexpr const char* kProblem = "json problem: ";
// The first block's room and the largest room a block grows to; a larger
// request gets a block of its own size.
constexpr int32_t kFirstRoom = 2048;
constexpr int32_t kLargestRoom = 1 << 20;
constexpr int32_t kBlockHeader = int32_t((sizeof(json_doc::block) + 15) & ~size_t(15));
// The largest child array: one allocator request, as before documents.
constexpr int64_t kMaxChildren = (int64_t(kMmMaxRequest) - kBlockHeader) / int64_t(sizeof(json*));

void Problem(const char* reason) { LogParseProblem(kProblem, reason); }

void* DocAllocBlock(json_doc* doc, int64_t n);

// n bytes of the document, 8-aligned; null when the allocator refuses.
inline void* DocAlloc(json_doc* doc, int64_t n) {
  n = (n + 7) & ~int64_t(7);
  json_doc::block* b = doc->head;
  if (b && n <= b->room - b->used) {
    void* at = reinterpret_cast<char*>(b) + kBlockHeader + b->used;
    b->used += int32_t(n);
    return at;
  }
  return DocAllocBlock(doc, n);
}

// DocAlloc when the newest block has no room for n (8-aligned) bytes.
void* DocAllocBlock(json_doc* doc, int64_t n) {
  json_doc::block* b = doc->head;
  int64_t room = n > doc->next_room ? n : doc->next_room;
  if (room + kBlockHeader > int64_t(kMmMaxRequest)) return nullptr;
  auto* grown = static_cast<json_doc::block*>(m4malloc(int(room + kBlockHeader)));
  if (!grown) return nullptr;
  grown->room = int32_t(room);
  grown->used = int32_t(n);
  if (b && b->room - b->used > room - n) {
    // The old block has more room left: it stays the one filled next.
    grown->next = b->next;
    b->next = grown;
  } else {
    grown->next = b;
    doc->head = grown;
  }
  if (doc->next_room < kLargestRoom) doc->next_room *= 2;
  return reinterpret_cast<char*>(grown) + kBlockHeader;
}

void FreeDoc(json_doc* doc) {
  for (json_doc::block* b = doc->head; b;) {
    json_doc::block* next = b->next;
    m4free(b);
    b = next;
  }
  m4free(doc);
}

// Whether a path step matches a child's key: keys compare as upper-cased
// copies (hstring::ueq); an empty step matches any child. upper_step is the
// step upper-cased once; scratch is reused between children.
bool StepMatches(const hstring& step, const hstring& upper_step, const json* child, hstring& scratch) {
  if (step.empty()) return true;
  scratch.copy_data(child->key.data(), child->key.length());
  UppercaseStr(scratch);
  return scratch.eq(upper_step);
}

hstring UpperStep(const hstring& step) {
  hstring up;
  UppercaseStr(step, up);
  return up;
}

}  // namespace

void* json::operator new(size_t size) { return m4malloc(int(size)); }
void json::operator delete(void* p) { m4free(p); }

json::~json() {
  if (doc && !in_doc && doc->holds == 0) {
    // The root goes and no node of its document is held from outside:
    // nothing else can reach the nodes, whose memory is the document's.
    FreeDoc(doc);
    return;
  }
  for (int i = 0; i < child_count; i++) children[i]->drop();
  if (doc && --doc->live == 0) FreeDoc(doc);
}

void json::retain() {
  ref_count++;
  if (in_doc) doc->holds++;
}

int32_t json::release() {
  if (in_doc) doc->holds--;
  return drop();
}

int32_t json::drop() {
  int32_t left = --ref_count;
  if (left == 0) {
    // A node of a document is destroyed in place (its memory goes with
    // the document); a root was made by new.
    if (in_doc) {
      this->~json();
    } else {
      delete this;
    }
  }
  return left;
}

json_doc* json::document() {
  if (!doc) {
    void* at = m4malloc(int(sizeof(json_doc)));
    if (!at) return nullptr;
    doc = new (at) json_doc;
    doc->live = 1;  // this root
    doc->next_room = kFirstRoom;
  }
  return doc;
}

json_text json::doc_text(const void* bytes, int32_t length) {
  json_text text;
  if (length <= 0) return text;
  json_doc* d = document();
  void* at = d ? DocAlloc(d, length) : nullptr;
  if (!at) {
    Problem("text too long");
    return text;
  }
  memcpy(at, bytes, size_t(length));
  text.bytes = static_cast<const char*>(at);
  text.size = length;
  return text;
}

json* json::new_child() {
  json_doc* d = document();
  if (!d) return nullptr;
  if (child_count == child_room) {
    int64_t room = child_room ? int64_t(child_room) * 2 : 4;
    if (room > kMaxChildren) room = kMaxChildren;
    if (room <= child_count) return nullptr;
    void* grown = DocAlloc(d, room * int64_t(sizeof(json*)));
    if (!grown) return nullptr;
    if (child_count) memcpy(grown, children, sizeof(json*) * size_t(child_count));
    children = static_cast<json**>(grown);
    child_room = int32_t(room);
  }
  void* at = DocAlloc(d, sizeof(json));
  if (!at) return nullptr;
  json* child = ::new (at) json;
  child->doc = d;
  child->in_doc = true;
  d->live++;
  children[child_count++] = child;
  return child;
}

json* json::add_obj() { return new_child(); }

// ---- reading ----

// One parse: a copy of the stream's cursor scanned by inline steps, the
// nesting depth, whether a problem ended the parse early, and the children
// read so far of the arrays and objects open (each container's run on
// top), which get their child array in one piece when the container ends.
// The texts of keys and scalars point into one copy of the input (from
// where the parse began) in the document, made at the first text: no
// allocation or copy per token. An input too large for one block is
// copied token by token instead.
struct json_reader {
  const unsigned char* data;
  int32_t pos;
  int32_t last;
  int32_t begin;                  // where the parse began
  const char* source = nullptr;   // the document's copy of data[begin..last]
  bool token_copies = false;      // no such copy: each text copied alone
  int depth = 0;
  bool stopped = false;
  std::vector<json*> open;

  explicit json_reader(const instream& s) : data(s.data), pos(s.position), last(s.last), begin(s.position) {}
  void store(instream& s) const { s.position = pos; }

  static bool White(unsigned char c) { return instream_class::kTable.bits[c] & instream_class::kWhite; }
  void ws() {
    while (pos <= last && White(data[pos])) pos++;
  }
  int peek() const { return pos <= last ? data[pos] : 0; }
  int get() { return pos <= last ? data[pos++] : 0; }
  void to_end() { pos = last + 1; }

  // A quoted string (' or "): start and length of the text between the
  // quotes, escapes as written (a backslash never closes it), the position
  // after the closing quote; without one, everything after the opening
  // quote. Any other start: the run up to an XML word stopper.
  void string_span(int32_t& start, int32_t& length) {
    ws();
    int quote = peek();
    if (quote != '"' && quote != '\'') {
      start = pos;
      while (pos <= last && !(instream_class::kTable.bits[data[pos]] & instream_class::kXmlStop)) pos++;
      length = pos - start;
      return;
    }
    start = ++pos;
    int32_t p = start;
    while (p <= last) {
      unsigned char c = data[p];
      if (c == quote) break;
      p += c == '\\' ? 2 : 1;
    }
    if (p > last) {
      length = last + 1 - start;
      pos = last + 1;
      return;
    }
    length = p - start;
    pos = p + 1;
  }
  // The run of JSON word characters.
  void word_span(int32_t& start, int32_t& length) {
    ws();
    start = pos;
    while (pos <= last && !(instream_class::kTable.bits[data[pos]] & instream_class::kJsonStop)) pos++;
    length = pos - start;
  }

  json_text text(json* node, int32_t start, int32_t length) {
    json_text out;
    if (length <= 0) return out;
    if (!source && !token_copies) keep_source(node);
    if (token_copies) return node->doc_text(data + start, length);
    out.bytes = source + (start - begin);
    out.size = length;
    return out;
  }
  void keep_source(json* node) {
    json_doc* d = node->document();
    int64_t size = int64_t(last) + 1 - begin;
    void* at = d && size + kBlockHeader <= int64_t(kMmMaxRequest) ? DocAlloc(d, size) : nullptr;
    if (!at) {
      token_copies = true;
      return;
    }
    memcpy(at, data + begin, size_t(size));
    source = static_cast<const char*>(at);
  }

  // A new child of parent, on top of the open run that starts at base;
  // null when the document or the child list cannot take it.
  json* child(json* parent, size_t base) {
    if (int64_t(parent->child_count) + int64_t(open.size() - base) >= kMaxChildren) return nullptr;
    json_doc* d = parent->document();
    void* at = d ? DocAlloc(d, sizeof(json)) : nullptr;
    if (!at) return nullptr;
    json* node = ::new (at) json;
    node->doc = d;
    node->in_doc = true;
    d->live++;
    open.push_back(node);
    return node;
  }
  // Gives parent the children read since base, after those it had.
  void close(json* parent, size_t base) {
    int64_t added = int64_t(open.size() - base);
    if (added == 0) return;
    int64_t count = parent->child_count + added;
    if (count > parent->child_room) {
      void* grown = DocAlloc(parent->doc, count * int64_t(sizeof(json*)));
      if (!grown) {
        Problem("too many values");
        stopped = true;
        to_end();
        for (size_t i = base; i < open.size(); i++) open[i]->drop();
        open.resize(base);
        return;
      }
      if (parent->child_count) memcpy(grown, parent->children, sizeof(json*) * size_t(parent->child_count));
      parent->children = static_cast<json**>(grown);
      parent->child_room = int32_t(count);
    }
    memcpy(parent->children + parent->child_count, open.data() + base, sizeof(json*) * size_t(added));
    parent->child_count = int32_t(count);
    open.resize(base);
  }

  // value := string | "[" [ value { "," value } ] "]" | "{" members "}" | word
  bool value(json* node) {
    ws();
    int c = peek();
    int32_t start, length;
    if (c == '"') {
      node->kind = kJsonString;
      string_span(start, length);
      node->value = text(node, start, length);
      return true;
    }
    if (c == ']' || c == '}') return false;
    if (c != '[' && c != '{') {
      node->kind = kJsonWord;
      word_span(start, length);
      node->value = text(node, start, length);
      return true;
    }
    pos++;
    node->kind = c == '[' ? kJsonArray : kJsonObject;
    if (depth + 1 >= kJsonMaxDepth) {
      // Deeper values would exhaust the stack: keep what was read.
      Problem("values nested too deeply");
      stopped = true;
      to_end();
      return true;
    }
    depth++;
    if (c == '[') {
      size_t base = open.size();
      int end;
      do {
        // A "]" or "}" here ends the array (or is a trailing comma's end):
        // no element.
        ws();
        int next = peek();
        if (next != ']' && next != '}') {
          json* element = child(node, base);
          if (!element) {
            Problem("too many values");
            stopped = true;
            to_end();
          } else {
            value(element);
          }
        }
        ws();
        end = get();
      } while (end == ',');
      close(node, base);
      if (end != ']' && !stopped) Problem("trying to parse array but no ']' found at end");
    } else if (members(node) != '}' && !stopped) {
      Problem("trying to parse object but no '}' found at end");
    }
    depth--;
    return true;
  }

  // members := [ member { "," member } ]    member := key ":" value
  // Returns the byte that ended the list ("}" when well formed, 0 at the
  // end of the input).
  int members(json* node) {
    size_t base = open.size();
    int end;
    do {
      ws();
      if (peek() != '}') {
        json* member = child(node, base);
        if (!member) {
          Problem("too many values");
          stopped = true;
          to_end();
          close(node, base);
          return 0;
        }
        int32_t start, length;
        string_span(start, length);
        member->key = text(member, start, length);
        ws();
        if (get() != ':' && !stopped) Problem("trying to parse but no ':' found here");
        ws();
        value(member);
        ws();
      }
      end = get();
    } while (end == ',');
    close(node, base);
    return end;
  }
};

// text := ws ( object | array ) ...
void json::parse(instream& s) {
  s.skip_bom();
  s.eat_whitespace();
  if (!s.more_input()) return;
  int c = s.peek_char(0);
  if (c == '{' || c == '[') {
    json_reader reader(s);
    reader.value(this);
    reader.store(s);
  } else {
    Problem("json not starting with '{' or '['");
  }
}

bool json::parse_value(instream& s) {
  json_reader reader(s);
  bool taken = reader.value(this);
  reader.store(s);
  return taken;
}

int32_t json::parse_object(instream& s) {
  json_reader reader(s);
  int32_t end = reader.members(this);
  reader.store(s);
  return end;
}

// ---- look-ups ----

json* json::find_path(const char* path, int len, json*& parent) {
  json* node = this;
  for (;;) {
    int bracket = IndexOfByte(path, len, '[');
    int slash = IndexOfByte(path, len, '/');
    if (bracket == len && slash == len) {
      hstring step, scratch;
      step.copy_data(path, len);
      hstring upper = UpperStep(step);
      for (int i = 0; i < node->child_count; i++) {
        if (StepMatches(step, upper, node->children[i], scratch)) return node->children[i];
      }
      return nullptr;
    }
    json* found = nullptr;
    int rest;
    if (slash < bracket) {
      hstring step, scratch;
      step.copy_data(path, slash);
      hstring upper = UpperStep(step);
      for (int i = 0; i < node->child_count && !found; i++) {
        if (StepMatches(step, upper, node->children[i], scratch)) found = node->children[i];
      }
      if (!found) return nullptr;
      rest = slash + 1;
    } else {
      hstring step, index_text;
      step.copy_data(path, bracket);
      int close = bracket + 1 + IndexOfByte(path + bracket + 1, len - bracket - 1, ']');
      if (close >= len) {
        Problem("found no matching ]");
        rest = len;
      } else {
        index_text.copy_data(path + bracket + 1, close - bracket - 1);
        rest = close + 1;
        if (rest < len) {
          if (path[rest] == '/') {
            rest++;
          } else {
            Problem("found no /");
          }
        }
      }
      int n = index_text.empty() ? 0 : index_text.parse_long();
      int seen = 0;
      hstring upper = UpperStep(step), scratch;
      for (int i = 0; i < node->child_count && !found && n >= 0; i++) {
        if (StepMatches(step, upper, node->children[i], scratch) && seen++ == n) found = node->children[i];
      }
      if (!found || rest >= len) return found;
    }
    parent = found;
    node = found;
    path += rest;
    len -= rest;
  }
}

json* json::find_node_and_parent(const hstring& path, json*& parent) {
  return find_path(path.data() ? path.data() : "", path.length(), parent);
}

json* json::find_node(const hstring& path) {
  json* parent = nullptr;
  return find_node_and_parent(path, parent);
}

json* json::find_node(const char* path) {
  json* parent = nullptr;
  return find_path(path ? path : "", path ? int(strlen(path)) : 0, parent);
}

void json::get(const hstring& path, hstring& out) {
  out = hstring();
  if (child_count == 0) return;
  if (json* node = find_node(path)) {
    const json_text& text = node->child_count > 0 ? node->key : node->value;
    out.copy_data(text.data(), text.length());
  }
}

void json::get(const char* path, hstring& out) {
  out = hstring();
  if (child_count == 0) return;
  if (json* node = find_node(path)) {
    const json_text& text = node->child_count > 0 ? node->key : node->value;
    out.copy_data(text.data(), text.length());
  }
}

void json::get_child_name(const hstring& path, int i, hstring& out) {
  json* node = path.empty() ? this : find_node(path);
  if (node && i >= 0 && i < node->child_count) out.copy_data(node->children[i]->key.data(), node->children[i]->key.length());
}

int32_t json::count_children(const hstring& path) {
  json* node = path.empty() ? this : find_node(path);
  return node ? node->child_count : 0;
}

// ---- writing ----

// What to_json_string writes for this node into an empty string: the key
// part, then the value. A member of an object always writes its name, even
// an empty one ("":), since an object member without a name is not JSON;
// array elements and the node written first write a key only when they have
// one. Children are appended in place rather than through a string each,
// which gives the same text.
void json::append_json(hstring& out, bool member) const {
  if (member || !key.empty()) out.catchr('"').cat_data(key.data(), key.length()).catc("\":");
  switch (kind) {
    case kJsonString:
      out.catchr('"').cat_data(value.data(), value.length()).catchr('"');
      return;
    case kJsonObject:
    case kJsonArray:
      out.catchr(kind == kJsonObject ? '{' : '[');
      for (int i = 0; i < child_count; i++) {
        if (i) out.catchr(',');
        children[i]->append_json(out, kind == kJsonObject);
      }
      out.catchr(kind == kJsonObject ? '}' : ']');
      return;
    default:
      out.cat_data(value.data(), value.length());
      return;
  }
}

void json::to_json_string(hstring& out) const {
  if (!key.empty()) out = hstring();
  append_json(out, false);
}

void json::get_as_json_string(const hstring& path, hstring& out) {
  out = hstring();
  json* node = path.empty() ? this : find_node(path);
  if (node) node->to_json_string(out);
}

// ---- changing ----

void json::add_json_string(const hstring& path, const hstring& text) {
  if (path.empty()) return;
  json* target = path.eqc("/") ? this : find_node(path);
  if (!target) {
    const char* p = path.data();
    int last_slash = -1;
    for (int i = path.length() - 1; i >= 1; i--) {
      if (p[i] == '/') {
        last_slash = i;
        break;
      }
    }
    hstring before;
    json* holder = nullptr;
    if (last_slash > 0) {
      before.copy_data(p, last_slash);
      holder = find_node(before);
    }
    if (!holder) {
      hstring line;
      line.catc(kProblem).catc("Attempt to add to non-existing key: ").cat(before);
      LogText(0, line, kVerbSilent, nullptr);
      return;
    }
    target = holder->add_obj();
    if (!target) {
      Problem("too many values");
      return;
    }
    target->kind = kJsonObject;
    target->key = target->doc_text(p + last_slash + 1, path.length() - last_slash - 1);
  }
  instream s(text);
  s.skip(1);
  target->parse_object(s);
}

void json::add_json_area(const hstring& path, const m4area* area) {
  hstring text;
  M4AreaToHStr(area, text);
  add_json_string(path, text);
}

void json::delete_object(const hstring& path) {
  json* parent = nullptr;
  json* node = find_node_and_parent(path, parent);
  if (!node) return;
  if (!parent) parent = this;
  for (int i = 0; i < parent->child_count; i++) {
    if (parent->children[i] != node) continue;
    memmove(parent->children + i, parent->children + i + 1, sizeof(json*) * size_t(parent->child_count - i - 1));
    parent->child_count--;
    node->drop();
    return;
  }
}
