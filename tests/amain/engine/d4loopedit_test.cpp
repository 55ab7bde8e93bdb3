// Key-order loops whose body changes the register under the loop: the
// record the loop stands on deleted or moved, records stored before and
// after it, and other reads of the same index in between. Every record
// that stays where the loop has not been yet is read exactly once.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "d4recfixture.h"

namespace {

class LoopEdit : public RecordTest {
 protected:
  std::map<int32_t, Item> items;  // record id -> item

  void Load(int n) {
    D4DiskHold();
    for (int i = 0; i < n; i++) {
      char code[16];
      std::snprintf(code, sizeof code, "C%05d", i * 10);
      Item it{code, std::string("N") + code, i % 7, std::string(size_t(i % 50), 'x')};
      int32_t id = StoreItem(it);
      ASSERT_GE(id, 0);
      items[id] = it;
    }
    D4DiskFlush();
  }
  // One loop step over Key2 from position and the id read last (-1 not
  // known; both become the record read's); the record's id, -1 at the end.
  int32_t StepOn(int32_t* position, int32_t* last, int dir, Item* got) {
    TestImage img(reg);
    int32_t id = *last;
    if (!D4RecordLoopStep(reg, "Key2", dir, position, img.bytes.data(), &id, 1, nullptr, false, nullptr)) return -1;
    *got = FromHost(img);
    *last = id;
    return id;
  }
  static bool Before(const Item& a, const Item& b) { return a.qty != b.qty ? a.qty < b.qty : a.code < b.code; }
};

// The body's change to the register, given the record just read and the
// loop's step number; returns the ids that must still come (added) or must
// not come any more (dropped).
struct BodyCase {
  const char* name;
  int dir;
  // 0 delete the current record; 1 move it before the loop; 2 move it
  // after; 3 store a record just before it and one just after; 4 step a
  // copy of the loop's position and delete that next record; 5 read the
  // same index by logical number near the loop after deleting the current
  // record (cursors at the loop's position on another entry); 7 the same
  // after storing a record just before the current one; 6 a whole loop
  // over the same index inside the body that deletes every fifth record it
  // passes; 8 delete the current record and look the next one up by its
  // key (a search cursor at the loop's position on that next record).
  int change;
};

class LoopEditCases : public LoopEdit, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(LoopEditCases, EachRecordAheadOfTheLoopIsReadOnce) {
  const BodyCase& bc = GetParam();
  Load(300);
  ASSERT_FALSE(HasFatalFailure());
  int serial = 0;
  std::set<int32_t> seen;
  Item last;
  bool started = false;
  int32_t position = 0;
  int32_t loopId = -1;
  bool held = false;
  if (bc.dir < 0) {
    // A backward loop starts from past the last entry.
    position = Count("Key2") + 1;
  }
  for (int step = 0; step < 2000; step++) {
    Item got;
    int32_t id = StepOn(&position, &loopId, bc.dir, &got);
    if (id < 0) break;
    // Order: strictly after (before) the last record read.
    if (started) {
      ASSERT_TRUE(bc.dir > 0 ? Before(last, got) : Before(got, last))
          << "step " << step << " read " << got.code << " after " << last.code;
    }
    // A record read a second time is one the body moved ahead of the loop.
    ASSERT_TRUE(seen.insert(id).second || (bc.change == 2 && items.count(id)))
        << "record " << got.code << " read twice at step " << step;
    ASSERT_TRUE(items.count(id)) << "a deleted record read: " << got.code;
    ASSERT_EQ(got, items[id]);
    last = got;
    started = true;
    // Commits of 25 steps each: the test does not wait on a flush per step.
    if (!held) D4DiskHold();
    held = true;
    switch (bc.change) {
      case 0:
        ASSERT_TRUE(D4RecordIDDelete(reg, id, 1));
        items.erase(id);
        break;
      case 1:
      case 2: {
        if (step % 3 != 0) break;
        Item moved = got;
        // Qty -1 sorts before every loaded record, 100 after.
        bool ahead = (bc.change == 2) == (bc.dir > 0);
        moved.qty = ahead ? 100 + step : -1 - step;
        ASSERT_TRUE(UpdateItem(id, moved));
        items[id] = moved;
        break;
      }
      case 3: {
        if (got.name[0] == 'M') break;  // one stored beside it already
        for (int side : {-1, 1}) {
          Item n = got;
          n.code = got.code + (side < 0 ? "" : "~");
          if (side < 0) n.code.back() = char(n.code.back() - 1), n.code += "z";
          n.name = "M" + std::to_string(++serial);
          int32_t nid = StoreItem(n);
          ASSERT_GE(nid, 0) << n.code;
          items[nid] = n;
        }
        break;
      }
      case 4: {
        int32_t p = position, pid = loopId;
        Item next;
        int32_t nid = StepOn(&p, &pid, bc.dir, &next);
        // That step moved the loop's cursor: the loop goes on from the
        // record it read last all the same.
        if (nid >= 0 && step % 2 == 0) {
          ASSERT_TRUE(D4RecordIDDelete(reg, nid, 1));
          items.erase(nid);
        }
        break;
      }
      case 5:
      case 7: {
        if (bc.change == 5) {
          ASSERT_TRUE(D4RecordIDDelete(reg, id, 1));
          items.erase(id);
        } else if (got.name[0] != 'M') {
          Item n = got;
          n.code.back() = char(n.code.back() - 1);
          n.code += "z";
          n.name = "M" + std::to_string(++serial);
          int32_t nid = StoreItem(n);
          ASSERT_GE(nid, 0) << n.code;
          items[nid] = n;
        }
        // Reads near the loop (as a window's next and previous do) leave
        // cursors at the loop's position on the record after the deleted one.
        for (int32_t n : {position, position + 1, position}) {
          TestImage img(reg);
          int32_t rid = -1;
          D4RecordReadLogicalNr(reg, "Key2", n, img.bytes.data(), &rid, 1, nullptr, false, false, nullptr);
        }
        break;
      }
      case 8: {
        ASSERT_TRUE(D4RecordIDDelete(reg, id, 1));
        items.erase(id);
        const Item* next = nullptr;
        for (auto& [oid, it] : items)
          if (Before(got, it) && (!next || Before(it, *next))) next = &it;
        if (next) {
          ASSERT_GE(Find("Key2", *next), 0) << next->code;
        }
        break;
      }
      case 6: {
        if (step % 10 != 0) break;
        int32_t p = 0, pid = -1;
        Item other;
        for (int k = 0;; k++) {
          int32_t oid = StepOn(&p, &pid, 1, &other);
          if (oid < 0) break;
          if (k % 5 == 4 && oid != id) {
            ASSERT_TRUE(D4RecordIDDelete(reg, oid, 1));
            items.erase(oid);
          }
        }
        break;
      }
    }
    if (step % 25 == 24) {
      D4DiskFlush();
      held = false;
    }
    ASSERT_FALSE(HasFatalFailure());
  }
  if (held) D4DiskFlush();
  // Every record that is left and lies where the loop went was read.
  for (auto& [id, it] : items) {
    if (bc.change == 1 && (it.qty < 0 || it.qty >= 100)) continue;  // moved behind the loop
    if ((bc.change == 3 || bc.change == 7) && it.name[0] == 'M') continue;                // stored next to the loop
    EXPECT_TRUE(seen.count(id)) << "record " << it.code << " never read";
  }
  ExpectCheckerPasses();
}

// A loop's place noted in a database that was closed since is not taken
// in the one opened after it, whose version may lie where the old one lay
// (the same record ids, their keys in another order): the loop goes on
// from its record's entry in the database open now.
TEST_F(LoopEdit, APlaceNotedInADatabaseClosedSinceIsNotTaken) {
  Load(300);
  ASSERT_FALSE(HasFatalFailure());
  int32_t position = 0, last = -1;
  Item got;
  for (int i = 0; i < 100; i++) ASSERT_GE(StepOn(&position, &last, 1, &got), 0);
  Close();
  std::remove(path.c_str());
  Start(4'000'000);
  D4DBInit(4'000'000);
  Create();
  items.clear();
  D4DiskHold();
  for (int i = 0; i < 300; i++) {
    char code[16];
    std::snprintf(code, sizeof code, "D%05d", i * 10);
    Item it{code, std::string("M") + code, (300 - i) % 11, ""};
    const int32_t id = StoreItem(it);
    ASSERT_GE(id, 0);
    items[id] = it;
  }
  D4DiskFlush();
  ASSERT_TRUE(items.count(last));
  const Item& at = items[last];
  const Item* next = nullptr;
  for (auto& [id, it] : items)
    if (Before(at, it) && (!next || Before(it, *next))) next = &it;
  ASSERT_NE(next, nullptr);
  ASSERT_GE(StepOn(&position, &last, 1, &got), 0);
  EXPECT_EQ(got, *next) << "went on from " << got.code << " after " << at.code;
}

INSTANTIATE_TEST_SUITE_P(Changes, LoopEditCases,
                         ::testing::Values(BodyCase{"DeleteCurrent", 1, 0}, BodyCase{"DeleteCurrentBack", -1, 0},
                                           BodyCase{"MoveBehind", 1, 1}, BodyCase{"MoveAhead", 1, 2},
                                           BodyCase{"MoveAheadBack", -1, 2}, BodyCase{"StoreBeside", 1, 3},
                                           BodyCase{"StoreBesideBack", -1, 3}, BodyCase{"DeleteNext", 1, 4},
                                           BodyCase{"LogicalReadThenDelete", 1, 5},
                                           BodyCase{"LogicalReadThenStoreBefore", 1, 7},
                                           BodyCase{"InnerLoopDeletes", 1, 6},
                                           BodyCase{"SearchNextAfterDelete", 1, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
