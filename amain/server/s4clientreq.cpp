#include "server/s4clientreq.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4companies.h"
#include "client/m4langstate.h"
#include "client/m4machine.h"
#include "client/m4updatecheck.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "base/m4time.h"
#include "net/s4socket.h"
#include "startup/m4version.h"
#include "users/m4session.h"
#include "users/m4slotsocket.h"

namespace {

constexpr int32_t kProtocol = 8532;

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

std::map<m4_slot_id, m4LangState>& SlotStates() {
  static auto* states = new std::map<m4_slot_id, m4LangState>();
  return *states;
}

// The company list as the server holds it, every "EnqKey" emptied in the
// copy sent (the stored block is not changed).
void SendCompanyListWithoutKeys(m4area* out, BlockDesc* desc) {
  handle_dummy_struct* rows = nullptr;
  Do_HBlockGet(&rows, desc, BlockCompanyOf(desc, GetThreadCompno()));
  M4Handle handle = static_cast<M4Handle>(rows);
  const int count = handle ? BlockRowCnt(desc, handle) : 0;
  if (count > 0 && BlockRowFieldNumber(desc, "EnqKey") >= 0) {
    row one(desc);
    for (int i = 0; i < count; i++) {
      BlockRowGet(desc, handle, i, one.get_dpr());
      one.set_cstring("EnqKey", "");
      BlockRowPut(desc, &handle, i, one.get_dpr());
    }
  }
  ROSendBln2(out, desc, handle, handle ? m4blocksize(handle) : 0);
  if (handle) m4free(handle);
}

int16_t ServerCompaniesList(mem_reader& in, m4area* out) {
  (void)in.get_int();
  const int32_t versionA = in.get_long();
  const int32_t versionB = in.get_long();
  char name[256] = {0};
  in.get_cstring(name, 255);
  if (!in.complete()) return kStatusNotAllowed;
  if (versionA != kProtocol || versionB < 8500 || versionB > 8599) return msgNoFreeSlots;
  if (std::strcmp(name, "CompaniesBlock") != 0) {
    // Asked without a session: no other settings block leaves the server.
    char line[320];
    std::snprintf(line, sizeof line, "Company list request for the block \"%s\" refused", name);
    Log3(line);
    return kStatusNotAllowed;
  }
  BlockDesc* desc = NameToBlock(name);
  if (!desc) {
    Log3("Client asked to send non existing block 3 CompaniesBlock");
    return kStatusOK;
  }
  SendCompanyListWithoutKeys(out, desc);
  return kStatusOK;
}

// 126 and 2001: the whole state or nothing.
int16_t TakeLanguageState(int16_t type, mem_reader& in) {
  m4LangState state;
  if (!ReceiveLanguageState(in, &state)) {
    char line[120];
    std::snprintf(line, sizeof line, "%s: the language state is cut short or damaged: refused",
                  ClientMessageName(type));
    Log3(line);
    return kStatusNotAllowed;
  }
  // The server formats a client's data in the collation of the company
  // it works in.
  if (const CompanyEntry* entry = CompanyEntryOf(GetThreadCompno())) {
    state.langMode = entry->charSet;
    if (type == mpReloadLangState && state.clientFormat == 0 && state.langCode[0] == 0) {
      std::snprintf(state.langCode, sizeof state.langCode, "%s", entry->langCode.c_str());
    }
  }
  SlotStates()[GetThreadSlotno()] = state;
  return kStatusOK;
}

constexpr int16_t kStatusWrongCompany = 10;
constexpr int64_t kLoginDeadlineMs = 120000;
constexpr int kDuringLoginPerPeer = 8;
constexpr int kDuringLoginAll = 100;

std::string PeerOf(socket_ref socket) {
  hstring peer;
  CatSocketRemoteIP(socket, peer, false);
  return std::string(peer.data() ? peer.data() : "", size_t(peer.length()));
}

void WriteVIReply(m4area* out, int32_t session, int16_t company) {
  ROSendInt(out, 0);
  ROSendLong(out, session);
  ROSendLong(out, kProtocol);
  ROSendLong(out, kProtocol);
  ROSendInt(out, company);
  ROSendLong(out, kBuildNumber);
  ROSendLong(out, 0);  // this server names no web port
  const unsigned char reserved[200] = {0};
  ROSendBlock(out, reserved, 200);
}

}  // namespace

