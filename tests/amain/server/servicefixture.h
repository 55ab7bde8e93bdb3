// What the service-request tests share: list-rows requests and their
// replies, the planner's script routines, the bodies of their requests and
// the handles of their replies, the clone's challenge answer and its
// backup and journal requests, and zips written by Python.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "values/m4date.h"
#include "values/m4md5.h"
#include "wire/c4pools.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4structs.h"
#include "wire/c4writers.h"

namespace servicetest {

using namespace servertest;

// The planner's script routines (criteria register "RcVc" with "repname");
// "FillResourceMonth" and "ToDoWDeleteActivities" are left out on purpose.
constexpr const char kPlannerRoutines[] =
    "GLOBAL FUNCTION LONGINT FillConfWNew(STRING t, LONGINT v, INTEGER w, VAR AREA a) BEGIN\n"
    "  ADDTEXTTOAREA(t, a);\n"
    "  FillConfWNew = v + w;\n"
    "END;\n"
    "GLOBAL PROCEDURE ActsInDay(STRING n, DATE d, LONGINT x, VAR AREA a1, VAR AREA a2, VAR AREA a3, VAR AREA a4,\n"
    "    VAR AREA a5, VAR AREA a6, BOOLEAN b, BOOLEAN c, LONGINT dd, LONGINT e, LONGINT f, INTEGER g) BEGIN\n"
    "  ADDTEXTTOAREA(n & \" \" & DATETOSTRING(d, \"DD.MM.YYYY\"), a1);\n"
    "  IF b BEGIN ADDTEXTTOAREA(\"B\", a2); END;\n"
    "  IF c BEGIN ADDTEXTTOAREA(\"C\", a2); END;\n"
    "  ADDTEXTTOAREA(\"\" & (x + dd + e + f + g), a6);\n"
    "END;\n"
    "GLOBAL PROCEDURE FillResourceType(RECORD RcVc r, STRING t1, STRING t2, STRING t3, STRING t4, DATE d,\n"
    "    LONGINT a, INTEGER b, LONGINT c, VAR AREA a1, VAR AREA a2) BEGIN\n"
    "  ADDTEXTTOAREA(t1, a1);\n"
    "  ADDTEXTTOAREA(r.repname & t4, a2);\n"
    "END;\n"
    "GLOBAL PROCEDURE GetUsersForEmailAddr(STRING e, INTEGER o, VAR AREA a) BEGIN\n"
    "  ADDTEXTTOAREA(e & \" \" & o, a);\n"
    "END;\n"
    "GLOBAL PROCEDURE ToDoMarkDoneWsm(RECORD RcVc r, VAR AREA buf) BEGIN\n"
    "  ADDTEXTTOAREA(\"changed\", buf);\n"
    "  r.repname = \"done\";\n"
    "END;\n";

// The handles of a reply body in order ("-" for none).
inline std::vector<std::string> Handles(mem_reader& in, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) {
    handle_dummy_struct* h = nullptr;
    int32_t size = 0;
    in.get_handle(&h, &size);
    out.push_back(h ? std::string(reinterpret_cast<const char*>(h), size_t(size)) : "-");
    if (h) m4free(h);
  }
  return out;
}

// A list-rows request for "ORVc" showing SerNr and Name (the field
// numbers of the columns: 0 and nameField).
struct ListAsk {
  const char* reg = "ORVc";
  int32_t first = 1;
  int32_t count = 3;
  const char* key = "SerNr";
  int16_t descending = 0;
  bool filtered = false;
  const char* selection = "";
  int columns = 2;
  int32_t nameField = 2;
};

inline void WriteListAsk(m4area* b, const ListAsk& a) {
  ROSendInt(b, 7);     // window
  ROSendInt(b, 2);     // list
  ROSendLong(b, 100);  // row base
  ROSendInt(b, 9);     // tag
  ROSendCStr(b, a.reg);
  ROSendLong(b, a.first);
  ROSendLong(b, a.count);
  ROSendCStr(b, "OrderLClass");
  hstring text;
  ROSendStrm(b, text);
  ROSendCStr(b, a.key);
  ROSendInt(b, a.descending);
  ROSendBool(b, a.filtered ? 1 : 0);
  ROSendStrm(b, text.copyc(a.selection));
  ROSendVarpool(b, nullptr);
  ROSendInt(b, int16_t(a.columns));
  for (int c = 0; c < a.columns; c++) {
    ROSendInt(b, 0);
    ROSendLong(b, c == 0 ? 0 : a.nameField);  // SerNr, Name
    ROSendStrp(b, nullptr);
    ROSendLong(b, 0);
  }
}

