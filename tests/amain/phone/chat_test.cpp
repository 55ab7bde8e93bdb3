// Chats on a server with logged-in sessions on 127.0.0.1: only a chat's
// participants post, invite or leave; memory keeps a chat's newest lines.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "accounting/a4listhooks.h"
#include "accounting/a4runs.h"
#include "amain/phone/screenlines.h"
#include "amain/server/serverfixture.h"
#include "base/m4area.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fieldtext.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "phone/p4chat.h"
#include "phone/p4sysmess.h"
#include "server/s4slots.h"
#include "users/m4sessions.h"
#include "vm/m4atom.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace chat_test {

using namespace servertest;

// A chat line from the session, without a beep.
void Post(Raw& raw, int32_t chat, const char* text) {
  raw.Send(mpChatText, [&](m4area* b) {
    ROSendLong(b, chat);
    hstring h;
    ROSendStrm(b, h.copyc(text));
    ROSendInt(b, 0);
  });
}

class Chats : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "ChatSpecVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "f1", M4Str, 20},
             {RecordField, "f2", M4Str, 20}, {RecordField, "long1", M4Long}, {RecordField, "flags", M4Int},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "PollRegWithSyncVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "VcName", M4Str, 40},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "SyncProgressVc"}, {RecordField, "Vc", M4Str, 40}, {MainKeyBegin, "Vc"},
             {KeySegment, "Vc"}, {EndRecord}});
  }
  // A built-in report's screen text: one line per row, cells ending in a
  // tab.
  static std::vector<std::string> Report(const char* name, const char* f1 = "") {
    record spec(NameToVc(ggp, "ChatSpecVc"));
    SetFieldText(spec, "f1", f1);
    const CRunProc proc = CReportAddr(name);
    EXPECT_NE(proc, nullptr) << name;
    return phonetest::ScreenLines([&] {
      if (proc) proc(spec);
    });
  }
  // ANN, BOB and CAT signed in; ANN opens a chat with BOB in it.
  void AnnInvitesBob(Raw& a, Raw& b, Raw& c, int32_t* chat) {
    SignIn(a, "ANN", "127.0.0.1", "M1");
    SignIn(b, "BOB", "127.0.0.2", "M2");
    SignIn(c, "CAT", "127.0.0.3", "M3");
    SetSlotSign(FindSlot(a.session), "ANN");
    SetSlotSign(FindSlot(b.session), "BOB");
    SetSlotSign(FindSlot(c.session), "CAT");
    SetThreadSlotno(FindSlot(a.session));
    *chat = InviteToChat(kNewChat, "BOB");
    SetThreadSlotno(BlankSlotId());
    ASSERT_GT(*chat, 0);
  }
  void TearDown() override {
    ClearChats();
    Sessions::TearDown();
  }
  // Reads frames until one of the type comes; its bytes, or "" when none
  // came.
  static std::string NextChatLine(Raw& raw, int16_t type = smChatText) {
    for (int i = 0; i < 10; i++) {
      const std::string frame = raw.NextFrame(5000);
      if (frame.empty()) return "";
      ServerFrameHead head;
      if (ReadServerFrameHead(frame.data(), int(frame.size()), &head) && head.type == type) return frame;
    }
    return "";
  }
  static std::vector<std::string> Texts(int32_t chat) {
    std::vector<std::string> out;
    for (const ChatLine& l : ChatLines(chat)) out.push_back(l.text);
    return out;
  }
};

TEST_F(Chats, OutsidersCannotPostInviteOrLeave) {
  Raw a, b, c;
  int32_t chat = 0;
  ASSERT_NO_FATAL_FAILURE(AnnInvitesBob(a, b, c, &chat));
  const size_t lines = ChatLines(chat).size();
  ASSERT_EQ(lines, 2u);  // "Chat opened", the invitation

  struct Case {
    const char* what;
    int16_t type;
    std::function<void(m4area*)> body;
  };
  hstring h;
  const std::vector<Case> cases = {
      {"post", mpChatText, [&](m4area* m) { ROSendLong(m, chat), ROSendStrm(m, h.copyc("spam")), ROSendInt(m, 1); }},
      {"invite", mpInviteToChat, [&](m4area* m) { ROSendLong(m, chat), ROSendStrm(m, h.copyc("CAT")); }},
      {"leave", mpLeaveChat, [&](m4area* m) { ROSendLong(m, chat); }},
  };
  for (const Case& k : cases) {
    c.Send(k.type, k.body);
    const Answer r = c.Read();
    EXPECT_EQ(r.status, kStatusNotAllowed) << k.what;
    EXPECT_EQ(ChatLines(chat).size(), lines) << k.what;
    EXPECT_EQ(ChatParticipants(chat).size(), 2u) << k.what;
  }
  // The members' next line is a member's own: nothing of the outsider's
  // reached them.
  Post(b, chat, "hello");
  for (Raw* member : {&a, &b}) {
    std::string line;
    for (int i = 0; i < 4 && line.find("hello") == std::string::npos; i++) {
      line = NextChatLine(*member);
      EXPECT_EQ(line.find("spam"), std::string::npos);
      EXPECT_EQ(line.find("Leaving"), std::string::npos);
    }
    EXPECT_NE(line.find("hello"), std::string::npos);
  }
  // A member leaving is heard by the one who stays.
  b.Send(mpLeaveChat, [&](m4area* m) { ROSendLong(m, chat); });
  std::string left;
  for (int i = 0; i < 4 && left.find("*** Leaving chat at ") == std::string::npos; i++) left = NextChatLine(a);
  EXPECT_NE(left.find("*** Leaving chat at "), std::string::npos);
  EXPECT_EQ(ChatParticipants(chat), std::vector<int32_t>{a.session});
}

