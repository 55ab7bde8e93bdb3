// The server's cases of the company list request (94) and the language
// state requests (126, 2001), served through the dispatcher over a real
// database.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "amain/dictdecl.h"
#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "records/m4companies.h"
#include "client/m4langstate.h"
#include "client/m4updatecheck.h"
#include "defs/d8lookup.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4dbwrite.h"
#include "records/m4rows.h"
#include "server/s4clientreq.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "server/s4records.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "testenv.h"

using namespace dbfixture;
using namespace dictdecl;

namespace {

class ClientRequests : public DbTest {
 protected:
  BlockDesc* list = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    Declare({{BlockBegin, "CompaniesBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "CompCode", M4Str, 20},
             {ArrayField, "CompName", M4Str, 60}, {ArrayField, "EnqKey", M4Str, 20}, {EndArray}, {EndBlock}});
    Declare({{BlockBegin, "ProgramStatusBlock"}, {RecordField, "Secret", M4Str, 20}, {EndBlock}});
    list = NameToBlock("CompaniesBlock");
    ASSERT_NE(list, nullptr);
    M4Handle rows = nullptr;
    for (const char* code : {"1", "2"}) {
      M4Handle one = nullptr;
      EmptyBlockRow(list, &one);
      B4RowSetStr(list, one, "CompCode", H(code));
      B4RowSetStr(list, one, "EnqKey", H("topsecret"));
      BlockRowInsert(list, &rows, BlockRowCnt(list, rows), one);
      DisposeBlockRow(list, &one);
    }
    ASSERT_EQ(m4_BlockUpdate(list, rows, HandleSize(rows), true), 0);
    DisposeBlock(list, &rows);
    SetThreadCompno(1);
  }
  static hstring H(const char* text) {
    hstring out;
    out.copyc(text);
    return out;
  }
  // Serves the request; out receives the reply body.
  int16_t Serve(int16_t type, const std::function<void(m4area*)>& write, hstring& out) {
    m4area* body = NewM4Area();
    write(body);
    hstring bytes;
    M4AreaToHStr(body, bytes);
    FreeM4Area(body);
    mem_reader in;
    in.set(bytes.data(), bytes.length(), 0);
    m4area* reply = NewM4Area();
    const int16_t status = DoAC(type, in, reply);
    M4AreaToHStr(reply, out);
    FreeM4Area(reply);
    return status;
  }
  static std::function<void(m4area*)> ListRequest(const char* name, int32_t a = 8532, int32_t b = 8532) {
    return [=](m4area* body) {
      ROSendInt(body, 0);
      ROSendLong(body, a);
      ROSendLong(body, b);
      ROSendCStr(body, name);
    };
  }
};

TEST_F(ClientRequests, TheCompanyListLeavesWithoutItsKeys) {
  hstring out;
  ASSERT_EQ(Serve(mpServerCompaniesList, ListRequest("CompaniesBlock", 8532, 8550), out), kStatusOK);
  mem_reader in;
  in.set(out.data(), out.length(), 0);
  handle_dummy_struct* rows = nullptr;
  int size = 0;
  (void)in.get_bln(list, &rows, &size);
  ASSERT_TRUE(in.complete());
  M4Handle got = static_cast<M4Handle>(rows);
  ASSERT_EQ(BlockRowCnt(list, got), 2);
  for (int i = 0; i < 2; i++) {
    hstring code, key;
    B4RowGetStr(list, reinterpret_cast<char*>(got) + i * list->length, "CompCode", code);
    B4RowGetStr(list, reinterpret_cast<char*>(got) + i * list->length, "EnqKey", key);
    EXPECT_EQ(std::string(code.data(), size_t(code.length())), std::to_string(i + 1));
    EXPECT_EQ(key.length(), 0) << i;
  }
  DisposeBlock(list, &got);
  // The stored block keeps its keys.
  M4Handle stored = nullptr;
  Do_HBlockGet(reinterpret_cast<handle_dummy_struct**>(&stored), list, 1);
  hstring key;
  B4RowGetStr(list, reinterpret_cast<char*>(stored), "EnqKey", key);
  EXPECT_EQ(std::string(key.data(), size_t(key.length())), "topsecret");
  DisposeBlock(list, &stored);
}

TEST_F(ClientRequests, NoOtherBlockAndNoOtherVersion) {
  hstring out;
  LogCapture log;
  EXPECT_EQ(Serve(mpServerCompaniesList, ListRequest("ProgramStatusBlock"), out), kStatusNotAllowed);
  EXPECT_EQ(out.length(), 0);
  EXPECT_EQ(log.count("\"ProgramStatusBlock\" refused"), 1) << log.text();
  EXPECT_EQ(Serve(mpServerCompaniesList, ListRequest("CompaniesBlock", 8531, 8532), out), 3);
  EXPECT_EQ(out.length(), 0);
  EXPECT_EQ(Serve(mpServerCompaniesList, ListRequest("CompaniesBlock", 8532, 8600), out), 3);
  // Cut short.
  EXPECT_EQ(Serve(mpServerCompaniesList, [](m4area* b) { ROSendInt(b, 0); }, out), kStatusNotAllowed);
}

TEST_F(ClientRequests, LanguageStatesAreTakenWholeOrNotAtAll) {
  m4LangState sent;
  ClearLangState(&sent);
  sent.langMode = 12;
  std::strcpy(sent.langCode, "SWE");
  sent.dateOrder = 2;
  hstring out;
  for (int16_t type : {int16_t(mpSwitchLangState), int16_t(mpReloadLangState)}) {
    DropSlotLanguageState(GetThreadSlotno());
    ASSERT_EQ(Serve(type, [&](m4area* b) { SendLanguageState(b, &sent); }, out), kStatusOK) << type;
    m4LangState kept;
    ASSERT_TRUE(SlotLanguageState(GetThreadSlotno(), &kept));
    EXPECT_STREQ(kept.langCode, "SWE");
    EXPECT_EQ(kept.dateOrder, 2);
    // A short body is refused and the slot keeps what it had.
    EXPECT_EQ(Serve(type, [](m4area* b) { ROSendInt(b, 1); }, out), kStatusNotAllowed) << type;
    ASSERT_TRUE(SlotLanguageState(GetThreadSlotno(), &kept));
    EXPECT_EQ(kept.dateOrder, 2);
  }
}

// The builds a server offers: the larger of the general and the platform's
// key, the minimum raised to the general one.
TEST_F(ClientRequests, UpdateCheckAnswersTheLargerBuilds) {
  Declare({{BlockBegin, "AvailClientBlock"}, {RecordField, "VerNr", M4Long}, {RecordField, "MinVerNr", M4Long},
           {RecordField, "VerNrOSXCocoa", M4Long}, {RecordField, "MinVerNrOSXCocoa", M4Long}, {EndBlock}});
  BlockDesc* avail = NameToBlock("AvailClientBlock");
  ASSERT_NE(avail, nullptr);
  struct Case {
    int32_t general, generalMin, mac, macMin, platform, wantAvailable, wantMinimum;
  } cases[] = {
      {85321030, 85321028, 85321029, 85321020, 8, 85321030, 85321028},  // platform below the general
      {85321027, 0, 85321031, 85321029, 8, 85321031, 85321029},         // platform above
      {85321027, 85321025, 85321031, 85321029, 5, 85321027, 85321025},  // code without keys: general only
      {0, 0, 0, 0, 8, 0, 0},                                            // no values
  };
  for (const Case& c : cases) {
    std::vector<char> image(size_t(avail->length), 0);
    B4SetLong(avail, image.data(), "VerNr", c.general);
    B4SetLong(avail, image.data(), "MinVerNr", c.generalMin);
    B4SetLong(avail, image.data(), "VerNrOSXCocoa", c.mac);
    B4SetLong(avail, image.data(), "MinVerNrOSXCocoa", c.macMin);
    ASSERT_EQ(m4_BlockUpdate(avail, image.data(), avail->length, true), 0);
    hstring out;
    ASSERT_EQ(Serve(mpClientUpdateCheck, [&](m4area* body) { ROSendLong(body, c.platform); ROSendLong(body, 1); },
                    out),
              kStatusOK);
    mem_reader in;
    in.set(out.data(), out.length(), 0);
    EXPECT_EQ(in.get_long(), c.wantMinimum) << c.general;
    EXPECT_EQ(in.get_long(), c.wantAvailable) << c.general;
    EXPECT_TRUE(in.complete());
  }
}

bool OnlySlotSevenIsAdmin(m4_slot_id slot, const char* action) {
  return slot == 7 && std::strcmp(action, "AdminClient") == 0;
}

// Request 133 asks the server to update itself: only an administrator may.
TEST_F(ClientRequests, ServerUpdateNeedsTheAdminClientRight) {
  SetUpdateAccepted(false);
  const m4_slot_id saved = GetThreadSlotno();
  hstring out;
  SetThreadSlotno(7);
  // No users layer has told who holds which right: nobody may.
  EXPECT_EQ(Serve(mpAutoUpdate, [](m4area*) {}, out), kStatusNotAllowed);
  EXPECT_FALSE(UpdateAccepted());
  SetActionRightCheck(OnlySlotSevenIsAdmin);
  SetThreadSlotno(6);
  EXPECT_EQ(Serve(mpAutoUpdate, [](m4area*) {}, out), kStatusNotAllowed);
  EXPECT_FALSE(UpdateAccepted());
  SetThreadSlotno(7);
  EXPECT_EQ(Serve(mpAutoUpdate, [](m4area*) {}, out), kStatusOK);
  EXPECT_EQ(out.length(), 0);
  EXPECT_TRUE(UpdateAccepted());
  SetActionRightCheck(nullptr);
  SetUpdateAccepted(false);
  SetThreadSlotno(saved);
}

}  // namespace
