// Link operations around archives on a fresh database: the archive list a
// window is given, record icons, pruning and copying links, link kinds.
#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "links/l4archive.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "wire/c4memreader.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"
#include <cstring>

namespace {

using namespace dbfixture;

class ArchiveLinks : public DbTest {
 protected:
  FileDesc2* attach = nullptr;
  FileDesc2* notes = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "NotepadVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    attach = NameToVc(ggp, "Attach2Vc");
    notes = NameToVc(ggp, "NotepadVc");
    ASSERT_NE(attach, nullptr);
    ASSERT_NE(notes, nullptr);
  }
  hstring IdOf(FileDesc2* reg, int32_t n) {
    Rec r(reg);
    r.l("SerNr") = n;
    hstring id;
    BuildRecordIdStrH(reg, 1, r.p(), id);
    return id;
  }
  void Link(const hstring& from, const hstring& to, const char* comment = "", int16_t kind = 0) {
    hstring c;
    ASSERT_TRUE(RLinkPost(from, to, c.copyc(comment), kind));
  }
  // The rows of an archive list as "kind|text|comment", after the count.
  static std::vector<std::string> Rows(handle_dummy_struct* h, int32_t* count) {
    std::vector<std::string> rows;
    mem_reader in;
    in.set(reinterpret_cast<const char*>(h), m4blocksize(h), 0);
    *count = in.get_long();
    for (int32_t i = 0; i < *count && !in.past_end; i++) {
      const int16_t kind = in.get_int();
      unsigned char text[256], skip[256];
      in.get_to_pstring(text, 255);
      hstring id, comment;
      in.get_string(id);
      in.get_string(comment);
      in.get_to_pstring(skip, 255);
      in.get_to_pstring(skip, 255);
      handle_dummy_struct* icon = nullptr;
      int32_t size = 0;
      in.get_handle(&icon, &size);
      if (icon) m4free(icon);
      rows.push_back(std::to_string(kind) + "|" + std::string(reinterpret_cast<char*>(text + 1), text[0]) + "|" +
                     std::string(comment.data() ? comment.data() : "", size_t(comment.length())));
    }
    EXPECT_TRUE(in.complete());
    return rows;
  }
  std::vector<std::string> Archive(const hstring& id, const char* back, const char* cls, int32_t* count) {
    handle_dummy_struct* list = nullptr;
    hstring b, c;
    Do_FillArchiveWindow(&list, id, b.copyc(back), c.copyc(cls));
    std::vector<std::string> rows = Rows(list, count);
    m4free(list);
    return rows;
  }
};

// A plain archive window lists the attachments and notes of a record, the
// link-central window the other records; comment links and activities
// stay out of both; "f2" adds the links to the record after a separator.
TEST_F(ArchiveLinks, EachWindowListsItsKindOfLinks) {
  const hstring order = OrderId(1), other = OrderId(2);
  Link(order, IdOf(attach, 1), "scan.pdf");
  Link(order, IdOf(attach, 2), "photo.png");
  Link(order, IdOf(notes, 1), "a note");
  Link(order, other, "the other order");
  Link(order, OrderId(3), "COMMENT");
  Link(order, OrderId(4), "described", 2);
  Link(other, order, "back here");
  int32_t count = 0;
  std::vector<std::string> rows = Archive(order, "", "", &count);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 3), "22|");
  EXPECT_EQ(rows[2].substr(0, 3), "25|");
  EXPECT_NE(rows[2].find("a note"), std::string::npos);

  rows = Archive(order, "", "LinkCentralWClass", &count);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 3), "24|");
  EXPECT_NE(rows[0].find("the other order"), std::string::npos);

  rows = Archive(order, "1", "MasterWClass", &count);
  EXPECT_EQ(count, 6);  // four of kind 0, the separator, the one link back
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4], "0|---|");
  EXPECT_NE(rows[5].find("back here"), std::string::npos);

  // No links: the information row; with "f2" the separator alone.
  rows = Archive(OrderId(9), "", "", &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rows[0].substr(0, 2), "0|");
  rows = Archive(OrderId(9), "1", "", &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rows[0], "0|---|");
  // An id that names no register: the information row only.
  hstring junk;
  rows = Archive(junk.copyc("\x01" "1NoSuchVc"), "1", "", &count);
  EXPECT_EQ(count, 1);
}

