// Session slots at the server: the slot table itself, and registrations,
// re-attachment, limits and time-outs driven over real loopback sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "records/m4companies.h"
#include "client/m4langstate.h"
#include "client/m4register.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "values/m4textsearch.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4dictionary.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8lookup.h"
#include "engine/d4file.h"
#include "engine/d4journal.h"
#include "net/s4events.h"
#include "net/s4message.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "startup/m4nametables.h"
#include "server/s4reception.h"
#include "server/s4slots.h"
#include "serverfixture.h"
#include "testenv.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4usersenv.h"
#include "users/u4login.h"
#include "users/u4logoff.h"
#include "users/u4pwhash.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;
using namespace servertest;

namespace {

TEST(SlotTable, NumbersRiseAndAreNeverReusedAndTheTableHoldsFiveHundred) {
  CloseAllSessions();
  const m4_slot_id first = FreeClientSlot();
  const m4_slot_id second = FreeClientSlot();
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(SetSlotUsage(first, kSlotFree));
  EXPECT_GT(FreeClientSlot(), second);
  while (SlotCount() < kMaxSlots) ASSERT_GE(FreeClientSlot(), 0);
  EXPECT_EQ(FreeClientSlot(), BlankSlotId());
  EXPECT_TRUE(SetSlotUsage(second, kSlotFree));
  EXPECT_GE(FreeClientSlot(), 0);
  // A released slot answers blank values.
  EXPECT_EQ(SlotUsage(second), kSlotFree);
  EXPECT_EQ(SlotSessionId(second), -1);
  EXPECT_EQ(SlotSocket(second), -1);
  CloseAllSessions();
}

TEST(SlotTable, SessionsAreFoundOnlyWhileTheirSlotIsInUseAndTheSystemSlotStays) {
  CloseAllSessions();
  EXPECT_EQ(FindSlot(0), BlankSlotId());
  EXPECT_EQ(FindSlot(-5), BlankSlotId());
  std::set<int32_t> ids;
  for (int i = 0; i < 200; i++) {
    const int32_t id = NewSessionId();
    EXPECT_GT(id, 0);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
  const m4_slot_id a = OpenSession("ANN", 5), b = OpenSession("BOB", 6);
  EXPECT_EQ(FindSlot(SlotSessionId(a)), a);
  EXPECT_EQ(FindSlot(SlotSessionId(b)), b);
  EXPECT_EQ(NormalSlotCount(), 2);
  (void)SetSlotUsage(a, kSlotNormal);
  EXPECT_EQ(NormalSlotCount(), 2);
  const int32_t bid = SlotSessionId(b);
  CloseSession(b);
  EXPECT_EQ(FindSlot(bid), BlankSlotId());
  EXPECT_EQ(NormalSlotCount(), 1);
  const m4_slot_id system = SystemSlot();
  EXPECT_FALSE(SetSlotUsage(system, kSlotFree));
  EXPECT_EQ(SlotUsage(system), kSlotSystem);
  // Texts are cut to their capacity on a character boundary.
  SetSlotMachineIPC(a, "aaaaaaaaaaaaaaaaaaaa\xc3\xa9zz");
  EXPECT_EQ(SlotMachineIP(a), std::string(20, 'a'));
  const std::string longCode(300, 'x');
  SetSlotDeviceCode(a, longCode.data(), int(longCode.size()));
  EXPECT_EQ(SlotDeviceCode(a).size(), size_t(kSlotDeviceCodeCap));
  CloseAllSessions();
}

TEST(RequestClasses, EachTypeHasItsFixedClassAndOthersAreClassTwo) {
  const std::pair<int16_t, int16_t> cases[] = {
      {mpSBlockGet, 1}, {mpBrowseReadPostIDNr, 2}, {mpRecListAction, 2}, {mpDoReport, 3}, {mpPrintDocument, 3},
      {mpDoImport, 4},  {mpMaint, 4},              {2017, 4},             {2016, 1},       {mpRegisterAtSV, 2},
      {45, 2},          {3000, 2},                 {0, 2},                {2031, 1},       {mpInsertPost, 2},
  };
  for (const auto& [type, cls] : cases) EXPECT_EQ(RequestClassOfType(type), cls) << type;
}


TEST_F(Sessions, ASessionIsServedOnlyOnItsOwnConnection) {
  Raw a, b;
  Open(a);
  Open(b);
  ASSERT_EQ(a.Register(), 0);
  ASSERT_EQ(b.Register(), 0);
  EXPECT_NE(a.session, b.session);
  EXPECT_EQ(a.Alive(), msgNotAllowed);  // before the login
  ASSERT_EQ(a.Login("ANN"), 0);
  EXPECT_EQ(a.Alive(), 0);
  // b names a's session: refused, logged with both addresses and its
  // connection closed; a goes on.
  LogCapture log;
  b.Send(mpServerIsAlive, nullptr, a.session);
  EXPECT_TRUE(b.Closed());
  EXPECT_EQ(log.count("Session " + std::to_string(a.session) + " of slot"), 1) << log.text();
  EXPECT_EQ(a.Alive(), 0);
  EXPECT_EQ(SlotSocket(FindSlot(a.session)) >= 0, true);
}

TEST_F(Sessions, RegistrationRefusesAnUnknownCompanyAnotherProtocolAndOverlongTexts) {
  struct Case {
    const char* name;
    RegisterFields fields;
    int16_t status;
  };
  RegisterFields unknown, version, longText;
  unknown.code = "NO SUCH CODE";
  version.version = 8400;
  longText.machineCode = std::string(300, 'M');
  const Case cases[] = {
      {"unknown company code", unknown, 10},
      {"another protocol version", version, msgNoFreeSlots},
      {"a machine code over 255 bytes", longText, msgNoFreeSlots},
  };
  for (const Case& c : cases) {
    Raw raw;
    Open(raw);
    EXPECT_EQ(raw.Register(c.fields), c.status) << c.name;
  }
  EXPECT_EQ(DuringLoginSlots(std::string()), 0);
  // Accepted: the slot keeps the socket's real address, not field 1's text.
  Raw from2;
  Open(from2, "127.0.0.2");
  ASSERT_EQ(from2.Register(), 0);
  EXPECT_EQ(SlotMachineIP(FindSlot(from2.session)), "127.0.0.2");
}

// A re-attach needs the session's token. Proven by its token, it takes the
// session over even while the server still holds the old connection (the
// client saw the cut first): the old connection is closed.
TEST_F(Sessions, ReattachNeedsTheTokenAndTakesTheSessionOver) {
  Raw a;
  Open(a);
  ASSERT_EQ(a.Register(), 0);
  const m4_slot_id slot = FindSlot(a.session);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(a.Login("ANN"), 0);
  EXPECT_EQ(SlotDeadline(slot), -1);
  unsigned char wrong[kSlotTokenBytes];
  std::memcpy(wrong, a.token, sizeof wrong);
  wrong[31] ^= 1;
  Raw other;
  Open(other);
  EXPECT_EQ(other.Reattach(a.session, nullptr), 19);
  EXPECT_EQ(other.Reattach(a.session, wrong), 19);
  const socket_ref held = SlotSocket(slot);
  ASSERT_GE(held, 0);
  EXPECT_EQ(other.Reattach(a.session, a.token), 0);
  EXPECT_NE(SlotSocket(slot), held);
  EXPECT_GE(SlotSocket(slot), 0);
  EXPECT_TRUE(Pump([&] { return a.Closed(20); }, 3000));
  other.session = a.session;
  EXPECT_EQ(other.Alive(), 0);
  EXPECT_EQ(SlotUsage(slot), kSlotNormal);
  EXPECT_EQ(SlotDeadline(slot), -1);
  // The old connection's end leaves the session on the new one.
  Pump([] { return false; }, 300);
  EXPECT_GE(SlotSocket(slot), 0);
  EXPECT_EQ(other.Alive(), 0);
}

TEST_F(Sessions, OneAddressHoldsAtMostEightLoginsAndOthersStillRegister) {
  std::vector<Raw> from2(9);
  for (int i = 0; i < 8; i++) {
    Open(from2[size_t(i)], "127.0.0.2");
    ASSERT_EQ(from2[size_t(i)].Register(), 0) << i;
  }
  Open(from2[8], "127.0.0.2");
  EXPECT_EQ(from2[8].Register(), msgNoFreeSlots);
  Raw local;
  Open(local);
  EXPECT_EQ(local.Register(), 0);
}

TEST_F(Sessions, ASilentLoginIsEndedAfterItsDeadlineAndAFullTableRefuses) {
  Raw silent;
  Open(silent);
  ASSERT_EQ(silent.Register(), 0);
  const m4_slot_id slot = FindSlot(silent.session);
  ASSERT_GE(slot, 0);
  TimeoutSlotsAt(int64_t(MillisecondsSinceStart()) + 60000);
  EXPECT_EQ(SlotUsage(slot), kSlotDuringLogin);
  TimeoutSlotsAt(int64_t(MillisecondsSinceStart()) + 121000);
  EXPECT_EQ(SlotUsage(slot), kSlotFree);
  EXPECT_TRUE(silent.Closed());
  // The table full (the system slot is one of them): refused, then
  // admitted once a slot ends.
  std::vector<m4_slot_id> held;
  while (SlotCount() < kMaxSlots) held.push_back(OpenSession("X", -1));
  Raw late;
  Open(late);
  EXPECT_EQ(late.Register(), msgNoFreeSlots);
  CloseSession(held.back());
  EXPECT_EQ(late.Register(), 0);
}

// A user who logs off and keeps the connection is back in the login, with
// its deadline: a connection that never logs in again ends like a silent
// registration and gives its place back.
TEST_F(Sessions, ALoggedOffConnectionThatNeverLogsInAgainEndsAtTheLoginDeadline) {
  Raw raw;
  Open(raw);
  ASSERT_EQ(raw.Register(), 0);
  ASSERT_EQ(raw.Login("U"), 0);
  const m4_slot_id slot = FindSlot(raw.session);
  ASSERT_EQ(SlotUsage(slot), kSlotNormal);
  raw.Send(mpLogOffUser, [](m4area* b) { ROSendLong(b, kLogOffOwnKeep); });
  (void)raw.Alive();  // answered (refused before a login) once the log-off is treated
  ASSERT_EQ(SlotUsage(slot), kSlotDuringLogin);
  TimeoutSlotsAt(int64_t(MillisecondsSinceStart()) + 121000);
  EXPECT_EQ(SlotUsage(slot), kSlotFree);
  EXPECT_TRUE(raw.Closed());
}

hstring H(const char* text) {
  hstring out;
  out.copyc(text);
  return out;
}

std::string S(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

TEST_F(Sessions, SecretsNeverLeaveInBlockImagesAndOnlyClientBlocksGoOutBeforeTheLogin) {
  Declare({{BlockBegin, "ProgramStatusBlock"}, {RecordField, "Name", M4Str, 20},
           {RecordField, "SSLPrivKeyPassword", M4Str, 40}, {EndBlock}});
  Declare({{BlockBegin, "CompaniesBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
           {ArrayField, "EnqKey", M4Str, 40}, {EndArray}, {EndBlock}});
  BlockDesc* status = NameToBlock("ProgramStatusBlock");
  BlockDesc* companies = NameToBlock("CompaniesBlock");
  ASSERT_TRUE(status && companies);
  SetThreadCompno(1);
  {
    M4Handle image = nullptr;
    EmptyBlock(status, &image);
    BlockClear(status, image);
    B4SetStr(status, image, "Name", H("main"));
    B4SetStr(status, image, "SSLPrivKeyPassword", H("hunter2"));
    ASSERT_TRUE(BlockSet(status, image, status->length, 1));
    DisposeBlock(status, &image);
    M4Handle rows = nullptr, row = nullptr;
    for (int i = 0; i < 2; i++) {
      EmptyBlockRow(companies, &row);
      B4RowSetStr(companies, row, "Code", H(i ? "B" : "A"));
      B4RowSetStr(companies, row, "EnqKey", H("enq-secret"));
      BlockRowInsert(companies, &rows, i, row);
      DisposeBlockRow(companies, &row);
    }
    ASSERT_TRUE(BlockSet(companies, rows, HandleSize(rows), 1));
    DisposeBlock(companies, &rows);
  }
  auto getBlock = [](Raw& raw, const char* name) {
    raw.Send(mpSBlockGet, [&](m4area* b) { ROSendCStr(b, name); });
    return raw.Read();
  };
  Raw a;
  Open(a);
  ASSERT_EQ(a.Register(), 0);
  // Before the login: a block clients do not keep is refused.
  EXPECT_EQ(getBlock(a, "ProgramStatusBlock").status, msgNotAllowed);
  status->blockFlags |= kBlockFlagClientCached;
  Answer got = getBlock(a, "ProgramStatusBlock");
  status->blockFlags &= ~kBlockFlagClientCached;
  ASSERT_EQ(got.status, 0);
  {
    M4Handle image = nullptr;
    EmptyBlock(status, &image);
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    ASSERT_TRUE(GetSBlockImage(in, status, image));
    hstring name, secret;
    B4GetStr(status, image, "Name", name);
    B4GetStr(status, image, "SSLPrivKeyPassword", secret);
    EXPECT_EQ(S(name), "main");
    EXPECT_EQ(S(secret), "");
    DisposeBlock(status, &image);
  }
  EXPECT_EQ(got.body.find("hunter2"), std::string::npos);
  ASSERT_EQ(a.Login("ANN"), 0);
  // The row block: every row's key blank, the rest as stored.
  a.Send(mpGetBlocks, [](m4area* b) {
    ROSendCStr(b, "CompaniesBlock");
    ROSendCStr(b, "");
  });
  got = a.Read();
  ASSERT_EQ(got.status, 0);
  {
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    ASSERT_EQ(in.get_bool(), 1);
    M4Handle rows = nullptr;
    ASSERT_TRUE(GetHBlockImage(in, companies, &rows));
    ASSERT_EQ(HandleSize(rows), 2 * companies->length);
    for (int i = 0; i < 2; i++) {
      hstring code, key;
      B4RowGetStr(companies, reinterpret_cast<char*>(rows) + i * companies->length, "Code", code);
      B4RowGetStr(companies, reinterpret_cast<char*>(rows) + i * companies->length, "EnqKey", key);
      EXPECT_EQ(S(code), i ? "B" : "A");
      EXPECT_EQ(S(key), "");
    }
    DisposeBlock(companies, &rows);
  }
  // An update that leaves the secret blank keeps the stored one.
  {
    M4Handle image = nullptr;
    EmptyBlock(status, &image);
    BlockClear(status, image);
    B4SetStr(status, image, "Name", H("renamed"));
    a.Send(mpBlockUpdate, [&](m4area* b) {
      ROSendCStr(b, "ProgramStatusBlock");
      ROSendBln2(b, status, image, status->length);
    });
    DisposeBlock(status, &image);
    EXPECT_EQ(a.Read().status, 0);
    EmptyBlock(status, &image);
    ASSERT_TRUE(Do_SBlockGet(status, image, status->length, 1));
    hstring name, secret;
    B4GetStr(status, image, "Name", name);
    B4GetStr(status, image, "SSLPrivKeyPassword", secret);
    EXPECT_EQ(S(name), "renamed");
    EXPECT_EQ(S(secret), "hunter2");
    DisposeBlock(status, &image);
  }
}

// Attachment names and server paths from clients never reach outside the
// working folder; what passes the checks is written and read.
TEST_F(Sessions, FileTransfersStayInTheirFoldersAndBrokenOrUnknownRequestsAreRefused) {
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  ASSERT_EQ(mkdir("Attach", 0755), 0);
  auto write = [](const char* path, const char* text) {
    FILE* f = std::fopen(path, "w");
    std::fputs(text, f);
    std::fclose(f);
  };
  write("TARNO.QDB", "database");
  write("client.qa", "archive");
  write("x", "outside Attach");
  ASSERT_EQ(symlink("/etc/passwd", "Attach/link"), 0);
  ASSERT_EQ(symlink("/etc", "etc"), 0);
  Raw a;
  Open(a);
  ASSERT_EQ(a.Register(), 0);
  auto getBlock = [](Raw& raw, bool isPath, const char* name, int32_t offset, int32_t length) {
    raw.Send(mpGetFileTransBlock, [&](m4area* b) {
      ROSendBool(b, isPath ? 1 : 0);
      ROSendCStr(b, name);
      ROSendLong(b, offset);
      ROSendLong(b, length);
      ROSendCStr(b, "");
    });
    return raw.Read();
  };
  auto size = [](Raw& raw, const char* path) {
    raw.Send(mpGetFileBinSize, [&](m4area* b) {
      ROSendCStr(b, path);
      ROSendCStr(b, "");
    });
    return raw.Read();
  };
  auto bodyStatus = [](const Answer& got) {
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    return got.status == 0 ? in.get_int() : int16_t(-32000);
  };
  // Before the login only client archives are read.
  EXPECT_EQ(size(a, "TARNO.QDB").status, msgNotAllowed);
  EXPECT_EQ(getBlock(a, true, "TARNO.QDB", 0, 8).status, msgNotAllowed);
  EXPECT_EQ(bodyStatus(size(a, "client.qa")), 0);
  ASSERT_EQ(a.Login("ANN"), 0);
  struct Refusal {
    int16_t type;
    bool isPath;
    const char* name;
  };
  const Refusal refusals[] = {
      {mpGetFileBinSize, true, "/etc/passwd"},    {mpGetFileBinSize, true, "../x"},
      {mpGetFileBinSize, true, "etc/passwd"},     {mpGetFileTransBlock, true, "/etc/passwd"},
      {mpGetFileTransBlock, false, "../x"},       {mpGetFileTransBlock, false, ".hidden"},
      {mpDeleteAttachFile, false, "../x"},        {mpFileTransBlock, false, "../x"},
  };
  for (const Refusal& r : refusals) {
    Answer got;
    if (r.type == mpGetFileBinSize) got = size(a, r.name);
    else if (r.type == mpGetFileTransBlock) got = getBlock(a, r.isPath, r.name, 0, 8);
    else {
      a.Send(r.type, [&](m4area* b) {
        ROSendCStr(b, r.name);
        if (r.type == mpFileTransBlock) {
          ROSendBool(b, 1);
          ROSendLong(b, 0);
          ROSendHandle(b, nullptr);
        }
      });
      got = a.Read();
    }
    EXPECT_EQ(got.status, msgNotAllowed) << r.type << " " << r.name;
  }
  // A link inside Attach/ is never followed; oversized blocks are refused.
  EXPECT_NE(bodyStatus(getBlock(a, false, "link", 0, 8)), 0);
  EXPECT_EQ(getBlock(a, false, "x", 0, (1 << 20) + 1).status, msgNotAllowed);
  EXPECT_EQ(getBlock(a, false, "x", -1, 8).status, msgNotAllowed);
  // An attachment written, not overwritten, read back as far as it goes.
  auto put = [&](const char* name, bool create) {
    a.Send(mpFileTransBlock, [&](m4area* b) {
      ROSendCStr(b, name);
      ROSendBool(b, create ? 1 : 0);
      ROSendLong(b, 0);
      m4area* bytes = NewM4Area();
      AddCstrToM4Area(bytes, "hello");
      hstring h;
      M4AreaToHStr(bytes, h);
      FreeM4Area(bytes);
      ROSendSzBlock(b, h.data(), h.length());
    });
    return bodyStatus(a.Read());
  };
  EXPECT_EQ(put("note.txt", true), 0);
  EXPECT_EQ(put("note.txt", true), -9999);
  Answer got = getBlock(a, false, "note.txt", 0, 8);
  {
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    EXPECT_EQ(in.get_int(), 0);
    EXPECT_EQ(in.get_long(), 5);
    char bytes[5];
    in.read(bytes, 5);
    EXPECT_EQ(std::string(bytes, 5), "hello");
  }
  // The database is the server's own: never served, not even its size.
  EXPECT_EQ(size(a, "TARNO.QDB").status, msgNotAllowed);
  // An unknown type gets the head alone; a lying length 13; the session
  // goes on.
  a.Send(int16_t(9999), nullptr);
  EXPECT_EQ(a.Read().status, 0);
  a.Send(mpReadFirstMain, [](m4area* b) { ROSendLong(b, 5000); });
  EXPECT_EQ(a.Read().status, msgNotAllowed);
  EXPECT_EQ(a.Alive(), 0);
  // Nothing outside Attach/ changed.
  FILE* f = std::fopen("x", "r");
  char text[32] = {};
  ASSERT_TRUE(f && std::fgets(text, sizeof text, f));
  std::fclose(f);
  EXPECT_STREQ(text, "outside Attach");
}

// A changed block that clients keep reaches every logged-in connection as
// server message 12, with its secret blank; a connection in its login gets
// nothing.
TEST_F(Sessions, ChangedClientBlocksArePushedToLoggedInSessions) {
  Declare({{BlockBegin, "LocalLoginOptBlock"}, {RecordField, "Name", M4Str, 20}, {RecordField, "chsum", M4Str, 40},
           {EndBlock}});
  BlockDesc* block = NameToBlock("LocalLoginOptBlock");
  ASSERT_TRUE(block);
  block->blockFlags |= kBlockFlagClientCached;
  Raw a, b;
  Open(a);
  Open(b);
  ASSERT_EQ(a.Register(), 0);
  ASSERT_EQ(b.Register(), 0);
  ASSERT_EQ(a.Login("ANN"), 0);
  SetThreadCompno(1);
  M4Handle image = nullptr;
  EmptyBlock(block, &image);
  BlockClear(block, image);
  B4SetStr(block, image, "Name", H("pushed"));
  B4SetStr(block, image, "chsum", H("c0ffee"));
  ASSERT_EQ(m4_BlockUpdate(block, image, block->length, true), 0);
  DisposeBlock(block, &image);
  Answer got = a.Read();
  EXPECT_EQ(got.type, smUpdateBlock);
  EXPECT_NE(got.body.find("pushed"), std::string::npos);
  EXPECT_EQ(got.body.find("c0ffee"), std::string::npos);
  char byte;
  EXPECT_FALSE(Pump([&] { return recv(b.fd, &byte, 1, MSG_DONTWAIT) > 0; }, 300));
  block->blockFlags &= ~kBlockFlagClientCached;
}

// A session that skips its settings windows' checks still stores a block
// only where its user's level of that setting lets him change it: at 2
// and 3 he reads it, and neither its store nor its lock goes through; at
// 1 and 4 both do. A refusal is "not allowed" and leaves the block as it
// was.
TEST_F(Sessions, ABlockIsStoredAndLockedOnlyAtALevelThatChangesIt) {
  Declare({{BlockBegin, "LevelBlock"}, {RecordField, "Name", M4Str, 20}, {EndBlock}});
  BlockDesc* block = NameToBlock("LevelBlock");
  ASSERT_TRUE(block);
  SetThreadCompno(1);
  Raw a;
  Open(a);
  ASSERT_EQ(a.Register(), 0);
  ASSERT_EQ(a.Login("ANN"), 0);
  const m4_slot_id slot = FindSlot(a.session);
  ASSERT_GE(slot, 0);
  LogCapture log;
  auto stored = [&] {
    M4Handle image = nullptr;
    EmptyBlock(block, &image);
    hstring name;
    if (Do_SBlockGet(block, image, block->length, 1)) B4GetStr(block, image, "Name", name);
    DisposeBlock(block, &image);
    return S(name);
  };
  for (const int16_t level : {2, 3, 4, 1}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const bool changes = level == 1 || level == 4;
    auto access = std::make_shared<SlotAccessRec>();
    access->code = "CLERKS";
    access->defaultLevel = 1;
    access->rows.push_back(SlotAccessRow{3, "LevelBlock", level});
    SetSlotAccess(slot, access);
    const std::string before = stored();
    const std::string name = "set at " + std::to_string(level);
    M4Handle image = nullptr;
    EmptyBlock(block, &image);
    BlockClear(block, image);
    B4SetStr(block, image, "Name", H(name.c_str()));
    a.Send(mpBlockUpdate, [&](m4area* b) {
      ROSendCStr(b, "LevelBlock");
      ROSendBln2(b, block, image, block->length);
    });
    DisposeBlock(block, &image);
    EXPECT_EQ(a.Read().status, changes ? 0 : kStatusNotAllowed);
    EXPECT_EQ(stored(), changes ? name : before);
    a.Send(mpLockBlock, [](m4area* body) { ROSendCStr(body, "LevelBlock"); });
    Answer locked = a.Read();
    EXPECT_EQ(locked.status, changes ? 0 : kStatusNotAllowed);
    if (locked.status == 0) {
      a.Send(mpUnlockBlock, [](m4area* body) { ROSendCStr(body, "LevelBlock"); });
      EXPECT_EQ(a.Read().status, 0);
    }
    // Reading it stays his at every level that is not "no access".
    a.Send(mpSBlockGet, [](m4area* body) { ROSendCStr(body, "LevelBlock"); });
    EXPECT_EQ(a.Read().status, 0);
  }
  SetSlotAccess(slot, nullptr);
  EXPECT_EQ(log.count("may not change block LevelBlock (access level 3)"), 2) << log.text();
}

// Each connection works for its own session: a block lock is held by the
// session that took it, and another session's unlock leaves it.
TEST_F(Sessions, LocksBelongToTheRequestingSession) {
  Declare({{BlockBegin, "LockedBlock"}, {RecordField, "Name", M4Str, 20}, {EndBlock}});
  ASSERT_TRUE(NameToBlock("LockedBlock"));
  Raw a, b;
  Open(a);
  Open(b);
  // Two machines: a login replaces the older session of its own machine.
  RegisterFields second;
  second.machineCode = "M2";
  ASSERT_EQ(a.Register(), 0);
  ASSERT_EQ(b.Register(second), 0);
  ASSERT_EQ(a.Login("ANN"), 0);
  ASSERT_EQ(b.Login("BOB"), 0);
  auto lock = [](Raw& raw) {
    raw.Send(mpLockBlock, [](m4area* body) { ROSendCStr(body, "LockedBlock"); });
    Answer got = raw.Read();
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    return got.status == 0 && in.get_bool() == 1;
  };
  auto unlock = [](Raw& raw) {
    raw.Send(mpUnlockBlock, [](m4area* body) { ROSendCStr(body, "LockedBlock"); });
    return raw.Read().status;
  };
  EXPECT_TRUE(lock(a));
  EXPECT_FALSE(lock(b));
  EXPECT_EQ(unlock(b), 0);
  EXPECT_FALSE(lock(b));
  EXPECT_EQ(unlock(a), 0);
  EXPECT_TRUE(lock(b));
  // The holder's log-off frees its locks.
  b.Close();
  const m4_slot_id slot = FindSlot(b.session);
  ASSERT_TRUE(PumpUntilCloseTreated(slot, 3000));
  TimeoutSlotsAt(int64_t(MillisecondsSinceStart()) + 121000);
  EXPECT_EQ(SlotUsage(slot), kSlotFree);
  EXPECT_TRUE(lock(a));
  EXPECT_EQ(unlock(a), 0);
}

// Breaking another session's record lock (the answer yes to "locked by")
// is a change of the register: a session whose user may only read the
// register (level 2) or add to it (3) is refused, and the holder keeps
// the lock; at 4 the break goes through and the record can be locked.
TEST_F(Sessions, AnotherSessionsRecordLockIsBrokenOnlyAtALevelThatChangesTheRegister) {
  Orders(1);
  Rec order(orv);
  FillOrder(order, 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, order.p(), 1, kIxExact, nullptr, nullptr));
  Raw a, b;
  Open(a);
  Open(b);
  RegisterFields second;
  second.machineCode = "M2";
  ASSERT_EQ(a.Register(), 0);
  ASSERT_EQ(b.Register(second), 0);
  ASSERT_EQ(a.Login("ANN"), 0);
  ASSERT_EQ(b.Login("BOB"), 0);
  // The lock result (0 refused), or -1 for a refused request.
  auto lock = [&](Raw& raw) {
    raw.Send(mpLockForUpdate, [&](m4area* body) {
      ROSendLong(body, -1);
      ROSendCStr(body, "ORVc");
      ROSendPost(body, orv, order.p());
      ROSendCStr(body, "");
    });
    Answer got = raw.Read();
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    return got.status == 0 ? int(in.get_int()) : -1;
  };
  auto breakLock = [&](Raw& raw) {
    raw.Send(mpUnlockPost, [&](m4area* body) {
      ROSendCStr(body, "ORVc");
      ROSendPost(body, orv, order.p());
      ROSendCStr(body, "");
      ROSendBool(body, 1);
    });
    return raw.Read().status;
  };
  ASSERT_GT(lock(a), 0);
  const m4_slot_id slot = FindSlot(b.session);
  ASSERT_GE(slot, 0);
  for (const int16_t level : {2, 3, 4}) {
    SCOPED_TRACE("level " + std::to_string(level));
    auto access = std::make_shared<SlotAccessRec>();
    access->code = "CLERKS";
    access->defaultLevel = 1;
    access->rows.push_back(SlotAccessRow{2, "ORVc", level});
    SetSlotAccess(slot, access);
    EXPECT_EQ(breakLock(b), level == 4 ? 0 : kStatusNotAllowed);
    SetSlotAccess(slot, nullptr);
    EXPECT_EQ(lock(b) > 0, level == 4);
  }
}

// A session re-attached on a new connection while its old one still
// looks open takes the session over, and the old connection's record
// lock goes with it before the re-attach is answered: the client's lock
// again, for the window it edits, goes through (the old connection's
// lock answered it as held).
TEST_F(Sessions, AReattachedSessionLocksItsRecordAgainOnTheNewConnection) {
  Orders(1);
  Rec order(orv);
  FillOrder(order, 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, order.p(), 1, kIxExact, nullptr, nullptr));
  Raw a, again;
  Open(a);
  ASSERT_EQ(a.Register(), 0);
  ASSERT_EQ(a.Login("ANN"), 0);
  auto lock = [&](Raw& raw) {
    raw.Send(mpLockForUpdate, [&](m4area* body) {
      ROSendLong(body, -1);
      ROSendCStr(body, "ORVc");
      ROSendPost(body, orv, order.p());
      ROSendCStr(body, "");
    });
    Answer got = raw.Read();
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    return got.status == 0 ? int(in.get_int()) : -1;
  };
  ASSERT_GT(lock(a), 0);
  Open(again);
  ASSERT_EQ(again.Reattach(a.session, a.token), 0);
  again.session = a.session;
  EXPECT_GT(lock(again), 0);
}

// Without the business logic's routine the user list is an empty area; a
// body cut short is refused.
TEST_F(Sessions, TheUserListIsEmptyWithoutItsRoutine) {
  Raw a;
  Open(a);
  ASSERT_EQ(a.Register(), 0);
  Answer list = servertest::AskUserList(a, "ann@example.com", 0);
  ASSERT_EQ(list.status, 0);
  mem_reader in;
  in.set(list.body.data(), int(list.body.size()), 0);
  EXPECT_EQ(in.get_long(), -1);
  EXPECT_TRUE(in.complete());
  hstring text;
  a.Send(mpGetUserList, [&](m4area* b) { ROSendStrm(b, text.copyc("ann@example.com")); });
  EXPECT_EQ(a.Read().status, msgNotAllowed);
}

// Sessions at a server that has users, so that logins are checked.
class CheckedLogins : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void SetUp() override {
    Sessions::SetUp();
    record user(NameToVc(ggp, "UserVc"));
    hstring code;
    user.set_string("Code", code.copyc("ANN"));
    user.set_long("NewPassWord", CalcPasswordOld("Ann-Pass-1", "ANN", 0));
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(user.get_fnr(), user.get_dpr(), &id, &error, -1)) << error;
    NoteUserCountChange(user.get_fnr());
  }
  void TearDown() override {
    gusersp->gatewayPassword = hstring();
    gbasep->cmd.allowLegacyLogin = 0;
    // The user count is cached per run: the next test's database starts
    // without users.
    NoteUserCountChange(NameToVc(ggp, "UserVc"));
    Sessions::TearDown();
  }
};

