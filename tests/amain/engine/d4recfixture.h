// A database with declared registers for the record-operation tests.
#pragma once

#include <string>
#include <vector>

#include "d4fixture.h"
#include "d4regs.h"
#include "engine/d4check.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4keycmp.h"
#include "engine/d4record.h"
#include "engine/d4byteturn.h"

// "ItemVc": Code (text), Name (text), Qty (long), Note (text); main key
// Code, second key Name, third key Qty+Code.
enum { kCode = 0, kName = 1, kQty = 2, kNote = 3 };

inline FileDesc2* DeclareItems() {
  return DeclareRegister("ItemVc", {{"Code", M4Str, 20}, {"Name", M4Str, 40}, {"Qty", M4Long, 0}, {"Note", M4Str, 200}},
                         {{"Code"}, {"Name"}, {"Qty", "Code"}});
}

// One item's values.
struct Item {
  std::string code, name;
  int32_t qty = 0;
  std::string note;
  bool operator==(const Item&) const = default;
};

class RecordTest : public D4Test {
 protected:
  TestReg reg{DeclareItems()};

  void SetUp() override {
    D4Test::SetUp();
    D4DBInit(4'000'000);
    Create();
  }
  // A host-order image of the item.
  void Fill(TestImage& img, const Item& it) {
    img.setText(kCode, it.code);
    img.setText(kName, it.name);
    *reinterpret_cast<int32_t*>(img.at(kQty)) = it.qty;
    img.setText(kNote, it.note);
  }
  Item FromHost(TestImage& img) {
    return Item{TextOf(img, kCode), TextOf(img, kName), *reinterpret_cast<int32_t*>(img.at(kQty)),
                TextOf(img, kNote)};
  }
  static std::string TextOf(TestImage& img, int field) {
    hstring& h = img.text(field);
    return std::string(h.data() ? h.data() : "", size_t(h.length()));
  }
  // Stores an item; its record id (-1 refused) and the clashing key's name.
  int32_t StoreItem(const Item& it, std::string* clash = nullptr, m4sequence seq = 0) {
    TestImage img(reg);
    Fill(img, it);
    int32_t id = -5;
    unsigned char key[kClashKeyBytes] = {};
    bool ok = D4RecordStore(reg, img.bytes.data(), &id, seq, 1, key);
    EXPECT_EQ(ok, id >= 0);
    if (clash) *clash = std::string(reinterpret_cast<char*>(key + 1), key[0]);
    return id;
  }
  // Reads an item by id; false when the read fails.
  bool ReadItem(int32_t id, Item* out, bool tolerant = false, m4sequence* seq = nullptr) {
    TestImage img(reg);
    if (!D4RecordReadRecid(reg, id, img.bytes.data(), seq, false, tolerant)) return false;
    Do_ByteTurnPost(reg, img.bytes.data(), kTurnToHost);
    *out = FromHost(img);
    return true;
  }
  // Updates record id to the item; false when refused.
  bool UpdateItem(int32_t id, const Item& it, std::string* clash = nullptr, const Item* stale = nullptr) {
    TestImage img(reg);
    Fill(img, it);
    TestImage old(reg);
    if (stale) Fill(old, *stale);
    m4sequence seq = 0;
    unsigned char key[kClashKeyBytes] = {};
    bool ok = D4RecordPostUpdate(reg, id, img.bytes.data(), stale ? old.bytes.data() : nullptr, &seq, 1, key);
    if (clash) *clash = std::string(reinterpret_cast<char*>(key + 1), key[0]);
    return ok;
  }
  // The record id found by key (a key text) for the item's key values.
  int32_t Find(const char* key, const Item& it) {
    TestImage img(reg);
    Fill(img, it);
    int32_t id = -5;
    m4sequence seq = 0;
    if (!D4RecordReadFirst(reg, key, img.bytes.data(), 0, kIxMatchEqual, 1, &id, nullptr, &seq, 1)) return -1;
    return id;
  }
  int32_t Count(const char* key) { return D4RecordCount(reg, key, 1); }
  m4sequence HeaderSeq() { return D4HdrSequence(V()); }
  // The checker with the records of the item register and of regs.
  D4CheckResult Check(std::vector<FileDesc2*> regs = {}) {
    regs.push_back(reg);
    return D4CheckDatabase(path.c_str(), regs, {});
  }
  void ExpectCheckerPasses(const std::vector<FileDesc2*>& regs = {}) {
    D4CheckResult r = Check(regs);
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "not opened" : r.errors.front());
  }
};
