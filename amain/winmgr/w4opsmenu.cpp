#include "winmgr/w4opsmenu.h"
#include "output/r4repwinhooks.h"

#include "planner/p4todo.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4time.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "commands/w4critwin.h"
#include "commands/w4listsel.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4clientreqs.h"
#include "links/l4reccode.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "lists/u4fielderr.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4services.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

bool NestedSend() { return GetThreadSendLevel() != 0; }
bool ClientOfServer() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

record DialogRecord(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->ra || !reg) return record();
  return record(reg, d->ra, nullptr);
}

std::string SelectedRowText(int wn, int* row) {
  *row = SelList(wn);
  unsigned char text[256];
  if (*row < 0 || !LM4GetCell(wn, *row, text, nullptr, nullptr)) {
    *row = -1;
    return std::string();
  }
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

void ReloadMailLists() { UpdateBrowses(NameToVc(nullptr, "MailVc")); }

}  // namespace

SpecMenuHandler SpecMenuFunc(const char* windowClass) {
  if (!windowClass) return nullptr;
  static const struct {
    const char* name;
    SpecMenuHandler handler;
  } kTable[] = {
      {"FaxQueDClass", DoFaxQueDsm},
      {"FaxQueLClass", DoFaxQueLsm},
      {"Attach2DClass", DoAttach2Dsm},
      {"BiometricSignDClass", DoBiometricSignDsm},
      {"ChatWClass", DoChatWsm},
      {"ConfSClass", DoConfSsm},
      {"ConferenceWClass", DoConferenceWsm},
      {"CompaniesSClass", DoCompaniesSsm},
      {"ProgramStatusTClass", DoProgramStatusTsm},
      {"ArchiveWClass", DoArchiveWsm},
      {"LinkCentralWClass", DoLinkCentralWsm},
      {"DocWClass", DoDocWsm},
      {"FormEditorClass", DoDocEditorsm},
      {"DsWClass", DoDsWsm},
      {"DocLClass", DoDocLsm},
      {"ListChatUsersClass", DoListChatUserssm},
      {"ListUsersClass", DoListUserssm},
      {"LocalMailLClass", DoLocalMailLsm},
      {"MasterWClass", DoMasterWsm},
      {"OpenWindowsHistoryOClass", DoOpenWindowsHistoryOClasssm},
      {"PhMasterWClass", DoPhMasterWsm},
      {"BPadMasterWClass", DoPhMasterWsm},
      {"PersonalWClass", DoPersonalWsm},
      {"RepGenLClass", DoRepGenLsm},
      {"RepWClass", DoRepWsm},
      {"RegisterDefinitionDClass", DoRegisterDefinitionsm},
      {"ToDoWClass", ToDoWsm},
  };
  for (const auto& e : kTable)
    if (strcasecmp(windowClass, e.name) == 0) return e.handler;
  return nullptr;
}

// The fax queue, attachments, biometric enrolment, conferences, archives,
// link central, documents, the master window's links and synchronisation
// and the report window belong to their own subsystems; their handlers
// bind the class names and keep the rules that hold here (no work during
// a nested send; the mail lists reloaded after an archive item).
void DoFaxQueDsm(int16_t, int32_t) {}
void DoFaxQueLsm(int16_t, int32_t) {}
void DoAttach2Dsm(int16_t, int32_t) {}
void DoBiometricSignDsm(int16_t, int32_t) {}
void DoConfSsm(int16_t, int32_t) {}
void DoConferenceWsm(int16_t, int32_t) {}
void DoDocWsm(int16_t wn, int32_t item) { gRepWinHooks.docOpsItem(wn, item); }
void DoDocEditorsm(int16_t wn, int32_t item) { gRepWinHooks.docOpsItem(wn, item); }
// The Documents window: 41 printer, 44 medium 16; 46 forgets the user's
// page set-up of the selected document, 47 opens its print selection. The
// form definition (45) comes with the form documents.
void DoDsWsm(int16_t wn, int32_t item) {
  if (!WindowDesc(wn)) return;
  switch (item) {
    case 41: SelDsWMedia(wn, 1); return;
    case 44: SelDsWMedia(wn, 16); return;
    case 46:
    case 47: {
      char proc[41] = "", spec[41] = "", def[41] = "", shortName[41] = "";
      GetDsWSel(wn, SelList(wn), proc, spec, def, shortName);
      if (!proc[0]) return;
      if (item == 46)
        ClearPageSetup(proc);
      else
        DoPrintSel(wn, proc);
      return;
    }
    default: return;
  }
}