// The mail gateway's own login takes a proof of the older form of its
// password (a fixed value: one captured on the way would log in again)
// from a client only with the setting that allows such proofs, as a
// user's; a wrong one is refused with it too.
TEST_F(CheckedLogins, TheGatewaysOlderProofFromAClientNeedsTheSetting) {
  gusersp->gatewayPassword.copyc("gate-Secret-4");
  auto login = [&](const char* password) {
    Raw raw;
    Open(raw);
    EXPECT_EQ(raw.Register(), 0);
    hashed_password proof;
    CalcPassword(password, proof);
    dictionary options;
    SetPwHashInOptions(proof, options);
    raw.Send(mpLogin, [&](m4area* b) {
      ROSendCStr(b, "*GATE*");
      ROSendDictionary(b, options);
    });
    Answer a = raw.Read();
    EXPECT_EQ(a.status, 0);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    return in.get_int();
  };
  LogCapture log;
  EXPECT_EQ(login("gate-Secret-4"), kLoginRefused);
  EXPECT_EQ(log.count("(a legacy password proof from a client)"), 1) << log.text();
  gbasep->cmd.allowLegacyLogin = 1;
  EXPECT_EQ(login("gate-Secret-5"), kLoginRefused);
  EXPECT_EQ(login("gate-Secret-4"), kLoginAccepted);
}

