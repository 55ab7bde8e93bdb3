// The planner's calendar and to-do bridges to script routines, and chats
// between two logged-in clients, through a real socket.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "amain/server/serverfixture.h"
#include "amain/server/servicefixture.h"
#include "base/m4hand.h"
#include "compiler/q4build.h"
#include "vm/q4hash.h"
#include "compiler/q4run.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "links/l4archive.h"
#include "phone/p4chat.h"
#include "qobasm.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "server/s4slots.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "values/m4date.h"
#include "wire/c4memreader.h"

namespace planner_test {

using namespace servertest;
using namespace servicetest;

class Planner : public Sessions {
 protected:
  void SetUp() override {
    StartRegisters();
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {EndRecord}});
    Declare({{RecordBegin, "ChatLogVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int}, {ArrayField, "User", M4Str, 20},
             {ArrayField, "Text", M4Str, 200}, {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
             {EndRecord}});
    Declare({{RecordBegin, "ConfVc"}, {RecordField, "AddrName", M4Str, 60}, {RecordField, "Closed", M4Int},
             {MainKeyBegin, "AddrName"}, {KeySegment, "AddrName"}, {EndRecord}});
    orv = NameToVc(ggp, "ORVc");
    rc = NameToVc(ggp, "RcVc");
    chatLog = NameToVc(ggp, "ChatLogVc");
    ASSERT_TRUE(rc && chatLog);
    CreateDatabase();
    nettest::start_layer();
    nettest::drain_events();
    CloseAllSessions();
    ClearChats();
    // Pushes go out through the server's own sender.
    InstallServerRequestHandling();
    SetServesClients(true);
    for (int attempt = 0; attempt < 5 && (!listener_ || !listener_->ok()); attempt++) {
      delete listener_;
      listener_ = new nettest::Listener(s_client);
    }
    ASSERT_TRUE(listener_->ok());
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    const std::string object = dir_.file("planner.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir_.file("planner.qsl"), object, kPlannerRoutines));
    object_ = object;
  }
  void TearDown() override {
    if (!object_.empty()) UnmapQob(object_.c_str());
    ClearChats();
    SetServerMessageSender(nullptr);
    Sessions::TearDown();
  }
  void Logged(Raw& raw, const char* user, const char* source, const char* machine) {
    ASSERT_NO_FATAL_FAILURE(SignIn(raw, user, source, machine));
    // The fixture has no users register: the slot takes the sign here.
    SetSlotSign(FindSlot(raw.session), user);
  }
  void Criteria(m4area* b, const char* repname) {
    Rec r(rc);
    r.set("repname", repname);
    ROSendPost(b, rc, r.p());
  }
  glExecType* exec = nullptr;
  FileDesc2* rc = nullptr;
  FileDesc2* chatLog = nullptr;
  TempFolder dir_;
  std::string object_;
};

// The users of an e-mail address come as one area, before a login too.
TEST_F(Planner, TheUserListIsWhatTheRoutineWrote) {
  Raw a;
  Open(a);
  ASSERT_EQ(a.Register(), 0);
  Answer list = servertest::AskUserList(a, "ann@example.com", 3);
  ASSERT_EQ(list.status, 0);
  mem_reader in;
  in.set(list.body.data(), int(list.body.size()), 0);
  m4area* area = NewM4Area();
  in.get_area(area);
  hstring got;
  M4AreaToHStr(area, got);
  FreeM4Area(area);
  EXPECT_EQ(std::string(got.data() ? got.data() : "", size_t(got.length())), "ann@example.com 3");
  EXPECT_TRUE(in.complete());
}

TEST_F(Planner, CalendarBridgesAnswerWhatTheRoutinesFilled) {
  Raw a;
  Logged(a, "ANN", "127.0.0.1", "M1");

  // The wire carries 60's c before b: c = 1, b = 0 must reach the routine
  // as b = 0, c = 1.
  ASSERT_NO_FATAL_FAILURE(ExpectCalendarBridgesFilled(a, "ANN"));

  // The first two texts of 62 are cut to 63 bytes.
  mem_reader in;
  a.Send(mpRTInDay, [&](m4area* b) {
    Criteria(b, "R1");
    unsigned char t[256];
    t[0] = 70;
    std::memset(t + 1, 'x', 70);
    ROSendStrp(b, t);
    ROSendStrp(b, nullptr);
    ROSendStrp(b, nullptr);
    const unsigned char four[] = "\x02" "!!";
    ROSendStrp(b, four);
    const m4date day{1, 1, 2027, 0};
    ROSendDate(b, &day);
    ROSendLong(b, 1);
    ROSendInt(b, 2);
    ROSendLong(b, 3);
  });
  Answer rt = a.Read();
  ASSERT_EQ(rt.status, 0);
  in.set(rt.body.data(), int(rt.body.size()), 0);
  EXPECT_EQ(Handles(in, 2), (std::vector<std::string>{std::string(63, 'x'), "R1!!"}));
  EXPECT_TRUE(in.complete());

  // No "FillResourceMonth": two empty handles.
  a.Send(mpReservationsInDay, [&](m4area* b) { Criteria(b, "R1"); });
  Answer month = a.Read();
  ASSERT_EQ(month.status, 0);
  in.set(month.body.data(), int(month.body.size()), 0);
  EXPECT_EQ(Handles(in, 2), (std::vector<std::string>{"-", "-"}));
  EXPECT_TRUE(in.complete());
}

TEST_F(Planner, ToDoActionsReturnTheChangedRecordAndTheBufferAsSent) {
  Raw a;
  Logged(a, "ANN", "127.0.0.1", "M1");
  // 103 has its routine (which changes the record and its copy of the
  // buffer); 2017 has none.
  for (const auto& [type, repname] : {std::pair<int16_t, const char*>{mpToDoWOK, "done"}, {mpToDoWDelete, "R7"}}) {
    a.Send(type, [&](m4area* b) {
      Criteria(b, "R7");
      handle_dummy_struct* h = M4HandleFromMem("abc", 3);
      ROSendHandle(b, h);
      m4free(h);
    });
    Answer ans = a.Read();
    ASSERT_EQ(ans.status, 0) << type;
    mem_reader in;
    in.set(ans.body.data(), int(ans.body.size()), 0);
    Rec back(rc);
    ASSERT_TRUE(in.get_post(rc, back.p(), 1));
    EXPECT_EQ(back.str("repname"), repname) << type;
    EXPECT_EQ(Handles(in, 1), std::vector<std::string>{"abc"}) << type;
    EXPECT_TRUE(in.complete()) << type;
  }
}

// Frames of one connection, read whole and kept in order.
struct Frames {
  std::string held;
  // The next frame's type and body; false when none came in time.
  bool Next(Raw& raw, int16_t* type, std::string* body, int ms = 3000) {
    auto whole = [&] {
      if (held.size() < 6) return false;
      const uint32_t total = (uint8_t(held[2]) << 24) | (uint8_t(held[3]) << 16) | (uint8_t(held[4]) << 8) |
                             uint8_t(held[5]);
      return held.size() >= total;
    };
    servertest::Pump([&] {
      if (whole()) return true;
      char buffer[4096];
      const ssize_t n = recv(raw.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) held.append(buffer, size_t(n));
      return whole();
    }, ms);
    if (!whole()) return false;
    const uint32_t total = (uint8_t(held[2]) << 24) | (uint8_t(held[3]) << 16) | (uint8_t(held[4]) << 8) |
                           uint8_t(held[5]);
    ServerFrameHead head;
    if (!ReadServerFrameHead(held.data(), int(total), &head)) return false;
    *type = head.type;
    *body = held.substr(size_t(head.bodyOffset), total - size_t(head.bodyOffset));
    held.erase(0, total);
    return true;
  }
  // The chat lines pushed up to the request's reply: "chat:sender:line:flag".
  std::vector<std::string> UntilReply(Raw& raw) {
    std::vector<std::string> lines;
    int16_t type = 0;
    std::string body;
    while (Next(raw, &type, &body)) {
      if (type != smChatText) break;
      lines.push_back(Line(body));
    }
    return lines;
  }
  // Chat lines pushed without a request of this connection.
  std::vector<std::string> Pushed(Raw& raw, size_t n) {
    std::vector<std::string> lines;
    int16_t type = 0;
    std::string body;
    while (lines.size() < n && Next(raw, &type, &body))
      if (type == smChatText) lines.push_back(Line(body));
    return lines;
  }
  static std::string Line(const std::string& body) {
    mem_reader in;
    in.set(body.data(), int(body.size()), 0);
    const int32_t chat = in.get_long();
    char line[256] = {0}, sender[256] = {0};
    in.get_cstring(line, 255);
    in.get_cstring(sender, 255);
    const int16_t flag = in.get_int();
    return std::to_string(chat) + ":" + sender + ":" + line + ":" + std::to_string(flag);
  }
};

std::string Time(const std::string& line) {
  const size_t at = line.find(" at ");
  return at == std::string::npos ? line : line.substr(0, at + 4) + "T" + line.substr(at + 9);
}

TEST_F(Planner, ChatOpensPushesLinesAndClosesWithTheLastParticipant) {
  Raw a, b;
  Logged(a, "ANN", "127.0.0.1", "M1");
  Logged(b, "BOB", "127.0.0.2", "M2");
  Frames fa, fb;
  auto invite = [&](int32_t chat, const char* who) {
    a.Send(mpInviteToChat, [&](m4area* m) {
      ROSendLong(m, chat);
      unsigned char name[32] = {uint8_t(std::strlen(who))};
      std::memcpy(name + 1, who, std::strlen(who));
      ROSendStrp(m, name);
    });
  };
  auto say = [&](Raw& raw, int32_t chat, const char* line) {
    raw.Send(mpChatText, [&](m4area* m) {
      ROSendLong(m, chat);
      unsigned char text[64] = {uint8_t(std::strlen(line))};
      std::memcpy(text + 1, line, std::strlen(line));
      ROSendStrp(m, text);
      ROSendInt(m, 0x0101);  // the low byte counts
    });
  };
  auto leave = [&](Raw& raw, int32_t chat) { raw.Send(mpLeaveChat, [&](m4area* m) { ROSendLong(m, chat); }); };

  // Inviting with -1 answers only the empty reply; the chat's number comes
  // with the "Chat opened" push.
  invite(kNewChat, "BOB");
  std::vector<std::string> got = fa.UntilReply(a);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(OpenChats().size(), 1u);
  const std::string n = std::to_string(OpenChats()[0]);
  EXPECT_EQ(got[0], n + ":ANN:Chat opened:0");
  EXPECT_EQ(Time(got[1]), n + ":ANN:*** BOB invited at T ***:1");
  EXPECT_EQ(Time(fb.Pushed(b, 1).at(0)), n + ":ANN:*** BOB invited at T ***:1");

  // A mailbox's name, completed, is invited though nobody is logged in
  // under it; a name that is no mailbox, user or session changes nothing.
  Rec box(NameToVc(ggp, "ConfVc"));
  box.set("AddrName", "Zed Stores");
  ASSERT_TRUE(RecordInsert(NameToVc(ggp, "ConfVc"), box.p()));
  // The mailbox look-up the program's start-up gives the chats.
  gChatMailboxNameHook = [](std::string& name) {
    hstring text;
    text.copyc(name.c_str());
    if (!Do_FindMailBoxName(text)) return false;
    name.assign(text.data(), size_t(text.length()));
    return true;
  };
  invite(OpenChats()[0], "Zed");
  EXPECT_EQ(fa.UntilReply(a), std::vector<std::string>{n + ":ANN:*** Zed Stores not online ***:1"});
  EXPECT_EQ(fb.Pushed(b, 1), std::vector<std::string>{n + ":ANN:*** Zed Stores not online ***:1"});
  invite(OpenChats()[0], "NOBODY");
  EXPECT_TRUE(fa.UntilReply(a).empty());
  gChatMailboxNameHook = [](std::string&) { return false; };

  say(b, OpenChats()[0], "hello");
  EXPECT_EQ(fb.UntilReply(b), std::vector<std::string>{n + ":BOB:hello:1"});
  EXPECT_EQ(fa.Pushed(a, 1), std::vector<std::string>{n + ":BOB:hello:1"});
  say(b, 999, "lost");  // an unknown chat: only the reply
  EXPECT_TRUE(fb.UntilReply(b).empty());

  // ANN leaves: BOB gets the line, ANN (no participant now) only the
  // reply. Leaving again, no participant any more, is refused: BOB hears
  // nothing of it (his next line is his own).
  leave(a, OpenChats()[0]);
  EXPECT_TRUE(fa.UntilReply(a).empty());
  EXPECT_EQ(Time(fb.Pushed(b, 1).at(0)), n + ":ANN:*** Leaving chat at T ***:1");
  leave(a, OpenChats()[0]);
  EXPECT_TRUE(fa.UntilReply(a).empty());
  say(b, OpenChats()[0], "still here");
  EXPECT_EQ(fb.UntilReply(b), std::vector<std::string>{n + ":BOB:still here:1"});

  // The log record holds every line answered.
  Rec log(chatLog);
  log.l("SerNr") = OpenChats()[0];
  ASSERT_TRUE(m4_ReadFirstLPMain(chatLog, log.p(), 1, 1, nullptr, nullptr));
  EXPECT_EQ(log.rows(), 6);

  // The last participant leaving closes the chat without a line.
  leave(b, OpenChats()[0]);
  EXPECT_TRUE(fb.UntilReply(b).empty());
  EXPECT_TRUE(OpenChats().empty());
}

// The identifier of order n as the client sends it: a sized block of the
// length-byte string.
std::string WireId(FileDesc2* orv, int32_t n) {
  Rec r(orv);
  r.l("SerNr") = n;
  unsigned char id[256] = {0};
  BuildRecordIdStr(orv, 1, r.p(), id, false, 120);
  return std::string(reinterpret_cast<const char*>(id), size_t(id[0]) + 1);
}

// An archive-list image read back: "kind|display|comment" per row.
std::vector<std::string> ArchiveRows(const std::string& body) {
  mem_reader in;
  in.set(body.data(), int(body.size()), 0);
  handle_dummy_struct* h = nullptr;
  int32_t size = 0;
  in.get_handle(&h, &size);
  std::vector<std::string> rows;
  if (!h || size < 4 || !in.complete()) return {"bad reply"};
  mem_reader image;
  image.set(h, size, 0);
  const int32_t count = image.get_long();
  for (int32_t i = 0; i < count; i++) {
    const int16_t kind = image.get_int();
    unsigned char display[256];
    image.get_to_pstring(display, 255);
    hstring id, comment;
    image.get_string(id);
    image.get_string(comment);
    image.get_to_pstring(display + 128, 100);  // two empty texts
    image.get_to_pstring(display + 128, 100);
    (void)image.get_long();  // icon
    rows.push_back(std::to_string(kind) + "|" + std::string(reinterpret_cast<const char*>(display + 1), display[0]) +
                   "|" + std::string(comment.data() ? comment.data() : "", size_t(comment.length())));
  }
  if (!image.complete()) rows.push_back("bad image");
  m4free(h);
  return rows;
}

TEST_F(Planner, ArchiveListsAndMailboxLookups) {
  Orders(3);
  hstring text;
  auto idOf = [&](int32_t n) {
    const std::string id = WireId(orv, n);
    return hstring().copy_data(id.data() + 1, int(id.size()) - 1);
  };
  ASSERT_TRUE(RLinkPost(idOf(1), idOf(2), text.copyc("to two"), 0));
  ASSERT_TRUE(RLinkPost(idOf(3), idOf(1), text.copyc("from three"), 0));
  // Left out of the list this client (type 8) gets: a link of another kind.
  ASSERT_TRUE(RLinkPost(idOf(1), idOf(3), text.copyc("a comment"), 1));
  for (const auto& [name, closed] : {std::pair<const char*, int16_t>{"Sales North", 1}, {"Sales North Team", 0}}) {
    Rec box(NameToVc(ggp, "ConfVc"));
    box.set("AddrName", name);
    box.i("Closed") = closed;
    ASSERT_TRUE(RecordInsert(NameToVc(ggp, "ConfVc"), box.p()));
  }
  Raw a;
  Logged(a, "ANN", "127.0.0.1", "M1");
  auto archive = [&](int16_t type, const std::string& id, const char* back) {
    a.Send(type, [&](m4area* b) {
      ROSendSzBlock(b, id.data(), int32_t(id.size()));
      unsigned char p[8] = {uint8_t(std::strlen(back))};
      std::memcpy(p + 1, back, std::strlen(back));
      ROSendStrp(b, p);
      const unsigned char master[] = "\x0cMasterWClass";
      ROSendStrp(b, master);
    });
    Answer ans = a.Read();
    EXPECT_EQ(ans.status, 0);
    return ans.body;
  };
  const std::vector<std::string> out = ArchiveRows(archive(mpFillArchiveW, WireId(orv, 1), ""));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].substr(0, 3), "24|");  // the paste icon of an order
  EXPECT_NE(out[0].find("to two"), std::string::npos);
  // The asynchronous twin gives the same image; the switch adds the links
  // to the record after a "---" row.
  EXPECT_EQ(archive(mpFillArchiveWAsync, WireId(orv, 1), ""), archive(mpFillArchiveW, WireId(orv, 1), ""));
  const std::vector<std::string> both = ArchiveRows(archive(mpFillArchiveW, WireId(orv, 1), "1"));
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[1], "0|---|");
  EXPECT_NE(both[2].find("from three"), std::string::npos);
  // No links: one placeholder row. A block longer than 256 bytes is
  // refused.
  EXPECT_EQ(ArchiveRows(archive(mpFillArchiveW, WireId(orv, 2), "")).size(), 1u);
  a.Send(mpFillArchiveW, [&](m4area* b) {
    const std::string big(300, 'x');
    ROSendSzBlock(b, big.data(), 300);
    ROSendStrp(b, nullptr);
    ROSendStrp(b, nullptr);
  });
  EXPECT_EQ(a.Read().status, 13);

  struct Case {
    const char* asked;
    bool found;
    const char* answered;
  } cases[] = {
      {"Sales North", true, "Sales North"},        // exact, even when closed
      {"Sales Nor", true, "Sales North Team"},     // by words; the closed one is passed over
      {"Zed", false, "Zed"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    a.Send(mpFindMailBoxName, [&](m4area* b) {
      unsigned char p[64] = {uint8_t(std::strlen(c.asked))};
      std::memcpy(p + 1, c.asked, std::strlen(c.asked));
      ROSendStrp(b, p);
    });
    Answer ans = a.Read();
    ASSERT_EQ(ans.status, 0) << c.asked;
    mem_reader in;
    in.set(ans.body.data(), int(ans.body.size()), 0);
    EXPECT_EQ(in.get_bool() != 0, c.found) << c.asked;
    unsigned char back[256];
    in.get_to_pstring(back, 255);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back + 1), back[0]), c.answered);
  }

  // No "MailTagVc": the count 0 and nothing else.
  a.Send(mpGetMailTagsAsync, nullptr);
  Answer tags = a.Read();
  ASSERT_EQ(tags.status, 0);
  EXPECT_EQ(tags.body, std::string(4, '\0'));
}

}  // namespace planner_test
