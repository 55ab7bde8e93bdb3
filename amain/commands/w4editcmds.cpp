#include "commands/w4editcmds.h"
#include "output/r4repwinhooks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "commands/w4cmdutil.h"
#include "commands/w4critwin.h"
#include "commands/w4shell.h"
#include "compiler/q4hooks.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4matrix.h"
#include "controls/w4openrec.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8usererr.h"
#include "defs/d8windef.h"
#include "forms/g4docstate.h"
#include "links/l4clientreqs.h"
#include "links/l4recid.h"
#include "links/l4reports.h"
#include "links/l4rlinks.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlist.h"
#include "output/r4media.h"
#include "records/m4dbread.h"
#include "records/m4fieldtext.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4companies.h"
#include "wire/c4request.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4frames.h"
#include "winmgr/w4services.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"
#include "output/r4runreport.h"

void DoEditMarkAll(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int mother = d->mwn;
  if (mother > 0 && WindowDesc(mother) && WindowDesc(mother)->pswn == wn) wn = mother;
  EFMarkAll(wn);
}

void DoEditSetOrMarkRow(int wn, bool mark) {
  if (!WindowDesc(wn) || !MatGetp(wn)) return;
  int row = -1;
  (void)MatRowCol(wn, WindowFn(wn), &row, nullptr);
  if (row < 0) return;
  if (mark) {
    EFDesel(wn);
    if (!WindowDesc(wn)) return;
    MLTrackSelect(wn, 0, row, row);
  }
  TestSwitchRow(wn, row, !mark);
}

void DoEditMarkRow(int wn) { DoEditSetOrMarkRow(wn, true); }

namespace {

// Puts an unchanged record into editing; false when it stays unchanged
// (the window closed or refused).
bool StartEditing(int wn) {
  if (WindowState(wn) == kRsNone) DoUpdate(wn);
  return WindowDesc(wn) != nullptr;
}

}  // namespace

void OvstLine(int wn, int row) {
  if (!WindowDesc(wn) || row < 0) return;
  if (!StartEditing(wn)) return;
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd || !wcd->deleteRowTest || DoWADelRowTest(wn, row)) {
    if (!WindowDesc(wn) || WindowState(wn) == kRsNone) return;
    if (row >= MatRwcnt(wn)) return;
    MatDelRow(wn, row);
    WindowDesc(wn)->fn = -1;
    DoWAOnOvst(wn, row);
    if (!WindowDesc(wn)) return;
    SetUpdate(short(wn), 1);
    TestSwitchRow(wn, WindowDesc(wn)->fnrow, true);
    return;
  }
  if (!WindowDesc(wn) || !DoWAOvstTest(wn, row) || !WindowDesc(wn)) return;
  int offset = -1, size = 0;
  if (WindowMatrix(wn)) MatOvst(wn, 0, &offset);
  MatRrsz(wn, 0, &size, nullptr);
  if (offset < 0 || size <= 0 || offset + 2 > size) return;
  if (!StartEditing(wn) || WindowState(wn) == kRsNone) return;
  handle_dummy_struct** slot = MatGetp(wn);
  if (!slot || !*slot || row >= MatRwcnt(wn)) return;
  const int16_t struck = 1;
  std::memcpy(reinterpret_cast<char*>(*slot) + int64_t(row) * size + offset, &struck, sizeof struck);
  DoWAOnOvst(wn, row);
  if (WindowDesc(wn)) SetUpdate(short(wn), 1);
}

void DoSendFax(int wn) {
  if (!WindowDesc(wn)) return;
  SetMedia(25);
  std::string number;
  FileDesc2* cu = gdefsp ? NameToVc(gdefsp, "CUVc") : nullptr;
  if (cu) {
    record contact(cu);
    GetCustomerCode(wn, contact.get_dpr());
    hstring code;
    contact.get_string("Code", code);
    if (code.length() > 0 && m4_ReadFirstLPMain(cu, contact.get_dpr(), 1, 1, nullptr, nullptr) &&
        FieldOffset(cu, "Fax") >= 0) {
      hstring fax;
      contact.get_string("Fax", fax);
      number.assign(fax.data() ? fax.data() : "", size_t(fax.length()));
    }
  }
  if (number.empty()) {
    const int ask = OpenNamedView("FaxNumberWClass", 0, nullptr, 0, 0, 0);
    if (ask <= 0 || !WindowDesc(ask)) return;
    ModalAction(ask);
    if (WindowDesc(ask)) {
      FileDesc2* reg = WindowFile(ask);
      if (reg && GetRa(ask) && FieldOffset(reg, "faxno") >= 0) {
        hstring typed;
        F4GetStr(reg, GetRa(ask), "faxno", typed);
        number.assign(typed.data() ? typed.data() : "", size_t(typed.length()));
      }
      WClose(short(ask), 1);
    }
  }
  if (number.empty() || !WindowDesc(wn)) return;
  // The thread document's fax flag: wired when the document job record
  // (glDoc2Type) holds it.
  SetReportFaxNumber(number);
  DoHCopy(wn, 0, 1, 0);
}

