// The activity panel of a record: its rows and notes built from the
// record's links, here and through the loopback server, and their wire
// forms.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "links/l4comments.h"
#include "links/l4panelrows.h"
#include "links/l4windowdata.h"
#include "records/m4record.h"
#include "testenv.h"
#include "users/m4sessions.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

using namespace dbfixture;

std::string PanelBytes(const m4area* area) {
  hstring h;
  M4AreaToHStr(area, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

std::string P(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
void SetP(unsigned char* p, const std::string& s) {
  p[0] = uint8_t(s.size());
  std::memcpy(p + 1, s.data(), s.size());
}

TEST(PanelRows, ActivityColours) {
  const m4date today{15, 3, 2026, 0}, yesterday{14, 3, 2026, 0}, tomorrow{16, 3, 2026, 0}, blank{};
  struct Case {
    bool done;
    int16_t todo;
    m4date date;
    int32_t colour;
  };
  const Case cases[] = {
      {false, 0, yesterday, 19}, {false, 1, today, 7},    {false, 2, tomorrow, 0}, {false, 6, yesterday, 19},
      {false, 1, blank, 7},      {true, 1, yesterday, 0}, {true, 0, today, 0},     {false, 3, yesterday, 0},
      {false, 5, today, 0},      {false, 7, yesterday, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ActivityColour(c.done, c.todo, c.date, today), c.colour) << c.done << " " << c.todo << " " << c.date.day;
}

// Two rows, the first with three sub-rows, go over the wire and back; the
// disclosed flags arrive as 0 and blank dates and times stay blank.
TEST(PanelRows, ARowListRoundTripsAndItsBufferIsWalkedSafely) {
  handle_dummy_struct* rows = nullptr;
  EXPECT_EQ(CountRMRows(rows), 0);
  rm_row r{};
  EXPECT_FALSE(GetRMRow(rows, 0, &r));
  rm_row a{};
  a.heading = 1;
  SetP(a.recid, "not an id");
  SetP(a.comment, "Heading");
  a.kind = 9;
  a.colour = 19;
  a.date = m4date{1, 2, 2026, 0};
  a.time = M4TimeRec{10, 30, 0, 0};
  a.subRows = 3;
  a.disclosed = 1;
  AddRMRow(&rows, a);
  for (const char* t : {"one", "two", "three"}) {
    rm_subrow s{};
    SetP(s.code, "C");
    SetP(s.text, t);
    AddRMSubRow(&rows, s);
  }
  rm_row b{};
  SetP(b.persons, "ANN");
  ClearDate(&b.date);
  SetM4TimeBlank(&b.time);
  b.done = 1;
  AddRMRow(&rows, b);
  EXPECT_EQ(CountRMRows(rows), 2);
  rm_subrow sub{};
  EXPECT_TRUE(GetRMSubRow(rows, 0, 2, &sub));
  EXPECT_EQ(P(sub.text), "three");
  EXPECT_FALSE(GetRMSubRow(rows, 0, 3, &sub));
  EXPECT_FALSE(GetRMSubRow(rows, 1, 0, &sub));
  EXPECT_FALSE(GetRMRow(rows, 2, &r));
  EXPECT_EQ(GetRMRowPtr(rows, -4), GetRMRowPtr(rows, 0));
  EXPECT_EQ(GetRMRowPtr(rows, 2), nullptr);
  SetRMRowDisclosed(rows, 5, true);  // no such row: nothing

  m4area* area = NewM4Area();
  SendRMRows(area, rows);
  const std::string bytes = PanelBytes(area);
  mem_reader in;
  in.set(bytes.data(), int32_t(bytes.size()), 0);
  handle_dummy_struct* back = nullptr;
  ASSERT_TRUE(ReceiveRMRows(in, &back));
  EXPECT_TRUE(in.complete());
  ASSERT_EQ(CountRMRows(back), 2);
  ASSERT_TRUE(GetRMRow(back, 0, &r));
  EXPECT_EQ(r.kind, 9) << "a heading keeps its kind";
  EXPECT_EQ(r.colour, 19);
  EXPECT_EQ(r.disclosed, 0);
  EXPECT_EQ(P(r.comment), "Heading");
  EXPECT_EQ(r.time.minute, 30);
  EXPECT_TRUE(GetRMSubRow(back, 0, 1, &sub));
  EXPECT_EQ(P(sub.text), "two");
  ASSERT_TRUE(GetRMRow(back, 1, &r));
  EXPECT_EQ(P(r.persons), "ANN");
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.date.year, 0);
  EXPECT_TRUE(M4TimeBlankTest(&r.time));
  EXPECT_EQ(r.subRows, 0);
  FreeM4Area(area);
  m4free(back);
  m4free(rows);

  // An empty buffer is the single count 0; empty window data two bools,
  // the tint and two zero counts.
  area = NewM4Area();
  SendRMRows(area, nullptr);
  EXPECT_EQ(PanelBytes(area).size(), 4u);
  FreeM4Area(area);
  area = NewM4Area();
  record_window_data rwd;
  ROSendRWD(area, &rwd);
  EXPECT_EQ(PanelBytes(area).size(), size_t(2 + 2 + 2 + 4 + 4));
  FreeM4Area(area);
}

// A copy of window data owns its rows: the source's texts may go and the
// copy keeps them; copying again replaces what it had.
TEST(PanelRows, WindowDataCopiesAreDeep) {
  record_window_data from;
  from.linked = 1;
  from.tint = 7;
  from.commentCount = 2;
  from.comments = NewRwdEntries(2);
  from.comments[0].header.copyc("first");
  from.comments[1].text.copyc("second text");
  from.comments[1].recid = 42;
  record_window_data to;
  EXPECT_EQ(&to.copy(from), &to);
  ClearRWD(&from);
  ASSERT_EQ(to.commentCount, 2);
  EXPECT_EQ(to.linked, 1);
  EXPECT_EQ(to.tint, 7);
  EXPECT_EQ(std::string(to.comments[0].header.data(), size_t(to.comments[0].header.length())), "first");
  EXPECT_EQ(std::string(to.comments[1].text.data(), size_t(to.comments[1].text.length())), "second text");
  EXPECT_EQ(to.comments[1].recid, 42);
  EXPECT_EQ(to.comments[1].header.length(), 0);
  EXPECT_EQ(to.descriptions, nullptr);
  to.copy(record_window_data());
  EXPECT_EQ(to.commentCount, 0);
  EXPECT_EQ(to.comments, nullptr);
  EXPECT_EQ(to.linked, 0);
}

// Rows behind any number of sub-rows start at addresses fit for the row
// structure, so a row is used in place (the disclosed flag is set through
// its pointer) without a misaligned access.
TEST(PanelRows, EveryRowOfTheBufferIsAlignedForUseInPlace) {
  handle_dummy_struct* rows = nullptr;
  for (int subRows : {1, 0, 3, 2, 5}) {
    rm_row r{};
    r.subRows = int16_t(subRows);
    r.kind = 100 + subRows;
    AddRMRow(&rows, r);
    for (int k = 0; k < subRows; k++) AddRMSubRow(&rows, rm_subrow{});
  }
  ASSERT_EQ(CountRMRows(rows), 5);
  for (int n = 0; n < 5; n++) {
    SCOPED_TRACE(n);
    rm_row* at = GetRMRowPtr(rows, n);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % alignof(rm_row), 0u);
    SetRMRowDisclosed(rows, n, true);
    rm_row back{};
    ASSERT_TRUE(GetRMRow(rows, n, &back));
    EXPECT_EQ(back.disclosed, 1);
  }
  m4free(rows);
}

TEST(PanelRows, AListThatClaimsMoreThanItCarriesReadsAsNothing) {
  m4area* area = NewM4Area();
  ROSendLong(area, 1000000);
  ROSendBool(area, 0);
  const std::string bytes = PanelBytes(area);
  mem_reader in;
  in.set(bytes.data(), int32_t(bytes.size()), 0);
  handle_dummy_struct* rows = nullptr;
  EXPECT_FALSE(ReceiveRMRows(in, &rows));
  EXPECT_EQ(rows, nullptr);
  FreeM4Area(area);
}

}  // namespace
