// The write rules of synchronised registers and blocks by program mode and
// sync direction, the server's sync configuration test, the status line's
// mode, and the message reader's handles, C strings and number texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "amain/sync/syncfixture.h"
#include "defs/d8usererr.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "sync/y4livesync.h"
#include "sync/y4syncglue.h"
#include "sync/y4synchelp.h"

namespace {

using namespace synctest;
using namespace dbfixture;

class SyncRules : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    DeclareSyncRegisters();
    for (const char* name : {"MailVc", "AccessVc"})
      Declare({{RecordBegin, name}, {RecordField, "SerNr", M4Long}, {AutosyncRegister}, {MainKeyBegin, "SerNr"},
               {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{BlockBegin, "TstOneWayBlock"}, {RecordField, "Text", M4Str, 20},
             {AutosyncBlock, "", M4NoType, 1, "fields"}, {EndBlock}});
    CreateDatabase();
    ClearAutoSync();
  }
  void TearDown() override {
    SetCompanyProgMode(1, 0);
    ClearAutoSync();
    OwnRegistersDbTest::TearDown();
  }
  // The message the rule showed (-1 none).
  static int Shown(const std::function<bool()>& ask, bool* allowed) {
    UserErrorCollection collect;
    *allowed = ask();
    return collect.collected().number;
  }
};

// Insert, update, delete, edit and import by mode and direction: a
// live-sync client does not change what comes from the server only, but
// the sync machinery does; in mixed mode a local company does not change
// the user registers and changes mail only until it reached the server.
TEST_F(SyncRules, RecordActionsByModeAndDirection) {
  struct Row {
    const char* what;
    const char* reg;
    int mode;
    bool mixed;
    bool syncing;
    uint64_t serverSeq;  // of the mail
    const char* allowed;  // insert, update, delete, edit, import: 1 or 0
  };
  const Row rows[] = {
      {"both ways, live sync", "TstSyncVc", 4, false, false, 0, "11111"},
      {"from the server only, live sync", "TstOneWayVc", 4, false, false, 0, "00000"},
      {"from the server only, live sync, the sync machinery", "TstOneWayVc", 4, false, true, 0, "11111"},
      {"from the server only, a local company", "TstOneWayVc", 0, false, false, 0, "11111"},
      {"not synchronised", "TstPlainVc", 4, false, false, 0, "11111"},
      {"mixed mode, mail not on the server", "MailVc", 0, true, false, 0, "11010"},
      {"mixed mode, mail on the server", "MailVc", 0, true, false, 7, "10000"},
      {"mixed mode, access rights", "AccessVc", 0, true, false, 0, "00000"},
      {"mixed mode, a client company", "AccessVc", 3, true, false, 0, "11111"},
  };
  const int actions[] = {kDbInsert, kDbUpdate, kDbDelete, 3, kDbImport};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetCompanyProgMode(1, row.mode);
    LiveSyncSwitches s;
    s.backgroundMailSync = row.mixed;
    SetLiveSyncSwitches(s);
    FileDesc2* reg = NameToVc(ggp, row.reg);
    record rec(reg);
    if (FieldNameDescC(reg, "ServerSequence")) rec.set_seqnr("ServerSequence", row.serverSeq);
    for (int i = 0; i < 5; i++) {
      SyncingScope* syncing = row.syncing ? new SyncingScope : nullptr;
      bool allowed = false;
      const int shown = Shown([&] { return DbActionPossible(reg, actions[i], rec.get_dpr(), rec.get_dpr(), true); },
                              &allowed);
      delete syncing;
      EXPECT_EQ(allowed, row.allowed[i] == '1') << i;
      EXPECT_EQ(shown, allowed ? -1 : 1758) << i;
    }
  }
}

// A block kept from the server only is read-only in live sync (message
// 1759), except "ModuleBlock" and the sync machinery's own writes.
TEST_F(SyncRules, ReadOnlyBlocks) {
  BlockDesc* oneWay = NameToBlock("TstOneWayBlock");
  BlockDesc* both = NameToBlock("TstSyncBlock");
  ASSERT_TRUE(oneWay && both);
  SetCompanyProgMode(1, 4);
  bool readOnly = false;
  EXPECT_EQ(Shown([&] { return IsReadOnlyBlock(oneWay, true); }, &readOnly), 1759);
  EXPECT_TRUE(readOnly);
  EXPECT_FALSE(IsReadOnlyBlock(both, true));
  {
    SyncingScope syncing;
    EXPECT_FALSE(IsReadOnlyBlock(oneWay, true));
  }
  block b(oneWay, true);
  EXPECT_NE(m4_BlockUpdate(oneWay, b.updatable_data(), oneWay->length, false), 0);
  SetCompanyProgMode(1, 0);
  EXPECT_FALSE(IsReadOnlyBlock(oneWay, true));
}

