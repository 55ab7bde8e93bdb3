// Registration of a client company: the body of request 16 read back field
// by field, and the client's answer to each kind of reply, through a fake
// transport that records the request and answers what the case gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "values/m4textsearch.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4langstate.h"
#include "client/m4register.h"
#include "client/m4switch.h"
#include "client/m4updatecheck.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;

namespace {

struct Exchange {
  int16_t type = 0;
  std::string body;
};

std::vector<Exchange> g_sent;
std::function<int16_t(int16_t type, m4area* reply)> g_answer;

int16_t FakeTransport(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  hstring bytes;
  M4AreaToHStr(body, bytes);
  g_sent.push_back({type, std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length()))});
  m4area* out = NewM4Area();
  const int16_t status = g_answer ? g_answer(type, out) : int16_t(kStatusNoServer);
  *reply = M4AreaToHandle(out);
  FreeM4Area(out);
  return status;
}

struct ReplyFields {
  int16_t byteOrder = 0;
  int32_t session = 4711;
  int32_t protocol = 8532;
  int32_t clientProtocol = 8532;
  int16_t serverCompany = 2;
  int32_t newest = 0, lowest = 0;
  int32_t serverBuild = 85321027;
  uint8_t uuid[20] = {};
  uint8_t token[32] = {};
};

// A whole reply body to request 16 (the blocks of R17 none: this client
// declares no cached block).
void WriteReply(m4area* out, const ReplyFields& f) {
  ROSendInt(out, f.byteOrder);
  ROSendLong(out, f.session);
  ROSendLong(out, f.protocol);
  ROSendLong(out, f.clientProtocol);
  ROSendLong(out, 1000);
  ROSendLong(out, 2000);
  ROSendInt(out, f.serverCompany);
  ROSendLong(out, f.newest);
  ROSendLong(out, f.lowest);
  ROSendLong(out, 0);  // R10: no differing files
  ROSendLong(out, 0);
  ROSendLong(out, f.serverBuild);
  ROSendLong(out, 8080);
  ROSendNoPadBlock(out, f.uuid, 20);
  ROSendLong(out, 0);  // R15: no company list
  ROSendLong(out, 3);
  ROSendLong(out, 1);
  hstring product;
  product.copyc("P");
  ROSendStrm(out, product);
  uint8_t reserved[200] = {};
  std::memcpy(reserved, f.token, 32);
  ROSendNoPadBlock(out, reserved, 200);
}

class Registration : public DbTest {
 protected:
  M4Transport saved_ = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    ClearCompanyTable();
    CompanyRow row;
    row.compCode = "C1";
    row.tcpip = "127.0.0.1";
    row.port = "1200";
    ASSERT_FALSE(SetUpCompanyListFromRows({row}));
    SetThreadCompno(1);
    g_sent.clear();
    g_answer = nullptr;
    saved_ = SetM4Transport(FakeTransport);
    SetMySessId(0);
  }
  void TearDown() override {
    SetM4Transport(saved_);
    g_answer = nullptr;
    SetMySessId(0);
    ClearCompanyTable();
    DbTest::TearDown();
  }
};

TEST_F(Registration, TheBodyCarriesEveryFieldInOrder) {
  m4LangState state;
  ClearLangState(&state);
  state.langMode = 12;
  std::strcpy(state.langCode, "SWE");
  state.decimalPt[0] = 1;
  state.decimalPt[1] = ',';
  RestoreLanguageState(&state, false);
  CompanyEntryOf(1)->serverUUID[0] = 0xAB;
  m4area* body = NewM4Area();
  WriteRegisterBody(body, 1);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  ASSERT_EQ(bytes.length() % 2, 0);
  mem_reader in;
  in.set(bytes.data(), bytes.length(), 0);
  unsigned char text[256];
  in.get_to_pstring(text, 255);  // 1 IP
  EXPECT_GT(text[0], 0);
  EXPECT_EQ(in.get_int(), 0);   // 2
  in.get_to_pstring(text, 255);  // 3
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "C1");
  EXPECT_EQ(in.get_long(), 8532);
  EXPECT_EQ(in.get_long(), 8532);
  (void)in.get_int();  // 6
  hstring s;
  for (int i = 0; i < 3; i++) in.get_string(s);  // 7..9
  m4LangState back;
  ASSERT_TRUE(ReceiveLanguageState(in, &back));  // 10
  EXPECT_EQ(back.langMode, 12);
  EXPECT_STREQ(back.langCode, "SWE");
  EXPECT_EQ(back.decimalPt[1], ',');
  EXPECT_EQ(in.get_long(), 8);  // 11
  EXPECT_EQ(in.get_long(), 1);  // 12
  (void)in.get_long();          // 13
  for (;;) {                    // 14, 15
    unsigned char path[256], digest[256];
    in.get_to_pstring(path, 255);
    in.get_to_pstring(digest, 255);
    if (path[0] == 0) break;
    ASSERT_TRUE(in.complete());
  }
  in.get_to_pstring(text, 255);  // 16
  EXPECT_EQ(in.get_int(), 1);    // 17
  uint8_t uuid[20];
  in.read(uuid, 20);  // 18
  EXPECT_EQ(uuid[0], 0xAB);
  EXPECT_EQ(in.get_long(), 85321027);  // 19
  char os[256];
  in.get_cstring(os, 255);  // 20
  EXPECT_NE(os[0], 0);
  in.get_cstring(os, 255);  // 21: no cached blocks, the closing name
  EXPECT_EQ(os[0], 0);
  EXPECT_TRUE(in.complete());
  EXPECT_EQ(in.pos, in.length);
}

