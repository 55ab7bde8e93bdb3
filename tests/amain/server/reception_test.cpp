// Requests the server answers at reception and the dispatcher's own
// cases, over loopback sockets: echo, print-server and web-client
// announcements, the clone challenge and clone copies, the server delay,
// unknown values, the transaction blocks, transfers between servers,
// package archives; and the timing profiles and the shutdown timer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "testnumbered.h"
#include "base/m4hand.h"
#include "base/m4time.h"
#include "client/m4langstate.h"
#include "files/f4archive.h"
#include "files/f4file.h"
#include "engine/d4state.h"
#include "accounting/a4reclist.h"
#include "lists/u4fielderr.h"
#include "defs/d8usererr.h"
#include "net/s4serveruuid.h"
#include "net/s4streams.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "server/s4atreception.h"
#include "server/s4clientreq.h"
#include "server/s4dispatch.h"
#include "server/s4slots.h"
#include "server/s4timing.h"
#include "server/s4transfer_vi.h"
#include "server/s4txblocks.h"
#include "serverfixture.h"
#include "startup/m4global.h"
#include "startup/m4idlestate.h"
#include "defs/d8version.h"
#include "users/u4userslist.h"
#include "vm/m4bgqsl.h"
#include "net/s4socket.h"
#include "web/h4qaextras.h"
#include "wire/c4structs.h"

using namespace servertest;

namespace {

class Reception : public Sessions {
 protected:
  void Logged(Raw& raw, const char* source = "127.0.0.1") {
    Open(raw, source);
    ASSERT_EQ(raw.Register(), 0);
    ASSERT_EQ(raw.Login("ANN"), 0);
  }
};

void Text(m4area* b, const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  ROSendStrm(b, h);
}

int32_t Long(const std::string& bytes, size_t at) {
  if (bytes.size() < at + 4) return INT32_MIN;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

int16_t Short(const std::string& bytes, size_t at) {
  if (bytes.size() < at + 2) return INT16_MIN;
  return int16_t((uint8_t(bytes[at]) << 8) | uint8_t(bytes[at + 1]));
}

TEST_F(Reception, EchoHeadOnlyAnswersAndUnknownValuesGetAnEmptyReply) {
  Raw a;
  Logged(a);
  a.Send(mpServerIsAlive, [](m4area* b) { ROSendLong(b, 123456); });
  Answer echo = a.Read();
  EXPECT_EQ(echo.status, 0);
  EXPECT_EQ(Long(echo.body, 0), 123456);
  // Values without a handler take the unknown-request path: status 0 and
  // a head alone; so do the announcements without a body and 134.
  for (int16_t type : {int16_t(72), int16_t(181), int16_t(0), int16_t(185), int16_t(2000), int16_t(2033),
                       int16_t(45), int16_t(2012), int16_t(134), int16_t(9999)}) {
    a.Send(type, nullptr);
    Answer got = a.Read();
    EXPECT_TRUE(got.got) << type;
    EXPECT_EQ(got.status, 0) << type;
    EXPECT_TRUE(got.body.empty()) << type;
  }
  // 80 waits for nothing and gets nothing; the session goes on.
  a.Send(80, nullptr);
  EXPECT_FALSE(a.Read(300).got);
  EXPECT_EQ(a.Alive(), 0);
  // 59: the next free record id, read without taking it.
  a.Send(59, nullptr);
  Answer status = a.Read();
  EXPECT_EQ(status.status, 0);
  EXPECT_GE(Long(status.body, 0), 0);
  a.Send(59, nullptr);
  EXPECT_EQ(Long(a.Read().body, 0), Long(status.body, 0));
}

TEST_F(Reception, APrintServerReplacesOnlyItsOwnOlderConnection) {
  auto announce = [](Raw& raw, const std::string& text, int16_t kind) {
    raw.Send(65, [&](m4area* b) {
      Text(b, text);
      ROSendLong(b, 9100);
      ROSendInt(b, kind);
    });
    return raw.Read().status;
  };
  Raw first, second, elsewhere, wrongKind, tooLong, longest;
  Open(first);
  Open(second);
  Open(elsewhere, "127.0.0.2");
  Open(wrongKind);
  Open(tooLong);
  Open(longest);
  EXPECT_EQ(announce(first, "printhost", s_printsvr), 0);
  EXPECT_EQ(announce(elsewhere, "printhost", s_printsvr), 0);
  // The same text and port from the same address: the older link ends.
  EXPECT_EQ(announce(second, "printhost", s_printsvr), 0);
  EXPECT_TRUE(first.Closed());
  // Another address naming the same text and port closed nothing.
  elsewhere.Send(72, nullptr);
  EXPECT_EQ(elsewhere.Read().status, 0);
  EXPECT_EQ(announce(wrongKind, "printhost", s_client), msgNotAllowed);
  EXPECT_EQ(announce(tooLong, std::string(257, 'p'), s_printsvr), msgNoFreeSlots);
  EXPECT_EQ(announce(longest, std::string(256, 'p'), s_printsvr), 0);
  second.Send(72, nullptr);
  EXPECT_EQ(second.Read().status, 0);
}

// 131 has no answer: a registration the server refuses (no token, one
// never issued or already used, a full list) closes its connection, which
// is how the process learns it; a registered one keeps its connection.
TEST_F(Reception, WebClientsRegisterOnlyWithTheirTokenWithoutAnAnswerAndTheListIsBounded) {
  ForgetWebClients();
  auto announce = [&](Raw& on, const std::string& name, int16_t port, const std::string& token) {
    on.Send(131, [&](m4area* b) {
      ROSendCStr(b, name.c_str());
      ROSendInt(b, port);
      ROSendCStr(b, token.c_str());
      ROSendBool(b, 1);
    });
  };
  // A refused announcement on a connection of its own: it closes.
  auto refused = [&](const std::string& name, int16_t port, const std::string& token) {
    Raw forged;
    Open(forged);
    announce(forged, name, port, token);
    EXPECT_TRUE(forged.Closed()) << name << " " << port;
  };
  const std::string first = IssueWebClientToken();
  const std::string second = IssueWebClientToken();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 48u);
  EXPECT_EQ(PendingWebClientCount(), 2);
  LogCapture log;
  refused("forged", 8080, "");           // no token
  refused("forged", 8081, "0123456789");  // a token never issued
  Raw web;
  Open(web);
  announce(web, "web1", 8080, first);
  refused("web1", 8082, first);  // a token is good once
  announce(web, "web2", 8080, second);
  // 131 is answered with nothing: the next reply is 72's.
  web.Send(72, nullptr);
  Answer a = web.Read();
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(log.count("without a valid token was refused"), 3) << log.text();
  EXPECT_EQ(PendingWebClientCount(), 0);
  std::vector<WebClientEntry> list = WebClients();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "web2");
  EXPECT_EQ(list[1].port, 8080);
  EXPECT_EQ(list[1].flag, 1);
  for (int i = 0; i < kMaxWebClients - 2; i++) announce(web, NumberedText("w", i), 9000, IssueWebClientToken());
  web.Send(72, nullptr);
  EXPECT_EQ(web.Read().status, 0);
  EXPECT_EQ(int(WebClients().size()), kMaxWebClients);
  refused("one too many", 9000, IssueWebClientToken());
  EXPECT_EQ(int(WebClients().size()), kMaxWebClients);
  WebClientEntry taken;
  ASSERT_TRUE(TakeReadyWebClient(&taken));
  EXPECT_EQ(int(WebClients().size()), kMaxWebClients - 1);
  ForgetWebClients();
  EXPECT_FALSE(TakeReadyWebClient(&taken));
}

