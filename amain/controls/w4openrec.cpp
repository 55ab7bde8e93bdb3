#include "controls/w4openrec.h"
#include "output/r4repwinhooks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "commands/w4namedview.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4labels.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "lists/u4rights.h"
#include "lists/u4rlist.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4paste.h"
#include "vm/m4valapi.h"
#include "winmgr/w4window.h"
#include "platform/oslists.h"
#include "base/m4baseenv.h"
#include "controls/w4matrix.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4title.h"
#include "winmgr/w4wait.h"

namespace {

std::string Text(const hstring& h) {
  return h.data() && h.length() > 0 ? std::string(h.data(), size_t(h.length())) : std::string();
}

void PCopy(const unsigned char* from, unsigned char* out) { std::memcpy(out, from, size_t(from[0]) + 1); }

void PFromText(const char* data, int length, unsigned char* out) {
  int n = length > 255 ? 255 : (length < 0 ? 0 : length);
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, data, size_t(n));
}

class CompanyScope {
 public:
  explicit CompanyScope(int wn) : former_(SetTempCompany(int16_t(WindowCompany(wn)))) {}
  ~CompanyScope() { ResetTempCompany(former_); }
  CompanyScope(const CompanyScope&) = delete;
  CompanyScope& operator=(const CompanyScope&) = delete;

 private:
  int16_t former_;
};

// The script's "OpenRecord" routine of the class; true when it took the
// command.
bool OpenRecordHook(int wn) {
  hstring name;
  if (!HookRoutineName(wn, nullptr, "OpenRecord", name) || name.length() == 0) return false;
  int fn = WindowFn(wn), row = -1;
  hstring field;
  if (WindowType(wn) == 2) {
    fn = -1;
  } else if (fn > 0) {
    HookFieldName(wn, fn, "OpenRecord", field, &row);
  }
  const std::string f = Text(field);
  Wst().hookWn = int16_t(wn);
  bool taken = false;
  RunScriptHook(
      name,
      [&](glExecType* e) {
        Push_bool(0, e);  // the result
        Push_bool(0, e);
        Push_int(short(wn), e);
        Push_cstr(f.c_str(), e);
        Push_int(short(fn), e);
        Push_int(short(row), e);
      },
      [&](glExecType* e) { taken = Pop_bool(e) != 0; });
  return taken;
}

// The register and record-window class a register's codes open: open
// customer and supplier items open their invoices.
void Target(std::string& reg, std::string& cls, const WcdType* wcd) {
  if (reg == "ARVc") {
    reg = "IVVc";
    cls = "IVDClass";
  } else if (reg == "APVc") {
    reg = "VIVc";
    cls = "VIDClass";
  } else {
    cls = wcd ? wcd->spawnClass : "";
  }
}

}  // namespace

void FindCustomerCode(int, hstring& windowClass, hstring& registerName, hstring& text) {
  FileDesc2* cu = NameToVc(gdefsp, "CUVc");
  if (cu && F4FieldNumber(cu, "Name", 0) >= 0) {
    ScopedImage image(cu);
    F4SetStr(cu, image.get(), "Name", text);
    if (m4_ReadFirstCKey(cu, "Name", image.get(), 1, kIxExact)) {
      hstring code;
      F4GetStr(cu, image.get(), "Code", code);
      text.copy_data(code.data(), code.length() > 255 ? 255 : code.length());
    }
  }
  windowClass.copyc("CUDClass");
  registerName.copyc("CUVc");
}