TEST_F(Chats, MemoryKeepsTheNewestThousandLinesAndAHundredChatsASession) {
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  SetSlotSign(FindSlot(a.session), "ANN");
  SetThreadSlotno(FindSlot(a.session));
  const int32_t chat = InviteToChat(kNewChat, "ANN");
  ASSERT_GT(chat, 0);
  hstring line;
  for (int i = 0; i < 1005; i++) DistributeChatText(chat, line.copyc(("line " + std::to_string(i)).c_str()), false);
  const std::vector<std::string> texts = Texts(chat);
  ASSERT_EQ(texts.size(), kChatLinesKept);
  EXPECT_EQ(texts.front(), "line 5");
  EXPECT_EQ(texts.back(), "line 1004");
  for (size_t i = 1; i < kChatsPerSession; i++) ASSERT_GT(InviteToChat(kNewChat, "ANN"), 0) << i;
  EXPECT_EQ(InviteToChat(kNewChat, "ANN"), -1);
  EXPECT_EQ(OpenChats().size(), kChatsPerSession);
  SetThreadSlotno(BlankSlotId());
}

// Alarms reach the exact mailbox only; a system message that announces
// the server going down plans the stop and turns new registrations away.
TEST_F(Chats, AlarmsToTheExactMailboxAndSystemMessagesGoingDown) {
  Raw al, alice;
  SignIn(al, "AL", "127.0.0.1", "M1");
  SignIn(alice, "ALICE", "127.0.0.2", "M2");
  SetSlotSign(FindSlot(al.session), "AL");
  SetSlotSign(FindSlot(alice.session), "ALICE");
  EXPECT_TRUE(SendAlarmMessage("Stock low", "Alarm", "ALICE", "1:ORVc:1"));
  EXPECT_FALSE(SendAlarmMessage("Stock low", "Alarm", "ALI", "1:ORVc:1"));
  EXPECT_NE(NextChatLine(alice, smAlarmMess).find("Stock low"), std::string::npos);

  SendSystemMessage("Back at nine", "Admin", 5, false, true);
  // The next thing AL hears is the system message: no alarm came before.
  std::string first;
  for (int i = 0; i < 4 && first.empty(); i++) {
    std::string frame = std::move(al.pending);
    al.pending.clear();
    Pump([&] {
      char buffer[4096];
      const ssize_t n = recv(al.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) frame.append(buffer, size_t(n));
      return frame.size() >= 6;
    }, 5000);
    ServerFrameHead head;
    if (ReadServerFrameHead(frame.data(), int(frame.size()), &head)) first = std::to_string(head.type);
  }
  EXPECT_EQ(first, std::to_string(smSystemMess));
  EXPECT_NE(NextChatLine(alice, smSystemMess).find("Back at nine"), std::string::npos);
  EXPECT_EQ(ShutdownTimerDelay(), 300000);
  EXPECT_TRUE(ShutdownAnnounced());
  Raw late;
  Open(late, "127.0.0.3");
  RegisterFields fields;
  fields.machineCode = "M3";
  EXPECT_EQ(late.Register(fields), 8);  // "system is going down"
  DisarmShutdownTimer();
  EXPECT_FALSE(ShutdownAnnounced());
}