std::string ChallengeOf(Raw& raw, int16_t version) {
  raw.Send(161, [&](m4area* b) { ROSendInt(b, version); });
  Answer a = raw.Read(1500);
  if (!a.got || Long(a.body, 0) != 20 || a.body.size() < 24) return {};
  return a.body.substr(4, 20);
}

void ClonePassword(hstring& out) { out.copyc("clone-secret"); }

TEST_F(Reception, TheCloneChallengeIsKeptPerConnectionAndRefusalsCloseTheConnection) {
  const uint8_t saved = ggp->cmd.enableCloning;
  ggp->cmd.enableCloning = 0;
  Raw off;
  Open(off);
  EXPECT_EQ(ChallengeOf(off, 1), "");
  EXPECT_TRUE(off.Closed());
  ggp->cmd.enableCloning = 1;
  Raw one, two, old;
  Open(one);
  Open(two);
  Open(old);
  const std::string first = ChallengeOf(one, 1);
  ASSERT_EQ(first.size(), 20u);
  for (char c : first) EXPECT_TRUE(uint8_t(c) >= 32 && uint8_t(c) <= 127);
  EXPECT_EQ(ChallengeOf(one, 1), first);
  EXPECT_NE(ChallengeOf(two, 1), first);
  EXPECT_EQ(ChallengeOf(old, 0), "");
  EXPECT_TRUE(old.Closed());

  // The clone's copy: the folder listing and a file block need the
  // challenge answered with the clone password.
  ClonePasswordSource before = SetClonePasswordSource(ClonePassword);
  { std::ofstream("clonefile.txt") << "abcdef"; }
  hstring key, text;
  key.copyc("clone-secret");
  text.copy_data(first.data(), 20);
  auto sendAuth = [&](m4area* b, const char* password) {
    hstring k;
    k.copyc(password);
    ROSendAuth(b, k, text);
  };
  one.Send(163, [&](m4area* b) {
    ROSendInt(b, 1);
    sendAuth(b, "clone-secret");
    Text(b, "clonefile.txt");
    ROSendUInt64(b, 1);
    ROSendLong(b, 3);
  });
  Answer block = one.Read();
  EXPECT_EQ(block.status, 0);
  EXPECT_NE(block.body.find("bcd"), std::string::npos);
  one.Send(162, [&](m4area* b) {
    ROSendInt(b, 1);
    sendAuth(b, "clone-secret");
    Text(b, ".");
  });
  Answer listing = one.Read();
  EXPECT_NE(listing.body.find("clonefile.txt"), std::string::npos);
  // Outside the working folder nothing is listed.
  one.Send(162, [&](m4area* b) {
    ROSendInt(b, 1);
    sendAuth(b, "clone-secret");
    Text(b, "/etc");
  });
  Answer outside = one.Read();
  EXPECT_EQ(outside.body.size(), 2u);
  // A wrong answer closes the connection unanswered.
  one.Send(162, [&](m4area* b) {
    ROSendInt(b, 1);
    sendAuth(b, "guess");
    Text(b, ".");
  });
  EXPECT_TRUE(one.Closed());
  SetClonePasswordSource(before);
  ggp->cmd.enableCloning = saved;
}

TEST_F(Reception, TheServerDelayNeedsALoginAndIsBounded) {
  SetServerDelayMs(0);
  Raw guest;
  Open(guest);
  ASSERT_EQ(guest.Register(), 0);
  guest.Send(2016, [](m4area* b) { ROSendLong(b, 5000); });
  guest.Send(72, nullptr);
  EXPECT_EQ(guest.Read().status, 0);
  EXPECT_EQ(ServerDelayMs(), 0);
  Raw admin;
  Logged(admin);
  admin.Send(2016, [](m4area* b) { ROSendLong(b, 30); });
  admin.Send(72, nullptr);
  EXPECT_EQ(admin.Read().status, 0);
  EXPECT_EQ(ServerDelayMs(), 30);
  admin.Send(2016, [](m4area* b) { ROSendLong(b, -4); });
  admin.Send(72, nullptr);
  EXPECT_EQ(admin.Read().status, 0);
  EXPECT_EQ(ServerDelayMs(), 0);
  SetServerDelayMs(1 << 30);
  EXPECT_EQ(ServerDelayMs(), kMaxServerDelayMs);
  SetServerDelayMs(0);
}

// Found by the reception fuzz target: a logged-in input that set a delay
// stalled every later call of reception itself. The delay belongs to the
// connection's reader, after reception returns.
TEST_F(Reception, ReceptionItselfNeverSleepsForTheServerDelay) {
  SetServerDelayMs(kMaxServerDelayMs);
  m4area* body = NewM4Area();
  PrepareMessage(body, mpServerIsAlive, 1, nullptr, 0, 1);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  TimingData timing{};
  unsigned char again = 0;
  int32_t id = -1;
  const int64_t started = int64_t(MillisecondsSinceStart());
  EXPECT_TRUE(ReceiveDataSV(-1, bytes.data(), bytes.length(), &timing, &again, &id));
  EXPECT_LT(int64_t(MillisecondsSinceStart()) - started, kMaxServerDelayMs / 2);
  SetServerDelayMs(0);
}

TEST_F(Reception, TransactionBlocksAreResetWithoutAReplyAndLoggedInTheirTable) {
  Raw a;
  Logged(a);
  ggp->importRunning = 1;
  TransactionBlockFlags().serverDead = 1;
  a.Send(2027, nullptr);
  a.Send(2028, nullptr);
  EXPECT_EQ(a.Alive(), 0);  // the first answer is 17's
  EXPECT_EQ(ggp->importRunning, 0);
  EXPECT_EQ(TransactionBlockFlags().serverDead, 0);
  const std::string row = LogTransactionBlock2("gImporting", 1, true);
  EXPECT_EQ(row, "==  gImporting" + std::string(12, ' ') + "1" + std::string(10, ' ') + "yes" +
                     std::string(12, ' ') + "==");
  EXPECT_EQ(row.size(), 54u);
  EXPECT_EQ(LogTransactionBlock2("ServingClient", 0, false).size(), 54u);
}

TEST_F(Reception, RegistrationIsRefusedInRecoveryAfterAShutdownAnnouncementAndForDifferingScripts) {
  {
    RegisterFields fields;
    fields.signatures = {{"qsl/notthere.qsl", "00112233445566778899aabbccddeeff"}};
    Raw raw;
    Open(raw);
    raw.Send(mpRegisterAtSV, [&](m4area* b) { WriteUnpackedRegisterBody(b, fields); }, 0);
    Answer a = raw.Read();
    EXPECT_EQ(a.status, 14);
    // R10, the differing files, follows R1..R9 (2 + 7 * 4 + 2 bytes).
    EXPECT_NE(a.body.find("qsl/notthere.qsl"), std::string::npos);
  }
  {
    SetShutdownTimer(30);
    Raw raw;
    Open(raw);
    EXPECT_EQ(raw.Register(), 8);
    DisarmShutdownTimer();
  }
  {
    D4E().recoveryMode = true;
    std::strcpy(D4E().recoveryReason, "rebuilding the index");
    Raw raw;
    Open(raw);
    raw.Send(mpRegisterAtSV, [&](m4area* b) { WriteUnpackedRegisterBody(b); }, 0);
    Answer a = raw.Read();
    D4E().recoveryMode = false;
    D4E().recoveryReason[0] = 0;
    EXPECT_EQ(a.status, 21);
    EXPECT_EQ(DuringLoginSlots(std::string()), 0);
  }
  Raw fine;
  Open(fine);
  EXPECT_EQ(fine.Register(), 0);
}