int FindAndOpenRecord(int wn) {
  if (!WindowDesc(wn) || SlotSingleFunctions(GetThreadSlotno()) > 0) return 0;
  CompanyScope company(wn);
  // A report drills down from its selected row.
  if (WindowIsNamedClass(short(wn), "RepWClass")) {
    gRepWinHooks.drillDown(wn);
    return 0;
  }
  if (OpenRecordHook(wn) || !WindowDesc(wn)) return 0;

  std::string cls, regName;
  hstring text;
  const int ct = WindowCompileType(wn);
  const Cdesc* cd = WindowFn(wn) > 0 ? GetCdescp(short(wn), short(WindowFn(wn) - 1)) : nullptr;
  if (cd && cd->pasteClass[0]) {
    unsigned char typed[256];
    GetWnEFText(wn, typed);
    text.copy_data(reinterpret_cast<const char*>(typed + 1), typed[0]);
    char paste[66] = {};
    std::memcpy(paste, cd->pasteClass, strnlen(cd->pasteClass, sizeof paste - 1));
    if (std::strcmp(paste, "ContactSClass") == 0) {
      hstring c, r;
      FindCustomerCode(0, c, r, text);
      cls = Text(c);
      regName = Text(r);
    } else {
      QSLAppSpecPasteName(wn, paste);
      const WcdType* wcd = WNameWcdp(paste, ct);
      FileDesc2* reg = wcd ? WindowFile(wcd) : nullptr;
      if (!reg) return 0;
      regName = reg->cname;
      Target(regName, cls, WNameWcdp(paste, ct));
    }
  } else if (WindowIsNamedClass(short(wn), "MailContactRelSClass")) {
    hstring c, r;
    FindRecordCodeInMailContactRelSClass(wn, text, c, r);
    cls = Text(c);
    regName = Text(r);
  } else if (WindowType(wn) == 2) {
    FileDesc2* reg = WindowFile(wn);
    if (!reg) return 0;
    regName = reg->cname;
    Target(regName, cls, WindowWcdp(wn, 1));
    FindRecordCode(wn, text);
  } else {
    return 0;
  }
  if (cls.empty() || regName.empty() || !WindowDefined(cls.c_str(), ct)) return 0;
  FileDesc2* reg = NameToVc(gdefsp, regName.c_str());
  if (!reg || regName == "AccessVc" || !RegisterAccess(regName)) return 0;
  KeyDesc* key = MainKeyKdp(reg);
  if (!key || key->segCount < 1) return 0;
  const KeySeg& seg = KeySegs(key)[0];
  FieldDesc* field = nullptr;
  for (int i = 0; i < reg->fieldCount; i++)
    if (FileFields(reg)[i].fo == seg.segFo) field = &FileFields(reg)[i];
  if (!field) return 0;
  ScopedImage image(reg);
  RecordClear(reg, image.get());
  const std::string name(reinterpret_cast<const char*>(field->name + 1), field->name[0]);
  switch (field->type) {
    case 1:
    case 17:
    case 27:
    case 53:
    case 60:
    case 61:
      // A text longer than the key field would be cut into another
      // record's code: it opens nothing.
      if (text.length() == 0 || text.length() > field->length) return 0;
      F4SetStr(reg, image.get(), name.c_str(), text);
      if (!m4_ReadFirstLPMain(reg, image.get(), 1, kIxExact, nullptr, nullptr)) return 0;
      break;
    case 5: {
      const std::string t = Text(text);
      char* end = nullptr;
      const long value = std::strtol(t.c_str(), &end, 10);
      if (t.empty() || *end || value == -1) return 0;
      record r(reg, image.get(), nullptr);
      r.set_long(name.c_str(), int32_t(value));
      r.abandon();
      if (!m4_ReadFirstLPMain(reg, image.get(), 1, kIxExact, nullptr, nullptr)) return 0;
      // Marked as read for registers that keep read flags (wired when
      // SetReadFlagGeneric is reachable here).
      break;
    }
    default:
      return 0;
  }
  if (!UserCanViewRecord(reg, image.get())) return 0;
  return OpenAndSetAccess(regName.c_str(), cls.c_str(), image.get(), 1, 0, 0);
}

void GetCustomerCode(int wn, void* contact) {
  FileDesc2* cu = NameToVc(gdefsp, "CUVc");
  if (!cu || !contact || !WindowDesc(wn)) return;
  if (WindowIsNamedClass(short(wn), "CULClass")) {
    int32_t recid = -1;
    RLFirstMarkId(wn, &recid);
    if (recid >= 0) m4_ReadPostIDNr(cu, recid, contact);
    return;
  }
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return;
  const std::string r = reg->cname;
  const char* fieldName = nullptr;
  if (r == "CUVc") fieldName = "Code";
  else if (r == "IVVc" || r == "ORVc" || r == "QTVc" || r == "COVc" || r == "CQVc" || r == "LetVc") fieldName = "CustCode";
  else if (r == "ActVc" || r == "JobVc") fieldName = "CUCode";
  else if (r == "POVc" || r == "POCOVc" || r == "POQTVc") fieldName = "VECode";
  else if (r == "HRMCOVc" || r == "HRMCOChangeVc" || r == "HRMJPVc" || r == "HRMSEVc" || r == "LeaveTransferVc" ||
           r == "LeaveApplicationVc")
    fieldName = "Employee";
  if (!fieldName || F4FieldNumber(reg, fieldName, 0) < 0) return;
  hstring code;
  F4GetStr(reg, GetRa(wn), fieldName, code);
  F4SetStr(cu, contact, "Code", code);
}

void WindEFstr(int wn, unsigned char* out) {
  out[0] = 0;
  if (WindDesc* d = WindowDesc(wn)) PCopy(d->efstr, out);
}

void Windlastefstr(int wn, unsigned char* out) {
  out[0] = 0;
  if (WindDesc* d = WindowDesc(wn)) PCopy(d->lastefstr, out);
}

void GetWindowSubset(int wn, unsigned char* out) {
  WindDesc* d = wn <= 100 ? WindowDesc(wn) : nullptr;
  if (!d) return;
  PFromText(d->subset.data(), d->subset.length(), out);
}

void SetWindowSubset(int wn, const unsigned char* text) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !text) return;
  if (d->subset.length() == text[0] && (text[0] == 0 || std::memcmp(d->subset.data(), text + 1, text[0]) == 0)) return;
  d->subset.copy_data(reinterpret_cast<const char*>(text + 1), text[0]);
  SetUpdate(short(wn), 1);
  if (WindowIsNamedClass(short(wn), "IN2SClass") || WindowIsNamedClass(short(wn), "ForSaleIN2SClass") ||
      WindowIsNamedClass(short(wn), "Obj2SClass"))
    Wst().deferredRerun = true;
}

