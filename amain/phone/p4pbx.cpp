#include "phone/p4pbx.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "files/f4log.h"
#include "phone/p4astcontrol.h"
#include "phone/p4asterisk.h"
#include "phone/p4gateway.h"
#include "phone/p4handset.h"
#include "phone/p4sysmess.h"
#include "server/s4reception.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "records/m4recid.h"
#include "values/m4datetext.h"
#include "values/m4numtext.h"
#include "net/s4send.h"
#include "phone/p4linphone.h"
#include "records/m4dbread.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "users/m4session.h"
#include "users/u4finduser.h"
#include "users/m4sessions.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {
// Which kinds are Asterisk kinds, by "PBXType" 0 to 10.
const bool kAsterisk[11] = {true, true, true, true, true, false, false, false, true, false, true};
}  // namespace

bool IsAsteriskPbxType(int16_t type) { return type >= 0 && type <= 10 && kAsterisk[type]; }
bool IsTrixBoxPbxType(int16_t type) { return type == 4; }
bool IsPre16AsteriskPbxType(int16_t type) { return type == 0 || type == 1 || type == 2 || type == 4; }
bool IsCallRecordingAsteriskType(int16_t type) { return type == 8 || type == 10; }
bool IsNewAsteriskPbxType(int16_t type) { return type == 10; }
bool Is3CXPbxType(int16_t type) { return type == 9; }
bool IsAsteriskPbxRule(int16_t ruleType) { return ruleType == 0 || ruleType == 1; }

void Do_GetPBXTypesAvailable(bool* asterisk, bool* gateway1, bool* gateway2) {
  if (asterisk) *asterisk = IsConnectedToAsterisk();
  if (gateway1) *gateway1 = PbxGatewaySlotOfKind(1) != -1;
  if (gateway2) *gateway2 = PbxGatewaySlotOfKind(2) != -1;
}

namespace {

// Every record of the register in main-key order; false from visit stops.
template <class Visit>
void EachRecordOf(const char* name, Visit visit) {
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg || reg->recLength <= 0) return;
  record r(reg);
  int32_t position = -1, recid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &recid))
    if (!visit(r)) return;
}

int16_t IntOf(const record& r, const char* field) { return HasField(r, field) ? r.get_integer(field) : int16_t(0); }

}  // namespace

void Do_GetSipQueuesAvailable(mem_reader& in, m4area* out) {
  hstring hostList;
  in.get_string(hostList);
  const std::string hosts(hostList.data() ? hostList.data() : "", size_t(std::max(hostList.length(), 0)));
  int16_t count = 0;
  m4area* entries = NewM4Area();
  size_t start = 0;
  while (!hosts.empty() && start <= hosts.size()) {
    const size_t comma = hosts.find(',', start);
    const std::string host = hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? hosts.size() + 1 : comma + 1;
    // The open connections of the host, their open trunks, their open
    // queues; every exchange kind counts.
    EachRecordOf("PBXConnectionVc", [&](const record& pbx) {
      if (IntOf(pbx, "Closed") != 0 || FieldText(pbx, "PBXHost") != host) return true;
      const std::string code = FieldText(pbx, "Code");
      EachRecordOf("SipTrunk2Vc", [&](const record& trunk) {
        if (IntOf(trunk, "Closedf") != 0 || FieldText(trunk, "PBXConnection") != code) return true;
        const std::string trunkCode = FieldText(trunk, "Code");
        EachRecordOf("PBXQueueVc", [&](const record& queue) {
          if (IntOf(queue, "Closed") != 0 || FieldText(queue, "SipTrunk") != trunkCode) return true;
          hstring h;
          ROSendStrm(entries, h.copyc(host.c_str()));
          ROSendStrm(entries, h.copyc(FieldText(queue, "Comment").c_str()));
          ROSendStrm(entries, h.copyc(FieldText(trunk, "CountryCode").c_str()));
          ROSendInt(entries, HasField(queue, "QueueID") ? int16_t(queue.get_long("QueueID")) : int16_t(0));
          count++;
          return count < 0x7FFF;
        });
        return true;
      });
      return true;
    });
  }
  ROSendInt(out, count);
  hstring bytes;
  M4AreaToHStr(entries, bytes);
  FreeM4Area(entries);
  if (bytes.length() > 0) AddToM4Area(out, bytes.data(), bytes.length());
}

bool GetCurUserPBXConnections(std::string& out) {
  out.clear();
  const std::string code = SlotUser(GetThreadSlotno());
  FileDesc2* users = NameToVc(gdefsp, "UserVc");
  if (code.empty() || !users || users->recLength <= 0) return false;
  record user(users);
  if (!FindUser(code, user)) return false;
  if (!HasField(user, "LinPhonef") || user.get_integer("LinPhonef") == 0) return false;
  out = FieldText(user, "AstPBXConnection");
  return true;
}

