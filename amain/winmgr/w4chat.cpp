#include "winmgr/w4chat.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "client/m4servermsg.h"
#include "commands/w4namedview.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4chatreqs.h"
#include "lists/u4iconlist.h"
#include "lists/u4regwindow.h"
#include "lists/u4strlist.h"
#include "output/r4screenlines.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/u4rcdefaults.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"
#include "output/r4runreport.h"

namespace {

std::string ChatSubset(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->subset.data()) return std::string();
  return std::string(d->subset.data(), size_t(d->subset.length() > 0 ? d->subset.length() : 0)).substr(0, 255);
}

bool ChatClientMode() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

}  // namespace

int FindChatWindow(int32_t conversation) {
  const std::string subset = std::to_string(conversation);
  unsigned char pstr[256];
  pstr[0] = uint8_t(subset.size());
  std::memcpy(pstr + 1, subset.data(), subset.size());
  int wn = WNameFindSubset(0, "ChatWClass", reinterpret_cast<const char*>(pstr), -1, 0, CurCompileType());
  if (wn > 0) return wn;
  wn = OpenNamedViewSubset(0, "ChatWClass", nullptr, 0, 0, subset.c_str(), nullptr, false, false, true);
  if (wn <= 0) return 0;
  StartScreenPrint(wn);
  return wn;
}

void LeaveChat(int wn) {
  if (!WindowDesc(wn) || !ChatClientMode()) return;
  Send_LeaveChat(int32_t(std::strtol(ChatSubset(wn).c_str(), nullptr, 10)));
}

void InviteLCU(int wn) {
  if (!WindowDesc(wn)) return;
  const int16_t saved = SetTempCompany(int16_t(WindowCompany(wn)));
  const int row = SelList(wn);
  if (row >= 0 && ChatClientMode()) {
    hstring text;
    LM4GetCell(wn, row, text);
    const std::string user(text.data() ? text.data() : "", size_t(text.length() > 0 ? text.length() : 0));
    unsigned char name[256];
    const std::string cut = user.substr(0, 255);
    name[0] = uint8_t(cut.size());
    std::memcpy(name + 1, cut.data(), cut.size());
    Send_InviteToChat(int32_t(std::strtol(ChatSubset(wn).c_str(), nullptr, 10)), name);
  }
  ResetTempCompany(saved);
}

void DoChatInvite(int wn) {
  if (!WindowDesc(wn)) return;
  const std::string subset = ChatSubset(wn);
  (void)OpenNamedViewSubset(-1, "ListChatUsersClass", nullptr, 0, int16_t(wn), subset.c_str(), nullptr, false, false,
                            true);
}

void SaveChatAsFile(int wn) {
  if (!WindowDesc(wn)) return;
  (void)ScreenRepPrint(wn, 2);
}

void ChatWho(int wn) {
  if (!WindowDesc(wn)) return;
  record rc("RcVc");
  if (!rc.get_fnr()) return;
  RcWDefaultVals(rc, "");
  const std::string subset = ChatSubset(wn);
  if (rc.field_offset("Media") >= 0) rc.set_integer("Media", 6);
  if (rc.field_offset("f1") >= 0) rc.set_cstring("f1", subset.c_str());
  if (rc.field_offset("repname") >= 0) rc.set_cstring("repname", "ChatWhosOnRn");
  DoRep3(rc);
}

int OpenPresentation(int32_t conference) {
  FileDesc2* pres = NameToVc(nullptr, "ConfPresVc");
  if (!pres) return 0;
  record r(pres);
  r.set_long("SerNr", conference);
  int wn = 0;
  if (m4_ReadFirstLPMain(pres, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
    wn = OpenAndSetAccess("ConfPresVc", "ConfPresDClass", r.get_dpr(), 0, 0, 0);
  } else {
    wn = OpenNamedView("ConfPresDClass", 0, nullptr, 0, 0, 0);
    if (wn > 0) {
      if (RegNew(wn) && WindowDesc(wn) && WindowDesc(wn)->ra) {
        EFGoto(short(wn), 1, 1);
        record shown(pres, WindowDesc(wn)->ra, nullptr);
        shown.set_long("SerNr", conference);
        shown.abandon();
        UpdateRecordData(wn, false);
      } else {
        M4Beep();
      }
    }
  }
  if (wn <= 0) return 0;
  if (FileDesc2* conf = NameToVc(nullptr, "ConfVc")) {
    record c(conf);
    c.set_long("SerNr", conference);
    if (m4_ReadFirstLPMain(conf, c.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
      if (WindDesc* d = WindowDesc(wn)) c.get_string("AddrName", d->namearg);
      SetWindowTitle(short(wn));
    }
  }
  return wn;
}

void DoPresentation(int wn) {
  if (!WindowDesc(wn)) return;
  const WindDesc* d = WindowDesc(wn);
  int32_t number = 0;
  // The selected icon is the one the icon list's position marks.
  if (d->iconPos >= 0 && GetConf2WIcn(wn, d->iconPos, nullptr, nullptr, nullptr, &number, nullptr, nullptr))
    (void)OpenPresentation(number);
}

void InstallChatWindowHooks() {
  gChatWindowHooks.findChatWind = [](int32_t chat) { return FindChatWindow(chat); };
  // A line that arrives is shown at once, also in a window nobody touches.
  ServerMessageHooks().chat = [](int32_t serial, const std::string& line, const std::string& sender) {
    ReceiveChat(serial, line, sender);
    if (const int wn = FindChatWindow(serial); wn > 0) SetUpdate(short(wn));
  };
}
