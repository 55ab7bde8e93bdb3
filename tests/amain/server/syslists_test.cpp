// The small system lists of request 37 through a real socket: the next
// numbers of a register's number series on a date, the users of a chat,
// the connected clients, the "DIVc" rows of a code and the paste-special
// windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "accounting/a4listhooks.h"
#include "base/m4thread.h"
#include "phone/p4chat.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "serverfixture.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4writers.h"

namespace syslists_test {

using namespace servertest;

m4date D(int year, int month, int day) {
  m4date d{};
  d.year = int16_t(year);
  d.month = int16_t(month);
  d.day = int16_t(day);
  return d;
}

class SysLists : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "DIVc"}, {RecordField, "DICode", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "colnr", M4Int}, {MainKeyBegin, "DICode"}, {KeySegment, "DICode"},
             {KeySegment, "Name"}, {EndRecord}});
    Declare({{BlockBegin, "ORSerBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "TSerStart", M4Long},
             {ArrayField, "TSerEnd", M4Long}, {ArrayField, "StartDate", M4Date}, {ArrayField, "EndDate", M4Date},
             {ArrayField, "TSerCom", M4Str, 20}, {EndArray}, {EndBlock}});
    Declare({{RecordBegin, "ChatLogVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int}, {ArrayField, "User", M4Str, 20},
             {ArrayField, "Text", M4Str, 200}, {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
             {EndRecord}});
  }
  void TearDown() override {
    ClearChats();
    SetSysListParameter(nullptr);
    if (orv) orv->serialNoBlock[0] = 0;
    Sessions::TearDown();
  }
  // Request 37 of a kind; kind 0 names a register and a date, the others
  // a parameter. The rows as "text|second|value", or "refused".
  std::vector<std::string> Ask(Raw& raw, int16_t kind, const std::string& arg, m4date date = m4date{}) {
    raw.Send(mpSysList, [&](m4area* b) {
      ROSendInt(b, kind);
      if (kind == 0) {
        ROSendCStr(b, arg.c_str());
        ROSendDate(b, &date);
        return;
      }
      unsigned char p[256] = {uint8_t(arg.size())};
      std::memcpy(p + 1, arg.data(), arg.size());
      ROSendStrp(b, p);
      ROSendStrp(b, nullptr);
      ROSendStrp(b, nullptr);
    });
    Answer a = raw.Read();
    if (a.status != 0) return {"refused"};
    std::vector<std::string> rows;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    while (in.get_int() == 1) {
      unsigned char text[256], second[256];
      in.get_to_pstring(text, 255);
      in.get_to_pstring(second, 255);
      const int16_t value = in.get_int();
      if (in.failed) return {"damaged"};
      rows.push_back(std::string(reinterpret_cast<char*>(text + 1), text[0]) + "|" +
                     std::string(reinterpret_cast<char*>(second + 1), second[0]) + "|" + std::to_string(value));
    }
    EXPECT_TRUE(in.complete());
    return rows;
  }
  void Series(std::vector<std::tuple<int32_t, int32_t, m4date, const char*>> rows) {
    BlockDesc* block = NameToBlock("ORSerBlock");
    ASSERT_NE(block, nullptr);
    M4Handle h = nullptr;
    row r(block);
    int i = 0;
    for (auto& [from, to, start, comment] : rows) {
      r.set_long("TSerStart", from);
      r.set_long("TSerEnd", to);
      r.set_date("StartDate", start);
      r.set_cstring("TSerCom", comment);
      BlockRowInsert(block, &h, i++, r.get_dpr());
    }
    HBlockSet(block, h);
    std::strcpy(orv->serialNoBlock, "ORSerBlock");
  }
  void Di(const char* code, const char* name, int16_t column) {
    FileDesc2* di = NameToVc(ggp, "DIVc");
    record r(di);
    r.set_cstring("DICode", code);
    r.set_cstring("Name", name);
    r.set_integer("colnr", column);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(di, r.get_dpr(), &id, &error, -1));
  }
};