namespace {

std::vector<std::string> SplitAtComma(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

bool GetUserSIPData(std::string* userName, std::string* password, std::string* hosts, std::string* identities,
                    std::string* ownAddress) {
  std::string connections;
  if (!GetCurUserPBXConnections(connections)) return false;
  std::string servers, first, ids;
  const auto addHost = [&](const std::string& host) {
    if (first.empty() && servers.empty()) first = host;
    servers += (servers.empty() ? "" : ",") + host;
  };
  FileDesc2* reg = NameToVc(gdefsp, "PBXConnectionVc");
  if (reg && reg->recLength > 0) {
    record pbx(reg);
    if (!connections.empty()) {
      // Named connections count whatever their kind, closed or not.
      for (const std::string& code : SplitAtComma(connections)) {
        pbx = record(reg);
        SetFieldText(pbx, "Code", code);
        if (m4_ReadFirstLPMain(reg, pbx.get_dpr(), 1, 1, nullptr, nullptr)) addHost(FieldText(pbx, "PBXHost"));
      }
    } else {
      int32_t position = -1, recid = -1;
      while (m4_LoopMain(reg, pbx.get_dpr(), 0, true, &position, &recid)) {
        const int16_t closed = HasField(pbx, "Closed") ? pbx.get_integer("Closed") : int16_t(0);
        const int16_t type = HasField(pbx, "PBXType") ? pbx.get_integer("PBXType") : int16_t(-1);
        if (closed == 0 && IsAsteriskPbxType(type)) addHost(FieldText(pbx, "PBXHost"));
      }
    }
  }
  record user(NameToVc(gdefsp, "UserVc"));
  (void)FindUser(SlotUser(GetThreadSlotno()), user);
  std::string name = FieldText(user, "AstUserName");
  std::string sipCode = CurSlotSIPCode();
  if (sipCode.empty()) {
    record card;
    if (GetUsersContactCard(FieldText(user, "Code"), false, card, nullptr)) sipCode = FieldText(card, "SIPCode");
  }
  if (sipCode.empty()) sipCode = name + "@" + first;
  const size_t at = sipCode.find('@');
  if (at != std::string::npos) {
    name = sipCode.substr(0, at);
    if (servers.empty()) servers = sipCode.substr(at + 1);
  }
  const std::string own = "sip:" + sipCode;
  if (servers.empty()) ids = own;
  if (ids.empty())
    for (const std::string& host : SplitAtComma(servers)) ids += (ids.empty() ? "sip:" : ",sip:") + name + "@" + host;
  if (userName) *userName = name;
  if (password) *password = FieldText(user, "AstPassword");
  if (hosts) *hosts = servers;
  if (identities) *identities = ids;
  if (ownAddress) *ownAddress = own;
  return !servers.empty() && !name.empty() && !ids.empty();
}


namespace {

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0)); }

std::vector<std::string> g_exchangeCalls;  // main thread only

void NotDialled(const char* what, const std::string& sipCode, const hstring& number) {
  const std::string why = sipCode.empty() ? "the session has no SIP code" : "no exchange connection";
  LogCText((std::string(what) + " " + Text(number).substr(0, 60) + " not made: " + why).c_str(), kVerbVerbose,
           nullptr);
}

// The first open exchange record of the kind; false when none.
bool OpenExchangeOfKind(int16_t kind) {
  FileDesc2* reg = NameToVc(gdefsp, "PBXConnectionVc");
  if (!reg || reg->recLength <= 0) return false;
  record pbx(reg);
  int32_t position = -1, recid = -1;
  while (m4_LoopMain(reg, pbx.get_dpr(), 0, true, &position, &recid)) {
    const int16_t closed = pbx.field_number("Closed") >= 0 ? pbx.get_integer("Closed") : int16_t(0);
    const int16_t type = pbx.field_number("PBXType") >= 0 ? pbx.get_integer("PBXType") : int16_t(-1);
    if (closed == 0 && type == kind) return true;
  }
  return false;
}

// Records the operation; false (logged, recorded as refused) for a dial
// string that could change the exchange's command.
bool Record(const char* kind, const std::string& sipCode, const hstring& number) {
  if (!DialStringAllowed(number)) {
    std::string shown;
    for (char c : Text(number).substr(0, 60)) shown += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    LogCText(("refused dial string: " + shown).c_str(), kVerbSilent, nullptr);
    g_exchangeCalls.push_back("refused " + shown);
    return false;
  }
  std::string line = kind;
  if (!sipCode.empty()) line += " " + sipCode;
  g_exchangeCalls.push_back(line + " " + Text(number));
  return true;
}

}  // namespace