// The open chats as the reports list them, and the invitation list: the
// users not yet in the chat.
TEST_F(Chats, ReportsAndInvitationListFollowTheParticipants) {
  Raw a, b, c;
  int32_t chat = 0;
  ASSERT_NO_FATAL_FAILURE(AnnInvitesBob(a, b, c, &chat));

  m4area* area = NewM4Area();
  ListChatUsers(area, chat);
  hstring rows;
  M4AreaToHStr(area, rows);
  FreeM4Area(area);
  const std::string listed(rows.data() ? rows.data() : "", size_t(rows.length()));
  EXPECT_NE(listed.find("CAT"), std::string::npos);
  EXPECT_EQ(listed.find("ANN"), std::string::npos);
  EXPECT_EQ(listed.find("BOB"), std::string::npos);

  // The chat's number, then its participants, newest first.
  const std::vector<std::string> all = Report("ChatRn");
  const auto at = std::find(all.begin(), all.end(), std::to_string(chat) + "\t");
  ASSERT_NE(at, all.end()) << ::testing::PrintToString(all);
  ASSERT_GE(all.end() - at, 3);
  EXPECT_EQ(at[1], "BOB\t");
  EXPECT_EQ(at[2], "ANN\t");

  EXPECT_EQ(Report("ChatWhosOnRn", std::to_string(chat).c_str()), (std::vector<std::string>{"BOB\t", "ANN\t"}));
  EXPECT_TRUE(Report("ChatWhosOnRn", "-1").empty());
  EXPECT_TRUE(Report("ChatWhosOnRn", "999").empty());
}