// Sync is configured on a server when sequence numbers are exported and
// sync is activated; each missing one logs its line.
TEST_F(SyncRules, TheServersSyncConfiguration) {
  LogCapture log;
  EXPECT_FALSE(CheckSyncProperlyConfiguredOnServer(true));
  EXPECT_EQ(log.count("Export of sequence numbers is off"), 1);
  EXPECT_EQ(log.count("Sync is not activated"), 1);
  M4BlockSetInt(1, "ModuleBlock", kExportSequenceField, 1);
  M4BlockSetInt(1, "SyncOptionBlock", "Activate", 1);
  EXPECT_TRUE(CheckSyncProperlyConfiguredOnServer(true));
  EXPECT_EQ(log.count("Export of sequence numbers is off"), 1);
}

// The status line by mode: a live-sync client counts what waits to be
// sent.
TEST_F(SyncRules, TheStatusLinesMode) {
  std::string text;
  int pattern = 0;
  SetCompanyProgMode(1, 0);
  LiveSyncCurModeString(text, &pattern);
  EXPECT_EQ(pattern, 7);
  SetCompanyProgMode(1, 4);
  AddRegisterToAutoSync(NameToVc(ggp, "TstSyncVc"), 1);
  SyncList().regs[0]->recordsLeft = 3;
  LiveSyncCurModeString(text, &pattern);
  EXPECT_NE(text.find(" (3 "), std::string::npos) << text;
  EXPECT_EQ(pattern, 2);  // not connected
  SyncState().connected = SyncState().loggedIn = true;
  LiveSyncCurModeString(text, &pattern);
  EXPECT_EQ(pattern, 9);
  SyncList().regs[0]->recordsLeft = 0;
  LiveSyncCurModeString(text, &pattern);
  EXPECT_EQ(pattern, 7);
  EXPECT_EQ(text.find(" ("), std::string::npos) << text;
}

// Handles and C strings from a message: pads, lengths cut, the no-handle
// length, lengths past the end; and numbers appended to texts.
TEST(SyncReader, HandlesCStringsAndNumberTexts) {
  struct Row {
    const char* what;
    std::function<void(m4area*)> write;
    std::string handle;  // "-" none
    int32_t handleLength;
    std::string text;    // the C string after it (max 255)
    int16_t after;       // the int16 after both
  };
  const std::string long300(300, 'x');
  const Row rows[] = {
      {"a handle of 3 bytes and its pad",
       [](m4area* b) {
         ROSendSzBlock(b, "abc", 3);
         ROSendCStr(b, "t");
         ROSendInt(b, 7);
       },
       "abc", 3, "t", 7},
      {"no handle, a string of 300 bytes cut at 255",
       [&](m4area* b) {
         ROSendSzBlock(b, nullptr, -1);
         ROSendCStr(b, long300.c_str());
         ROSendInt(b, 9);
       },
       "-", 0, std::string(255, 'x'), 9},
      {"a string of length FF FF FF FF reads empty",
       [](m4area* b) {
         ROSendSzBlock(b, "", 0);
         ROSendLong(b, -1);
         ROSendInt(b, 4);
       },
       "-", 0, "", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const hstring bytes = Body(row.write);
    mem_reader in = Reader(bytes);
    handle_dummy_struct* h = nullptr;
    int32_t length = -7;
    in.get_handle(&h, &length);
    EXPECT_EQ(h ? std::string(reinterpret_cast<char*>(h), size_t(length)) : "-", row.handle);
    EXPECT_EQ(length, row.handleLength);
    if (h) m4free(h);
    char text[256];
    in.get_cstring(text, 255);
    EXPECT_EQ(std::string(text), row.text);
    EXPECT_EQ(in.get_int(), row.after);
    EXPECT_TRUE(in.complete());
  }
  // A handle longer than the message allocates nothing and fails the
  // reader.
  const hstring cut = Body([](m4area* b) {
    ROSendLong(b, 1 << 30);
    ROSendLong(b, 0);
  });
  mem_reader in = Reader(cut);
  handle_dummy_struct* h = nullptr;
  in.get_handle(&h, nullptr);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(in.failed);

  const hstring empty;
  auto text = [](const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); };
  EXPECT_EQ(text(empty + 0), "0");
  EXPECT_EQ(text(hstring().copyc("seq ") + int64_t(INT64_MIN)), "seq -9223372036854775808");
  EXPECT_EQ(text(hstring().copyc("n=") + -42), "n=-42");
  EXPECT_EQ(text(hstring().copyc("s") + int64_t(1234567890123)), "s1234567890123");
}

}  // namespace