// Sessions whose logins and logouts are recorded in the login journal.
class Goodbyes : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "UserLoginVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "User", M4Str, 20},
             {RecordField, "Successful", M4Int}, {RecordField, "Event", M4Int}, {RecordField, "Company", M4Int},
             {RecordField, "MachineIP", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  // The journal's logout records (successful, event 1) of the user.
  int Logouts(const std::string& user) {
    FileDesc2* reg = NameToVc(ggp, "UserLoginVc");
    record r(reg);
    int n = 0;
    int32_t position = -1;
    while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position))
      if (FieldText(r, "User") == user && r.get_integer("Successful") == 1 && r.get_integer("Event") == 1 &&
          r.get_integer("Company") == 1)
        n++;
    return n;
  }
  bool LockBlock(Raw& raw) {
    raw.Send(mpLockBlock, [](m4area* body) { ROSendCStr(body, "ByeBlock"); });
    Answer got = raw.Read();
    mem_reader in;
    in.set(got.body.data(), int(got.body.size()), 0);
    return got.status == 0 && in.get_bool() == 1;
  }
};

// The client's goodbye ends its own session only: locks and slot go, no
// reply comes, and the same connection registers again.
TEST_F(Goodbyes, TheGoodbyeEndsItsOwnSessionAndKeepsTheConnection) {
  Declare({{BlockBegin, "ByeBlock"}, {RecordField, "Name", M4Str, 20}, {EndBlock}});
  ASSERT_TRUE(NameToBlock("ByeBlock"));
  Raw a, b;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  SignIn(b, "BOB", "127.0.0.2", "M2");
  // With no user register every name logs in unsigned: the slots get
  // their users' signs here.
  SetSlotSign(FindSlot(a.session), "ANN");
  SetSlotSign(FindSlot(b.session), "BOB");
  ASSERT_TRUE(LockBlock(a));
  const int32_t old = a.session;
  const m4_slot_id slot = FindSlot(old);
  ASSERT_GE(slot, 0);

  // Another connection naming a's session is refused and closed.
  Raw c;
  Open(c);
  c.Send(mpDisconnect, nullptr, old);
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(SlotUsage(slot), kSlotNormal);
  EXPECT_EQ(Logouts("ANN"), 0);

  // An unknown session changes nothing and gets no answer: the next
  // frame is the reply to the next request.
  b.Send(mpDisconnect, nullptr, 999999);
  EXPECT_EQ(b.Alive(), 0);
  EXPECT_EQ(SlotUsage(FindSlot(b.session)), kSlotNormal);

  a.Send(mpDisconnect, nullptr);
  ASSERT_TRUE(Pump([&] { return FindSlot(old) < 0; }, 3000));
  EXPECT_EQ(SlotUsage(slot), kSlotFree);
  EXPECT_GE(Logouts("ANN"), 1);
  EXPECT_EQ(Logouts("BOB"), 0);
  EXPECT_TRUE(LockBlock(b));  // a's lock went with its session
  EXPECT_EQ(SlotUsage(FindSlot(b.session)), kSlotNormal);

  // No reply to the goodbye: the first frame a reads answers its new
  // registration, which takes a fresh session on the same connection.
  ASSERT_EQ(a.Register(), 0);
  EXPECT_NE(a.session, old);
  ASSERT_EQ(a.Login("ANN"), 0);
  EXPECT_EQ(a.Alive(), 0);
}

}  // namespace

