// The JSON tree: texts read and written back unchanged, look-ups by path,
// adding and deleting members, and malformed or hostile input, which must
// end in a tree of what was read and a problem line, never a crash or a
// hang.
#include <gtest/gtest.h>

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "parsetest.h"
#include "values/instream.h"
#include "values/m4json.h"

namespace {


JsonRef Parse(const std::string& text) {
  JsonRef root(new json());
  instream s(text.data(), int(text.size()));
  root->parse(s);
  return root;
}

std::string Write(json* node) {
  hstring out;
  node->to_json_string(out);
  return S(out);
}

std::string Get(json* node, const char* path) {
  hstring out = H("old");
  node->get(path, out);
  return S(out);
}

std::string AsJson(json* node, const char* path) {
  hstring out = H("old");
  node->get_as_json_string(H(path), out);
  return S(out);
}

TEST(JsonTree, TextsComeBackWithoutWhitespace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {" [ ] ", "[]"},
      {"{\"a\": 1.50, \"b\" : [true, false, null, -0.0e+5]}", "{\"a\":1.50,\"b\":[true,false,null,-0.0e+5]}"},
      {"{\"s\": \"say \\\"hi\\\" \\u00e9\\n\"}", "{\"s\":\"say \\\"hi\\\" \\u00e9\\n\"}"},
      {"[1, 2, ]", "[1,2]"},
      {"{\"a\": 1, }", "{\"a\":1}"},
      {"[[], {}, [[1]], {\"x\": {\"y\": \"z\"}}]", "[[],{},[[1]],{\"x\":{\"y\":\"z\"}}]"},
      {"\xEF\xBB\xBF\r\n\t{\"k\":\"v\"}", "{\"k\":\"v\"}"},
  };
  for (const Case& c : cases) {
    ParseLog log;
    JsonRef root = Parse(c.in);
    EXPECT_EQ(Write(root.get()), c.out) << c.in;
    EXPECT_EQ(log.count("json problem"), 0) << c.in;
  }
}

// A member whose name is empty still writes its name: "{0}" is not JSON.
// Array elements and the root have no name to write.
TEST(JsonTree, EmptyMemberNamesComeBack) {
  const char* const texts[] = {
      "{\"\":0}",
      "{\"a\":{\"\":[1,{\"\":\"\"}]}}",
      "[{\"\":1}]",
      "{\"\":{},\"\":[],\"b\":[\"\",{}]}",
  };
  for (const char* text : texts) {
    ParseLog log;
    JsonRef root = Parse(text);
    EXPECT_EQ(Write(root.get()), text);
    EXPECT_EQ(log.count("json problem"), 0) << text;
  }
}

TEST(JsonTree, ScalarsKeepTheirText) {
  JsonRef root = Parse("{\"n\": 1.50, \"t\": true, \"z\": null, \"s\": \"a\\\"b\", \"o\": {\"in\": 1}, \"e\": []}");
  struct Case {
    const char* path;
    uint32_t kind;
    const char* get;
  };
  const Case cases[] = {
      {"n", kJsonWord, "1.50"}, {"t", kJsonWord, "true"}, {"z", kJsonWord, "null"},
      {"s", kJsonString, "a\\\"b"}, {"o", kJsonObject, "o"},  // a node with children gives its key
      {"e", kJsonArray, ""},                                   // no children: its empty value
      {"", kJsonWord, "1.50"},                                 // an empty path: the first child
  };
  for (const Case& c : cases) {
    json* node = root->find_node(c.path);
    ASSERT_NE(node, nullptr) << c.path;
    EXPECT_EQ(node->kind, c.kind) << c.path;
    EXPECT_EQ(Get(root.get(), c.path), c.get) << c.path;
  }
  EXPECT_EQ(Get(root.get(), "missing"), "");
  JsonRef empty(new json());
  EXPECT_EQ(Get(empty.get(), ""), "");  // no children: emptied, nothing more
}