void Make_SIPOutboundCall(const std::string& sipCode, const hstring& number) {
  if (!Record("asterisk", sipCode, number)) return;
  std::string target = Text(number);
  if (!AstOriginate(sipCode, target)) NotDialled("Outbound call to", sipCode, number);
}

void Make_SIPTransferCall(const std::string& sipCode, const hstring& target) {
  if (!Record("transfer", sipCode, target)) return;
  std::string to = Text(target);
  if (!AstTransferCall(sipCode, to)) NotDialled("Transfer to", sipCode, target);
}

void Make_TransferCall(const std::string& sipCode, const hstring& target) {
  if (OpenExchangeOfKind(7)) MobiltekTransferCall(Text(target));
  else Make_SIPTransferCall(sipCode, target);
}

namespace {

// Runs a script routine with two texts pushed in order, and leaves the
// stack as it found it; nothing when the routine is not defined.
void RunRoutineWithTwoTexts(const char* routine, const std::string& first, const std::string& second) {
  glExecType* exec = GetThreadExec();
  if (!exec || !QslRoutineDefined(routine)) return;
  const int32_t before = exec->stackSz;
  hstring a, b;
  a.copy_data(first.data(), int(first.size()));
  b.copy_data(second.data(), int(second.size()));
  Push_hstr(a, exec);
  Push_hstr(b, exec);
  (void)CallQsl(routine);
  while (exec->stackSz > before) Pop_nul(exec);
}

// Runs the mobile call-back service's routine with the number and the
// mobile number of the session user's contact card ("CUVc" by the user's
// "CustCode"); nothing without the routine or a mobile number.
void MobileServiceCall(const char* routine, const std::string& target) {
  FileDesc2* cu = NameToVc(gdefsp, "CUVc");
  glExecType* exec = GetThreadExec();
  if (!cu || cu->recLength <= 0 || !exec || !QslRoutineDefined(routine)) return;
  std::string mobile;
  {
    record card(cu);
    std::string user = CurSlotUser();
    FileDesc2* users = NameToVc(gdefsp, "UserVc");
    if (users && users->recLength > 0 && !user.empty()) {
      record u(users);
      SetFieldText(u, "Code", user.substr(0, 20));
      if (m4_ReadFirstLPMain(users, u.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
        SetFieldText(card, "Code", FieldText(u, "CustCode").substr(0, 20));
        if (!FieldText(card, "Code").empty() && m4_ReadFirstLPMain(cu, card.get_dpr(), 1, kIxExact, nullptr, nullptr))
          mobile = FieldText(card, "Mobile");
      }
    }
  }
  if (mobile.empty()) return;
  RunRoutineWithTwoTexts(routine, target, mobile);
}

}  // namespace

void MobiltekTransferCall(const std::string& target) { MobileServiceCall("MobiltekRedirect", target); }

void PBXSendDTMF(const std::string&) {
  // The built-in SIP phone that would send the digits is not part of this
  // program.
}

bool Switchvox_MakeCall(const std::string& sipCode, const hstring& number) {
  if (!Record("switchvox", sipCode, number)) return false;
  // The routine runs once for every open Switchvox connection.
  bool any = false;
  EachRecordOf("PBXConnectionVc", [&](const record& pbx) {
    if (IntOf(pbx, "Closed") != 0 || IntOf(pbx, "PBXType") != 5) return true;
    any = true;
    RunRoutineWithTwoTexts("SwitchvoxMakeCall", Text(number), sipCode);
    return true;
  });
  if (!any) NotDialled("Switchvox call to", sipCode, number);
  return any;
}

void Make_SIPPickCall(const std::string& sipCode, const hstring& call) {
  if (!Record("pick", sipCode, call)) return;
  if (!AstPickCall(sipCode, Text(call))) NotDialled("Pick-up of", sipCode, call);
}

void Make_SIPHangup(const hstring& call) {
  if (!Record("hangup", std::string(), call)) return;
  if (!AstHangup(Text(call)))
    LogCText(("Hang-up of call " + Text(call).substr(0, 60) + ": no such call on an exchange").c_str(), kVerbVerbose,
             nullptr);
}

bool DialStringAllowed(const hstring& text) {
  const std::string s = Text(text);
  if (s.empty() || s.size() > 80) return false;
  for (const char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                    std::strchr(" +*#@._:/=()-", c) != nullptr;
    if (!ok || u == 0) return false;
  }
  return true;
}

void GetPBXTypesAvailable(bool* first, bool* second, bool* third) {
  // The exchange links run on the server: a client of it asks there
  // (request 2008), where its own process, which links to no exchange,
  // found none. No answer: none is available.
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    Do_GetPBXTypesAvailable(first, second, third);
    return;
  }
  bool flags[3] = {false, false, false};
  m4area* body = NewM4Area();
  StartMessage();
  handle_dummy_struct* answer = nullptr;
  if (SendM4MessageStatus(mpGetPBXTypesAvailable, body, &answer) == msgOK) {
    mem_reader in;
    in.set(answer, answer ? m4blocksize(answer) : 0, 0);
    for (bool& f : flags) f = in.get_bool() != 0;
    if (!in.complete()) flags[0] = flags[1] = flags[2] = false;
  }
  FreeM4Area(body);
  if (answer) m4free(answer);
  EndMessage();
  if (first) *first = flags[0];
  if (second) *second = flags[1];
  if (third) *third = flags[2];
}