namespace {

// What the device flushes of the test below saw: how many, and the reply
// bytes already waiting at the clients' sockets at each.
std::atomic<int> g_groupFlushes{0};
std::atomic<int> g_groupBytesAtFlush{0};
int g_groupFds[2] = {-1, -1};

void CountGroupFlush(int kind, uint64_t, const void*, int) {
  if (kind != 1) return;
  g_groupFlushes++;
  for (int fd : g_groupFds) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) == 0) g_groupBytesAtFlush += waiting;
  }
}

}  // namespace

TEST_F(Sessions, InsertsListedTogetherAreCommittedOnceAndAnsweredAfterTheirFlush) {
  Raw a, b;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  SignIn(b, "BOB", "127.0.0.2", "M2");
  auto insert = [&](Raw& raw, int32_t n) {
    Rec r(orv);
    FillOrder(r, n);
    raw.Send(mpInsertPost, [&](m4area* body) {
      hstring name;
      ROSendStrm(body, name.copyc("ORVc"));
      ROSendPost(body, orv, r.p());
    });
  };
  insert(a, 1);
  insert(b, 2);
  // Both requests wait on the main event list before one round serves them.
  const int64_t until = nettest::now_ms() + 120000;
  while (EventCount() < 2 && nettest::now_ms() < until) usleep(1000);
  ASSERT_GE(EventCount(), 2);
  g_groupFds[0] = a.fd;
  g_groupFds[1] = b.fd;
  g_groupFlushes = 0;
  g_groupBytesAtFlush = 0;
  D4SetFileHook(CountGroupFlush);
  TreatTxQueue(0);
  // The header and its device flushes go to the sync thread.
  JournalWaitForSync();
  D4SetFileHook(nullptr);
  // One commit (the data, then the header, each forced to the device),
  // and no reply was on its way before the header's flush had ended.
  EXPECT_EQ(g_groupFlushes, 2);
  EXPECT_EQ(g_groupBytesAtFlush, 0);
  EXPECT_EQ(a.Read().status, 0);
  EXPECT_EQ(b.Read().status, 0);
  for (int32_t n : {1, 2}) {
    Rec r(orv);
    r.l("SerNr") = n;
    EXPECT_TRUE(m4_ReadFirstLPMain(orv, r.p(), 1, kIxExact, nullptr, nullptr)) << n;
  }
}
