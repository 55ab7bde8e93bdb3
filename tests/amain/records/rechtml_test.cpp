// HTML bodies of records: stored as a "body.html" attachment with the
// insert, read back with the record, replaced by an update; the attachment
// file's header and the readers' refusals.
#include <cstdio>
#include <fstream>
#include <string>

#include "dbfixture.h"
#include "base/m4hand.h"
#include "impex/i4attach.h"
#include "links/l4recid.h"
#include "records/m4dbseams.h"
#include "records/m4record.h"
#include "records/m4rechtml.h"

namespace {

using namespace dbfixture;

class RecordHtml : public DbTest {
 protected:
  FileDesc2* attach = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    attach = NameToVc(ggp, "Attach2Vc");
    ASSERT_NE(attach, nullptr);
  }
  static handle_dummy_struct* Body(const std::string& text) { return M4HandleFromMem(text.data(), int(text.size())); }
  static std::string Text(handle_dummy_struct* h) {
    return h ? std::string(reinterpret_cast<const char*>(h), size_t(m4blocksize(h))) : std::string("<none>");
  }
  // The body read with the order SerNr n.
  std::string ReadBody(int32_t n) {
    Rec r(orv);
    r.l("SerNr") = n;
    handle_dummy_struct* html = nullptr;
    EXPECT_TRUE(m4_ReadFirstLPMainWithHtml(orv, r.p(), 0, kIxExact, nullptr, nullptr, &html));
    const std::string text = Text(html);
    if (html) m4free(html);
    return text;
  }
  int32_t Attachments() { return ViewCKeySize(attach, nullptr); }
};

TEST_F(RecordHtml, StoredReadBackAndReplaced) {
  Rec r(orv);
  FillOrder(r, 1);
  handle_dummy_struct* body = Body("<p>first</p>");
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPostWithHtml(orv, r.p(), &id, &error, -1, body));
  m4free(body);
  EXPECT_EQ(ReadBody(1), "<p>first</p>");
  EXPECT_EQ(Attachments(), 1);

  // The update replaces the body in the same attachment.
  Rec old(orv), now(orv);
  old.l("SerNr") = 1;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 0, kIxExact, nullptr, nullptr));
  CopyPost(orv, old.p(), now.p());
  now.set("Comment", "changed");
  const std::string longer(70000, 'x');  // several read chunks
  body = Body(longer);
  ASSERT_TRUE(m4_UpdatePostWithHtml(orv, now.p(), old.p(), &error, -1, body));
  m4free(body);
  EXPECT_EQ(ReadBody(1), longer);
  EXPECT_EQ(Attachments(), 1);

  // The attachment's record and file: size in kilobytes, the header's
  // words little-endian, named by the grouped UUID.
  record a(attach);
  ASSERT_TRUE(m4_ReadFirstLPMain(attach, a.get_dpr(), 0, kIxNearest, nullptr, nullptr));
  EXPECT_EQ(a.get_long("FileSize"), 70000 / 1024);
  hstring name, path;
  GetAttachName(a, name);
  EXPECT_EQ(name.length(), 44);
  ASSERT_TRUE(FindAttachmentFile(name, path));
  std::ifstream file(std::string(path.data(), size_t(path.length())), std::ios::binary);
  unsigned char header[16] = {};
  file.read(reinterpret_cast<char*>(header), 16);
  EXPECT_EQ(header[8] | header[9] << 8 | header[10] << 16, 70000);
  EXPECT_EQ(header[12] & header[13] & header[14] & header[15], 0xFF);

  // A record without a body reads none.
  Rec other(orv);
  FillOrder(other, 2);
  ASSERT_TRUE(m4_InsertPost1(orv, other.p(), &id, &error, -1));
  EXPECT_EQ(ReadBody(2), "<none>");
}

// Readers refuse a corrupt header, a size over the caller's limit and an
// empty data part; a negative "FileSize" is no body.
TEST_F(RecordHtml, ReadersRefuseWhatTheyCannotUse) {
  record a(attach);
  hstring name;
  name.copyc("body.html");
  const std::string data(1000, 'b');
  ASSERT_TRUE(LocalMemToAttach(data.data(), int32_t(data.size()), a, name));
  EXPECT_EQ(a.get_long("FileSize"), 0);
  handle_dummy_struct* h = LocalAttachToHandle(a, 1000);
  EXPECT_EQ(Text(h), data);
  if (h) m4free(h);
  EXPECT_EQ(LocalAttachToHandle(a, 999), nullptr);
  hstring file, path;
  GetAttachName(a, file);
  ASSERT_TRUE(FindAttachmentFile(file, path));
  const std::string p(path.data(), size_t(path.length()));
  struct Header {
    uint32_t n, m;
    bool loads;
  } headers[] = {{0x1FFFFFF0u, 0xFFFFFFFFu, false /* sound, but the file is short */},
                 {0x1FFFFFF1u, 0xFFFFFFFFu, false},
                 {4, 0xFFFFFFFEu, false},
                 {4, 0xFFFFFFFFu, true},
                 {0, 0xFFFFFFFFu, false}};
  for (const Header& c : headers) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char words[8];
    for (int i = 0; i < 4; ++i) words[i] = uint8_t(c.n >> (8 * i)), words[4 + i] = uint8_t(c.m >> (8 * i));
    f.seekp(8);
    f.write(reinterpret_cast<char*>(words), 8);
    f.close();
    h = LocalAttachToHandle(a, -1);
    EXPECT_EQ(h != nullptr, c.loads) << c.n << " " << c.m;
    if (h) {
      EXPECT_EQ(Text(h), "bbbb");
      m4free(h);
    }
  }
  // Linked from an order but with a negative size: no body.
  Rec r(orv);
  FillOrder(r, 3);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
  a.set_long("FileSize", -1);
  record stored(attach);
  stored.copy(a);
  ASSERT_TRUE(m4_ReadFirstLPMain(attach, stored.get_dpr(), 0, kIxExact, nullptr, nullptr));
  ASSERT_TRUE(m4_UpdatePost(attach, stored.get_dpr(), a.get_dpr(), 1));
  hstring to;
  BuildRecordIdStrH(attach, 1, a.get_dpr(), to);
  ASSERT_TRUE(RLinkPost(OrderId(3), to, hstring(), 0));
  record order(orv);
  order.copy(r.p());
  handle_dummy_struct* html = nullptr;
  GetRecordHTML(order, &html);
  EXPECT_EQ(html, nullptr);
}

}  // namespace