TEST_F(SysLists, NumberSeriesShowTheNextNumberOfEachRangeValidOnTheDate) {
  Orders(20);
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  // Without a number series there are no rows, nor for an unknown register.
  EXPECT_TRUE(Ask(a, 0, "ORVc", D(2026, 6, 1)).empty());
  EXPECT_TRUE(Ask(a, 0, "NoSuchVc", D(2026, 6, 1)).empty());
  // 1..10 is full (-1), 15..30 goes on after 20, 40..49 is empty; the last
  // range holds only from 2100 on.
  Series({{1, 10, m4date{}, "A"}, {15, 30, m4date{}, "B"}, {40, 49, D(2026, 1, 1), "C"},
          {100, 199, D(2100, 1, 1), "D"}});
  EXPECT_EQ(Ask(a, 0, "ORVc", D(2026, 6, 1)),
            (std::vector<std::string>{"-1          A||0", "21          B||0", "40          C||0"}));
  EXPECT_EQ(Ask(a, 0, "ORVc", D(2025, 6, 1)), (std::vector<std::string>{"-1          A||0", "21          B||0"}));
  EXPECT_EQ(Ask(a, 0, "ORVc", D(2100, 2, 1)).back(), "100          D||0");
  // A blank date is today's, not every date: the 2100 range stays out.
  EXPECT_EQ(Ask(a, 0, "ORVc", m4date{}).size(), 3u);
}

TEST_F(SysLists, ChatUsersClientsCodeRowsAndPasteSpecialWindows) {
  Raw a, b;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  SignIn(b, "BOB", "127.0.0.2", "M2");
  // The fixture has no users register: the slots take the user codes here.
  SetSlotSign(FindSlot(a.session), "ANN");
  SetSlotSign(FindSlot(b.session), "BOB");
  // Kind 5: one row per connected session with its user, address, session
  // and slot; "+" marks the asking session's own.
  std::vector<std::string> clients = Ask(a, 5, "");
  std::sort(clients.begin(), clients.end());
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0], "ANN+ @127.0.0.1(" + std::to_string(a.session) + ")" +
                            std::to_string(FindSlot(a.session)) + "||0");
  EXPECT_EQ(clients[1], "BOB  @127.0.0.2(" + std::to_string(b.session) + ")" +
                            std::to_string(FindSlot(b.session)) + "||0");
  // Kind 2: the users who may be invited into the chat named by the
  // parameter: those not in it; for an unknown chat (or a parameter that
  // is no number) everyone logged in.
  SetThreadSlotno(FindSlot(a.session));
  const int32_t chat = InviteToChat(kNewChat, "BOB");
  SetThreadSlotno(BlankSlotId());
  ASSERT_GT(chat, 0);
  // The chat's lines pushed to both sessions are read away.
  for (Raw* raw : {&a, &b}) {
    Pump([&] {
      char buffer[4096];
      while (recv(raw->fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
      return false;
    }, 300);
  }
  EXPECT_TRUE(Ask(b, 2, std::to_string(chat)).empty());
  EXPECT_EQ(Ask(b, 2, std::to_string(chat + 1)), (std::vector<std::string>{"ANN||0", "BOB||0"}));
  EXPECT_EQ(Ask(b, 2, "x"), (std::vector<std::string>{"ANN||0", "BOB||0"}));
  // Kind 6: the "DIVc" rows of exactly that code, in key order.
  Di("X", "Beta", 1);
  Di("X", "Alpha", 3);
  Di("XY", "Gamma", 2);
  Di("W", "Delta", 4);
  EXPECT_EQ(Ask(a, 6, "X"), (std::vector<std::string>{"Alpha 3||0", "Beta 1||0"}));
  EXPECT_TRUE(Ask(a, 6, "Z").empty());
  // Kind 8: the five paste-special windows; other kinds only the end marker.
  EXPECT_EQ(Ask(a, 8, ""), (std::vector<std::string>{"PerSClass||0", "VatCodeSClass||0", "PasteCurDate||0",
                                                      "LangSClass||0", "PMSClass||0"}));
  for (int16_t kind : {3, 4, 7, 9, -1}) EXPECT_TRUE(Ask(a, kind, "X").empty()) << kind;
}

}  // namespace syslists_test
