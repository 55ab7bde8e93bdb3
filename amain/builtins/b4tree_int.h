// Bodies shared by the XML built-ins (b4area84.cpp, b4data85.cpp) and the
// JSON built-ins (b4files86.cpp). Both trees answer the same questions of a
// path, so each body is written once over a tree kind:
//   Kind::Node         the node type (xml, json)
//   Kind::Ref          the scope holder that releases a popped tree
//   Kind::kFileMember  the member name logged for a refused file path
//   Kind::Pop          pops a tree argument, which the caller then owns
//   Kind::PushParsed   pushes a new tree parsed from the bytes (n may be 0:
//                      an empty tree); fromArea tells an area's bytes
// A missing tree (a blank argument) answers like an empty one: nothing at
// any path.
#pragma once

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4areaval.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4text_int.h"
#include "files/f4file.h"
#include "values/m4json.h"
#include "values/m4xml.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

struct XmlTreeKind {
  using Node = xml;
  using Ref = XmlRef;
  static constexpr const char* kFileMember = "PARSEXMLFILE";
  static xml* Pop(glExecType* exec) { return Pop_xml(exec); }
  static void PushParsed(const void* bytes, int n, bool fromArea, glExecType* exec);
};

struct JsonTreeKind {
  using Node = json;
  using Ref = JsonRef;
  static constexpr const char* kFileMember = "ParseJSONFile";
  static json* Pop(glExecType* exec) { return Pop_json(exec); }
  static void PushParsed(const void* bytes, int n, bool fromArea, glExecType* exec);
};

// (file name): the tree of the file; an empty tree when the path is refused
// or the file cannot be read.
template <class Kind>
int tree_parse_file(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, Kind::kFileMember, &path);
  if (exec->runError) return 0;
  handle_dummy_struct* slot = nullptr;
  int length = 0;
  const void* bytes = ok ? MapFileP(PathAsPstr(path).data(), &slot, &length) : nullptr;
  Kind::PushParsed(bytes, bytes ? length : 0, false, exec);
  if (bytes) UnmapFile(bytes, &slot);
  return 1;
}

// (area): the tree of the area's bytes.
template <class Kind>
int tree_parse_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  hstring copy;
  M4AreaToHStr(area, copy);
  Kind::PushParsed(copy.data(), copy.length(), true, exec);
  return 1;
}

// (text): the tree of the text.
template <class Kind>
int tree_parse_string(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  if (exec->runError) return 0;
  Kind::PushParsed(text.data(), text.length(), false, exec);
  return 1;
}

// How a tree gives the text at a path: Kind::Node::get by default (JSON
// also has get_as_json_string, the node written as JSON).
template <class Kind>
using TreeText = void (Kind::Node::*)(const hstring&, hstring&);

// (tree, path): What 0 pushes whether a node stands at path, 1 the text Get
// gives at path, 2 the child count of the node at path.
template <class Kind, int What, TreeText<Kind> Get = &Kind::Node::get>
int tree_path(glExecType* exec, unsigned char*) {
  hstring path;
  Pop_m4str(path, exec);
  typename Kind::Ref tree(Kind::Pop(exec));
  if (exec->runError) return 0;
  if (What == 0) Push_bool(tree && tree->find_node(path) != nullptr, exec);
  if (What == 1) {
    hstring out;
    if (tree) (tree.get()->*Get)(path, out);
    Push_hstr(out, exec);
  }
  if (What == 2) Push_long(tree ? tree->count_children(path) : 0, exec);
  return 1;
}

// (tree, path, area): appends the text Get gives at path to the area.
template <class Kind, TreeText<Kind> Get = &Kind::Node::get>
int tree_get_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  hstring path;
  Pop_m4str(path, exec);
  typename Kind::Ref tree(Kind::Pop(exec));
  if (exec->runError) return 0;
  hstring out;
  if (tree) (tree.get()->*Get)(path, out);
  AddHstrToM4Area(area, out);
  return 1;
}

// (tree, path, index): the name Name gives for entry index (from 0) of the
// node at path; "" when there is none or the index is negative.
template <class Kind, void (Kind::Node::*Name)(const hstring&, int, hstring&)>
int tree_indexed_name(glExecType* exec, unsigned char*) {
  const int index = Pop_long(exec);
  hstring path;
  Pop_m4str(path, exec);
  typename Kind::Ref tree(Kind::Pop(exec));
  if (exec->runError) return 0;
  hstring out;
  if (tree && index >= 0) (tree.get()->*Name)(path, index, out);
  Push_hstr(out, exec);
  return 1;
}