// Who is online lists every logged-in user, by his mailbox name or, with
// none, by the user code he chats under; a name from the list invites
// that user.
TEST_F(Chats, WhoIsOnlineNamesTheUsersAChatReaches) {
  Raw a, b, c;
  int32_t chat = 0;
  ASSERT_NO_FATAL_FAILURE(AnnInvitesBob(a, b, c, &chat));
  SetSlotMailboxName(FindSlot(c.session), "Cat Smith");
  const std::vector<std::string> online = Report("WhosOnRn");
  std::vector<std::string> names;
  for (const std::string& row : online) {
    const std::string first = row.substr(0, row.find('\t'));
    if (first == "ANN" || first == "BOB" || first == "Cat Smith" || first == "CAT") names.push_back(first);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ANN", "BOB", "Cat Smith"})) << ::testing::PrintToString(online);

  SetThreadSlotno(FindSlot(a.session));
  EXPECT_EQ(InviteToChat(chat, "Cat Smith"), chat);
  SetThreadSlotno(BlankSlotId());
  EXPECT_TRUE(ChatHasParticipant(chat, c.session));
  EXPECT_EQ(Texts(chat).back().rfind("*** Cat Smith invited at ", 0), 0u) << Texts(chat).back();
}

// A name that is no mailbox, no user and no logged-in session's opens no
// chat and changes none.
TEST_F(Chats, UnknownNamesAreNotInvited) {
  Raw a, b, c;
  int32_t chat = 0;
  ASSERT_NO_FATAL_FAILURE(AnnInvitesBob(a, b, c, &chat));
  SetThreadSlotno(FindSlot(a.session));
  const std::vector<std::string> before = Texts(chat);
  EXPECT_EQ(InviteToChat(chat, "NOBODY"), chat);
  EXPECT_EQ(Texts(chat), before);
  EXPECT_EQ(ChatParticipants(chat), (std::vector<int32_t>{a.session, b.session}));
  const size_t open = OpenChats().size();
  EXPECT_EQ(InviteToChat(kNewChat, "NOBODY"), -1);
  EXPECT_EQ(OpenChats().size(), open);
  SetThreadSlotno(BlankSlotId());
}

// With the chat log register, each chat is numbered after the last one
// logged, those of an earlier run of the server among them.
class LoggedChats : public Chats {
 protected:
  void DeclareTestRegisters() override {
    Chats::DeclareTestRegisters();
    Declare({{RecordBegin, "ChatLogVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TransDate", M4Date},
             {RecordField, "TransTime", M4Time}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "User", M4Str, 20}, {ArrayField, "Text", M4Str, 255},
             {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
};

TEST_F(LoggedChats, ANewChatTakesTheNumberAfterTheLastLogged) {
  FileDesc2* log = NameToVc(ggp, "ChatLogVc");
  for (int32_t earlier : {1, 2}) {
    record r(log);
    r.set_long("SerNr", earlier);
    ASSERT_TRUE(RecordInsert(log, r.get_dpr()));
  }
  Raw a, b, c;
  int32_t chat = 0;
  ASSERT_NO_FATAL_FAILURE(AnnInvitesBob(a, b, c, &chat));
  EXPECT_EQ(chat, 3);
  SetThreadSlotno(FindSlot(a.session));
  EXPECT_EQ(InviteToChat(kNewChat, "CAT"), 4);
  SetThreadSlotno(BlankSlotId());
  EXPECT_EQ(OpenChats().size(), 2u);

  // A chat's end is stamped on its log record, its lines kept.
  m4date today{};
  GetCurDate(&today);
  KillChat(chat);
  record ended(log);
  ended.set_long("SerNr", chat);
  ASSERT_TRUE(m4_ReadFirstLPMain(log, ended.get_dpr(), 1, kIxExact, nullptr, nullptr));
  m4date stamped{};
  ended.get_date("TransDate", stamped);
  EXPECT_EQ(std::make_tuple(stamped.day, stamped.month, stamped.year),
            std::make_tuple(today.day, today.month, today.year));
  EXPECT_EQ(ended.count_rows(), 2);
  EXPECT_EQ(OpenChats().size(), 1u);
}

// Outside a server an alarm for the thread's own user is shown here (and
// goes nowhere for another mailbox).
TEST_F(Chats, AlarmsOutsideAServerAreShownForTheOwnUser) {
  SetServesClients(false);
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_TRUE(SetSlotUsage(slot, kSlotSingle));
  SetSlotSign(slot, "ANN");
  SetThreadSlotno(slot);
  EXPECT_TRUE(SendAlarmMessage("Stock low", "Alarm", "ANN", "1:ORVc:1"));
  EXPECT_FALSE(SendAlarmMessage("Stock low", "Alarm", "AN", "1:ORVc:1"));
  EXPECT_FALSE(SendAlarmMessage("Stock low", "Alarm", "ANNA", "1:ORVc:1"));
  SetThreadSlotno(BlankSlotId());
  EXPECT_FALSE(SendAlarmMessage("Stock low", "Alarm", "ANN", "1:ORVc:1"));
  SetServesClients(true);
}

// The maintenance runs: a system message to every session, and the reset
// of a followed register (emptied, its sync progress dropped).
TEST_F(Chats, SystemMessageRunAndPollRegisterReset) {
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  SetSlotSign(FindSlot(a.session), "ANN");
  record spec(NameToVc(ggp, "ChatSpecVc"));
  SetFieldText(spec, "f1", "Back at nine");
  SetFieldText(spec, "f2", "Admin");
  CMaintenanceAddr("SysMessMn")(spec);
  EXPECT_NE(NextChatLine(a, smSystemMess).find("Back at nine"), std::string::npos);
  EXPECT_FALSE(ShutdownAnnounced());

  const auto insert = [](record& r) {
    int32_t id = 0;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(r.get_fnr(), r.get_dpr(), &id, &error, -1));
  };
  for (int i = 1; i <= 3; i++) {
    Rec order(orv);
    FillOrder(order, i);
    record r(orv, order.p(), nullptr);
    insert(r);
    r.abandon();
  }
  record poll(NameToVc(ggp, "PollRegWithSyncVc"));
  poll.set_long("SerNr", 4);
  SetFieldText(poll, "VcName", "ORVc");
  insert(poll);
  record progress(NameToVc(ggp, "SyncProgressVc"));
  SetFieldText(progress, "Vc", "ORVc");
  insert(progress);
  spec.set_long("long1", 4);
  CMaintenanceAddr("ClearAndResetPollRegMn")(spec);
  record r(orv);
  int32_t position = -1, recid = -1;
  EXPECT_FALSE(m4_LoopMain(orv, r.get_dpr(), 0, true, &position, &recid));
  record left(NameToVc(ggp, "SyncProgressVc"));
  position = recid = -1;
  EXPECT_FALSE(m4_LoopMain(left.get_fnr(), left.get_dpr(), 0, true, &position, &recid));
}

}  // namespace chat_test

namespace chat_test {

// Chats, an alarm and a system message between a real `tarno --server`,
// a real `tarno` client process (BOB, whose script does its chat work
// through the chat built-ins at the server) and two users on sockets of
// their own (ALICE and AL), each line read as the frames arrive at that
// user.
constexpr const char kChatServerDataDef[] =
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"ChatLogVc\", \"-\", \"chatlogvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Math\", 31, 0, \"\");\n"
    "ArrayBegin(\"ChatLogVc\", \"Rows\", 1);\n"
    "ArrayField(\"User\", 1, 20, \"\");\n"
    "ArrayField(\"Text\", 1, 255, \"\");\n"
    "EndArray;\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// What an administrator's script does on the server: an alarm for ALICE
// (1) and the announcement of a stop in five minutes, going down (2).
constexpr const char kAnnounceQsl[] =
    "GLOBAL FUNCTION LONGINT ChatAnnounce(LONGINT what) BEGIN\n"
    "  ChatAnnounce = 0;\n"
    "  IF what = 1 BEGIN\n"
    "    IF SENDALARMMESSAGE(\"Door open\", \"Alarm:\", \"ALICE\", \"\") BEGIN ChatAnnounce = 1; END;\n"
    "  END;\n"
    "  IF what = 2 BEGIN\n"
    "    SENDSYSTEMMESSAGE(\"Back at nine\", \"Admin\", 5, 0, 1, 0);\n"
    "    ChatAnnounce = 2;\n"
    "  END;\n"
    "END;\n";

// The server's routines a client's script calls for its chat work: each
// runs at the server for the calling session, through the chat built-ins.
constexpr const char kChatOpsQsl[] =
    "GLOBAL FUNCTION LONGINT ChatOpenWith(STRING name) BEGIN\n"
    "  ChatOpenWith = CHATCREATE(name);\n"
    "END;\n"
    "GLOBAL FUNCTION LONGINT ChatInviteTo(LONGINT chat, STRING name) BEGIN\n"
    "  ChatInviteTo = 0;\n"
    "  IF CHATINVITE(chat, name) BEGIN ChatInviteTo = 1; END;\n"
    "END;\n"
    "GLOBAL FUNCTION LONGINT ChatSay(LONGINT chat, STRING text) BEGIN\n"
    "  CHATADDTEXT(chat, text);\n"
    "  ChatSay = CHATTEXTROWCNT(chat);\n"
    "END;\n"
    "GLOBAL FUNCTION LONGINT ChatCount(LONGINT chat) BEGIN\n"
    "  ChatCount = CHATTEXTROWCNT(chat);\n"
    "END;\n"
    "GLOBAL FUNCTION LONGINT ChatLine(LONGINT chat, LONGINT i, VAR STRING line) BEGIN\n"
    "  line = CHATGETUSRTEXT(chat, i) & \": \" & CHATGETTHETEXT(chat, i);\n"
    "  ChatLine = 0;\n"
    "END;\n"
    "GLOBAL FUNCTION LONGINT IsOnline(STRING name) BEGIN\n"
    "  IsOnline = 0;\n"
    "  IF USERONLINE(name) BEGIN IsOnline = 1; END;\n"
    "END;\n";

// BOB's script in his client process: who is online, a chat opened with
// ALICE, CAROL (no user or mailbox) invited to no effect, a greeting;
// then, once ALICE has answered and left (five lines at the server),
// every line from the oldest, and an alarm for ALICE. Each step's result
// goes to the named file.
constexpr const char kBobQsl[] =
    "REMOTE FUNCTION LONGINT ChatOpenWith(STRING);\n"
    "REMOTE FUNCTION LONGINT ChatInviteTo(LONGINT, STRING);\n"
    "REMOTE FUNCTION LONGINT ChatSay(LONGINT, STRING);\n"
    "REMOTE FUNCTION LONGINT ChatCount(LONGINT);\n"
    "REMOTE FUNCTION LONGINT ChatLine(LONGINT, LONGINT, VAR STRING);\n"
    "REMOTE FUNCTION LONGINT IsOnline(STRING);\n"
    "REMOTE FUNCTION LONGINT ChatAnnounce(LONGINT);\n"
    "GLOBAL PROCEDURE ChatAsBob(STRING logname) BEGIN\n"
    "  LONGINT chat;\n"
    "  LONGINT n;\n"
    "  LONGINT i;\n"
    "  STRING 255 line;\n"
    "  LogTextToFile(logname, \"online ALICE \" & IsOnline(\"ALICE\") & \" CAROL \" & IsOnline(\"CAROL\"));\n"
    "  chat = ChatOpenWith(\"ALICE\");\n"
    "  LogTextToFile(logname, \"chat \" & chat);\n"
    "  n = ChatInviteTo(chat, \"CAROL\");\n"
    "  LogTextToFile(logname, \"invited \" & n);\n"
    "  n = ChatSay(chat, \"hello alice\");\n"
    "  LogTextToFile(logname, \"said \" & n);\n"
    "  n = 0;\n"
    "  WHILE n < 5 BEGIN\n"
    "    n = ChatCount(chat);\n"
    "  END;\n"
    "  FOR (i = n - 1; i >= 0; i = i - 1) BEGIN\n"
    "    n = ChatLine(chat, i, line);\n"
    "    LogTextToFile(logname, line);\n"
    "  END;\n"
    "  LogTextToFile(logname, \"alarm \" & ChatAnnounce(1));\n"
    "END;\n";

// One frame from the server as a session reads it.
struct Heard {
  int16_t type = -1;  // -1: nothing came
  int16_t status = -1;  // of a reply
  std::vector<std::string> texts;  // of a push, in order
  int32_t chat = 0;
  int16_t beep = 0;
  int32_t result = 0;  // of a remote call's reply: the function's value
};

Heard Hear(Raw& raw) {
  const std::string frame = raw.NextFrame();
  Heard h;
  if (frame.empty()) return h;
  ServerFrameHead head;
  if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) return h;
  h.type = head.type;
  mem_reader in;
  in.set(frame.data(), int(frame.size()), head.bodyOffset);
  hstring text;
  const auto next = [&] {
    in.get_string(text);
    h.texts.emplace_back(text.data() ? text.data() : "", size_t(text.length()));
  };
  if (head.type == smChatText) {
    h.chat = in.get_long();
    next(), next();
    h.beep = in.get_int();
  } else if (head.type == smSystemMess) {
    next(), next();
  } else if (head.type == smAlarmMess) {
    next(), next(), next();
  } else {
    if (head.type == 24) (void)in.get_long();  // a reply that names its request
    h.status = in.get_int();
    // A refusal may end after its status.
    if (in.pos + 8 <= int(frame.size())) {
      (void)in.get_long();
      in.get_string(text);
    }
    // A remote call's value: its type, then the 32-bit number.
    if (in.pos + 6 <= int(frame.size())) {
      (void)in.get_int();
      h.result = in.get_long();
    }
  }
  return h;
}

// The chat lines the session hears, as "sender: text", up to the reply
// to its own request when it waits for one (its status in *status).
std::vector<std::string> HearLines(Raw& raw, size_t lines, int16_t* status = nullptr) {
  std::vector<std::string> out;
  bool replied = status == nullptr;
  while (out.size() < lines || !replied) {
    const Heard h = Hear(raw);
    if (h.type == -1) break;
    if (h.type == smChatText) {
      out.push_back(h.texts[1] + ": " + h.texts[0] + (h.beep ? " (beep)" : ""));
    } else if (status && h.status >= 0) {
      *status = h.status;
      replied = true;
    }
  }
  return out;
}

class ChatServer : public ServerProcessTest {
 protected:
  ChatServer() : ServerProcessTest(kChatServerDataDef) {}
  void SignOn(Raw& raw, const char* user, const char* from) {
    raw.fd = nettest::connect_from(from, port_);
    ASSERT_GE(raw.fd, 0);
    RegisterFields fields;
    fields.code = "1";
    fields.machineCode = std::string(user) + "-PC";
    ASSERT_EQ(raw.Register(fields), 0) << Log();
    ASSERT_EQ(raw.Login(user), 0) << Log();
  }
  // Starts the server with the scripts given (a file name in "qsl", its
  // source) and signs two users on, from 127.0.0.2 and 127.0.0.3.
  void StartAndSignOn(const std::vector<std::pair<const char*, const char*>>& scripts,
                      std::unique_ptr<TarnoProcess>* server, Raw& first, const char* firstUser, Raw& second,
                      const char* secondUser) {
    mkdir(server_.file("qsl").c_str(), 0755);
    for (const auto& [name, source] : scripts)
      std::ofstream(server_.file(std::string("qsl/") + name), std::ios::binary) << source;
    *server = StartServer();
    ASSERT_NO_FATAL_FAILURE(SignOn(first, firstUser, "127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(SignOn(second, secondUser, "127.0.0.3"));
  }
  // Runs ChatAnnounce(what) on the server for the session; its value.
  // What the session hears before the reply goes to *pushes.
  static int32_t Announce(Raw& raw, int32_t what, std::vector<Heard>* pushes) {
    raw.Send(mpRemoteCall, [&](m4area* b) {
      ROSendBool(b, 0);
      ROSendInt(b, 0);  // code level
      ROSendInt(b, 2);  // call kind
      for (int16_t v : {int16_t(1), int16_t(21), int16_t(STYP_LONGINT), int16_t(0), int16_t(0)}) ROSendInt(b, v);
      hstring name;
      ROSendStrm(b, name.copyc("ChatAnnounce"));
      ROSendInt(b, 2);
      ROSendInt(b, 2);
      ROSendBlock(b, "\x0C\x00", 2);  // one LONGINT by value
      ROSendInt(b, STYP_LONGINT);
      ROSendLong(b, what);
    });
    for (;;) {
      const Heard h = Hear(raw);
      if (h.type == -1) return -1;
      if (h.status >= 0) return h.status == 0 ? h.result : -1;
      pushes->push_back(h);
    }
  }
};

TEST_F(ChatServer, ChatLinesAlarmAndSystemMessageReachTheOtherProcesses) {
  Raw alice, al;
  std::unique_ptr<TarnoProcess> server;
  ASSERT_NO_FATAL_FAILURE(StartAndSignOn({{"announce.qsl", kAnnounceQsl}, {"chatops.qsl", kChatOpsQsl}}, &server,
                                         alice, "ALICE", al, "AL"));

  // BOB, a client process of its own, opens a chat with ALICE.
  TempFolder client;
  mkdir(client.file("qslcust").c_str(), 0755);
  mkdir(client.file("qsl").c_str(), 0755);
  std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << kChatServerDataDef;
  std::ofstream(client.file("qsl/bob.qsl"), std::ios::binary) << kBobQsl;
  TarnoProcess bob(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                   std::to_string(port_), "--autouser", "BOB", "--autocompany", "1", "--autoqsl",
                                   "ChatAsBob", "--qslparameters", "1", "out.log"});
  const auto bobsLog = [&] { return ReadWholeFile(client.file("tarno.log")) + bob.Err(); };

  // ALICE hears the invitation (BOB's "Chat opened" came before she was
  // in) and the greeting, each with its sender; CAROL, no known name, is
  // neither invited nor announced.
  const Heard invitation = Hear(alice);
  ASSERT_EQ(invitation.type, smChatText) << Log() << bobsLog();
  const int32_t chat = invitation.chat;
  ASSERT_GT(chat, 0);
  ASSERT_EQ(invitation.texts.size(), 2u);
  const std::string invited = "BOB: " + invitation.texts[0];
  EXPECT_EQ(invitation.texts[1], "BOB");
  EXPECT_EQ(invitation.texts[0].rfind("*** ALICE invited at ", 0), 0u) << invitation.texts[0];
  EXPECT_EQ(invitation.texts[0].size(), std::string("*** ALICE invited at HH:MM ***").size()) << invitation.texts[0];
  EXPECT_EQ(invitation.beep, 1);
  EXPECT_EQ(HearLines(alice, 1), (std::vector<std::string>{"BOB: hello alice"}));

  // AL, in no chat, may not post, invite or leave, nor post to a chat
  // number no chat has: refused, nothing said.
  hstring h;
  const struct {
    int16_t type;
    std::function<void(m4area*)> body;
  } outsider[] = {
      {mpChatText, [&](m4area* m) { ROSendLong(m, chat), ROSendStrm(m, h.copyc("spam")), ROSendInt(m, 1); }},
      {mpInviteToChat, [&](m4area* m) { ROSendLong(m, chat), ROSendStrm(m, h.copyc("AL")); }},
      {mpLeaveChat, [&](m4area* m) { ROSendLong(m, chat); }},
      // Nobody takes part in a chat that is not open.
      {mpChatText, [&](m4area* m) { ROSendLong(m, chat + 1000), ROSendStrm(m, h.copyc("spam")), ROSendInt(m, 1); }},
  };
  int16_t status = -1;
  for (const auto& attempt : outsider) {
    al.Send(attempt.type, attempt.body);
    status = -1;
    EXPECT_TRUE(HearLines(al, 0, &status).empty());
    EXPECT_EQ(status, kStatusNotAllowed) << attempt.type;
  }

  // ALICE answers and leaves: her leave goes to BOB, not back to her.
  Post(alice, chat, "hi bob");
  status = -1;
  EXPECT_EQ(HearLines(alice, 1, &status), std::vector<std::string>{"ALICE: hi bob"});
  EXPECT_EQ(status, 0);
  alice.Send(mpLeaveChat, [&](m4area* m) { ROSendLong(m, chat); });
  status = -1;
  EXPECT_TRUE(HearLines(alice, 0, &status).empty());
  EXPECT_EQ(status, 0);

  // BOB's run reads the chat's five lines, in the order they were said,
  // and sends the alarm for ALICE; it ends well.
  EXPECT_EQ(bob.Wait(300000), 0) << bobsLog() << Log();
  const std::vector<std::string> lines = Lines(client.file("out.log"));
  const std::vector<std::string> expected{"online ALICE 1 CAROL 0",
                                          "chat " + std::to_string(chat),
                                          "invited 1",
                                          "said 3",
                                          "BOB: Chat opened",
                                          invited,
                                          "BOB: hello alice",
                                          "ALICE: hi bob",
                                          "ALICE: *** Leaving chat at ",
                                          "alarm 1"};
  ASSERT_EQ(lines.size(), expected.size()) << ReadWholeFile(client.file("out.log")) << bobsLog();
  for (size_t i = 0; i < expected.size(); i++) {
    // The script's file starts each line with its own mark.
    const std::string& want = expected[i];
    if (i == 8) {
      const size_t at = lines[i].find(want);
      ASSERT_NE(at, std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].size() - at, std::string("ALICE: *** Leaving chat at HH:MM ***").size()) << lines[i];
      EXPECT_EQ(lines[i].substr(lines[i].size() - 4), " ***") << lines[i];
      continue;
    }
    EXPECT_TRUE(lines[i].size() >= want.size() && lines[i].compare(lines[i].size() - want.size(), want.size(), want) == 0)
        << lines[i] << " should end in " << want;
  }

  // The alarm reaches ALICE's session and not AL's, whose name only
  // begins hers.
  const Heard alarm = Hear(alice);
  EXPECT_EQ(alarm.type, smAlarmMess);
  EXPECT_EQ(alarm.texts, (std::vector<std::string>{"Alarm:", "Door open", ""}));

  // The stop in five minutes: every session hears it (AL's first push of
  // all: no alarm came to it), the stop is marked intentional and new
  // registrations are turned away.
  std::vector<Heard> alicesPushes;
  EXPECT_EQ(Announce(alice, 2, &alicesPushes), 2) << Log();
  for (Raw* session : {&alice, &al}) {
    const Heard message = session == &alice && !alicesPushes.empty() ? alicesPushes.front() : Hear(*session);
    EXPECT_EQ(message.type, smSystemMess);
    EXPECT_EQ(message.texts, (std::vector<std::string>{"Admin", "Back at nine"}));
  }
  EXPECT_EQ(access(server_.file("tmp/next_stop_intentional.dat").c_str(), F_OK), 0);
  Raw late;
  late.fd = nettest::connect_from("127.0.0.4", port_);
  ASSERT_GE(late.fd, 0);
  RegisterFields fields;
  fields.code = "1";
  fields.machineCode = "LATE-PC";
  EXPECT_EQ(late.Register(fields), 8);  // "system is going down"
  server->Stop(SIGTERM);
}

// Reads the chat log's rows in a single-user run of the server's folder:
// each row "user: text" on a line of the named file.
constexpr const char kChatLogRowsQsl[] =
    "GLOBAL PROCEDURE ChatLogRows(STRING chat, STRING logname) BEGIN\n"
    "  RECORD ChatLogVc log;\n"
    "  ROW ChatLogVc r;\n"
    "  INTEGER i;\n"
    "  log.SerNr = STRINGTOLONGINT(chat);\n"
    "  IF READFIRSTMAIN(log, 1, true) BEGIN\n"
    "    i = 0;\n"
    "    WHILE i < MATROWCNT(log) BEGIN\n"
    "      MATROWGET(log, i, r);\n"
    "      LogTextToFile(logname, r.User & \": \" & r.Text);\n"
    "      i = i + 1;\n"
    "    END;\n"
    "  END ELSE BEGIN\n"
    "    LogTextToFile(logname, \"no log record\");\n"
    "  END;\n"
    "END;\n";

// A line is in the chat's log once its sender has the answer: the server
// killed (SIGKILL) right after the last answer keeps every line, in the
// order said, the two sent back to back among them.
TEST_F(ChatServer, AnAnsweredLineIsInTheLogAfterAKill) {
  Raw ann, bob;
  std::unique_ptr<TarnoProcess> server;
  ASSERT_NO_FATAL_FAILURE(StartAndSignOn({{"chatlog.qsl", kChatLogRowsQsl}}, &server, ann, "ANN", bob, "BOB"));
  hstring h;
  ann.Send(mpInviteToChat, [&](m4area* m) { ROSendLong(m, kNewChat), ROSendStrm(m, h.copyc("BOB")); });
  const Heard opened = Hear(ann);
  ASSERT_EQ(opened.type, smChatText) << Log();
  const int32_t chat = opened.chat;
  int16_t status = -1;
  ASSERT_EQ(HearLines(ann, 1, &status).size(), 1u);
  ASSERT_EQ(status, 0);
  Post(ann, chat, "one");
  status = -1;
  EXPECT_EQ(HearLines(ann, 1, &status), std::vector<std::string>{"ANN: one"});
  ASSERT_EQ(status, 0);
  Post(ann, chat, "two");
  Post(ann, chat, "three");
  int answers = 0;
  while (answers < 2) {
    const Heard heard = Hear(ann);
    ASSERT_NE(heard.type, -1) << "an answer did not come";
    if (heard.type != smChatText) {
      EXPECT_EQ(heard.status, 0);
      answers++;
    }
  }
  EXPECT_NE(server->Stop(SIGKILL), -2);
  server.reset();

  const RunResult rows = procfix::RunRoutine(server_.path(), "ChatLogRows", {std::to_string(chat), "rows.log"});
  ASSERT_EQ(rows.status, 0) << rows.err << Log();
  const std::string logged = procfix::LoggedTexts(server_.file("rows.log"));
  const std::string invited = "ANN: *** BOB invited at ";
  ASSERT_EQ(logged.rfind("ANN: Chat opened\n" + invited, 0), 0u) << logged << Log();
  EXPECT_EQ(logged.substr(logged.find(" ***\n") + 5), "ANN: one\nANN: two\nANN: three\n") << logged;
}

}  // namespace chat_test