TEST(JsonTree, Paths) {
  JsonRef root = Parse(
      "{\"Items\": {\"name\": \"first\"}, \"items\": {\"name\": \"second\"},"
      " \"ITEMS\": {\"name\": \"third\", \"sub\": [10, 20, {\"deep\": \"x\"}]}, \"other\": 5}");
  EXPECT_EQ(Get(root.get(), "items[2]/name"), "third");
  EXPECT_EQ(Get(root.get(), "items/name"), "first");
  EXPECT_EQ(Get(root.get(), "[3]"), "5");
  EXPECT_EQ(Get(root.get(), "[0]/name"), "first");
  EXPECT_EQ(Get(root.get(), "items[2]/sub/[1]"), "20");
  EXPECT_EQ(Get(root.get(), "items[2]/sub/[2]/deep"), "x");
  EXPECT_EQ(root->find_node("items[2]/sub[1]"), nullptr);  // the index counts the keyed children
  EXPECT_EQ(Get(root.get(), "items[2]/sub/"), "10");  // an empty last step: the first child
  EXPECT_EQ(root->find_node("items/missing"), nullptr);
  EXPECT_EQ(root->find_node("items[3]"), nullptr);
  EXPECT_EQ(root->find_node("items[-1]"), nullptr);

  json* parent = nullptr;
  json* node = root->find_node_and_parent(H("items[1]/name"), parent);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(parent, root->children[1]);
  parent = nullptr;
  EXPECT_EQ(root->find_node_and_parent(H("other"), parent), root->children[3]);
  EXPECT_EQ(parent, nullptr);  // a child of the node itself

  ParseLog log;
  EXPECT_EQ(root->find_node("items[1"), root->children[0]);
  EXPECT_EQ(log.count("json problem: found no matching ]"), 1);
  EXPECT_EQ(Get(root.get(), "items[2]name"), "third");  // "name" stays a step under ITEMS
  EXPECT_EQ(log.count("json problem: found no /"), 1);

  EXPECT_EQ(root->count_children(H("")), 4);
  EXPECT_EQ(root->count_children(H("items[2]/sub")), 3);
  EXPECT_EQ(root->count_children(H("nope")), 0);
  hstring name = H("old");
  root->get_child_name(H("items[2]/sub"), 0, name);
  EXPECT_EQ(S(name), "");  // array elements have no key
  name = H("old");
  root->get_child_name(H("items[2]/sub"), 3, name);
  EXPECT_EQ(S(name), "old");
  root->get_child_name(H(""), 1, name);
  EXPECT_EQ(S(name), "items");
}

TEST(JsonTree, WritingMembersAndPaths) {
  JsonRef root = Parse("{\"a\": {\"b\": [1, \"two\"]}, \"c\": \"d\"}");
  EXPECT_EQ(AsJson(root.get(), "a"), "\"a\":{\"b\":[1,\"two\"]}");
  EXPECT_EQ(AsJson(root.get(), "a/b[0]"), "\"b\":[1,\"two\"]");
  EXPECT_EQ(AsJson(root.get(), "a/b/[1]"), "\"two\"");
  EXPECT_EQ(AsJson(root.get(), ""), "{\"a\":{\"b\":[1,\"two\"]},\"c\":\"d\"}");
  EXPECT_EQ(AsJson(root.get(), "nope"), "");

  // Without a key the text is appended; with one, out is replaced.
  hstring out = H("x=");
  root->find_node("a/b")->children[0]->to_json_string(out);
  EXPECT_EQ(S(out), "x=1");
  root->find_node("c")->to_json_string(out);
  EXPECT_EQ(S(out), "\"c\":\"d\"");
}

TEST(JsonTree, AddingMembers) {
  JsonRef root = Parse("{\"x\": {\"old\": 1}}");
  root->add_json_string(H("/"), H("{\"top\": true}"));
  root->add_json_string(H("x/y"), H("{\"n\": [1, 2], \"s\": \"t\"}"));
  root->add_json_string(H("x"), H("{\"more\": 2}"));
  EXPECT_EQ(Write(root.get()), "{\"x\":{\"old\":1,\"y\":{\"n\":[1,2],\"s\":\"t\"},\"more\":2},\"top\":true}");
  EXPECT_EQ(root->find_node("x/y")->kind, kJsonObject);

  m4area* area = NewM4Area();
  AddCstrToM4Area(area, "{\"fromArea\": 1}");
  root->add_json_area(H("x/y"), area);
  FreeM4Area(area);
  EXPECT_EQ(Get(root.get(), "x/y/fromArea"), "1");

  ParseLog log;
  std::string before = Write(root.get());
  root->add_json_string(H("y"), H("{\"a\": 1}"));
  root->add_json_string(H("missing/y"), H("{\"a\": 1}"));
  root->add_json_string(H(""), H("{\"a\": 1}"));  // nothing, not even a line
  EXPECT_EQ(Write(root.get()), before);
  EXPECT_EQ(log.count("json problem: Attempt to add to non-existing key: "), 2);
  EXPECT_EQ(log.count("json problem: Attempt to add to non-existing key: missing"), 1);
}

TEST(JsonTree, DeletingMembers) {
  JsonRef root = Parse("{\"items\": {\"name\": \"a\", \"v\": 1}, \"Items\": {\"name\": \"b\", \"v\": 2}, \"k\": 3}");
  root->delete_object(H("items[1]/name"));
  root->delete_object(H("nope"));
  root->delete_object(H("items[7]"));
  EXPECT_EQ(Write(root.get()), "{\"items\":{\"name\":\"a\",\"v\":1},\"Items\":{\"v\":2},\"k\":3}");
  // A node a caller still holds survives its removal from the tree.
  json* held = root->find_node("items[0]");
  held->retain();
  root->delete_object(H("items[0]"));
  root->delete_object(H("k"));
  EXPECT_EQ(Write(root.get()), "{\"Items\":{\"v\":2}}");
  EXPECT_EQ(Write(held), "\"items\":{\"name\":\"a\",\"v\":1}");
  EXPECT_EQ(held->release(), 0);
}