TEST_F(Registration, AWholeReplyRegistersAndKeepsTheToken) {
  ReplyFields f;
  for (int i = 0; i < 32; i++) f.token[i] = uint8_t(i + 1);
  g_answer = [&](int16_t, m4area* out) {
    WriteReply(out, f);
    return kStatusOK;
  };
  ASSERT_TRUE(CallRegisterAtSV());
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].type, mpRegisterAtSV);
  EXPECT_EQ(GetMySessId(), 4711);
  const CompanyEntry* e = CompanyEntryOf(1);
  EXPECT_EQ(e->serverSession, 4711);
  EXPECT_EQ(e->serverCompany, 2);
  EXPECT_EQ(e->token[31], 32);
  // Registered: asked again, nothing is sent.
  ASSERT_TRUE(CallRegisterAtSV());
  EXPECT_EQ(g_sent.size(), 1u);
}

// Each refusal leaves the company unregistered; a server of the wrong byte
// order is refused without stopping the program.
TEST_F(Registration, RefusalsFailWithTheirOutcome) {
  struct Case {
    const char* what;
    int16_t status;
    std::function<void(ReplyFields&)> change;
    int32_t ownSession;  // after the attempt
  } cases[] = {
      {"wrong byte order", kStatusOK, [](ReplyFields& f) { f.byteOrder = 1; }, 4711},
      {"not allowed", 13, nullptr, -9},
      {"wrong company", 10, nullptr, -5},
      {"server too old", kStatusOK, [](ReplyFields& f) { f.serverBuild = 85320999; }, 4711},
      {"other protocol", kStatusOK, [](ReplyFields& f) { f.protocol = 8531; }, 4711},
      {"newer client required", kStatusOK, [](ReplyFields& f) { f.lowest = 85321028; }, 4711},
      {"no free slots", 3, nullptr, -12},
  };
  LogCapture log;
  int forcedUpdates = 0, quits = 0;
  ClientUpdateHooks().autoUpdate = [&](bool forced) {
    forcedUpdates += forced;
    return false;
  };
  ClientUpdateHooks().exitProgram = [&] { quits++; };
  for (const Case& c : cases) {
    ReplyFields f;
    if (c.change) c.change(f);
    g_answer = [&](int16_t, m4area* out) {
      WriteReply(out, f);
      return c.status;
    };
    CompanyEntryOf(1)->serverSession = 0;
    SetMySessId(0);
    EXPECT_FALSE(CallRegisterAtSV()) << c.what;
    EXPECT_LE(CompanyEntryOf(1)->serverSession, 0) << c.what;
    EXPECT_EQ(GetMySessId(), c.ownSession) << c.what;
  }
  ClientUpdateHooks() = UpdateHooks();
  EXPECT_EQ(log.count("Server has wrong byteorder"), 1) << log.text();
  // A server that speaks another protocol or demands a newer client: a
  // forced update, then the program quits.
  EXPECT_EQ(forcedUpdates, 2);
  EXPECT_EQ(quits, 2);
  // Old server builds that still fit, and no build at all, register.
  for (int32_t build : {85321000, 0}) {
    ReplyFields f;
    f.serverBuild = build;
    g_answer = [&](int16_t, m4area* out) {
      WriteReply(out, f);
      return kStatusOK;
    };
    CompanyEntryOf(1)->serverSession = 0;
    EXPECT_TRUE(CallRegisterAtSV()) << build;
  }
}