// A document list: 46 forgets the user's page set-up of the first marked
// document.
void DoDocLsm(int16_t wn, int32_t item) {
  FileDesc2* doc = gdefsp ? NameToVc(gdefsp, "DocVc") : nullptr;
  if (item != 46 || !doc || !WindowDesc(wn)) return;
  record r(doc);
  if (!RLFirstMarkRec(wn, r.get_dpr())) return;
  hstring code;
  r.get_string("Code", code);
  if (code.length() > 0) ClearPageSetup(std::string(code.data(), size_t(code.length())).c_str());
}
void DoLocalMailLsm(int16_t, int32_t) {}
void DoPhMasterWsm(int16_t, int32_t) {}
void DoPersonalWsm(int16_t, int32_t) {}
void DoRepWsm(int16_t wn, int32_t item) { gRepWinHooks.opsItem(wn, item); }
void DoRegisterDefinitionsm(int16_t, int32_t) {}
void DoMasterWsm(int16_t, int32_t) {}

void DoArchiveWsm(int16_t wn, int32_t item) {
  if (NestedSend()) return;
  if (item == 29) {
    record rc = DialogRecord(wn);
    hstring id;
    if (rc.get_fnr()) rc.get_string("f1", id);
    FileDesc2* reg = nullptr;
    handle_dummy_struct* image = nullptr;
    int32_t company = 0;
    const bool found = UnpackRecordIdStrH(id, &reg, &image, &company) && reg &&
                       std::string(reg->cname) == "ArchiveVc";
    if (!found) M4Beep();
    if (image) DisposePost(reg, &image);
  }
  ReloadMailLists();
}

void DoLinkCentralWsm(int16_t, int32_t) {
  if (NestedSend()) return;
  ReloadMailLists();
}

void SendChatBeep(int16_t wn) {
  if (!WindowOpen(wn)) return;
  if (!ClientOfServer()) M4Beep();
}

void ChatSearch(int16_t wn) {
  EFDesel(wn);
  record rc = DialogRecord(wn);
  if (!rc.get_fnr()) return;
  hstring text;
  rc.get_string("searchstr", text);
  rc.set_string("f1", text);
}

void DoChatWsm(int16_t wn, int32_t item) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  switch (item) {
    case 18: {
      const std::string subset(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
      OpenNamedViewSubset(-1, "ListChatUsersClass", nullptr, 0, wn, subset.c_str(), nullptr, false, false, true);
      break;
    }
    case 19:
      SendChatBeep(wn);
      break;
    case 21:
      ChatSearch(wn);
      break;
    default:
      break;
  }
}

void DoCompaniesSsm(int16_t, int32_t item) {
  if (item == 23) OpenNamedView("CompaniesTClass", 0, nullptr, 0, 0, 0);
}

void DoProgramStatusTsm(int16_t, int32_t item) {
  if (item == 24) {
    if (!UserCan_Action("AdminClient", false) || !ClientOfServer()) return;
    Wst().adminClient = true;
    Error0(1949);
    const int master = WNameFind("MasterWClass", 0);
    if (master > 0) SetWindowTitle(short(master));
  } else if (item == 25) {
    Wst().adminClient = false;
    const int master = WNameFind("MasterWClass", CurCompileType());
    if (master > 0) SetWindowTitle(short(master));
  }
}

void DoListChatUserssm(int16_t wn, int32_t item) {
  if (item != 50) return;
  LM4DelAllRows(wn);
  SetChatNr(wn);
  if (ClientOfServer())
    Send_DispBlock(wn, 2);
  else
    LocalDispBlock(wn, 2);
}