void Windnamearg(int wn, unsigned char* out) {
  out[0] = 0;
  if (WindDesc* d = WindowDesc(wn)) PFromText(d->namearg.data(), d->namearg.length(), out);
}

void SetWindnamearg(int wn, const hstring& text) {
  if (WindDesc* d = WindowDesc(wn)) d->namearg.copy_data(text.data(), text.length());
}

int Windcompanynr(int wn) { return WindowCompany(wn); }

void SetWindcompanynr(int wn, int company) {
  WindDesc* d = wn > 0 ? WindowDesc(wn) : nullptr;
  if (d) d->company = int16_t(company);
}

void GetWindowPasteName(int wn, const char* field, unsigned char* out) {
  out[0] = 0;
  FileDesc2* reg = wn >= 1 && WindowDesc(wn) ? WindowFile(wn) : nullptr;
  if (!reg || !field) return;
  const int number = F4FieldNumber(reg, field, 0);
  if (number < 0) return;
  const int fo = FileFields(reg)[number].fo;
  const int n = WdCntControls(short(wn));
  for (int cn = 0; cn < n; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == 43 && cd->fieldOffset == fo) {
      PFromText(cd->pasteClass, int(strnlen(cd->pasteClass, sizeof cd->pasteClass)), out);
      return;
    }
  }
}

bool WindowValid(int wn) { return wn > 0 && wn <= 100 && WindowDesc(wn) != nullptr; }

bool IsLoginClass(int wn) {
  for (const char* cls : {"LoginClass", "Login2Class", "Login3Class", "Login4Class"})
    if (WindowIsNamedClass(short(wn), cls)) return true;
  return false;
}

bool NoChangeForWindowInDifferentCompany(int wn) { return !WindowIsLoginWindow(wn); }

void EFDisp2(int, int, int) {}

void PreShow1(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (WindowType(wn) == 11 && !d->painting) SetUpdate(short(wn), 1);
  FileDesc2* reg = WindowFile(wn);
  SetStoredRowSize(d, reg, GetRa(wn));
  if (!WindowIsNamedClass(short(wn), "MasterWClass")) UpdateRecordData(wn, true);
}

void UpdateRecordImage(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  // A download still filling the image keeps its buffer; it is forgotten.
  if (d->transferId == 0) m4free(d->imageHandle);
  d->transferId = 0;
  d->imageHandle = nullptr;
  d->imageFlag = 0;
  SetUpdate(short(wn), 0);
}

int GetTileHScrollCn(int wn, int tile) {
  int seen = 0;
  const int n = WdCntControls(short(wn));
  for (int cn = 0; cn < n; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == 16 && cd->tile == tile && ++seen == 2) return cn;
  }
  return -1;
}

void SwitchWinLang(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int fn = WindowFn(wn);
  const int16_t tile = d->tile;
  EFDesel(wn);
  d = WindowDesc(wn);
  if (!d) return;
  r3desc* entry = nullptr;
  const uint8_t* block = GetRd(d->wclass, &entry, nullptr, wn, d->compileType, false, false);
  const bool newDefinition = block && entry && block != d->r4;
  const bool mirrored = gbasep && gbasep->cmd.forceMirror;
  if (newDefinition || mirrored != (d->mirrored != 0)) {
    DisposeControls(wn);
    d = WindowDesc(wn);
    if (!d) return;
    if (newDefinition) {
      // The window's one reference moves to the definition in the new
      // language.
      r3desc* old = d->r3;
      WindowDefHold(entry);
      d->r3 = entry;
      d->r4 = R3Block(entry);
      if (old) WindowDefRelease(old);
    }
    SetWindowMenuh(d);
    SetWindowTitle(short(wn));
    if (mirrored != (d->mirrored != 0)) ToggleMirror(short(wn), 0);
    if (!WindowDesc(wn)) return;
    CreateControls(wn, 0);
    CreateLabels(wn);
    SetRpRt(short(wn));
    SetUpdate(short(wn));
    d = WindowDesc(wn);
    if (d && d->r4 && WdCnt(d->r4, kR4Tiles) > 0) {
      Re2Tile(wn, tile, true);
      if ((d = WindowDesc(wn)) != nullptr) d->tile = tile;
    }
    if (WindowDesc(wn) && fn > 0) EFGoto(short(wn), short(fn), 1, 0);
    if (!WindowDesc(wn)) return;
    DisposeControls2(wn);
    ReRunAllWindowDefs();
  }
  if (WindowDesc(wn)) UpdateBics(wn);
}

void TraceInServerWindow(const char* text) {
  for (int wn = 1; wn <= 100; wn++)
    if (WindowDesc(wn) && WindowIsNamedClass(short(wn), "ServStatClass")) {
      // A length-byte text of at most 255 bytes, in the window's edit font.
      unsigned char line[256];
      const size_t n = text ? std::min<size_t>(std::strlen(text), 255) : 0;
      line[0] = uint8_t(n);
      if (n) std::memcpy(line + 1, text, n);
      SetEditFont(wn);
      DrawM4String(wn, 20, 200, line);
      return;
    }
}