// A list reply as read back: the echoed fields, the total and the rows
// (found rows with their first column; a missing position as "-").
struct ListReply {
  bool ok = false;
  int32_t total = -1;
  std::vector<std::string> rows;
};

inline ListReply ReadList(const std::string& body) {
  ListReply r;
  mem_reader in;
  in.set(body.data(), int(body.size()), 0);
  if (in.get_int() != 7 || in.get_int() != 2 || in.get_long() != 100 || in.get_int() != 9) return r;
  r.total = in.get_long();
  while (in.get_bool()) {
    if (!in.get_bool()) {
      r.rows.push_back("-");
      continue;
    }
    (void)in.get_long();  // record id
    (void)in.get_int();   // colour
    hstring block;
    handle_dummy_struct* h = nullptr;
    int32_t size = 0;
    in.get_handle(&h, &size);
    mem_reader cols;
    cols.set(h, size, 0);
    hstring serNr, name;
    cols.get_string(serNr);
    cols.get_string(name);
    r.rows.push_back(std::string(serNr.data(), size_t(serNr.length())) + ":" +
                     std::string(name.data() ? name.data() : "", size_t(name.length())));
    if (h) m4free(h);
    if (!in.complete()) return r;
  }
  r.ok = in.complete();
  return r;
}

// The clone's side: the connection's challenge and the answer to it.
inline std::string CloneChallenge(Raw& raw) {
  raw.Send(161, [&](m4area* b) { ROSendInt(b, 4); });
  Answer a = raw.Read(1500);
  if (!a.got || a.body.size() < 24) return {};
  return a.body.substr(4, 20);
}

inline void Auth(m4area* b, const std::string& challenge, const char* password) {
  hstring key, text;
  key.copyc(password);
  text.copy_data(challenge.data(), int(challenge.size()));
  ROSendAuth(b, key, text);
}

// Asks to start the database's text backup: the answer's file name,
// status and message.
inline std::tuple<std::string, int16_t, std::string> StartCloneBackup(Raw& raw, const std::string& challenge,
                                                                     const char* password, int32_t asSession = -1,
                                                                     int ms = 3000) {
  raw.Send(vi_mpStartTextBackup, [&](m4area* b) {
    ROSendInt(b, 4);
    Auth(b, challenge, password);
  }, asSession);
  Answer a = raw.Read(ms);
  mem_reader in;
  in.set(a.body.data(), int(a.body.size()), 0);
  hstring name, message;
  in.get_string(name);
  const int16_t status = in.get_int();
  in.get_string(message);
  return std::make_tuple(std::string(name.data() ? name.data() : "", size_t(name.length())), status,
                         std::string(message.data() ? message.data() : "", size_t(message.length())));
}

// Sends a poll for the chunk of the named backup at the position.
inline void SendClonePoll(Raw& raw, const std::string& challenge, const char* password, const std::string& name,
                          uint64_t at, int32_t asSession = -1) {
  raw.Send(vi_mpPollTextBackup, [&](m4area* b) {
    ROSendInt(b, 4);
    ROSendUInt64(b, at);
    hstring n;
    ROSendStrm(b, n.copyc(name.c_str()));
    Auth(b, challenge, password);
  }, asSession);
}

// Sends a clone's ask for the journal from its start.
inline void SendJournalAsk(Raw& raw, const std::string& challenge, const char* password, int32_t asSession = -1) {
  raw.Send(vi_mpGetJournal, [&](m4area* b) {
    ROSendInt(b, 4);
    ROSendUInt64(b, 0);
    Auth(b, challenge, password);
  }, asSession);
}

// One answer to a clone's text-backup poll: whether the backup is read to
// its end, the digest the server sent, the chunk's bytes and whether its
// MD5 is that digest.
struct CloneChunk {
  bool got = false;
  bool finished = false;
  bool digestMatches = false;
  std::string bytes;
};

