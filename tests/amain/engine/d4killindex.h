// An index kept beside a kill test's segments: one entry per live id, its
// key the id (so the index is in id order) and a text derived from it. The
// child steps a key-order loop through it between its writes, so that a
// cursor stands in the index while entries are added and removed around
// it and nodes split and merge under it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d4killfixture.h"
#include "d4regs.h"
#include "defs/d8build.h"
#include "engine/d4index.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"

struct KillIndex {
  FileDesc2* reg = nullptr;
  KeyDesc* key = nullptr;
  unsigned char name[kMaxFullKeyName + 1] = {};

  // Declares the register; false when its key has no full name.
  bool Declare() {
    reg = DeclareRegister("CUKi", {{"A", M4Long, 0}, {"T", M4RLink, 30}}, {{"A", "T"}});
    key = FirstKey(reg);
    return GetFullKey(reg, key->name, name, 1);
  }
  std::vector<uint8_t> Key(int32_t id) const {
    TestImage img(reg);
    img.setLong(0, id);
    img.setText(1, std::string("k").append(std::to_string(id * 7919 % 1000)));
    uint8_t out[kBuildKeyMax];
    int n = BuildKey(reg, key, img.bytes.data(), out, nullptr, kStoreKeyMax);
    return std::vector<uint8_t>(out, out + n);
  }
  bool Store(int32_t id, DataBaseVersionType* v) {
    std::vector<uint8_t> k = Key(id);
    return D4IndexStore(reg, name, key, id, k.data(), int(k.size()), 1, v);
  }
  bool Delete(int32_t id, DataBaseVersionType* v) {
    std::vector<uint8_t> k = Key(id);
    return D4IndexDelete(reg, name, key, id, k.data(), int(k.size()), 1, v);
  }

  // Whether the index head exists (a segment of its own).
  bool HeadExists(DataBaseVersionType* v) {
    int slot;
    return FindIndexHeadUC(name, key, false, false, 1, &slot, v);
  }

  // The index holds exactly the model's ids: found by key, in id order by
  // logical number, counted alike.
  void ExpectMatches(const KillModel& model, DataBaseVersionType* v) const {
    ASSERT_EQ(D4IndexRecCnt(name, key, 1, v), int32_t(model.size()));
    int32_t n = 0;
    for (const auto& [id, c] : model) {
      std::vector<uint8_t> k = Key(id);
      int32_t recid = -7, logical = -7;
      ASSERT_TRUE(D4IndexSearch(reg, name, key, k.data(), 0, kIxMatchEqual, 1, &recid, &logical, nullptr,
                                int(k.size()), 1, v));
      ASSERT_EQ(recid, id);
      ASSERT_EQ(logical, ++n) << "id " << id;
      ASSERT_TRUE(D4IndexLogicalGetRecid(reg, name, key, n, &recid, nullptr, 1, v, false));
      ASSERT_EQ(recid, id) << "entry " << n;
    }
  }

  // The loop: the id read last and its logical number (0: not started).
  int32_t position = 0;
  int32_t last = 0;

  // One step of the loop (dir 1 or -1), checked against the live ids: the
  // entry after (before) the one read last, at its logical number. False
  // when the index gave another entry or could not be read.
  bool Step(const KillModel& live, int dir, DataBaseVersionType* v) {
    if (position == 0) dir = 1;
    int32_t recid = -1, logical = 0;
    if (!D4IndexLoopStep(reg, name, key, dir, position, position == 0 ? -1 : last, &recid, &logical, nullptr, 1, v, false)) return false;
    auto want = position == 0 ? live.begin() : dir > 0 ? live.upper_bound(last) : live.lower_bound(last);
    if (position != 0 && dir < 0) want = want == live.begin() ? live.end() : std::prev(want);
    if (want == live.end()) {
      position = 0;
      return recid == -1;
    }
    if (recid != want->first || logical != int32_t(std::distance(live.begin(), want)) + 1) return false;
    position = logical;
    last = recid;
    return true;
  }
};
