// Fuzz target of line-command sessions on a database: registers whose
// records hold number, text-field, date and value fields besides texts,
// some of them named as secrets, and records in them. The input is up to
// eight request frames cut at zero bytes; the first byte of each picks
// the connection (two logged in, one that never logged in), the rest is
// the frame's text. Stores, removals, cursors opened, moved and closed
// across sessions, the server lock and logins all act on the same state,
// so that what one frame leaves behind meets the next. Nothing may reach
// the fatal stop; every reply frame's length counts the whole frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/hstring.h"
#include "defs/d8build.h"
#include "defs/d8keys.h"
#include "engine/d4types.h"
#include "fuzz_db.h"
#include "fuzz_init.h"
#include "opentcp_frames.h"
#include "net/s4opentcp.h"
#include "records/m4dbwrite.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "users/m4session.h"

namespace {

constexpr socket_ref kFirst = 1;
constexpr socket_ref kSecond = 2;
constexpr socket_ref kStranger = 3;
constexpr int kFramesPerInput = 8;

void records_check(bool ok) {
  if (!ok) std::abort();
}

void LogIn(socket_ref socket) {
  if (OpenTcpSessionSlot(socket) < 0)
    (void)OpenTcpReplyFrame(socket, "LOGIN\t\t\t\rseed\t\rFUZZ\t\r\t\r1\t\r");
}

void DeclareRegisters() {
  StRc(ggp, nullptr, "CUVc", 0, "", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Name", M4Str, 60, "", 0);
  Rec2Field(ggp, "Password", M4Long, 0, "", 0);
  Rec2Field(ggp, "APIKey", M4Str, 40, "", 0);
  Rec2Field(ggp, "NewPassWord", M4Long, 0, "", 0);
  Rec2Field(ggp, "Notes", M4TextField, 0, "", 0);
  Rec2Field(ggp, "Since", M4Date, 0, "", 0);
  Rec2Field(ggp, "Balance", M4Val, 0, "", 0);
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  Key2Begin("Name", 0, 0, 0, 0, -1);
  Key2Seg("Name");
  Key2Seg("Code");
  (void)EndRc(ggp);
  StRc(ggp, nullptr, "OtVc", 0, "", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Name", M4Str, 255, "", 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  (void)EndRc(ggp);
}

void AddCustomer(const char* code, const char* name, int32_t password) {
  FileDesc2* reg = NameToVc(ggp, "CUVc");
  record r(reg);
  SetFieldText(r, "Code", code);
  SetFieldText(r, "Name", name);
  r.set_long("Password", password);
  r.set_long("NewPassWord", password + 1);
  SetFieldText(r, "APIKey", "key-of-" + std::string(code));
  r.set_textfield("Notes", hstring().copyc("notes of the customer"));
  int32_t id = -1;
  int16_t error = 0;
  records_check(m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  DeclareRegisters();
  static char dir[] = "/tmp/tarno-opentcprecfuzz-XXXXXX";
  FuzzOpenTempDatabase(dir);
  InitSlotTable();
  AddCustomer("C1", "First", 1111);
  AddCustomer("C2", "Second", 2222);
  // Without users any name logs in.
  LogIn(kFirst);
  LogIn(kSecond);
  records_check(OpenTcpSessionSlot(kFirst) >= 0 && OpenTcpSessionSlot(kSecond) >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (int frame = 0; frame < kFramesPerInput && at < input.size(); frame++) {
    size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    const std::string piece = input.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    const socket_ref socket = piece[0] % 3 == 0 ? kFirst : piece[0] % 3 == 1 ? kSecond : kStranger;
    const std::string request = piece.substr(1);
    // The backup writes a file of the whole database: not a thing to do
    // millions of times.
    if (OtcpFuzzCommandWord(request) == "DOBACKUP") continue;
    OtcpFuzzCheckFrame(OpenTcpReplyFrame(socket, request));
  }
  // Both sessions are logged in again for the next input; the stranger
  // never is.
  LogIn(kFirst);
  LogIn(kSecond);
  if (OpenTcpSessionSlot(kStranger) >= 0) (void)OpenTcpReplyFrame(kStranger, "LOGOUT\t\t\t\rseed\t\r");
  return 0;
}