// Nodes and texts live in their root's document: a node a script value
// still holds keeps it (and its texts) after the root is released, and what
// is added to that node later goes to the same document.
TEST(JsonTree, HeldNodesOutliveTheirRoot) {
  JsonRef root = Parse("{\"a\": {\"name\": \"x\\\"y\", \"list\": [1, 2, {\"k\": true}]}, \"b\": 2}");
  json* held = root->find_node("a");
  held->retain();
  json* list = root->find_node("a/list");
  list->retain();
  root.reset();
  EXPECT_EQ(Write(held), "\"a\":{\"name\":\"x\\\"y\",\"list\":[1,2,{\"k\":true}]}");
  held->add_json_string(H("/"), H("{\"added\": [\"z\"]}"));
  held->add_json_string(H("list/more"), H("{\"m\": 1}"));  // a missing last step becomes an object
  EXPECT_EQ(Get(held, "added/[0]"), "z");
  EXPECT_EQ(Get(held, "list/more/m"), "1");
  EXPECT_EQ(held->release(), 0);
  EXPECT_EQ(Write(list), "\"list\":[1,2,{\"k\":true},\"more\":{\"m\":1}]");
  EXPECT_EQ(list->release(), 0);
}

// Holds from outside decide whether a root's document goes at once: a
// hold given back before the root goes keeps nothing, and a held node
// deleted from its parent keeps its own texts after the root is gone.
TEST(JsonTree, HoldsGivenBackOrDetachedKeepTheirNodes) {
  JsonRef root = Parse("{\"a\": {\"k\": \"v\"}, \"b\": [1, {\"c\": \"d\"}]}");
  json* a = root->find_node("a");
  a->retain();
  EXPECT_EQ(a->release(), 1);  // the parent's reference stays
  json* b = root->find_node("b");
  b->retain();
  root->delete_object(H("b"));
  EXPECT_EQ(Write(root.get()), "{\"a\":{\"k\":\"v\"}}");
  root.reset();
  EXPECT_EQ(Write(b), "\"b\":[1,{\"c\":\"d\"}]");
  EXPECT_EQ(Get(b, "[1]/c"), "d");
  EXPECT_EQ(b->release(), 0);
}

// A document larger than its blocks: many members, long texts (one larger
// than any block) and a long array, read and written back unchanged.
TEST(JsonTree, LargeDocumentsComeBackUnchanged) {
  std::string text = "{\"long\":\"" + std::string(3 << 20, 'q') + "\",\"rows\":[";
  for (int i = 0; i < 20000; i++) text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + ",\"s\":\"v" + std::to_string(i) + "\"}";
  text += "],\"end\":null}";
  JsonRef root = Parse(text);
  EXPECT_EQ(Write(root.get()), text);
  EXPECT_EQ(root->count_children(H("rows")), 20000);
  EXPECT_EQ(Get(root.get(), "rows/[19999]/s"), "v19999");
  EXPECT_EQ(Get(root.get(), "long").size(), size_t(3 << 20));
}

TEST(JsonTree, MalformedInputKeepsWhatWasRead) {
  struct Case {
    const char* text;
    const char* tree;     // written back
    const char* problem;  // in the log, or ""
  };
  const Case cases[] = {
      {"hello", "", "json not starting with '{' or '['"},
      {"\"str\"", "", "json not starting with '{' or '['"},
      {"", "", ""},
      {"[1, 2", "[1,2]", "trying to parse array but no ']' found at end"},
      {"{\"a\": 1", "{\"a\":1}", "trying to parse object but no '}' found at end"},
      {"{\"a\" 1}", "{\"a\":}", "trying to parse but no ':' found here"},  // the 1 taken for the colon
      {"[1 2]", "[1]", "trying to parse array but no ']' found at end"},
      {"{\"a\": [1, {\"b\": ", "{\"a\":[1,{\"b\":}]}", "no '}' found at end"},
      {"[\"unterminated", "[\"unterminated\"]", "no ']' found at end"},
      {"[}]", "[]", "no ']' found at end"},
      {"['x']", "[]", "no ']' found at end"},  // only keys may use apostrophes
      {"{'k': 1}", "{\"k\":1}", ""},
      {"{\"a\":1}} trailing", "{\"a\":1}", ""},
  };
  for (const Case& c : cases) {
    ParseLog log;
    JsonRef root = Parse(c.text);
    EXPECT_EQ(Write(root.get()), c.tree) << c.text;
    if (*c.problem) {
      EXPECT_GE(log.count(c.problem), 1) << c.text;
    } else {
      EXPECT_EQ(log.count("json problem"), 0) << c.text;
    }
  }
}

TEST(JsonTree, DeepNestingIsBoundedWithOneProblemLine) {
  for (const char* open : {"[", "{\"k\":"}) {
    std::string deep;
    for (int i = 0; i < 100000; i++) deep += open;
    ParseLog log;
    JsonRef root = Parse(deep);
    int depth = 0;
    for (json* n = root.get(); n->child_count; n = n->children[0]) depth++;
    EXPECT_GT(depth, 100) << open;
    EXPECT_LT(depth, 1000) << open;
    EXPECT_EQ(log.count("json problem"), 1) << open;
    EXPECT_EQ(log.count("nested too deeply"), 1) << open;
  }
}

}  // namespace