TEST_F(Reception, AProgramOfAnotherVersionRegistersInTheShortFormAndLogsIn) {
  auto body = [](const std::string& code) {
    return [code](m4area* b) {
      ROSendInt(b, 0);
      Text(b, "10.0.0.1");
      Text(b, code);
      ROSendLong(b, 8400);  // versions are not checked for this form
      ROSendLong(b, 8400);
      ROSendLong(b, 3);
      ROSendLong(b, 1);
      ROSendLong(b, 0);
      ROSendInt(b, 0);  // unpacked
      ROSendLong(b, 1);
      ROSendCStr(b, "Linux");
    };
  };
  const std::string code = CompanyEntryOf(1) ? CompanyEntryOf(1)->compCode : std::string();
  Raw other;
  Open(other);
  other.Send(vi_mpRegisterAtSV, body("NO SUCH CODE"), 0);
  EXPECT_EQ(other.Read().status, 10);
  other.Send(vi_mpRegisterAtSV, body(code.empty() ? "1" : code), 0);
  Answer a = other.Read();
  ASSERT_EQ(a.status, 0);
  other.session = Long(a.body, 2);
  const m4_slot_id slot = FindSlot(other.session);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(SlotUsage(slot), kSlotDuringLogin);
  EXPECT_EQ(SlotMachineIP(slot), "127.0.0.1");
  EXPECT_EQ(other.Login("ANN"), 0);
}

TEST_F(Reception, AMachineLoggedInFromOneAddressIsRefusedFromAnother) {
  RegisterFields shop;
  shop.machineCode = "TILL-7";
  Raw here, there, again;
  Open(here);
  ASSERT_EQ(here.Register(shop), 0);
  ASSERT_EQ(here.Login("ANN"), 0);
  Open(there, "127.0.0.2");
  EXPECT_EQ(there.Register(shop), 20);
  // The same machine from the same address is accepted.
  Open(again);
  EXPECT_EQ(again.Register(shop), 0);
}

// A machine that logs in again after its program restarted (the earlier
// connection is gone, the session waits to be re-attached) ends that
// session; a live session of another program of the same user on the
// same machine stays, so does another machine's, a mere registration ends
// nothing, and with several sessions per machine allowed none ends.
TEST_F(Reception, ALoginEndsOnlyTheSessionOfAProgramThatRestarted) {
  RegisterFields otherMachine;
  otherMachine.machineCode = "M2";
  Raw old, elsewhere, sameAddress, live, fresh, second;
  Logged(old, "127.0.0.3");
  Open(elsewhere, "127.0.0.4");
  ASSERT_EQ(elsewhere.Register(otherMachine), 0);
  ASSERT_EQ(elsewhere.Login("ANN"), 0);
  // Another machine behind the same address logs in: nobody is replaced.
  RegisterFields thirdMachine;
  thirdMachine.machineCode = "M3";
  Open(sameAddress, "127.0.0.3");
  ASSERT_EQ(sameAddress.Register(thirdMachine), 0);
  ASSERT_EQ(sameAddress.Login("ANN"), 0);
  // A second program of the user on the machine: both sessions work on.
  Logged(live, "127.0.0.3");
  EXPECT_EQ(old.Alive(), 0);
  EXPECT_EQ(live.Alive(), 0);
  // The first program ends without a goodbye; its session waits.
  const int32_t oldSession = old.session;
  const m4_slot_id oldSlot = FindSlot(oldSession);
  old.Close();
  ASSERT_TRUE(Pump([&] { return SlotSocket(oldSlot) < 0; }, 5000));
  ASSERT_EQ(FindSlot(oldSession), oldSlot);
  // Restarted, it registers (nothing ends) and logs in (its earlier
  // session ends).
  Open(fresh, "127.0.0.3");
  ASSERT_EQ(fresh.Register(), 0);
  EXPECT_GE(FindSlot(oldSession), 0);
  ASSERT_EQ(fresh.Login("ANN"), 0);
  EXPECT_LT(FindSlot(oldSession), 0);
  EXPECT_EQ(elsewhere.Alive(), 0);
  EXPECT_EQ(sameAddress.Alive(), 0);
  EXPECT_EQ(live.Alive(), 0);
  EXPECT_EQ(fresh.Alive(), 0);

  SetSeveralSessionsPerMachine(true);
  Logged(second, "127.0.0.3");
  SetSeveralSessionsPerMachine(false);
  EXPECT_EQ(fresh.Alive(), 0);
  EXPECT_EQ(second.Alive(), 0);
}

// A client of another version is refused so that it updates itself: its
// connection is journalled once however often it asks, and its
// disconnection when the connection closes.
TEST_F(Reception, AClientRefusedForItsVersionIsJournalledOnceAndAtItsClose) {
  WorkInFreshFolder dir;
  ASSERT_TRUE(dir.ok());
  RegisterFields older;
  older.version = kProtocolVersion - 1;
  Raw updating, current;
  Open(updating);
  EXPECT_EQ(updating.Register(older), msgNoFreeSlots);
  EXPECT_EQ(updating.Register(older), msgNoFreeSlots);
  Open(current);
  ASSERT_EQ(current.Register(), 0);
  auto journal = [&] { return ReadWholeFile(dir.file("known_sessions.dat")); };
  const std::string connected = journal();
  EXPECT_EQ(std::count(connected.begin(), connected.end(), '\n'), 1) << connected;
  EXPECT_EQ(connected.rfind("AUTOUPDATE\t", 0), 0u) << connected;
  EXPECT_NE(connected.find("\tconnect\t-1\t\n"), std::string::npos) << connected;
  updating.Close();
  EXPECT_TRUE(Pump([&] { return journal().find("\tdisconnect\t") != std::string::npos; }, 3000)) << journal();
}

TEST(RecordIdLists, TheLengthMustBeAMultipleOfFourWithinTheBody) {
  struct Case {
    int32_t length;
    int ids;  // ids actually written
    bool ok;
  };
  const Case cases[] = {{0, 0, true}, {8, 2, true}, {6, 2, false}, {12, 2, false}, {-4, 0, false}};
  for (const Case& c : cases) {
    m4area* area = NewM4Area();
    ROSendLong(area, c.length);
    for (int i = 0; i < c.ids; i++) ROSendLong(area, 100 + i);
    hstring bytes;
    M4AreaToHStr(area, bytes);
    FreeM4Area(area);
    mem_reader in;
    in.set(bytes.data(), bytes.length(), 0);
    std::vector<int32_t> ids;
    EXPECT_EQ(ReadRecordIdList(in, &ids), c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(int(ids.size()), c.length / 4);
    }
    if (c.ok && c.ids == 2) {
      EXPECT_EQ(ids[1], 101);
    }
  }
}

