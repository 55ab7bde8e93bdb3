#include "values/m4json.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "values/instream.h"
#include "values/m4parse_int.h"

namespace {

constexpr const char* kProblem = "json problem: ";

void Problem(const char* reason) { LogParseProblem(kProblem, reason); }

// Whether a path step (a key, possibly empty) matches a child's key.
bool StepMatches(const hstring& step, const json* child) { return step.empty() || child->key.ueq(step); }

}  // namespace

void* json::operator new(size_t size) { return m4malloc(int(size)); }
void json::operator delete(void* p) { m4free(p); }

json::~json() {
  ReleaseChildren(children, child_count);
}

int32_t json::release() {
  int32_t left = --ref_count;
  if (left == 0) delete this;
  return left;
}

json* json::add_obj() {
  if (!GrowParseArray(&children, child_count)) return nullptr;
  json* child = new json;
  children[child_count++] = child;
  return child;
}

// ---- reading ----

// text := ws ( object | array ) ...
void json::parse(instream& s) {
  s.skip_bom();
  s.eat_whitespace();
  if (!s.more_input()) return;
  int c = s.peek_char(0);
  if (c == '{' || c == '[') {
    parse_state state;
    parse_value(s, state);
  } else {
    Problem("json not starting with '{' or '['");
  }
}

bool json::parse_value(instream& s) {
  parse_state state;
  return parse_value(s, state);
}

int32_t json::parse_object(instream& s) {
  parse_state state;
  return parse_object(s, state);
}

// value := string | "[" [ value { "," value } ] "]" | "{" members "}" | word
bool json::parse_value(instream& s, parse_state& state) {
  s.eat_whitespace();
  int c = s.peek_char(0);
  if (c == '"') {
    kind = kJsonString;
    s.next_string(value);
    return true;
  }
  if (c == ']' || c == '}') return false;
  if (c != '[' && c != '{') {
    kind = kJsonWord;
    s.next_jsonword(value);
    return true;
  }
  s.skip(1);
  kind = c == '[' ? kJsonArray : kJsonObject;
  if (state.depth + 1 >= kJsonMaxDepth) {
    // Deeper values would exhaust the stack: keep what was read.
    Problem("values nested too deeply");
    state.stopped = true;
    SkipToEnd(s);
    return true;
  }
  state.depth++;
  if (c == '[') {
    int end;
    do {
      json* element = new json;
      if (!element->parse_value(s, state)) {
        element->release();
      } else if (!GrowParseArray(&children, child_count)) {
        element->release();
        Problem("too many values");
        state.stopped = true;
        SkipToEnd(s);
      } else {
        children[child_count++] = element;
      }
      s.eat_whitespace();
      end = s.get_char();
    } while (end == ',');
    if (end != ']' && !state.stopped) Problem("trying to parse array but no ']' found at end");
  } else if (parse_object(s, state) != '}' && !state.stopped) {
    Problem("trying to parse object but no '}' found at end");
  }
  state.depth--;
  return true;
}

// members := [ member { "," member } ]    member := key ":" value
int32_t json::parse_object(instream& s, parse_state& state) {
  int end;
  do {
    s.eat_whitespace();
    if (s.peek_char(0) != '}') {
      json* member = add_obj();
      if (!member) {
        Problem("too many values");
        state.stopped = true;
        SkipToEnd(s);
        return 0;
      }
      s.next_string(member->key);
      s.eat_whitespace();
      if (s.get_char() != ':' && !state.stopped) Problem("trying to parse but no ':' found here");
      s.eat_whitespace();
      member->parse_value(s, state);
      s.eat_whitespace();
    }
    end = s.get_char();
  } while (end == ',');
  return end;
}

// ---- look-ups ----

json* json::find_path(const char* path, int len, json*& parent) {
  json* node = this;
  for (;;) {
    int bracket = IndexOfByte(path, len, '[');
    int slash = IndexOfByte(path, len, '/');
    if (bracket == len && slash == len) {
      hstring step;
      step.copy_data(path, len);
      for (int i = 0; i < node->child_count; i++) {
        if (StepMatches(step, node->children[i])) return node->children[i];
      }
      return nullptr;
    }
    json* found = nullptr;
    int rest;
    if (slash < bracket) {
      hstring step;
      step.copy_data(path, slash);
      for (int i = 0; i < node->child_count && !found; i++) {
        if (StepMatches(step, node->children[i])) found = node->children[i];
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
      for (int i = 0; i < node->child_count && !found && n >= 0; i++) {
        if (StepMatches(step, node->children[i]) && seen++ == n) found = node->children[i];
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
  if (json* node = find_node(path)) out = node->child_count > 0 ? node->key : node->value;
}

void json::get(const char* path, hstring& out) {
  out = hstring();
  if (child_count == 0) return;
  if (json* node = find_node(path)) out = node->child_count > 0 ? node->key : node->value;
}

void json::get_child_name(const hstring& path, int i, hstring& out) {
  json* node = path.empty() ? this : find_node(path);
  if (node && i >= 0 && i < node->child_count) out = node->children[i]->key;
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
  if (member || !key.empty()) out.catchr('"').cat(key).catc("\":");
  switch (kind) {
    case kJsonString:
      out.catchr('"').cat(value).catchr('"');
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
      out.cat(value);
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
    target->key.copy_data(p + last_slash + 1, path.length() - last_slash - 1);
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
    node->release();
    return;
  }
}