TEST_F(ArchiveLinks, IconsKindsPruningAndArchiveLinks) {
  const hstring order = OrderId(1);
  Link(order, IdOf(notes, 5), "Icon.note");  // not an attachment: passed over
  Link(order, IdOf(attach, 7), "plain");
  Link(order, IdOf(attach, 8), "icon.PNG");
  EXPECT_EQ(RecordIcon(order), 8);
  EXPECT_EQ(RecordIcon(OrderId(2)), -1);

  struct Case {
    const char* comment;
    int16_t stored;
    int kind;
  } cases[] = {{"COMMENT", 0, 1}, {"DESCRIPTION", 0, 2}, {"comment", 0, 0}, {"COMMENT", 2, 2}, {"x", 0, 0}};
  for (const Case& c : cases) {
    Rec link(links);
    link.set("Comment", c.comment);
    link.i("LinkType") = c.stored;
    EXPECT_EQ(LinkType(links, link.p()), c.kind) << c.comment << " " << c.stored;
  }

  // Pruning keeps the listed targets and every link to the record.
  Link(OrderId(3), order, "incoming");
  Rec r(orv);
  r.l("SerNr") = 1;
  RemoveFromRLinks(orv, r.p(), 1, {IdOf(attach, 8)});
  int32_t count = 0;
  std::vector<std::string> rows = Archive(order, "1", "MasterWClass", &count);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find("icon.PNG"), std::string::npos);
  EXPECT_NE(rows[2].find("incoming"), std::string::npos);
  RemoveFromRLinks(orv, r.p(), 1, {});
  rows = Archive(order, "1", "MasterWClass", &count);
  ASSERT_EQ(rows.size(), 2u);

  // An archive link from an id to a record, with the record's link text
  // when no comment is given; stored once.
  Rec second(orv);
  second.l("SerNr") = 2;
  EXPECT_TRUE(RLinkArchive(order, orv, 1, second.p(), hstring()));
  EXPECT_FALSE(RLinkArchive(order, orv, 1, second.p(), hstring()));
  rows = Archive(order, "", "MasterWClass", &count);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 3), "24|");
}

// Asked in key order, out of order and again, the icon finder of a list
// answers as RecordIcon: records with an icon, with links but none, and
// without links between them.
TEST_F(ArchiveLinks, TheIconFinderAnswersAsTheSearch) {
  Link(OrderId(2), IdOf(attach, 20), "Icon.a");
  Link(OrderId(4), IdOf(attach, 40), "plain");
  Link(OrderId(5), IdOf(notes, 1), "Icon.note");
  Link(OrderId(5), IdOf(attach, 50), "ICON.b");
  Link(OrderId(7), IdOf(attach, 70), "Icon.c");
  EXPECT_EQ(RecordIcon(OrderId(2)), 20);
  EXPECT_EQ(RecordIcon(OrderId(5)), 50);
  EXPECT_EQ(RecordIcon(OrderId(7)), 70);
  RecordIconFinder finder;
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 3, 7, 7, 2, 9, 1}) EXPECT_EQ(finder.icon(OrderId(n)), RecordIcon(OrderId(n))) << n;
}

// An open archive window's list is refilled from its record's links (here:
// locally); the master window lists the user's mailbox, and a session
// without one leaves its list alone.
TEST_F(ArchiveLinks, OpenArchiveWindowsAreRefilled) {
  AllocWindowTable();
  const hstring order = OrderId(1);
  Link(order, IdOf(attach, 1), "scan.pdf");
  auto* archive = new WindDesc{};
  std::strncpy(archive->wclass, "ArchiveWClass", sizeof archive->wclass);
  archive->archiveId = order;
  auto* master = new WindDesc{};
  std::strncpy(master->wclass, "MasterWClass", sizeof master->wclass);
  SetWindowSlot(5, archive);
  SetWindowSlot(6, master);
  UpdateAllArchives();
  ASSERT_NE(archive->archiveList, nullptr);
  int32_t count = 0;
  std::vector<std::string> rows = Rows(static_cast<handle_dummy_struct*>(archive->archiveList), &count);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 3), "22|");
  EXPECT_EQ(master->archiveList, nullptr);
  // A new link shows at the next refill.
  Link(order, IdOf(notes, 2), "memo");
  FillArchiveW2(5);
  rows = Rows(static_cast<handle_dummy_struct*>(archive->archiveList), &count);
  EXPECT_EQ(rows.size(), 2u);
  SetWindowSlot(5, nullptr);
  SetWindowSlot(6, nullptr);
  m4free(archive->archiveList);
  delete archive;
  delete master;
}

}  // namespace