TEST_F(Registration, ACutReplyOrNoAnswerFails) {
  g_answer = [](int16_t, m4area* out) {
    ROSendInt(out, 0);
    ROSendLong(out, 5);
    return kStatusOK;
  };
  EXPECT_FALSE(CallRegisterAtSV());
  g_answer = nullptr;
  EXPECT_FALSE(CallRegisterAtSV());
  EXPECT_LE(CompanyEntryOf(1)->serverSession, 0);
}

TEST_F(Registration, ReattachSendsTheTokenAndRegistersAfreshOn19) {
  CompanyEntry* e = CompanyEntryOf(1);
  e->serverSession = 0x12345;
  for (int i = 0; i < 32; i++) e->token[i] = uint8_t(0xA0 + i);
  g_answer = [](int16_t, m4area* out) {
    ROSendBool(out, 1);
    ROSendLong(out, 2);
    ROSendBool(out, 1);
    ROSendBool(out, 1);
    ROSendLong(out, -1);
    return kStatusOK;
  };
  EXPECT_EQ(CallReRegisterAtSV(1), 1);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].type, mpReRegisterAtSV);
  // Session (whole 32 bits), packing kind, 0, then the token.
  const std::string& b = g_sent[0].body;
  ASSERT_EQ(b.size(), 4u + 2u + 4u + 32u);
  EXPECT_EQ(std::string(b.data(), 4), std::string("\x00\x01\x23\x45", 4));
  EXPECT_EQ(uint8_t(b[10]), 0xA0);
  EXPECT_EQ(uint8_t(b[41]), 0xBF);
  EXPECT_EQ(e->serverSession, 0x12345);

  g_answer = [](int16_t, m4area* out) {
    ROSendBool(out, 0);
    ROSendLong(out, -1);
    return int16_t(19);
  };
  EXPECT_EQ(CallReRegisterAtSV(1), 0);
  EXPECT_EQ(e->serverSession, 0);
  EXPECT_EQ(e->token[0], 0);
  g_answer = nullptr;
  e->serverSession = 7;
  EXPECT_EQ(CallReRegisterAtSV(1), -1);
}

TEST_F(Registration, OutcomeTexts) {
  std::string text;
  for (int code : {7, 19, -1, -3, 25}) {
    EXPECT_TRUE(SetSessIDString(code, text));
    EXPECT_EQ(text, "unknown") << code;
  }
  EXPECT_TRUE(SetSessIDString(-12, text));
  EXPECT_EQ(text, "Incompatible client");
  EXPECT_TRUE(SetSessIDString(-16, text));
  EXPECT_EQ(text, "The server has a database corruption");
  EXPECT_TRUE(SetSessIDString(0, text));
  EXPECT_EQ(text, "all OK");
}

// A client company sends its language state (2001); a local one sends
// nothing.
TEST_F(Registration, TheLanguageStateGoesToTheServerOfAClientCompany) {
  m4LangState state;
  ClearLangState(&state);
  std::strcpy(state.langCode, "FIN");
  RestoreLanguageState(&state, false);
  g_answer = [](int16_t, m4area*) { return kStatusOK; };
  ASSERT_EQ(CompanyProgMode(1, 0), 3);
  EXPECT_TRUE(ReloadClientLangState(true));
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].type, mpReloadLangState);
  mem_reader in;
  in.set(g_sent[0].body.data(), int32_t(g_sent[0].body.size()), 0);
  m4LangState back;
  ASSERT_TRUE(ReceiveLanguageState(in, &back));
  EXPECT_STREQ(back.langCode, "FIN");
  EXPECT_EQ(back.clientFormat, 1);
  SetCompanyProgMode(1, 0);
  EXPECT_TRUE(ReloadClientLangState(true));
  EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(Registration, LanguageStateCutShortIsRefused) {
  m4LangState state;
  ClearLangState(&state);
  std::strcpy(state.langCode, "ENGLISH");  // only five characters travel
  state.thousSepf = 1;
  state.clientFormat = -1;
  m4area* area = NewM4Area();
  SendLanguageState(area, &state);
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  mem_reader in;
  in.set(bytes.data(), bytes.length(), 0);
  m4LangState back;
  ASSERT_TRUE(ReceiveLanguageState(in, &back));
  EXPECT_STREQ(back.langCode, "ENGLI");
  EXPECT_EQ(back.thousSepf, 1);
  EXPECT_EQ(back.clientFormat, -1);
  for (int cut : {0, 2, bytes.length() - 2}) {
    mem_reader shorter;
    shorter.set(bytes.data(), cut, 0);
    m4LangState kept;
    kept.langMode = 99;
    EXPECT_FALSE(ReceiveLanguageState(shorter, &kept)) << cut;
    EXPECT_EQ(kept.langMode, 99) << cut;
  }
}

}  // namespace
