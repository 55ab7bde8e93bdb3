// A key-order loop whose body deletes the record it read and then looks
// the next one up by key goes on with that next record: the look-up's
// cursor stands at the loop's old position on another record, and the
// loop must tell its own place from it by the record id it read last.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dbfixture.h"

namespace {

using namespace dbfixture;

class LoopDelete : public DbTest {
 protected:
  void Fill(int32_t count) {
    for (int32_t n = 1; n <= count; ++n) {
      Rec r(orv);
      FillOrder(r, n);
      int16_t error = 0;
      int32_t id = -1;
      ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    }
  }
  // Deletes the order n when it is there.
  void Drop(int32_t n) {
    Rec gone(orv);
    gone.l("SerNr") = n;
    if (m4_ReadFirstLPMain(orv, gone.p(), 1, kIxExact, nullptr, nullptr)) m4_DeletePost(orv, gone.p());
  }
  // Whether the order n is there, read into a separate image.
  bool Exists(int32_t n) {
    Rec r(orv);
    r.l("SerNr") = n;
    return m4_ReadFirstLPMain(orv, r.p(), 1, kIxExact, nullptr, nullptr);
  }
};

struct Case {
  const char* name;
  bool back;
  const char* key;  // nullptr: the main key
  int32_t deleteEvery;
  bool keyLoop = false;  // a KeyLoop in place of m4_LoopCKey
};

TEST_F(LoopDelete, DeleteThenLookUpTheNeighbourSkipsNothing) {
  const Case cases[] = {
      {"main forward, every record", false, nullptr, 1},
      {"main forward, every third", false, nullptr, 3},
      {"main back, every second", true, nullptr, 2},
      {"secondary forward, every second", false, "Qty", 2},
      {"key loop, main, every second", false, nullptr, 2, true},
      {"key loop, secondary, every record", false, "Qty", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int32_t kCount = 30;
    Fill(kCount);
    std::vector<int32_t> got;
    Rec r(orv);
    if (c.back) r.l("SerNr") = kCount + 1;
    int32_t pos = -1, id = -1;
    int round = 0;
    KeyLoop walk(orv, c.key);
    const auto step = [&] {
      if (c.keyLoop) return walk.next(r.p(), 0);
      return c.back ? m4_LoopBackCKey(orv, c.key, r.p(), 0, true, &pos, &id)
                    : m4_LoopCKey(orv, c.key, r.p(), 0, true, &pos, &id);
    };
    while (got.size() < 2 * kCount && step()) {
      const int32_t ser = r.l("SerNr");
      got.push_back(ser);
      if (round++ % c.deleteEvery == 0) {
        Rec gone(orv);
        gone.l("SerNr") = ser;
        ASSERT_TRUE(m4_ReadFirstLPMain(orv, gone.p(), 1, kIxExact, nullptr, nullptr));
        m4_DeletePost(orv, gone.p());
        // The neighbour in the loop's direction, by key: its cursor lands
        // on the position the deleted record had.
        const int32_t next = c.key ? -1 : (c.back ? ser - 1 : ser + 1);
        if (next > 0) Exists(next);
        else {
          Rec n(orv);
          n.l("Qty") = r.l("Qty");
          m4_ReadFirstLPCKey(orv, c.key, n.p(), 1, kIxNearest, nullptr, nullptr, nullptr);
        }
      }
    }
    // Every record once, in the key's order.
    std::vector<int32_t> want;
    for (int32_t n = 1; n <= kCount; ++n) want.push_back(n);
    if (c.back) std::reverse(want.begin(), want.end());
    if (c.key) std::sort(want.begin(), want.end(), [](int32_t a, int32_t b) {
      return (a * 37) % 1000 < (b * 37) % 1000;
    });
    EXPECT_EQ(got, want);
    // Clear the register for the next case.
    for (int32_t n = 1; n <= kCount; ++n)
      if (Exists(n)) {
        Rec gone(orv);
        gone.l("SerNr") = n;
        ASSERT_TRUE(m4_ReadFirstLPMain(orv, gone.p(), 1, kIxExact, nullptr, nullptr));
        m4_DeletePost(orv, gone.p());
      }
  }
}

// Many other loops in the body push the loop's own cursor out; a delete
// of a record before it moves every number after it down by one. The loop
// goes on from its record all the same.
TEST_F(LoopDelete, OtherLoopsAndAnEarlierDeleteInTheBody) {
  constexpr int32_t kCount = 40;
  Fill(kCount);
  std::vector<int32_t> got;
  Rec r(orv);
  int32_t pos = -1, id = -1;
  while (got.size() < 2 * kCount && m4_LoopMain(orv, r.p(), 0, true, &pos, &id)) {
    const int32_t ser = r.l("SerNr");
    got.push_back(ser);
    if (ser % 4 == 0) {
      Rec gone(orv);
      gone.l("SerNr") = ser - 1;
      ASSERT_TRUE(m4_ReadFirstLPMain(orv, gone.p(), 1, kIxExact, nullptr, nullptr));
      m4_DeletePost(orv, gone.p());
      for (int32_t k = 1; k <= 20; ++k) {
        Rec other(orv);
        other.l("Qty") = (k * 37) % 1000;
        int32_t at = -1, atId = -1;
        for (int steps = 0; steps < 2 && m4_LoopCKey(orv, "Qty", other.p(), 1, true, &at, &atId); ++steps) {
        }
      }
    }
  }
  std::vector<int32_t> want;
  for (int32_t n = 1; n <= kCount; ++n) want.push_back(n);
  EXPECT_EQ(got, want);
}

// A key loop whose body writes its register at the loop's record goes on
// as a fresh search from that record's old place would: a record stored
// before it is not read, one stored after it is, the record's key moved
// on is read again at its new place and one moved back is not.
TEST_F(LoopDelete, WritesAtTheLoopsRecordAreSeenAsAFreshSearchWould) {
  struct Case {
    const char* name;
    std::function<void()> write;  // done when the loop reads order 10
    std::vector<int32_t> want;
  };
  auto moveTo = [this](const char* code) {
    return [this, code] {
      Rec old(orv), now(orv);
      old.l("SerNr") = 10;
      ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 1, kIxExact, nullptr, nullptr));
      CopyPost(orv, old.p(), now.p());
      now.set("CustCode", code);
      ASSERT_TRUE(m4_UpdatePost(orv, old.p(), now.p(), 1));
    };
  };
  auto store = [this](int32_t n) {
    return [this, n] {
      Rec r(orv);
      FillOrder(r, n);
      int16_t error = 0;
      int32_t id = -1;
      ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    };
  };
  const Case cases[] = {
      {"a record stored before it", store(5), {2, 4, 6, 8, 10, 12, 14, 16, 18}},
      {"a record stored after it", store(11), {2, 4, 6, 8, 10, 11, 12, 14, 16, 18}},
      {"the record deleted", [this] { Drop(10); }, {2, 4, 6, 8, 10, 12, 14, 16, 18}},
      {"its key moved on", moveTo("C015"), {2, 4, 6, 8, 10, 12, 14, 10, 16, 18}},
      {"its key moved back", moveTo("C001"), {2, 4, 6, 8, 10, 12, 14, 16, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t n = 2; n <= 18; n += 2) store(n)();
    KeyLoop loop(orv, "CustCode");
    Rec r(orv);
    std::vector<int32_t> got;
    while (got.size() < 20 && loop.next(r.p(), 0)) {
      got.push_back(r.l("SerNr"));
      if (got.back() == 10 && got.size() == 5) c.write();
    }
    EXPECT_EQ(got, c.want);
    for (int32_t n = 1; n <= 20; ++n) Drop(n);
  }
}

}  // namespace