TEST_F(Reception, RecordListActionsWithABrokenListAreRefusedAndTheCheckRegisterIsSet) {
  Raw a;
  Logged(a);
  a.Send(mpRecListAction, [](m4area* b) {
    ROSendInt(b, 1);
    ROSendCStr(b, "Things");
    ROSendCStr(b, "");
    ROSendLong(b, 6);
    ROSendLong(b, 1);
  });
  EXPECT_EQ(a.Read().status, msgNotAllowed);
  a.Send(mpSetRecordCheckVc, [](m4area* b) { ROSendCStr(b, "Things"); });
  Answer set = a.Read();
  EXPECT_EQ(set.status, 0);
  EXPECT_TRUE(set.body.empty());
}

TEST_F(Reception, TransferSessionsAdmitOnlyTheirIdentifierAndPathsInsideTheWorkingFolder) {
  std::vector<std::string> ids;
  for (int i = 0; i < kMaxTransferSessions; i++) {
    std::string id;
    ASSERT_TRUE(AllocateFileTransferSession(&id, "Sync"));
    EXPECT_EQ(id.size(), 44u);
    ids.push_back(id);
  }
  std::string full;
  EXPECT_FALSE(AllocateFileTransferSession(&full, "Sync"));
  EXPECT_TRUE(full.empty());
  RemoveFileTransferSession(ids.back());
  ids.pop_back();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  const std::string id = ids.front();
  mkdir("tmp", 0755);
  { std::ofstream("shared.bin") << "0123456789"; }

  Raw peer;
  Open(peer);
  auto size = [&](const std::string& path, const std::string& with) {
    peer.Send(174, [&](m4area* b) {
      Text(b, path);
      Text(b, with);
    });
    Answer a = peer.Read();
    return std::make_pair(Short(a.body, 0), Long(a.body, 2));
  };
  EXPECT_EQ(size("shared.bin", id), std::make_pair(int16_t(0), int32_t(10)));
  EXPECT_EQ(size("shared.bin", "00000000-00000000-00000000-00000000-00000000").first, -1);
  EXPECT_EQ(size("/etc/passwd", id).first, -1);
  EXPECT_EQ(size("../x", id).first, -1);
  peer.Send(173, [&](m4area* b) {
    Text(b, "shared.bin");
    Text(b, id);
    ROSendLong(b, 8);
    ROSendLong(b, 4);
  });
  Answer block = peer.Read();
  EXPECT_EQ(Short(block.body, 0), 0);
  EXPECT_NE(block.body.find(std::string("89\0\0", 4)), std::string::npos);
  // An upload lands in tmp/ under the identifier; the end closes the session.
  peer.Send(171, [&](m4area* b) {
    Text(b, "../../etc/passwd");
    Text(b, id);
    ROSendBool(b, 1);
    ROSendLong(b, 0);
    ROSendSzBlock(b, "hello", 5);
  });
  EXPECT_EQ(Short(peer.Read().body, 0), 0);
  std::ifstream up("tmp/" + id);
  std::string got;
  up >> got;
  EXPECT_EQ(got, "hello");
  const int before = FileTransferSessionCount();
  peer.Send(172, [&](m4area* b) {
    Text(b, "shared.bin");
    Text(b, id);
  });
  EXPECT_EQ(size("shared.bin", id).first, -1);
  EXPECT_EQ(FileTransferSessionCount(), before - 1);
  // An hour without use ends a session.
  ExpireFileTransferSessions(int64_t(MillisecondsSinceStart()) + kTransferSessionIdleMs);
  EXPECT_EQ(FileTransferSessionCount(), 0);
}