int16_t DoVIRegisterAtSV(socket_ref socket, mem_reader& in, m4area* out) {
  (void)in.get_int();
  char text[256] = {0};
  in.get_cstring(text, 255);  // the peer's public host name
  char code[256] = {0};
  in.get_cstring(code, 255);
  (void)in.get_long();  // the protocol versions are not checked here
  (void)in.get_long();
  (void)in.get_long();  // client type
  (void)in.get_long();  // operating system
  (void)in.get_long();  // program type
  const int16_t packKind = in.get_int();
  {
    // The reply and everything after it travel as the peer asked.
    ServerLock lock;
    if (m4socket* s = Slot(socket)) s->pack_kind = packKind == 0 ? 0 : 1;
  }
  const std::string peer = PeerOf(socket);
  const int company = CompanyCodeToNumber(code) > 0 ? CompanyCodeToNumber(code) : CompanyCodeToCompnr(code);
  char line[240];
  if (company < 1 || company > NumberOfCompanies() || CompanyProgMode(company, 0) != 0) {
    std::snprintf(line, sizeof line, "Registration (164) from %.60s refused: no company has the code \"%.20s\"",
                  peer.c_str(), code);
    Log3(line);
    WriteVIReply(out, -1, -1);
    return kStatusWrongCompany;
  }
  for (m4_slot_id old = FirstSlotWithSocket(socket); old >= 0; old = FirstSlotWithSocket(socket)) {
    SetSlotSocket(old, -1);
    (void)SetSlotUsage(old, kSlotFree);
  }
  m4_slot_id slot = -1;
  if (DuringLoginSlots(peer) >= kDuringLoginPerPeer || DuringLoginSlots(std::string()) >= kDuringLoginAll ||
      (slot = FreeClientSlot()) < 0) {
    std::snprintf(line, sizeof line, "Registration (164) from %.60s refused: no session slot for it", peer.c_str());
    Log3(line);
    WriteVIReply(out, -1, int16_t(company));
    return msgNoFreeSlots;
  }
  const int32_t id = NewSessionId();
  SetSlotSessionId(slot, id, "DoRegisterAtSV");
  (void)SetSlotUsage(slot, kSlotDuringLogin);
  SetSlotCompany(slot, int16_t(company));
  SetSlotSocket(slot, socket);
  SetSlotPeer(slot, peer);
  SetSlotMachineIPC(slot, peer.c_str());
  SetSlotDeadline(slot, int64_t(MillisecondsSinceStart()) + kLoginDeadlineMs);
  TouchSlot(slot);
  WriteVIReply(out, id, int16_t(company));
  return kStatusOK;
}

bool IsClientConnectionRequest(int16_t type) {
  return type == mpServerCompaniesList || type == mpSwitchLangState || type == mpReloadLangState ||
         type == mpClientUpdateCheckAsync || type == mpClientUpdateCheck || type == mpAutoUpdate ||
         type == mpGetServerHostNameAndWebPort;
}

int16_t DoClientConnectionRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpServerCompaniesList: return ServerCompaniesList(in, out);
    case mpSwitchLangState:
    case mpReloadLangState: return TakeLanguageState(type, in);
    case mpClientUpdateCheckAsync:
    case mpClientUpdateCheck: return DoClientUpdateCheck(in, out);
    case mpAutoUpdate: return DoAutoUpdateRequest(GetThreadSlotno());
    case mpGetServerHostNameAndWebPort: {
      const std::string text = ServerAddressAndWebPort();
      ROSendCStr(out, text.c_str());
      return kStatusOK;
    }
    default: return kStatusNotAllowed;
  }
}

void KeepSlotLanguageState(m4_slot_id slot, const m4LangState& state) { SlotStates()[slot] = state; }

void WriteCompanyListWithoutKeys(m4area* out) {
  if (BlockDesc* desc = NameToBlock("CompaniesBlock")) SendCompanyListWithoutKeys(out, desc);
  else ROSendHandle(out, nullptr);
}

bool SlotLanguageState(m4_slot_id slot, m4LangState* out) {
  auto found = SlotStates().find(slot);
  if (found == SlotStates().end()) return false;
  *out = found->second;
  return true;
}

void DropSlotLanguageState(m4_slot_id slot) { SlotStates().erase(slot); }