void SendToDesktop(int wn) {
  if (!WindowDesc(wn)) return;
  char code[256] = {0};
  if (!CurUserHasMailbox(code)) return;
  const std::string mailbox(code + 1, size_t(uint8_t(code[0])));
  FileDesc2* conf = gdefsp ? NameToVc(gdefsp, "ConfVc") : nullptr;
  if (!conf) return;
  record box(conf);
  box.set_long("SerNr", int32_t(std::atol(mailbox.c_str())));
  hstring boxId;
  if (!BuildRecordIdStrH(conf, WindowCompany(wn), box.get_dpr(), boxId)) return;
  const int type = WindowType(wn);
  FileDesc2* reg = WindowFile(wn);
  const int company = WindowCompany(wn);
  if (type == 1 || type == 2 || type == 14) {
    bool linked = false;
    if (reg) {
      record chosen(reg);
      if (RLFirstMarkRecVc(wn, chosen.get_dpr(), reg)) {
        RLinkArchive(boxId, reg, company, chosen.get_dpr(), hstring());
        linked = true;
      }
    }
    if (!linked) {
      std::string text;
      if (reg)
        for (const RegisterEntry& e : GetRegsRecp())
          if (e.registerName == reg->cname) {
            text = e.firstTitle;
            break;
          }
      if (text.empty())
        for (const StDesc& e : GetStRecp())
          if (WindowIsNamedClass(short(wn), e.windowClass.c_str())) {
            text = e.title;
            break;
          }
      if (text.empty()) return;
      const int master = WNameFind("MasterWClass", WindowCompileType(wn));
      unsigned char cls[256] = {0};
      GetM4WindowClass(wn, cls);
      const std::string className(reinterpret_cast<char*>(cls) + 1, cls[0]);
      if (master > 0) DoDropRegisterOnArchive(master, className.c_str(), text.c_str(), mailbox.c_str());
    }
    UpdateAllArchives();
    return;
  }
  if (type == 3 && reg && GetRa(wn)) {
    RLinkArchive(boxId, reg, company, GetRa(wn), hstring());
    UpdateAllArchives();
    return;
  }
  if (WindowIsNamedClass(short(wn), "RepWClass")) {
    const int master = WNameFind("MasterWClass", WindowCompileType(wn));
    if (master > 0) LinkReportToWindow(wn, master);
  }
  M4Beep();
}

namespace {

// The open window whose record area is image (a record of reg); 0 none.
int WindowShowingImage(const FileDesc2* reg, const void* image) {
  if (!reg || !image) return 0;
  for (int w = 1; w <= 100; w++)
    if (WindowDesc(w) && WindowFile(w) == reg && GetRa(w) == image) return w;
  return 0;
}

// The print of a document preview prints the document it shows again,
// from the record it was made of: only while that record is still shown,
// unchanged, in an open window (a closed window's record is gone, and a
// changed one is no longer what the preview shows). The document's name
// is the preview's "repname" (its record is the job's report record).
void PrintPreviewedDocument(int wn, int medium) {
  glDoc2Type* doc = ThreadDocState();
  const int source = doc ? WindowShowingImage(doc->DocRegister, doc->DocRecord) : 0;
  if (source == 0 || WindowState(source) != 0) return;
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return;
  record shown(reg, GetRa(wn), nullptr);
  const std::string name = FieldText(shown, "repname");
  shown.abandon();
  if (name.empty()) return;
  if (medium == 1 && !OSCanPrint()) {
    Error0(1984);
    return;
  }
  ReportRecordState named = ThreadReportRecord();
  named.repname = name;
  SetThreadReportRecord(named);
  (void)PrintDocument(doc->DocRegister, doc->DocRecord, false);
}

}  // namespace