// A server's transfer that names its session is a peer that proved
// itself: it runs on past the login deadline that ends a connection
// without a session.
TEST_F(Reception, AServerTransferRunsOnPastTheLoginDeadline) {
  std::string id;
  ASSERT_TRUE(AllocateFileTransferSession(&id, "Sync"));
  mkdir("tmp", 0755);
  { std::ofstream("shared.bin") << "0123456789"; }
  const int32_t savedDeadline = g_net.settings.login_ms;
  g_net.settings.login_ms = 1500;
  Raw peer, newcomer;
  Open(peer);
  Open(newcomer);
  auto block = [&](int32_t offset) {
    peer.Send(173, [&](m4area* b) {
      Text(b, "shared.bin");
      Text(b, id);
      ROSendLong(b, offset);
      ROSendLong(b, 2);
    });
    Answer a = peer.Read(5000);
    return a.got ? Short(a.body, 0) : int16_t(INT16_MIN);
  };
  EXPECT_EQ(block(0), 0);
  // The newcomer's deadline passes; the transfer goes on.
  const bool newcomerClosed = Pump(
      [&] {
        char byte;
        const ssize_t n = recv(newcomer.fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      },
      60000);
  EXPECT_TRUE(newcomerClosed);
  EXPECT_EQ(block(2), 0);
  g_net.settings.login_ms = savedDeadline;
  RemoveFileTransferSession(id);
}

TEST_F(Reception, PackageArchivesAreReadBeforeALoginAndOtherNamesAreNot) {
  { std::ofstream("client.qa") << "QA-ARCHIVE"; }
  Raw guest;
  Open(guest);
  ASSERT_EQ(guest.Register(), 0);
  auto size = [&](const std::string& name) {
    guest.Send(138, [&](m4area* b) {
      Text(b, name);
      Text(b, "en");
    });
    Answer a = guest.Read();
    return std::make_pair(Short(a.body, 0), Long(a.body, 2));
  };
  // The archive goes out with the server's address behind it (a package
  // named for no platform gets no file list).
  const int32_t savedPort = g_net.http_port;
  g_net.http_port = 8080;
  struct RestorePort {
    int32_t port;
    ~RestorePort() { g_net.http_port = port; }
  } restore{savedPort};
  std::string trailer;
  AddServerIPDotDat(&trailer);
  ASSERT_FALSE(trailer.empty());
  ASSERT_LT(trailer.size(), 90u);
  EXPECT_EQ(size("client.qa"), std::make_pair(int16_t(0), int32_t(10 + trailer.size())));
  EXPECT_EQ(size("TARNO.QDB"), std::make_pair(int16_t(-1), int32_t(-1)));
  EXPECT_EQ(size("../client.qa"), std::make_pair(int16_t(-1), int32_t(-1)));
  // A block of the package: from offset, at most length bytes.
  auto read = [&](int32_t offset, int32_t length) {
    guest.Send(137, [&](m4area* b) {
      ROSendInt(b, 0);
      Text(b, "client.qa");
      ROSendLong(b, offset);
      ROSendLong(b, length);
      Text(b, "en");
    });
    return guest.Read();
  };
  Answer block = read(3, 100);
  EXPECT_EQ(Short(block.body, 0), 0);
  // What the archive holds from offset 3, then the trailer.
  EXPECT_EQ(Long(block.body, 2), int32_t(7 + trailer.size()));
  EXPECT_NE(block.body.find("ARCHIVE" + trailer), std::string::npos);
  // A block that starts inside the trailer.
  Answer tail = read(12, 5);
  EXPECT_EQ(Long(tail.body, 2), 5);
  EXPECT_NE(tail.body.find(trailer.substr(2, 5)), std::string::npos);
}

// The server's address goes behind a package only with a web port to name.
TEST(ServerAddressTrailer, NamesTheWebPortOrIsLeftOut) {
  const int32_t saved = g_net.http_port;
  g_net.http_port = -1;
  std::string trailer;
  AddServerIPDotDat(&trailer);
  EXPECT_EQ(trailer, "");
  g_net.http_port = 8080;
  AddServerIPDotDat(&trailer);
  EXPECT_NE(trailer.find("serverip.dat"), std::string::npos);
  EXPECT_NE(trailer.find(":8080"), std::string::npos);
  EXPECT_EQ(trailer.find(":-1"), std::string::npos);
  g_net.http_port = saved;
}

// A package the working folder lacks is served from the web folders; once
// a client has sent the map of the files it holds (2031), its reads of the
// package come from a filtered copy of its own, another client's from the
// whole archive.
TEST_F(Reception, PackagesComeFromTheWebFoldersAndAClientsMapFiltersItsOwnCopy) {
  const std::string held = "the client has this";
  ASSERT_EQ(mkdir("pkgsrc", 0755), 0);
  { std::ofstream("pkgsrc/held.txt") << held; }
  { std::ofstream("pkgsrc/new.txt") << "the client lacks this"; }
  ASSERT_EQ(mkdir("web", 0755), 0);
  SetThreadPlainArchiveFlag(1);  // the bytes stay readable in the archive
  ArchiveOutput archive = M4BeginArchiveToFile("web/pkg.qa");
  M4AddArchiveDir(archive, "", "pkgsrc");
  M4EndArchive(archive);
  SetThreadPlainArchiveFlag(0);
  struct stat st {};
  ASSERT_EQ(stat("web/pkg.qa", &st), 0);
  const int32_t whole = int32_t(st.st_size);
  std::string trailer;
  AddServerIPDotDat(&trailer);

  Raw a, b;
  Logged(a);
  SignIn(b, "BOB", "127.0.0.2", "M2");
  auto size = [&](Raw& raw) {
    raw.Send(138, [&](m4area* body) {
      Text(body, "pkg.qa");
      Text(body, "en");
    });
    Answer got = raw.Read();
    EXPECT_EQ(Short(got.body, 0), 0);
    return Long(got.body, 2) - int32_t(trailer.size());
  };
  EXPECT_EQ(size(a), whole);

  unsigned char digest[20];
  SHA1(reinterpret_cast<const unsigned char*>(held.data()), held.size(), digest);
  std::string map = "F";
  map += char(8);
  map += "held.txt";
  map += char(20);
  map.append(reinterpret_cast<const char*>(digest), 20);
  handle_dummy_struct* h = M4HandleFromMem(map.data(), int(map.size()));
  a.Send(mpGetQAFileTransBlockInit, [&](m4area* body) {
    Text(body, "pkg.qa");
    ROSendHandle(body, h);
  });
  EXPECT_EQ(a.Read().status, 0);
  m4free(h);
  const int32_t filtered = size(a);
  EXPECT_GT(filtered, 0);
  EXPECT_LT(filtered, whole);
  EXPECT_EQ(size(b), whole);
  a.Send(137, [&](m4area* body) {
    ROSendInt(body, 0);
    Text(body, "pkg.qa");
    ROSendLong(body, 0);
    ROSendLong(body, 4096);
    Text(body, "en");
  });
  Answer block = a.Read();
  EXPECT_NE(block.body.find(std::string("S\x08held.txt", 10) + std::string(reinterpret_cast<char*>(digest), 20)),
            std::string::npos);
  EXPECT_EQ(block.body.find(held), std::string::npos);
  EXPECT_NE(block.body.find("the client lacks this"), std::string::npos);
}

TEST_F(Reception, TimingProfilesGoToBucketsSlowRecordsAndTheirLog) {
  SetTimingProfilesOn(1);
  Raw guest;
  Open(guest);
  ASSERT_EQ(guest.Register(), 0);
  const m4_slot_id slot = FindSlot(guest.session);
  // The registration itself was profiled: start from empty.
  (void)DrainTimingBuckets();
  (void)DrainSlowRequests();
  EXPECT_EQ(TimingLabelOfSlot(slot), "[login]");
  EXPECT_EQ(TimingLabelOfSlot(-1), "no-slot");
  auto record = [](int32_t c1, int32_t c2, int32_t c3, int32_t type) {
    TimingData t{};
    t.counter[0] = c1;
    t.counter[1] = c2;
    t.counter[2] = c3;
    t.counter[3] = type;
    std::strcpy(t.name, "Things");
    return t;
  };
  TimingData plain = record(1200, 999, 1500, 18), slow = record(1200, 1000, 1500, 18),
             far = record(10, 10, 60001, 18), none = record(5000, 5000, 5000, 0);
  ProfileNormalTimingData(&plain, slot);
  ProfileNormalTimingData(&slow, slot);
  ProfileNormalTimingData(&far, slot);
  ProfileNormalTimingData(&none, slot);
  std::vector<TimingBucket> buckets = DrainTimingBuckets();
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].label, "[login]");
  EXPECT_EQ(buckets[0].transactions, 2u);
  EXPECT_EQ(buckets[0].timeInServer, 1999u);
  EXPECT_EQ(buckets[0].serverWait, 401u);
  EXPECT_EQ(buckets[0].networkTime, 600u);
  std::vector<SlowRequest> slowOnes = DrainSlowRequests();
  ASSERT_EQ(slowOnes.size(), 1u);
  EXPECT_EQ(slowOnes[0].comment, "Things");
  EXPECT_EQ(slowOnes[0].type, 18);
  FlushTimingLog();
  std::ifstream log("timings.log");
  int lines = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("[login]\t", 0) == 0) lines++;
  }
  EXPECT_GE(lines, 3);
  SetTimingProfilesOn(-1);
}

m4_uuid_t Id(uint8_t first) {
  m4_uuid_t id{};
  id.bytes[0] = first;
  id.bytes[19] = 0x5A;
  return id;
}

TEST_F(Reception, RegistrationChecksTheExpectedServerAgainstItsIdentifierAndHistory) {
  Declare({{BlockBegin, "SvrUUIDHistBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "ServerUUID", M4UUID},
           {ArrayField, "Date", M4Date}, {ArrayField, "Time", M4Time}, {EndArray}, {EndBlock}});
  auto registerExpecting = [&](const m4_uuid_t& id) {
    RegisterFields fields;
    fields.serverId = id;
    Raw raw;
    Open(raw);
    raw.Send(mpRegisterAtSV, [&](m4area* b) { WriteUnpackedRegisterBody(b, fields); }, 0);
    return raw.Read();
  };
  // A server without an identifier takes any.
  EXPECT_EQ(registerExpecting(Id(7)).status, 0);
  const m4_uuid_t own = Id(1), earlier = Id(2), other = Id(3);
  SetServerUUIDForTest(&own);
  ASSERT_TRUE(AddServerUUIDToHistory(&earlier));
  NoteServerUUIDInHistory();
  EXPECT_TRUE(ServerUUIDInHistory(&own));
  EXPECT_FALSE(ServerUUIDInHistory(&other));
  struct Case {
    m4_uuid_t expected;
    int16_t status;
  } cases[] = {{own, 0}, {earlier, 0}, {other, 17}, {m4_uuid_t{}, 18}};
  for (const Case& c : cases) {
    Answer a = registerExpecting(c.expected);
    EXPECT_EQ(a.status, c.status) << int(c.expected.bytes[0]);
    // R14 (after R1..R13: 2 + 7 * 4 + 2 + R10's handle + 3 * 4 bytes)
    // carries the server's identifier only with status 18.
    const std::string ownBytes(reinterpret_cast<const char*>(own.bytes), 20);
    EXPECT_EQ(a.body.find(ownBytes) != std::string::npos, c.status == 18) << int(c.expected.bytes[0]);
  }
  SetServerUUIDForTest(nullptr);
}

TEST_F(Reception, AUserErrorOfTheRequestTravelsInTheReplyHead) {
  RegisterNativeHook("ORVcRecordDefaults", [](FileDesc2*, void*, void*, int, int, int) {
    Error1(4321, "no defaults today");
    Error1(4322, "a second error is not kept");
    return 0;
  });
  Raw a;
  Logged(a);
  a.Send(mpNewPost, [](m4area* b) { Text(b, "ORVc"); });
  Answer raised = a.Read();
  EXPECT_EQ(raised.status, 0);
  EXPECT_EQ(raised.error, 4321);
  EXPECT_EQ(raised.errorText, "no defaults today");
  RegisterNativeHook("ORVcRecordDefaults", nullptr);
  SetAllFideToClosed();
  a.Send(mpNewPost, [](m4area* b) { Text(b, "ORVc"); });
  Answer clean = a.Read();
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.error, -1);
  EXPECT_EQ(clean.errorText, "");
  // Outside a request nothing is collected, and a request's collection
  // leaves the thread's as it was.
  EXPECT_FALSE(CollectUserError(1, "x"));
  {
    UserErrorCollection outer;
    SetEFErr(77, "field", 3);
    {
      UserErrorCollection inner;
      EXPECT_EQ(inner.collected().number, -1);
    }
    EXPECT_EQ(outer.collected().number, 77);
  }
}

