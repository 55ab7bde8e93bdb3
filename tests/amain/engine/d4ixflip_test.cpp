// Single-byte flips in index node sectors: each is reported as damage by
// the engine while the indexes are used, or by the plain check (the one
// without the registers' descriptors), or it changes no look-up at all.
// One kind is beyond both: a changed byte inside a stored key that keeps
// the keys in order is a well-formed index of other keys; the check with
// the registers' descriptors, which rebuilds every key from its record,
// must find each of those.
#include <cstring>
#include <random>

#include "testnumbered.h"
#include "d4recfixture.h"
#include "engine/d4index.h"
#include "engine/d4state.h"

namespace {

class IndexFlip : public RecordTest {
 protected:
  std::vector<Item> StoreMany(int n) {
    std::vector<Item> items;
    for (int i = 0; i < n; i++) {
      Item it{NumberedText("C", 1000 + i), std::string("Name ").append(12, char('a' + i % 26)).append(std::to_string(i)),
              i % 17, "note"};
      EXPECT_GE(StoreItem(it), 0);
      items.push_back(it);
    }
    return items;
  }
  // Whether every look-up and count still gives what was stored.
  bool LookupsHold(const std::vector<Item>& items, const std::vector<int32_t>& ids) {
    for (const char* key : {"Key0", "Key1", "Key2"})
      if (Count(key) != int32_t(items.size())) return false;
    for (size_t i = 0; i < items.size(); i++)
      for (const char* key : {"Key0", "Key1", "Key2"})
        if (Find(key, items[i]) != ids[i]) return false;
    return true;
  }
  // Whether every byte that differs between the two sector images lies in
  // the stored key of a leaf atom of the node.
  static bool OnlyLeafKeyBytes(const std::string& good, const std::string& bad, size_t sector) {
    uint8_t g[kSectorSize], b[kSectorSize];
    std::memcpy(g, good.data() + sector * kSectorSize, kSectorSize);
    std::memcpy(b, bad.data() + sector * kSectorSize, kSectorSize);
    D4TransformIn(g, D4SectorDp(uint32_t(sector)));
    D4TransformIn(b, D4SectorDp(uint32_t(sector)));
    const uint8_t* node = g + 8;
    for (int at = 8; at < kSectorSize; at++) {
      if (g[at] == b[at]) continue;
      int off = at - 8, atomAt = 8;
      bool inKey = false;
      for (int i = 0, n = D4Get16(node); i < n && atomAt + 16 <= kIndexNodeBytes; i++) {
        int payload = D4Get16(node + atomAt + 12), key = D4Get16(node + atomAt + 14);
        bool leaf = int32_t(D4Get32(node + atomAt)) == -1;
        if (leaf && off >= atomAt + 16 && off < atomAt + 16 + key) inKey = true;
        atomAt += 16 + payload;
      }
      if (!inKey) return false;
    }
    return true;
  }
};

TEST_F(IndexFlip, EveryFlipIsReportedOrHarmless) {
  std::vector<Item> items = StoreMany(300);
  std::vector<int32_t> ids;
  for (const Item& it : items) ids.push_back(Find("Key0", it));
  ASSERT_TRUE(LookupsHold(items, ids));
  Close();
  std::string good = FileBytes();
  D4CheckResult plain = D4CheckDatabase(path.c_str());
  ASSERT_TRUE(plain.ok());
  std::vector<size_t> nodes;
  for (size_t s = 0; s < plain.owner.size(); s++)
    if (plain.owner[s] == kOwnIndexNode) nodes.push_back(s);
  ASSERT_GT(nodes.size(), 10u);

  std::mt19937 rnd(39);
  int reported = 0, harmless = 0, keyFlips = 0;
  for (int round = 0; round < 150; round++) {
    SCOPED_TRACE(round);
    std::string bad = good;
    size_t sector = nodes[rnd() % nodes.size()];
    // The node follows the sector's 8-byte item header.
    size_t at = sector * kSectorSize + 8 + rnd() % (kSectorSize - 8);
    bad[at] = char(bad[at] ^ (1 + rnd() % 255));
    { FILE* f = fopen(path.c_str(), "wb"); fwrite(bad.data(), 1, bad.size(), f); fclose(f); }
    bool checkSaw = !D4CheckDatabase(path.c_str()).ok();
    D4E().damageCount = 0;
    D4E().damaged = false;
    if (Open() != 0) {
      reported++;
      continue;
    }
    bool held = LookupsHold(items, ids);
    bool engineSaw = D4E().damageCount > 0;
    Close();
    if (engineSaw || checkSaw) {
      reported++;
    } else if (held) {
      harmless++;
    } else {
      keyFlips++;
      EXPECT_TRUE(OnlyLeafKeyBytes(good, bad, sector)) << "silent damage at sector " << sector << " byte "
                                                         << at % kSectorSize;
      EXPECT_FALSE(Check().ok()) << "not even the check with the descriptors saw it";
    }
  }
  D4E().damageCount = 0;
  D4E().damaged = false;
  RecordProperty("reported", reported);
  RecordProperty("harmless", harmless);
  RecordProperty("keyFlips", keyFlips);
}

}  // namespace
