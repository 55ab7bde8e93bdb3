// The XML and HTML tree reader: what a document becomes, look-ups by path
// and property-list key, the code page of a prolog, and malformed or
// hostile input, which must end in a tree of what was read and a problem
// line, never a crash or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "parsetest.h"
#include "values/instream.h"
#include "values/m4xml.h"

namespace {


XmlRef XmlParse(const std::string& text, int format = kXmlFormatXML) {
  SetThreadXMLParserCodepage(nullptr);
  XmlRef root(new xml());
  instream s(text.data(), int(text.size()));
  root->parse(s, format);
  return root;
}

std::string XmlGet(xml* node, const char* path) {
  hstring out;
  node->get(path, out);
  return S(out);
}

std::string Attr(xml* node, const char* path, const char* name) {
  hstring out = H("unset");
  node->get_attribute(H(path), H(name), out);
  return S(out);
}

std::string ChildNames(xml* node) {
  std::string names;
  for (int i = 0; i < node->child_count; i++) {
    if (i) names += ',';
    names += S(node->children[i]->name);
  }
  return names;
}

TEST(XmlTree, DeclarationAndRootBecomeTwoChildren) {
  XmlRef root = XmlParse("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<doc a='1'>hi</doc>");
  ASSERT_EQ(root->child_count, 2);
  EXPECT_EQ(ChildNames(root.get()), "?xml,doc");
  EXPECT_EQ(Attr(root.get(), "?xml", "version"), "1.0");
  EXPECT_EQ(Attr(root.get(), "?xml", "encoding"), "UTF-8");
  EXPECT_EQ(XmlGet(root.get(), "doc"), "hi");
  EXPECT_EQ(Attr(root.get(), "doc", "a"), "1");
  EXPECT_EQ(root->attributes, nullptr);
}

TEST(XmlTree, TextIsOnlyTheLeadingTextDecoded) {
  XmlRef root = XmlParse(
      "<r>"
      "<mixed>  lead &amp; more <b>x</b> tail</mixed>"
      "<c><!-- note -->after</c>"
      "<e q=\"a &amp; b\" flag n=bare>t &lt;&gt;&apos;&quot; &#65; &nbsp;</e>"
      "<cd><![CDATA[<raw> &amp;]]></cd>"
      "<script>if (a < b) { x = '</b>'; }</script><after/>"
      "<style>p < q {}</style>"
      "</r>");
  xml* r = root->find_node("r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ChildNames(r), "mixed,c,e,cd,script,after,style");
  EXPECT_EQ(XmlGet(r, "mixed"), "lead & more ");
  EXPECT_EQ(XmlGet(r, "mixed/b"), "x");
  EXPECT_EQ(XmlGet(r, "c"), "");
  EXPECT_EQ(XmlGet(r, "e"), "t <>'\" &#65; &nbsp;");
  EXPECT_EQ(Attr(r, "e", "q"), "a &amp; b");
  EXPECT_EQ(Attr(r, "e", "flag"), "true");
  EXPECT_EQ(Attr(r, "e", "n"), "bare");
  EXPECT_EQ(XmlGet(r, "cd"), "<raw> &amp;");
  EXPECT_EQ(XmlGet(r, "script"), "");
  EXPECT_EQ(r->find_node("script")->child_count, 0);
}

TEST(XmlTree, HtmlVoidElementsAreLowerCaseOnly) {
  ParseLog log;
  XmlRef root = XmlParse("<p><br><img src=a.png><link><meta><input></p>", kXmlFormatHTML);
  EXPECT_EQ(ChildNames(root->find_node("p")), "br,img,link,meta,input");
  EXPECT_EQ(log.count("xml problem"), 0);

  // An upper-case BR and an hr open elements that take what follows.
  root = XmlParse("<p><BR><i>x</i></BR><hr><b>y</b></p><q/>", kXmlFormatHTML);
  xml* p = root->find_node("p");
  EXPECT_EQ(ChildNames(p), "BR,hr,q");
  EXPECT_EQ(ChildNames(p->find_node("hr")), "b");
  EXPECT_EQ(log.count("xml problem: found wrong end tag 2"), 1);  // </p> ends the hr

  // In XML the same tags are ordinary elements.
  root = XmlParse("<p><br><i/></br></p>");
  EXPECT_EQ(ChildNames(root->find_node("p/br")), "i");
}

TEST(XmlTree, Paths) {
  XmlRef root = XmlParse(
      "<a><b><c>b0</c></b><b><x/><c>first</c><c>second</c></b></a>"
      "<a><b><c>other</c></b></a><z>zz</z>");
  EXPECT_EQ(XmlGet(root.get(), "a/b[1]/c"), "first");
  EXPECT_EQ(XmlGet(root.get(), "a/b[1]/c[1]"), "second");
  EXPECT_EQ(XmlGet(root.get(), "a[1]/b/c"), "other");
  EXPECT_EQ(XmlGet(root.get(), "[2]"), "zz");
  EXPECT_EQ(XmlGet(root.get(), "A/B/C"), "b0");
  EXPECT_EQ(root->find_node("a/b[5]"), nullptr);
  EXPECT_EQ(root->find_node("a/"), nullptr);
  EXPECT_EQ(root->find_node(""), nullptr);
  EXPECT_EQ(root->count_children(H("")), 3);
  EXPECT_EQ(root->count_children(H("a/b[1]")), 3);
  EXPECT_EQ(root->count_children(H("nope")), 0);
  hstring name = H("unset");
  root->get_child_name(H("a/b[1]"), 2, name);
  EXPECT_EQ(S(name), "c");
  root->get_child_name(H("a/b[1]"), 3, name);
  EXPECT_EQ(S(name), "c");  // no such child: left as it was

  ParseLog log;
  EXPECT_EQ(root->find_node("[3]"), nullptr);
  EXPECT_EQ(root->find_node("[-1]"), nullptr);
  EXPECT_EQ(log.count("xml problem: requested node is out of bounds"), 2);
  EXPECT_EQ(root->find_node("a[1"), root->children[0]);  // index read as 0
  EXPECT_EQ(log.count("xml problem: found no matching ]"), 1);
  EXPECT_EQ(XmlGet(root.get(), "a[1]xb/c"), "other");  // the stray byte dropped
  EXPECT_EQ(log.count("xml problem: found no /"), 1);
}

TEST(XmlTree, AttributeLookUps) {
  XmlRef root = XmlParse("<a k='1' k='2' j=\"3\"/><b/>");
  EXPECT_EQ(Attr(root.get(), "a", "k"), "2");      // the last one wins
  EXPECT_EQ(Attr(root.get(), "a", "K"), "unset");  // byte-exact names
  EXPECT_EQ(Attr(root.get(), "a", "missing"), "unset");
  EXPECT_EQ(Attr(root.get(), "nope", "k"), "unset");
  EXPECT_EQ(root->count_attributes(H("a")), 3);
  EXPECT_EQ(root->count_attributes(H("b")), 0);
  EXPECT_EQ(root->count_attributes(H("")), 0);
  hstring name = H("unset");
  root->get_attribute_name(H("a"), 2, name);
  EXPECT_EQ(S(name), "j");
  for (int bad : {-1, 3}) {
    root->get_attribute_name(H("a"), bad, name);
    EXPECT_EQ(S(name), "j");
  }
  hstring text = H("old");
  root->get("nope", text);
  EXPECT_EQ(S(text), "");  // get empties where get_attribute leaves alone
}

TEST(XmlTree, PropertyListDictionary) {
  XmlRef root = XmlParse(
      "<dict><key>Name</key><string>Value</string><key>Other</key><integer>7</integer>"
      "<key>Last</key></dict>");
  xml* dict = root->find_node("dict");
  hstring out = H("old");
  EXPECT_TRUE(dict->get_dict_value_for_key(H("Name"), out));
  EXPECT_EQ(S(out), "Value");
  EXPECT_EQ(S(dict->get_dict_node_for_key(H("Other"))->name), "integer");
  EXPECT_FALSE(dict->get_dict_value_for_key(H("Last"), out));
  EXPECT_EQ(S(out), "");
  EXPECT_FALSE(dict->get_dict_value_for_key(H("name"), out));  // byte-exact
  EXPECT_EQ(dict->get_dict_node_for_key(H("Last")), nullptr);
}

TEST(XmlTree, PrologEncodingConvertsLaterText) {
  chartest::Save();
  chartest::UseRealTables(0);
  XmlRef root = XmlParse("<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>");
  EXPECT_EQ(XmlGet(root.get(), "a"), "caf\xC3\xA9");
  for (const char* name : {"UTF-8", "utf8"}) {
    std::string doc = std::string("<?xml version='1.0' encoding='") + name + "'?><a>caf\xC3\xA9</a>";
    root = XmlParse(doc);
    EXPECT_EQ(XmlGet(root.get(), "a"), "caf\xC3\xA9") << name;
    EXPECT_EQ(GetThreadXMLParserCodepage(), nullptr);
  }
  SetThreadXMLParserCodepage(nullptr);
  chartest::Restore();
}

TEST(XmlTree, ReferenceCounting) {
  XmlRef root = XmlParse("<a><b/></a>");
  xml* a = root->find_node("a");
  a->retain();
  root.reset();
  EXPECT_EQ(a->child_count, 1);  // still alive through our reference
  EXPECT_EQ(S(a->children[0]->name), "b");
  EXPECT_EQ(a->release(), 0);
}

// Malformed markup: the tree keeps what was read and each problem is one
// line in the log.
TEST(XmlTree, MalformedInputKeepsWhatWasRead) {
  struct Case {
    const char* text;
    const char* names;    // root's children
    const char* problem;  // expected in the log, or ""
  };
  const Case cases[] = {
      {"<a><b>text", "a", ""},                          // ends inside an element
      {"<a><b></c><d/></a></a>", "a", "found wrong end tag 2"},  // </c> ends b; d is a's
      {"<a x='1' <b/>", "a", ""},  // "<b/" reads as an attribute name
      {"<?xml version='1'>", "?xml", "end char expected"},
      {"<a", "a", "expected >"},
      {"<!-- never closed", "", "expected >"},
      {"</x>", "", "found wrong end tag 2"},
      {"<a '><b/></a>", "a", ""},  // an apostrophe where a name belongs
      {"<a ''''''''>", "a", ""},
      {"<a b='unterminated>", "a", "expected >"},
      {"<![CDATA[open", "", ""},
      {"text before <a/>", "a", ""},
  };
  for (const Case& c : cases) {
    ParseLog log;
    XmlRef root = XmlParse(c.text);
    EXPECT_EQ(ChildNames(root.get()), c.names) << c.text;
    if (*c.problem) {
      EXPECT_GE(log.count(std::string("xml problem: ") + c.problem), 1) << c.text;
    } else {
      EXPECT_EQ(log.count("xml problem"), 0) << c.text;
    }
  }
}

TEST(XmlTree, DeepNestingIsBoundedWithOneProblemLine) {
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<a>";
  ParseLog log;
  XmlRef root = XmlParse(deep);
  int depth = 0;
  for (xml* n = root.get(); n->child_count; n = n->children[0]) depth++;
  EXPECT_GT(depth, 100);
  EXPECT_LT(depth, 1000);
  EXPECT_EQ(log.count("xml problem"), 1);
  EXPECT_EQ(log.count("nested too deeply"), 1);
}

TEST(XmlTree, ParseTagKinds) {
  struct Case {
    const char* text;
    int format;
    int32_t kind;
    const char* name;
    int attributes;
  };
  const Case cases[] = {
      {"<a b='1'>", kXmlFormatXML, kXmlTagOpen, "a", 1},     {"<a/>", kXmlFormatXML, kXmlTagEmpty, "a", 0},
      {"<a b=1 />", kXmlFormatXML, kXmlTagEmpty, "a", 1},    {"</a>", kXmlFormatXML, kXmlTagClose, "a", 0},
      {"<!-- x -->", kXmlFormatXML, kXmlTagComment, "", 0},  {"<!DOCTYPE html>", kXmlFormatXML, kXmlTagEmpty, "!DOCTYPE", 1},
      {"<?pi a='1'?>", kXmlFormatXML, kXmlTagEmpty, "?pi", 1}, {"<img src=x>", kXmlFormatHTML, kXmlTagEmpty, "img", 1},
      {"<img src=x>", kXmlFormatXML, kXmlTagOpen, "img", 1}, {"<img src=x>", 7, kXmlTagOpen, "img", 1},
  };
  for (const Case& c : cases) {
    instream s(c.text, int(strlen(c.text)));
    hstring name;
    xml_attribs attribs;
    EXPECT_EQ(xml::parse_tag(s, name, attribs, c.format), c.kind) << c.text;
    EXPECT_EQ(S(name), c.name) << c.text;
    EXPECT_EQ(attribs.count, c.attributes) << c.text;
    EXPECT_FALSE(s.more_input()) << c.text;
  }
}

}  // namespace