// A request runs in its session's language state (the one its
// registration carried); an empty language code there is filled from the
// server's current one; the server's own state comes back after it.
m4LangState g_seenLanguage;
TEST_F(Reception, ARequestRunsInItsSessionsLanguageWithAnEmptyCodeFilled) {
  m4LangState own;
  SaveLanguageState(&own);
  m4LangState server = own;
  server.dateOrder = 0;
  std::snprintf(server.langCode, sizeof server.langCode, "%s", "SWE");
  RestoreLanguageState(&server, false);
  RegisterNativeHook("ORVcRecordDefaults", [](FileDesc2*, void*, void*, int, int, int) {
    SaveLanguageState(&g_seenLanguage);
    return 0;
  });
  Raw a;
  Open(a);
  RegisterFields fields;
  fields.dateOrder = 2;
  fields.emptyLanguageCode = true;
  ASSERT_EQ(a.Register(fields), 0);
  ASSERT_EQ(a.Login("ANN"), 0);
  a.Send(mpNewPost, [](m4area* b) { Text(b, "ORVc"); });
  EXPECT_EQ(a.Read().status, 0);
  RegisterNativeHook("ORVcRecordDefaults", nullptr);
  SetAllFideToClosed();
  EXPECT_EQ(g_seenLanguage.dateOrder, 2);
  EXPECT_STREQ(g_seenLanguage.langCode, "SWE");
  m4LangState after;
  SaveLanguageState(&after);
  EXPECT_EQ(after.dateOrder, 0);
  m4LangState kept;
  ASSERT_TRUE(SlotLanguageState(FindSlot(a.session), &kept));
  EXPECT_STREQ(kept.langCode, "SWE");
  RestoreLanguageState(&own, false);
  // An ended session's state is forgotten by the time-out scan.
  a.Close();
  const m4_slot_id slot = FindSlot(a.session);
  ASSERT_TRUE(PumpUntilCloseTreated(slot, 3000));
  TimeoutSlotsAt(int64_t(MillisecondsSinceStart()) + 121000);
  EXPECT_FALSE(SlotLanguageState(slot, &kept));
}

TEST_F(Reception, RequestsWaitWhileATimedOperationOrTheMailRunIsBusy) {
  Raw a;
  Logged(a);
  struct Case {
    bool* flag;
    const char* name;
  } cases[] = {{&IdleState().backgroundWork, "timed operation"}};
  for (const Case& c : cases) {
    *c.flag = true;
    EXPECT_EQ(a.Alive(), msgTryAgain) << c.name;
    // The server delay is still taken.
    a.Send(2016, [](m4area* b) { ROSendLong(b, 20); });
    EXPECT_EQ(a.Alive(), msgTryAgain) << c.name;
    EXPECT_EQ(ServerDelayMs(), 20) << c.name;
    *c.flag = false;
    EXPECT_EQ(a.Alive(), 0) << c.name;
  }
  SetServerDelayMs(0);
  TransactionBlockFlags().pop3InAction = 1;
  EXPECT_EQ(a.Alive(), msgTryAgain);
  TransactionBlockFlags().pop3InAction = 0;
  EXPECT_EQ(a.Alive(), 0);
}

// A report request waits while parallel reports are busy; its client is
// told which background processes run (nothing when none is listed), and
// other requests are served meanwhile.
TEST_F(Reception, AReportWaitsWhileParallelReportsRunAndIsToldWhichProcessesRun) {
  Raw a;
  Logged(a);
  const auto savedParallelism = ggp->sw.reportParallelism;
  ggp->sw.reportParallelism = 1;
  const F4ReportsBusyFn savedBusy = F4SetReportsBusyTest([] { return true; });
  hstring description;
  description.copyc("report: Sales by month");
  const int32_t process = AddProcessToList(description);
  // Request 22 (a report) is answered "try again" with the retry text.
  auto askForReport = [&] {
    a.Send(22, nullptr);
    Answer answer = a.Read();
    EXPECT_EQ(answer.status, msgTryAgain);
    return answer;
  };
  Answer listed = askForReport();
  EXPECT_NE(std::string(RetryText()).find("report: Sales by month\n"), std::string::npos) << RetryText();
  EXPECT_NE(listed.body.find("report: Sales by month"), std::string::npos);
  EXPECT_EQ(a.Alive(), 0);
  RemoveProcessFromList(process);
  Answer none = askForReport();
  EXPECT_STREQ(RetryText(), "");
  EXPECT_EQ(none.body.find("report: Sales"), std::string::npos);
  F4SetReportsBusyTest(savedBusy);
  ggp->sw.reportParallelism = savedParallelism;
}

// The client expects no answer to a no-wait request, so nothing slows it
// while requests are held back: past the bound of its connection they are
// dropped, each with a log line, and the kept ones run afterwards.
TEST_F(Reception, HeldBackNoWaitRequestsAreBoundedPerConnection) {
  LogCapture log;
  Raw a;
  Logged(a);
  const int before = PostponedRequestCount();
  IdleState().backgroundWork = true;
  for (int i = 0; i < kMaxPostponedPerSocket + 3; i++) a.Send(80, nullptr);
  // Answered after every request sent before it was read.
  EXPECT_EQ(a.Alive(), msgTryAgain);
  EXPECT_EQ(PostponedRequestCount() - before, kMaxPostponedPerSocket);
  EXPECT_EQ(log.count("Request 80 on socket"), 3) << log.text();
  IdleState().backgroundWork = false;
  while (NextMessageInQueue()) {
  }
  EXPECT_EQ(PostponedRequestCount(), 0);
  EXPECT_EQ(a.Alive(), 0);
}

