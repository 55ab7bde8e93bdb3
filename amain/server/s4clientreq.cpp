#include "server/s4clientreq.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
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
#include "users/m4session.h"

namespace {

constexpr int32_t kProtocol = 8532;

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// The company list as the server holds it, every "EnqKey" emptied in the
// copy sent (the stored block is not changed); company is the one whose
// block is read when the block is kept per company.
void SendCompanyListWithoutKeys(m4area* out, BlockDesc* desc, int company) {
  handle_dummy_struct* rows = nullptr;
  Do_HBlockGet(&rows, desc, BlockCompanyOf(desc, company));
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
  // Asked before any session, at reception: the installation's list is
  // the server's first company's.
  SendCompanyListWithoutKeys(out, desc, 1);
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
  KeepSlotLanguageState(GetThreadSlotno(), state);
  return kStatusOK;
}

}  // namespace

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
      const std::string text = DoGetServerAddressAndWebPort();
      ROSendCStr(out, text.c_str());
      return kStatusOK;
    }
    default: return kStatusNotAllowed;
  }
}

void WriteCompanyListWithoutKeys(m4area* out) {
  if (BlockDesc* desc = NameToBlock("CompaniesBlock")) SendCompanyListWithoutKeys(out, desc, GetThreadCompno());
  else ROSendHandle(out, nullptr);
}

