// Record-list requests: list rows (26, 117), system lists (37), records
// dropped on a list (63), a record's picture (146) and its side-panel rows
// (151).
//
// Bodies (wire writers of wire/c4writers; frozen):
//   26/117 list rows: links/l4listrows.h; 117 is answered like 26, with
//          the request id the client matches its reply by. With the
//          browse-filtering switch on, both are served on a script thread
//          (kind 18), which sends the reply.
//   37  kind (16); kind 0: register (C string, 255), date; others: three
//       length-byte strings (255), the first the list parameter.
//       Reply: rows (accounting/a4listhooks.h), then a boolean 0. Kinds
//       0 and 6 answer 13 where the session may not read the register
//       (kind 0 also its number-series block); a session of limited
//       access lists only its own company (1) and its own user's
//       sessions (5).
//   63  drop kind (32), source register, target register (C strings,
//       255), id list (a 32-bit byte length, a multiple of 4 within the
//       body, at most 32,767 ids). Reply: result (boolean).
//   146 register (C string, 255), record id (32). Reply: kind (16),
//       picture (handle); an empty register name answers an empty body. A
//       record the session's limited access hides answers no picture.
//   151 record identifier (string). Reply: record window data, panel rows;
//       13 for a record the session's limited access hides.
// Unknown registers in 63 and 146 answer 13 and are traced.
#include <cstring>
#include <string>
#include <vector>

#include "accounting/a4listhooks.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4dragpanel.h"
#include "links/l4listrows.h"
#include "links/l4windowdata.h"
#include "impex/i4runs.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "engine/d4fatal.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "base/m4thread.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4userslist.h"
#include "users/u4viewfilter.h"
#include "wire/c4reqheader.h"
#include "server/s4dispatch.h"
#include "server/s4reception.h"
#include "server/s4serverenv.h"
#include "server/s4services.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int32_t kMaxDropIds = 32767;

FileDesc2* KnownRegister(int16_t type, const char* name) {
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg) {
    hstring n;
    n.copyc(name);
    M4TraceText((std::string(AcToCstr(type)) + " called with unknown register").c_str(), n);
  }
  return reg;
}

// Whether the record of the id exists and the session may see it.
bool RecordIdViewable(FileDesc2* reg, int32_t recid) {
  record r(reg);
  return ViewableRead(reg, r.get_dpr(), m4_ReadPostIDNr(reg, recid, r.get_dpr()));
}

int g_browseFilteringSwitch = -1;
thread_local bool t_handedOff = false;

// Hands the request to a script thread (kind 18): its reply goes from
// there. False when the head does not read.
bool QueueListRows(mem_reader& in) {
  RequestHead head;
  if (!ReadRequestHead(in.data, in.length, &head) || in.pos < 0 || in.pos > in.length) return false;
  auto* job = new ListRowsJob;
  job->body.assign(reinterpret_cast<const char*>(in.data) + in.pos, size_t(in.length - in.pos));
  job->slot = GetThreadSlotno();
  job->company = int16_t(GetThreadCompno());
  job->session = SlotSessionId(job->slot);
  job->counter = head.counter;
  job->requestId = head.requestId;
  QueueListRowsJob(job);
  return true;
}

int16_t ListRows(mem_reader& in, m4area* out) {
  // The register is checked against the session's rights first: a copy of
  // the reader reads up to its name.
  mem_reader peek = in;
  for (int i = 0; i < 2; i++) (void)peek.get_int();
  (void)peek.get_long();
  (void)peek.get_int();
  char name[61];
  peek.get_cstring(name, 60);
  if (peek.complete() && RequestAccessRefused(name, false)) return kStatusNotAllowed;
  if (BrowseFilteringSwitch() && QueueListRows(in)) {
    MarkRequestHandedOff();
    return kStatusOK;
  }
  std::string timingName;
  Do_RLNewAllRowsServer(out, in, &timingName);
  return kStatusOK;
}

// The system lists that show a register's records or settings are held
// to the session's level for them, as the reads of both are: the next
// free numbers (kind 0) to the register and its number-series block, the
// "DIVc" rows (kind 6) to that register. A refusal is logged.
bool SysListRefused(int16_t kind, const char* registerName) {
  if (kind == 6) return RequestAccessRefused("DIVc", false);
  if (kind != 0) return false;
  if (RequestAccessRefused(registerName, false)) return true;
  const FileDesc2* reg = registerName[0] ? NameToVc(gdefsp, registerName) : nullptr;
  return reg && reg->serialNoBlock[0] && RequestAccessRefused(reg->serialNoBlock, true);
}

// The companies (kind 1) and connected clients (kind 5) of a session of
// limited access: its own company, and its own user's sessions. The
// others' names, codes, users and addresses are what such a user is kept
// from, as he is kept from their records.
void LimitedSysListRows(m4area* out, int16_t kind) {
  const m4_slot_id slot = GetThreadSlotno();
  if (kind == 1) {
    int32_t own = SlotCompany(slot);
    if (own <= 0) own = GetThreadCompno();
    const CompanyEntry* e = CompanyEntryOf(own);
    if (e && e->activeStatus == 0) WriteSysListRow(out, e->compName, e->compCode, 1);
    return;
  }
  const std::string user = SlotUser(slot);
  for (m4_slot_id other : AllSlots()) {
    if (other != slot && (user.empty() || SlotUser(other) != user)) continue;
    const std::string id = GetClientID(other, nullptr);
    if (!id.empty()) WriteSysListRow(out, id);
  }
}