TEST_F(Reception, NamesUnderQobAreFoundInAQobFolderMovedElsewhereButNotThroughALinkOutOfIt) {
  mkdir("objs", 0755);
  { std::ofstream("objs/lang.qob") << "OBJECT"; }
  { std::ofstream("secret.txt") << "SECRET-TEXT"; }
  ASSERT_EQ(symlink("../secret.txt", "objs/leak.qob"), 0);
  const hstring saved = ggp->qobFolder;
  ggp->qobFolder.copyc("objs/");
  Raw guest;
  Open(guest);
  ASSERT_EQ(guest.Register(), 0);
  auto size = [&](const std::string& name) {
    guest.Send(mpGetFileBinSize, [&](m4area* b) {
      Text(b, name);
      Text(b, "");
    });
    Answer a = guest.Read();
    return Long(a.body, 2);
  };
  EXPECT_EQ(size("qob/lang.qob"), 6);
  EXPECT_EQ(size("QOB/lang.qob"), 6);  // the size request takes the prefix in any case
  EXPECT_EQ(size("qob/leak.qob"), -1);
  EXPECT_EQ(size("qob/none.qob"), -1);
  guest.Send(mpGetFileTransBlock, [&](m4area* b) {
    ROSendBool(b, 1);
    Text(b, "qob/lang.qob");
    ROSendLong(b, 0);
    ROSendLong(b, 6);
    Text(b, "");
  });
  Answer block = guest.Read();
  EXPECT_EQ(Short(block.body, 0), 0);
  EXPECT_NE(block.body.find("OBJECT"), std::string::npos);
  ggp->qobFolder = saved;
}

TEST_F(Reception, RecordListActionsSkipNegativeIdsAndStopAtAnUnreadableRecord) {
  std::vector<int32_t> ids;
  for (int n = 1; n <= 3; n++) {
    Rec r(orv);
    FillOrder(r, n);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    ids.push_back(id);
  }
  EXPECT_EQ(Do_RecListAction(kRecListMailAction, orv, {ids[0], -1, ids[1], ids[2]}, "1"), 3);
  EXPECT_EQ(Do_RecListAction(kRecListMailAction, orv, {ids[0], 999999, ids[2]}, "1"), 1);
  EXPECT_EQ(Do_RecListAction(kRecListMailAction, nullptr, ids, "1"), 0);
  ggp->sw.listDeleteMatrixRows = 1;
  EXPECT_EQ(Do_RecListAction(kRecListMailAction, orv, ids, "1"), 0);
  ggp->sw.listDeleteMatrixRows = 0;
  // Over the wire: a well-formed list is served (no reply fields).
  Raw a;
  Logged(a);
  a.Send(mpRecListAction, [&](m4area* b) {
    ROSendInt(b, kRecListMailAction);
    Text(b, "ORVc");
    ROSendCStr(b, "1");
    ROSendLong(b, 8);
    ROSendLong(b, ids[0]);
    ROSendLong(b, ids[1]);
  });
  Answer served = a.Read();
  EXPECT_EQ(served.status, 0);
  EXPECT_TRUE(served.body.empty());
  // An id of another company's record (ids are shared by the companies of
  // the file) is no record of the session's: the action is handed the ids
  // before it only, as it stops at an id that names no record.
  SetCompanyProgMode(7, 0);
  SetThreadCompno(7);
  int32_t foreign = -1;
  {
    Rec r(orv);
    FillOrder(r, 9);
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &foreign, &error, -1));
  }
  SetThreadCompno(1);
  SetCompanyProgMode(7, -1);
  static std::vector<int32_t> handed;
  handed.clear();
  const auto action = gDispatcherOwnHandlers.recListAction;
  gDispatcherOwnHandlers.recListAction = [](int16_t, FileDesc2*, const std::vector<int32_t>& ids, const char*) {
    handed = ids;
    return int(ids.size());
  };
  a.Send(mpRecListAction, [&](m4area* b) {
    ROSendInt(b, kRecListMailAction);
    Text(b, "ORVc");
    ROSendCStr(b, "1");
    ROSendLong(b, 16);
    for (int32_t id : {ids[0], -1, foreign, ids[1]}) ROSendLong(b, id);
  });
  served = a.Read();
  gDispatcherOwnHandlers.recListAction = action;
  EXPECT_EQ(served.status, 0);
  EXPECT_EQ(handed, (std::vector<int32_t>{ids[0], -1}));
}

// A database that also has the two registers the timing profiles are
// stored in.
class TimingStore : public DbTest {
 protected:
  void SetUp() override {
    StartRegisters();
    Declare({{RecordBegin, "SlowFunctionsVc"}, {RecordField, "UserCode", M4Str, 20},
             {RecordField, "Comment", M4Str, 60}, {RecordField, "Date", M4Date}, {RecordField, "Time", M4Time},
             {RecordField, "AC", M4Int}, {RecordField, "TimeInServer", M4Long}, {MainKeyBegin, "Main"},
             {KeySegment, "UserCode"}, {KeySegment, "Comment"}, {EndRecord}});
    Declare({{RecordBegin, "TimingDataVc"}, {RecordField, "UserCode", M4Str, 20}, {RecordField, "Date", M4Date},
             {RecordField, "Time", M4Time}, {RecordField, "Length", M4Long}, {RecordField, "Transactions", M4Long},
             {RecordField, "TimeInServer", M4Long}, {RecordField, "ServerWait", M4Long},
             {RecordField, "NetworkTime", M4Long}, {MainKeyBegin, "UserCode"}, {KeySegment, "UserCode"},
             {EndRecord}});
    orv = NameToVc(ggp, "ORVc");
    CreateDatabase();
  }
};

TEST_F(TimingStore, ProfilesAreStoredOnceAndSlowRequestsOnlyUnderANewKey) {
  SetTimingProfilesOn(1);
  TimingData t{};
  t.counter[0] = 1600;
  t.counter[1] = 1500;
  t.counter[2] = 1700;
  std::strcpy(t.name, "ORVc");
  ProfileOtherTimingData(&t, "[Idle-X]");
  ProfileOtherTimingData(&t, "[Idle-X]");  // the same key: stored once
  EXPECT_EQ(StoreTimingProfiles(), 2);      // one slow request, one bucket
  EXPECT_EQ(StoreTimingProfiles(), 0);      // drained
  FileDesc2* buckets = NameToVc(ggp, "TimingDataVc");
  Rec r(buckets);
  r.set("UserCode", "[Idle-X]");
  ASSERT_TRUE(m4_ReadFirstLPMain(buckets, r.p(), 1, kIxExact, nullptr, nullptr));
  EXPECT_EQ(r.l("Transactions"), 2);
  EXPECT_EQ(r.l("TimeInServer"), 3000);
  EXPECT_EQ(r.l("Length"), 600000);
  Rec slow(NameToVc(ggp, "SlowFunctionsVc"));
  slow.set("UserCode", "[Idle-X]");
  slow.set("Comment", "ORVc");
  ASSERT_TRUE(m4_ReadFirstLPMain(NameToVc(ggp, "SlowFunctionsVc"), slow.p(), 2, kIxExact, nullptr, nullptr));
  EXPECT_EQ(slow.l("TimeInServer"), 1600);
  SetTimingProfilesOn(-1);
}

