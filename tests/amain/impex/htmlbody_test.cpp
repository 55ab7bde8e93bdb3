// HTML bodies of records: read as text through the HTML converter, text
// and HTML inserted at the markers, windows that take no HTML, and a
// copied record's links with its own body.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "impex/i4attach.h"
#include "impex/i4longtext.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "mail/n4sgml.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "testenv.h"

namespace {

using namespace dbfixture;

class HtmlBodies : public DbTest {
 protected:
  FileDesc2* attach = nullptr;
  FileDesc2* let = nullptr;
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "LetVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Text", M4TextField},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    attach = NameToVc(ggp, "Attach2Vc");
    let = NameToVc(ggp, "LetVc");
    ASSERT_TRUE(attach && let);
    ASSERT_TRUE(getcwd(saved_, sizeof saved_));
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    (void)chdir(saved_);
    DbTest::TearDown();
  }
  // Letter n stored with the HTML (none: without a body) and the text.
  record Letter(int32_t n, const char* html, const std::string& text = "") {
    record r(let);
    r.set_long("SerNr", n);
    if (!text.empty()) SetTextField(let, r.get_dpr(), text);
    handle_dummy_struct* body = html ? M4HandleFromMem(html, int(std::strlen(html))) : nullptr;
    int32_t id = -1;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPostWithHtml(let, r.get_dpr(), &id, &error, -1, body));
    if (body) m4free(body);
    return r;
  }
  std::string Body(const record& r) {
    record a(attach);
    if (!GetHtmlAttachmentRecord(let, r.get_const_dpr(), a)) return "<none>";
    handle_dummy_struct* h = LocalAttachToHandle(a, 0);
    std::string doc(h ? reinterpret_cast<const char*>(h) : "", h ? size_t(HandleSize(h)) : 0);
    if (h) m4free(h);
    return doc;
  }
  TempFolder folder_;
  char saved_[PATH_MAX] = {};
};

const char kMail[] =
    "<html><head><title>Subject line</title><style>p { color: red; }</style></head><body>"
    "<p>Hello &amp; welcome</p><div>second<br>line</div><!-- a comment -->"
    "<!-- 76A83153-C05C-4397-9739-5BF00C3BEF6D --></body></html>";

// A mail's body read as text, searched, and text appended at its end
// marker, escaped as HTML.
TEST_F(HtmlBodies, ABodyIsReadAsTextAndTakesTextAtItsEndMarker) {
  record mail = Letter(1, kMail);
  EXPECT_EQ(AttachedHtmlToText(let, mail.get_dpr()), "Hello & welcome\rsecond\rline\r");
  EXPECT_TRUE(SearchHtml(let, mail.get_dpr(), "WELCOME"));
  EXPECT_FALSE(SearchHtml(let, mail.get_dpr(), "Subject"));

  record note = Letter(2, nullptr, "a<b\tc\rnext");
  ASSERT_TRUE(AddToHtmlRecord(let, note.get_dpr(), false, let, mail.get_dpr(), true, true));
  const std::string body = Body(mail);
  const size_t added = body.find("<div>a&lt;b<pre>&#9;</pre>c<br>next<br></div>");
  EXPECT_NE(added, std::string::npos) << body;
  EXPECT_LT(added, body.find(kHtmlEndMarker));
  EXPECT_EQ(AttachedHtmlToText(let, mail.get_dpr()).rfind("Hello & welcome\rsecond\rline\r", 0), 0u);
  // A record without a body takes nothing.
  EXPECT_FALSE(AddToHtmlRecord(let, mail.get_dpr(), false, let, note.get_dpr(), true, false));
  EXPECT_EQ(AttachedHtmlToText(let, note.get_dpr()), "");
}