bool SessionOfUsersRow(const std::string& row, int32_t* session) {
  std::string kept;
  bool inside = false;
  for (char c : row) {
    if (c == '(') {
      kept.clear();
      inside = true;
    } else if (c == ')') {
      inside = false;
    } else if (inside) {
      kept += c;
    }
  }
  if (kept.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(kept.c_str(), &end, 10);
  if (errno != 0 || !end || *end != 0 || v < 0 || v > INT32_MAX) return false;
  *session = int32_t(v);
  return true;
}

void DoListUserssm(int16_t wn, int32_t item) {
  if (item != 51) return;
  int row = -1;
  const std::string text = SelectedRowText(wn, &row);
  if (row < 0) return;
  int32_t session = 0;
  // A row without a number, or a number no session slot holds (here; a
  // client's server checks its own table), logs off nobody.
  if (!SessionOfUsersRow(text, &session) || (!ClientOfServer() && FindSlot(session) < 0) ||
      !CanLogOffClient(session)) {
    Error0(1472);
    return;
  }
  LogOffUser(session);
  LM4DelAllRows(wn);
  if (ClientOfServer())
    Send_DispBlock(wn, 5);
  else
    LocalDispBlock(wn, 5);
}

void DoOpenWindowsHistoryOClasssm(int16_t wn, int32_t item) {
  if (item != 66 || NestedSend()) return;
  char code[256] = {0};
  if (!CurUserHasMailbox(code)) return;
  FileDesc2* conf = NameToVc(nullptr, "ConfVc");
  if (!conf) return;
  record mailbox(conf);
  mailbox.set_long("SerNr", std::atoi(std::string(code + 1, static_cast<unsigned char>(code[0])).c_str()));
  unsigned char from[256] = {0};
  if (!BuildRecordIdStr(conf, GetThreadCompno(), mailbox.get_dpr(), from, true, 120)) return;
  const int row = SelList(wn);
  unsigned char first[256], second[256];
  if (row < 0 || !LM4GetCell(wn, row, first, second, nullptr)) return;
  hstring f, to;
  f.copy_data(from + 1, from[0]);
  to.copy_data(second + 1, second[0]);
  RLinkPost(f, to, hstring(), 0);
}

void DoRepGenLsm(int16_t wn, int32_t item) {
  if (item != 56) return;
  FileDesc2* rcReg = NameToVc(nullptr, "RcVc");
  if (!rcReg) return;
  record rc(rcReg);
  rc.set_cstring("repname", "RepGenDefEn");
  rc.set_integer("Media", 2);
  std::vector<int32_t> ids;
  if (RLGetSelectionIDs(wn, ids)) {
    FileDesc2* reg = WindowRecordListFile(wn);
    std::string serials;
    for (int32_t id : ids) {
      if (id == -1 || !reg) continue;
      record def(reg);
      if (!m4_ReadPostIDNr(reg, id, def.get_dpr())) continue;
      if (!serials.empty()) serials += ",";
      serials += std::to_string(def.get_long("SerNr"));
    }
    rc.set_cstring("f1", serials.c_str());
  }
  OpenNamedViewSubset(-1, "RepGenEClass", rc.get_dpr(), 1, wn, "", nullptr, false, false, true);
}

void ToDoWsm(int16_t wn, int32_t item) {
  switch (item) {
    case 61: ToDoWOK(wn); return;
    case 72: ToDoWApprove(wn); return;
    case 83: ToDoWDelete(wn); return;
    default: break;
  }
  if (item != 62) return;
  FileDesc2* rcReg = NameToVc(nullptr, "RcVc");
  if (!rcReg) return;
  record rc(rcReg);
  m4date today{};
  GetCurDate(&today);
  rc.set_date("d1", today);
  OpenNamedViewSubset(-1, "ToDoSetDateWClass", rc.get_dpr(), 1, wn, CurSlotMailboxName().c_str(), nullptr, false,
                      false, true);
}