const std::vector<std::string>& ExchangeCalls() { return g_exchangeCalls; }
void ClearExchangeCalls() { g_exchangeCalls.clear(); }

void Make_MiniOutboundCall(const hstring& number) {
  if (!Record("mobile", std::string(), number)) return;
  // The session user's handset places the call when it is linked.
  const m4_slot_id slot = GetThreadSlotno();
  const socket_ref handset = slot >= 0 ? FindHandsetOfUser(SlotUser(slot)) : -1;
  if (handset >= 0) {
    const std::string line = "C " + Text(number) + "\n";
    (void)SendData4(line.data(), int64_t(line.size()), handset);
    return;
  }
  // Without a handset: the mobile call-back service calls the user's mobile.
  MobileServiceCall("MobiltekMakeCall", Text(number));
}

void HandlePositionAlert(const m4val& first, const m4val& second, const m4val& third, const m4date& date,
                         const M4TimeRec& time) {
  FileDesc2* reg = NameToVc(gdefsp, "PositionAlertVc");
  if (reg && reg->recLength > 0) {
    record alert(reg);
    RecordNew(alert);
    const std::pair<const char*, const m4val*> values[] = {
        {"Latitude", &second}, {"Longitude", &first}, {"Altitude", &third}};
    for (const auto& [field, value] : values)
      if (HasField(alert, field)) alert.set_val(field, *value);
    if (HasField(alert, "PositionDate")) alert.set_date("PositionDate", date);
    if (HasField(alert, "PositionTime")) alert.set_time("PositionTime", time);
    hstring reference;
    if (RecordInsert(reg, alert.get_dpr()) &&
        BuildRecordIdStrH(reg, GetThreadCompno(), alert.get_dpr(), reference)) {
      const std::string ref = Text(reference).substr(0, 120);
      if (ServesClients()) {
        // Desktop clients only: not gateways, web or handset sessions.
        for (m4_slot_id slot : AllSlots()) {
          const int32_t type = SlotClientType(slot);
          if (SlotUsage(slot) != kSlotNormal || type == 5 || type == 9 || type == 10 || SlotClientOS(slot) == 6)
            continue;
          (void)SendAlarmToSlot(slot, "", "", ref);
        }
      } else {
        AlarmMessage("", ref);
      }
    }
  }
  const auto val = [](const m4val& v) {
    hstring h;
    ValToStr(&v, 7, h);
    return Text(h);
  };
  unsigned char day[256] = {0};
  DateToStr(&date, day);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", int(time.hour) % 100, int(time.minute) % 100,
                int(time.second) % 100);
  const std::string line = "Position received: Latitude: " + val(second) + " Longitude: " + val(first) +
                           " Altitude: " + val(third) + " Time: " +
                           std::string(reinterpret_cast<const char*>(day + 1), day[0]) + " " + clock;
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

bool Do_UpdateDeviceTokenForUser(m4area* token, const unsigned char* first, const hstring& second) {
  glExecType* exec = GetThreadExec();
  if (!exec || !QslRoutineDefined("UpdateDeviceTokenForUser")) {
    if (token) FreeM4Area(token);
    return false;
  }
  const int32_t before = exec->stackSz;
  stack_atom* cell = Push_area(exec, token);
  hstring a;
  if (first) a.copy_data(reinterpret_cast<const char*>(first + 1), first[0]);
  Push_hstr(a, exec);
  Push_hstr(second, exec);
  if (cell) Push_stackref(cell, exec);
  const bool ran = CallQsl("UpdateDeviceTokenForUser") && !LastExecQslFailed();
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return ran;
}

void PBXHandleEvents() { LinPhoneIdle(); }