void DoHCopy(int wn, int preview, int m25, int m22) {
  const int medium = m25 ? 25 : preview ? 6 : m22 ? 22 : 1;
  // The thread's report record is saved, cleared and given the medium for
  // this print, and put back when the print ends. A fax keeps the number
  // its caller put into the record: cleared, the fax would go nowhere.
  struct SavedRecord {
    ReportRecordState state;
    ~SavedRecord() { SetThreadReportRecord(state); }
  } saved{ThreadReportRecord()};
  ReportRecordState printing;
  printing.media = short(medium);
  if (m25) printing.faxno = saved.state.faxno;
  SetThreadReportRecord(printing);
  if (wn == 0 || !WindowDesc(wn)) return;
  if (WindowIsNamedClass(short(wn), "BankRecWClass")) return;
  const int type = WindowType(wn);
  // A new or changed record is printed only as a preview.
  if (!WindowIsNamedClass(short(wn), "ToDoWClass") && type != 6 && type != 4 && !preview &&
      (WindowState(wn) == kRsNew || WindowState(wn) == kRsChanged))
    return;
  cmdutil::WindowCompany company(wn);
  FileDesc2* reg = WindowFile(wn);
  if (WindowIsNamedClass(short(wn), "RsWClass")) {
    if (reg && GetRa(wn) && FieldOffset(reg, "Media") >= 0) F4SetInt(reg, GetRa(wn), "Media", int16_t(medium));
    RsWOK(wn);
    return;
  }
  if (type == 4) {
    // A screen report is printed again from its rows.
    gRepWinHooks.print(wn, int16_t(medium), false, true);
    return;
  }
  if (type == 6 && reg && GetRa(wn) && std::strcmp(reg->cname, "RcVc") == 0) {
    EFDesel(wn);
    if (!WindowDesc(wn)) return;
    record rc(reg);
    rc.copy(GetRa(wn));
    rc.set_integer("Media", int16_t(preview ? 6 : medium));
    WClose(short(wn), 1);
    DoRep3(rc);
    return;
  }
  // The field being edited is left first, so that the record printed
  // holds what the window shows, and is taken up again after the print:
  // an editor left open over the print would later be read as a change.
  const int fn = WindowFn(wn);
  const auto refocus = [wn, fn] {
    if (fn > 0 && WindowDesc(wn)) (void)EFGoto(short(wn), short(fn), 1);
  };
  // A window whose definition names a form prints its record as that
  // document, else through the script print routine of that name.
  const WcdType* wcd = WindowWcdp(wn, 1);
  const std::string form = wcd ? std::string(wcd->formName, strnlen(wcd->formName, sizeof wcd->formName)) : "";
  if (!form.empty() && type != 1 && reg && GetRa(wn)) {
    if (medium == 1 && !OSCanPrint()) {
      Error0(1984);
      return;
    }
    EFDesel(wn);
    if (!WindowDesc(wn)) return;
    ReportRecordState named = ThreadReportRecord();
    named.repname = form;
    SetThreadReportRecord(named);
    if (PrintDocument(reg, GetRa(wn), preview != 0)) {
      refocus();
      return;
    }
    // A client's server that keeps the document from the user refused the
    // print: he is told so, and no script prints it in the server's place.
    if (CompanyProgMode(GetThreadCompno(), 0) == 3 && LastSendStatus() == kStatusNotAllowed) {
      TellRunNotAllowed(form);
      refocus();
      return;
    }
    if (QslHCopy(short(wn), form.c_str(), preview != 0)) {
      refocus();
      return;
    }
    // Neither prints it: the window prints as one without a form.
    Error1(1546, form.c_str());
  }
  if (WindowIsNamedClass(short(wn), "DocPreWClass")) {
    PrintPreviewedDocument(wn, medium);
    return;
  }
  const std::string fax = ThreadReportRecord().faxno;
  NoteShellCommand("DoHCopy " + std::to_string(wn) + (fax.empty() ? std::string() : " fax " + fax));
  // The window's print routine ("Print" of its class), else its window
  // action.
  EFDesel(wn);
  if (!WindowDesc(wn)) return;
  DoWAHCopy(nullptr, wn, preview != 0);
  refocus();
}

void OpenSimulator(int deviceType) {
  switch (deviceType) {
    case 1: OpenCommunicatorSimulator(); break;
    case 2: OpenPocketWindow(); break;
    case 3: OpenSeries90Simulator(); break;
    case 4: OpenE61Simulator(); break;
    case 5: OpenN82Simulator(); break;
    case 6: OpenE90Simulator(); break;
    case 7: OpeniPhoneSimulator(); break;
    case 8: OpenBPadSimulator(); break;
    case 9: OpenPocketWindowLandscape(); break;
    default: break;
  }
}