int16_t SysList(mem_reader& in, m4area* out) {
  const int16_t kind = in.get_int();
  char registerName[256] = {};
  if (kind == 0) {
    in.get_cstring(registerName, 255);
    m4date date{};
    in.get_date(&date);
    if (!in.complete()) return ServiceRefuse(mpSysList, "body does not read");
    gserverp->sysListDate = date;
  } else {
    unsigned char parameter[256], unused[256];
    in.get_to_pstring(parameter, 255);
    in.get_to_pstring(unused, 255);
    in.get_to_pstring(unused, 255);
    if (!in.complete()) return ServiceRefuse(mpSysList, "body does not read");
    SetSysListParameter(parameter);
  }
  if (SysListRefused(kind, registerName)) return kStatusNotAllowed;
  if (SlotLimitedAccess(GetThreadSlotno()) != 0 && (kind == 1 || kind == 5)) {
    LimitedSysListRows(out, kind);
  } else if (!FillSysListRows(out, kind, registerName)) {
    return ServiceRefuse(mpSysList, "the number series block cannot be read");
  }
  ROSendBool(out, 0);
  return kStatusOK;
}

int16_t BrowseDrag(mem_reader& in, m4area* out) {
  const int32_t dropKind = in.get_long();
  char sourceName[256], targetName[256];
  in.get_cstring(sourceName, 255);
  in.get_cstring(targetName, 255);
  std::vector<int32_t> ids;
  if (!in.complete() || !ReadRecordIdList(in, &ids) || int32_t(ids.size()) > kMaxDropIds)
    return ServiceRefuse(mpDoBrowseDrag, "its record-id list does not fit the request");
  FileDesc2* source = KnownRegister(mpDoBrowseDrag, sourceName);
  FileDesc2* target = KnownRegister(mpDoBrowseDrag, targetName);
  if (!source || !target) return kStatusNotAllowed;
  if (RequestAccessRefused(sourceName, false) || (dropKind == 0 && RequestAccessRefused(targetName, false)))
    return kStatusNotAllowed;
  ROSendBool(out, Do_WASpecMenu(source, target, ids, dropKind) ? 1 : 0);
  return kStatusOK;
}

int16_t RecordImage(mem_reader& in, m4area* out) {
  char name[256];
  in.get_cstring(name, 255);
  const int32_t recid = in.get_long();
  if (!in.complete()) return ServiceRefuse(mpGetRecordIDImage, "body does not read");
  if (!name[0]) return kStatusOK;
  FileDesc2* reg = KnownRegister(mpGetRecordIDImage, name);
  if (!reg) return kStatusNotAllowed;
  if (RequestAccessRefused(name, false)) return kStatusNotAllowed;
  handle_dummy_struct* image = nullptr;
  int16_t kind = 0;
  // Another company's record has no picture here, as a record that is not;
  // nor has a record the session's limited access hides.
  if (RecordIdOfThreadCompany(reg, recid) && RecordIdViewable(reg, recid))
    Do_GetRecordImage(reg, recid, &image, &kind);
  ROSendInt(out, kind);
  ROSendHandle(out, image);
  if (image) m4free(image);
  return kStatusOK;
}

int16_t PanelRows(mem_reader& in, m4area* out) {
  hstring id;
  in.get_string(id);
  if (!in.complete()) return ServiceRefuse(mpFillRMRows, "body does not read");
  // The record must be one of a register and company the session reaches.
  FileDesc2* reg = nullptr;
  int32_t company = 0;
  if (!gViewDataServiceHooks.recordOfId || !gViewDataServiceHooks.panelRows ||
      !gViewDataServiceHooks.recordOfId(id, &reg, &company) || !reg)
    return ServiceRefuse(mpFillRMRows, "unknown register");
  if (RequestAccessRefused(GetView2Name(reg), false)) return kStatusNotAllowed;
  if (!SessionMayUseCompany(company) || RecordIdHidden(id)) return kStatusNotAllowed;
  gViewDataServiceHooks.panelRows(id, out);
  return kStatusOK;
}

}  // namespace

void SetBrowseFilteringSwitch(int on) { g_browseFilteringSwitch = on; }

bool BrowseFilteringSwitch() {
  if (g_browseFilteringSwitch >= 0) return g_browseFilteringSwitch != 0;
  int64_t value = 0;
  return M4BlockGetInt(GetThreadCompno(), "ModuleBlock", "BrowseFiltering", &value) && value != 0;
}

void MarkRequestHandedOff() { t_handedOff = true; }

bool TakeRequestHandedOff() {
  const bool handedOff = t_handedOff;
  t_handedOff = false;
  return handedOff;
}

bool IsListRequest(int16_t type) {
  switch (type) {
    case mpMlistRows: case mpMlistRowsAsync: case mpSysList: case mpDoBrowseDrag: case mpGetRecordIDImage:
    case mpFillRMRows:
      return true;
  }
  return false;
}

int16_t DoListRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpMlistRows:
    case mpMlistRowsAsync: return ListRows(in, out);
    case mpSysList: return SysList(in, out);
    case mpDoBrowseDrag: return BrowseDrag(in, out);
    case mpGetRecordIDImage: return RecordImage(in, out);
    case mpFillRMRows: return PanelRows(in, out);
  }
  return kStatusNotAllowed;
}