TEST(PackageTrailer, ArchiveRecordsAndTheClientFileListFollowThePlatformAndLanguages) {
  std::string record;
  AppendFileToQA("qob/a.dat", "xyz", &record);
  EXPECT_EQ(record, std::string("D\x03qobPF\x05" "a.dat\x01\x24", 15) + std::string(8, '\0') +
                        std::string("\0\0\0\x03xyz", 7) + std::string(4, '\0') + "X");
  const std::vector<std::string> folder = {"client.qob", "server.qob", "clfin.qob",  "cleng.qob", "clger.qob",
                                           "su-x-fin.qob", "sufin-x.qob", "clother.qob", "report.qob",
                                           "tarno.qpf", "windows8desktop.qpf", "x.qpu", "notes.txt", "pics.png"};
  struct Case {
    const char* package;
    const char* languages;
    const char* list;
  } cases[] = {
      {"clients/linux.qa", "FIN",
       "qob/client.qob\nqob/clfin.qob\nqob/cleng.qob\nqob/sufin-x.qob\nqob/report.qob\nqob/tarno.qpf\n"
       "qob/pics.png\n"},
      {"windows.qa", "", "qob/client.qob\nqob/cleng.qob\nqob/report.qob\nqob/windows8desktop.qpf\nqob/pics.png\n"},
      {"client.qa", "fin", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientFilesList(c.package, c.languages, folder), c.list) << c.package;
  // No language object of the client's languages: all of them are listed.
  EXPECT_EQ(ClientFilesList("linux.qa", "swe", {"clfin.qob", "clger.qob"}), "qob/clfin.qob\nqob/clger.qob\n");
}

TEST(ShutdownTimer, ArmsOnlyForPositiveMinutesAndRunsOutAfterTheDelay) {
  std::remove("tmp/next_stop_intentional.dat");
  mkdir("tmp", 0755);
  SetShutdownTimer(0);
  SetShutdownTimer(-5);
  struct stat st {};
  EXPECT_NE(stat("tmp/next_stop_intentional.dat", &st), 0);
  EXPECT_FALSE(ShutdownTimerDue(int64_t(MillisecondsSinceStart()) + 3600000));
  const int64_t armed = int64_t(MillisecondsSinceStart());
  SetShutdownTimer(2);
  EXPECT_EQ(stat("tmp/next_stop_intentional.dat", &st), 0);
  EXPECT_FALSE(ShutdownTimerDue(armed + 119000));
  EXPECT_TRUE(ShutdownTimerDue(armed + 125000));
  DisarmShutdownTimer();
  EXPECT_FALSE(ShutdownTimerDue(armed + 3600000));
}

// A server whose database has the e-invoice queue and the client builds
// it offers.
class RegistrationReply : public Sessions {
 protected:
  void SetUp() override {
    StartRegisters();
    Declare({{RecordBegin, "EInvoiceQueVc"}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{BlockBegin, "AvailClientBlock"}, {RecordField, "VerNr", M4Long}, {RecordField, "MinVerNr", M4Long},
             {RecordField, "VerNrOSXCocoa", M4Long}, {RecordField, "MinVerNrOSXCocoa", M4Long}, {EndBlock}});
    orv = NameToVc(ggp, "ORVc");
    CreateDatabase();
    nettest::start_layer();
    nettest::drain_events();
    CloseAllSessions();
    SetServesClients(true);
    listener_ = new nettest::Listener(s_client);
    ASSERT_TRUE(listener_->ok());
  }
  // Request 16 with the fields: the status and the whole reply read as
  // the client reads it.
  int16_t RegisterReading(const RegisterFields& fields, RegisterReply* reply) {
    Raw raw;
    Open(raw);
    raw.Send(mpRegisterAtSV, [&](m4area* b) { WriteUnpackedRegisterBody(b, fields); }, 0);
    Answer a = raw.Read();
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    EXPECT_TRUE(ReadRegisterReply(in, false, false, reply)) << fields.version;
    if (a.status == 0) raws_.push_back(raw.fd);  // the session lives on
    raw.fd = -1;
    return a.status;
  }
  void TearDown() override {
    for (int fd : raws_) close(fd);
    Sessions::TearDown();
  }
  std::vector<int> raws_;
};

// The slot keeps what the client told about itself (texts cut to 60
// bytes); the reply offers the client builds of the client's type, the web
// port and the e-invoice queue's length. A client of an old protocol is
// answered 0 with a protocol and builds above its own, and takes no slot.
TEST_F(RegistrationReply, TheSlotKeepsTheClientsFieldsAndTheReplyCarriesBuildsAndTheQueue) {
  BlockDesc* avail = NameToBlock("AvailClientBlock");
  ASSERT_NE(avail, nullptr);
  std::vector<char> image(size_t(avail->length), 0);
  B4SetLong(avail, image.data(), "VerNrOSXCocoa", 85321031);
  B4SetLong(avail, image.data(), "MinVerNrOSXCocoa", 85321029);
  ASSERT_EQ(m4_BlockUpdate(avail, image.data(), avail->length, true), 0);
  FileDesc2* queue = NameToVc(ggp, "EInvoiceQueVc");
  for (int i = 1; i <= 3; i++) {
    Rec q(queue);
    q.l("SerNr") = i;
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(queue, q.p(), &id, &error, -1));
  }

  RegisterFields fields;
  fields.terminal = std::string(100, 'T');
  fields.branch = "B1";
  fields.osText = "Linux 6.1";
  RegisterReply reply;
  ASSERT_EQ(RegisterReading(fields, &reply), 0);
  EXPECT_EQ(reply.serverProtocol, kProtocolVersion);
  EXPECT_EQ(reply.newestBuild, 85321031);
  EXPECT_EQ(reply.lowestBuild, 85321029);
  EXPECT_EQ(reply.serverBuild, kBuildNumber);
  EXPECT_EQ(reply.webPort, GetHttpPort());
  EXPECT_EQ(reply.invoiceQueue, 3);
  const m4_slot_id told = FindSlot(reply.session);
  EXPECT_EQ(SlotTerminalID(told), std::string(60, 'T'));
  EXPECT_EQ(SlotBranchID(told), "B1");
  EXPECT_EQ(SlotClientOSVersion(told), "Linux 6.1");
  EXPECT_EQ(SlotClientType(told), kClientType);
  EXPECT_EQ(SlotClientOS(told), kClientOsNumber);
  EXPECT_EQ(SlotClientMode(told), 0);

  struct Case {
    int32_t version, secondVersion;
    int16_t status;
  } cases[] = {{8513, kProtocolVersion, 0}, {8512, kProtocolVersion, 0}, {kProtocolVersion, 8421, 0},
               {8514, kProtocolVersion, msgNoFreeSlots}, {kProtocolVersion, 8531, msgNoFreeSlots}};
  for (const Case& c : cases) {
    const int slots = SlotCount();
    fields.version = c.version;
    fields.secondVersion = c.secondVersion;
    RegisterReply old;
    EXPECT_EQ(RegisterReading(fields, &old), c.status) << c.version << " " << c.secondVersion;
    EXPECT_EQ(SlotCount(), slots) << c.version;
    const int32_t build = c.status == 0 ? 85331027 : kBuildNumber;
    EXPECT_EQ(old.serverProtocol, c.status == 0 ? 8533 : kProtocolVersion) << c.version;
    EXPECT_EQ(old.serverBuild, build) << c.version;
    if (c.status == 0) {
      EXPECT_EQ(old.newestBuild, build);
      EXPECT_EQ(old.lowestBuild, build);
    }
  }
}

}  // namespace