// Asks for the chunk of the named backup at the position.
inline CloneChunk PollCloneBackup(Raw& raw, const std::string& challenge, const char* password,
                                  const std::string& name, uint64_t at, int32_t asSession = -1, int ms = 10000) {
  SendClonePoll(raw, challenge, password, name, at, asSession);
  Answer a = raw.Read(ms);
  CloneChunk chunk;
  if (!a.got) return chunk;
  mem_reader in;
  in.set(a.body.data(), int(a.body.size()), 0);
  chunk.finished = in.get_bool() != 0;
  unsigned char digest[256];
  in.get_to_pstring(digest, 255);
  handle_dummy_struct* h = nullptr;
  int32_t n = 0;
  in.get_handle(&h, &n);
  chunk.got = in.complete();
  if (h) chunk.bytes.assign(reinterpret_cast<const char*>(h), size_t(n));
  unsigned char raw16[17];
  MD5Block(h, n, raw16);
  char hex[33];
  for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02X", raw16[1 + i]);
  chunk.digestMatches = std::string(reinterpret_cast<char*>(digest + 1), digest[0]) == std::string(hex, 32);
  if (h) m4free(h);
  return chunk;
}

// 184's body with placeholder values (the request needs no session).
inline void WriteCreateLCS(m4area* b) {
  for (int i = 0; i < 3; i++) ROSendLong(b, i);
  hstring t;
  for (int i = 0; i < 5; i++) ROSendStrm(b, t.copyc("x"));
  ROSendInt(b, 0);
  ROSendLong(b, 0);
}

// 38's body: "new items", 40, 2.
inline void ConfW(m4area* b) {
  hstring t;
  ROSendStrm(b, t.copyc("new items"));
  ROSendLong(b, 40);
  ROSendInt(b, 2);
}

// Writes 60's body for the user: c = 1, b = 0 (the wire carries c first).
inline void ActsInDay(m4area* b, const char* user) {
  unsigned char name[32] = {uint8_t(std::strlen(user))};
  std::memcpy(name + 1, user, name[0]);
  ROSendStrp(b, name);
  const m4date day{14, 12, 2026, 0};
  ROSendDate(b, &day);
  ROSendLong(b, 1);
  ROSendBool(b, 1);
  ROSendLong(b, 10);
  ROSendLong(b, 100);
  ROSendLong(b, 1000);
  ROSendBool(b, 0);
  ROSendInt(b, 5);
}

// 38 and 60 as the planner's routines (kPlannerRoutines) answer them for
// the user: 42 with the text sent, and the six areas of the user's day.
inline void ExpectCalendarBridgesFilled(Raw& raw, const char* user, int ms = 3000) {
  raw.Send(mpConfWHandle, ConfW);
  Answer conf = raw.Read(ms);
  ASSERT_EQ(conf.status, 0);
  mem_reader in;
  in.set(conf.body.data(), int(conf.body.size()), 0);
  EXPECT_EQ(in.get_long(), 42);
  EXPECT_EQ(Handles(in, 1), std::vector<std::string>{"new items"});
  EXPECT_TRUE(in.complete());
  raw.Send(mpActsInDay, [&](m4area* b) { ActsInDay(b, user); });
  Answer acts = raw.Read(ms);
  ASSERT_EQ(acts.status, 0);
  in.set(acts.body.data(), int(acts.body.size()), 0);
  const std::vector<std::string> areas = Handles(in, 6);
  EXPECT_EQ(areas[0], std::string(user) + " 14.12.2026");
  EXPECT_EQ(areas[1], "C");
  EXPECT_EQ(areas[5], "1116");
  EXPECT_TRUE(in.complete());
}

// A Python bytes literal of the text.
inline std::string Py(const std::string& text) {
  std::string out = "b'";
  char hex[8];
  for (unsigned char c : text) {
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  }
  return out + "'";
}

// A zip of the named entries (name, text), written by Python's zipfile,
// which keeps names such as "../evil" as given.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempFolder dir;
  std::string script = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
  for (const auto& [name, text] : entries) script += "z.writestr('" + name + "', " + Py(text) + ")\n";
  script += "z.close()\n";
  { std::ofstream(dir.file("make.py")) << script; }
  if (std::system(("/usr/bin/python3 " + dir.file("make.py") + " " + dir.file("z.zip")).c_str()) != 0) return {};
  std::ifstream in(dir.file("z.zip"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace servicetest