// Inserting into an empty document builds the template; the start marker
// and the body tags place the other insertions; the body part is the text
// between the tags.
TEST(HtmlBuffer, InsertionsFollowTheMarkersAndTheTemplate) {
  std::string doc;
  AddBufferToHtml(doc, "first", true);
  EXPECT_NE(doc.find("<body>first</body>"), std::string::npos);
  EXPECT_NE(doc.find("<!-- C40B8AB0-667B-4B3F-987A-3986D48C1CE0 -->"), std::string::npos);
  std::string marked = std::string("<html><BODY class=x>") + kHtmlStartMarker + "mid" + kHtmlEndMarker + "</Body></html>";
  AddBufferToHtml(marked, "<html><body>early</body></html>", false);
  AddBufferToHtml(marked, "late", true);
  EXPECT_EQ(GetBodyHtml(marked), std::string(kHtmlStartMarker) + "earlymidlate" + kHtmlEndMarker);
  // Windows that are not open HTML editors take nothing.
  for (short wn : {short(0), short(-3), short(101), short(7)}) EXPECT_FALSE(AddStringToHtml(wn, "x", true)) << wn;
  sgml state;
  InitSGML(&state);
  std::string text;
  const int length = ProcessSGML(&state, "<p>a&nbsp;&lt;b</p><pre>x  y</pre>", text);
  EXPECT_EQ(text, "a\xC2\xA0<b\rx  y");
  EXPECT_EQ(length, int(text.size()));
  // Titles and "comment" elements, also nested, show nothing; the text
  // after them shows again.
  ProcessSGML(&state, "<title>t</title><p>a<comment>x<comment>y</comment>z</comment>b</p>", text);
  EXPECT_EQ(text, "ab\r");
  EXPECT_EQ(state.comment_depth, 0);
}

// The copy of a record with two body attachments and another link gets
// one new "body.html" of the first body's content and the other link; the
// source's bodies stay its own.
TEST_F(HtmlBodies, ACopiedRecordGetsOneBodyOfItsOwnAndTheOtherLinks) {
  record source = Letter(1, kMail);
  // A second body and an ordinary link to an order.
  record second(attach);
  hstring name;
  const std::string other = "<html><body>other</body></html>";
  ASSERT_TRUE(LocalMemToAttach(other.data(), int32_t(other.size()), second, name.copyc("body.html")));
  ASSERT_TRUE(RLinkRecords(let, GetThreadCompno(), source.get_dpr(), attach, GetThreadCompno(),
                           second.get_const_dpr(), hstring(), 0));
  Rec order(orv);
  FillOrder(order, 5);
  ASSERT_TRUE(RLinkRecords(let, GetThreadCompno(), source.get_dpr(), orv, GetThreadCompno(), order.p(),
                           name.copyc("order"), 0));
  record copy = Letter(2, nullptr);
  const int32_t before = ViewCKeySize(attach, nullptr);
  CopyRecordLinks(let, source.get_dpr(), let, copy.get_dpr());
  EXPECT_EQ(ViewCKeySize(attach, nullptr), before + 1);
  const std::string sourceBody = Body(source);
  EXPECT_EQ(Body(copy), sourceBody);
  record sourceAttachment(attach), copyAttachment(attach);
  ASSERT_TRUE(GetHtmlAttachmentRecord(let, source.get_dpr(), sourceAttachment));
  ASSERT_TRUE(GetHtmlAttachmentRecord(let, copy.get_dpr(), copyAttachment));
  EXPECT_NE(sourceAttachment.get_long("SerNr"), copyAttachment.get_long("SerNr"));
  // Links of the copy: its own body and the order.
  hstring copyId;
  ASSERT_TRUE(BuildRecordIdStrH(let, GetThreadCompno(), copy.get_dpr(), copyId));
  record link(links);
  link.set_string("FromRecidStr", copyId);
  int32_t position = -1, count = 0;
  for (bool more = m4_LoopMain(links, link.get_dpr(), 1, true, &position); more;
       more = m4_LoopMain(links, link.get_dpr(), 1, true, &position)) {
    hstring from;
    link.get_string("FromRecidStr", from);
    if (!from.eq(copyId)) break;
    count++;
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
