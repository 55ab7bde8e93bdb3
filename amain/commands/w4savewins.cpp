#include "commands/w4savewins.h"

#include <chrono>
#include <map>
#include <set>
#include <cstring>
#include <cstdint>
#include <string>

#include "defs/d8defsenv.h"
#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4handle.h"
#include "platform/oswindows.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4switch.h"
#include "commands/w4cmdutil.h"
#include "controls/w4fields.h"
#include "defs/d8lookup.h"
#include "engine/d4byteturn.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4version.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "wire/c4pools.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

bool g_savedOnQuit = false;  // main thread only
bool g_restoring = false;
bool g_restored = false;
// While a restore runs: the saved numbers of the user's windows not yet
// handled, and the number each restored window got, so that a child finds
// its mother even when she opened under another number.
std::map<int, int> g_restoredAs;
std::set<int> g_pending;
void (*g_restoredSink)(bool) = nullptr;  // set once at start-up

void SetRestoredFlag(bool on) {
  g_restored = on;
  if (g_restoredSink) g_restoredSink(on);
}

FileDesc2* SavedRegister() { return gdefsp ? NameToVc(gdefsp, "WindowStateVc") : nullptr; }

std::string UserSign() {
  hstring sign;
  SetUserSignH(sign);
  return std::string(sign.data() ? sign.data() : "", size_t(sign.length()));
}

std::string Text(const record& r, const char* field) {
  hstring v;
  r.get_string(field, v);
  return std::string(v.data() ? v.data() : "", size_t(v.length()));
}

void Log(const std::string& line, kVerbosity level = kVerbDebugDetailed) {
  LogCText(line.c_str(), level, nullptr);
}

// The packed record of the window's register (stored byte order), null
// when there is none.
handle_dummy_struct* PackImage(FileDesc2* reg, const void* image) {
  if (!reg || !image) return nullptr;
  ScopedImage copy(reg);
  CopyPost(reg, image, copy.get());
  Do_ByteTurnPost(reg, copy.get(), kTurnToStored);
  handle_dummy_struct* h = D4RecordPack(reg, copy.get());
  return h;
}

// Unpacks a stored image into the window's image; a blob that does not
// unpack whole leaves the image untouched.
bool UnpackImage(FileDesc2* reg, void* image, handle_dummy_struct* packed) {
  if (!reg || !image || !packed) return true;
  const int32_t size = m4blocksize(packed);
  if (size <= 0) return true;
  ScopedImage into(reg);
  if (!D4RecordUnpack(reg, into.get(), packed, size, false)) return false;
  Do_ByteTurnPost(reg, into.get(), kTurnToHost);
  CopyPost(reg, into.get(), image);
  return true;
}

// An HTML body as a blob (without its terminator); null when empty.
handle_dummy_struct* PackHtml(const char* html) {
  if (!html || !html[0]) return nullptr;
  return M4HandleFromMem(html, int(std::strlen(html)));
}

// The blob as a new C string; null when absent. The blob's own length
// bounds the copy: a stored body need not end in a terminator.
char* UnpackHtml(handle_dummy_struct* packed) {
  const int32_t size = packed ? m4blocksize(packed) : 0;
  if (size <= 0) return nullptr;
  const char* bytes = reinterpret_cast<const char*>(packed);
  const size_t n = strnlen(bytes, size_t(size));
  char* out = static_cast<char*>(m4malloc(int(n) + 1));
  std::memcpy(out, bytes, n);
  out[n] = 0;
  return out;
}

void FreeHandle(handle_dummy_struct* h) {
  if (h) m4free(h);
}

bool Has(FileDesc2* reg, const char* field) { return FieldOffset(reg, field) >= 0; }

// A copy of a window's handle as a blob; null when there is none.
handle_dummy_struct* CopyHandle(const void* h) {
  const int32_t size = h ? m4blocksize(h) : 0;
  return size > 0 ? M4HandleFromMem(h, size) : nullptr;
}

// The layout values, each a 16-bit field of its own ("cra[0]" ...).
std::string Element(const char* name, int i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

template <typename Visit>
void ForEachLayoutValue(WindDesc* d, Visit visit) {
  for (int i = 0; i < 11; i++) {
    visit(Element("cra", i), d->cra[i]);
    visit(Element("craMirr", i), d->craMirr[i]);
    visit(Element("sptp", i), d->sptp[i]);
  }
  visit(std::string("splt"), d->splt);
}

bool WindowSaved(int wn) {
  WindDesc* d = WindowDesc(wn);
  return d && d->hassaved;
}

// Deletes the saving user's records; every other user's stay.
void DeleteUsersRecords(FileDesc2* reg, const std::string& user) {
  std::vector<int32_t> ids;
  record r(reg);
  int32_t position = -1, id = -1;
  while (m4_LoopCKeyID(reg, "", r.get_dpr(), 0, true, &id, &position, nullptr))
    if (Text(r, "UserCode") == user && id >= 0) ids.push_back(id);
  for (int32_t rid : ids) {
    record gone(reg);
    if (m4_ReadPostIDNr(reg, rid, gone.get_dpr())) m4_DeletePost(reg, gone.get_dpr());
  }
}

}  // namespace

bool WindowShouldBeSavedRestored(const char* windowClass) {
  return !cmdutil::ClassIn(windowClass ? windowClass : "",
                           {"LoginClass", "Login2Class", "Login3Class", "Login4Class", "WaitClass", "Wait2Class",
                            "UploadWaitClass", "WaitOrQuitClass", "ForceQuitClass", "CompaniesSClass", "ModWClass",
                            "RsWClass", "EsWClass", "DsWClass", "IsWClass"});
}

bool SaveOpenWindowsOnQuit() {
  if (!IsLoggedIn() || !HasSaveRestoreWin()) return false;
  if (g_savedOnQuit) return true;
  g_savedOnQuit = true;
  SaveOpenWindows(true);
  return true;
}

void SaveWindow(int wn, int order) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = SavedRegister();
  if (!d || !reg || d->hassaved) return;
  if (cmdutil::ClassIn(d->wclass, {"BGWClass", "WaitClass", "Wait2Class", "SyncWClass"})) return;
  record r(reg);
  r.set_long("Wn", wn);
  r.set_long("mwn", d->mwn);
  r.set_integer("Company", d->company);
  r.set_cstring("WClass", d->wclass);
  r.set_string("Subset", d->subset);
  r.set_cstring("UserCode", UserSign().c_str());
  r.set_integer("WindowState", d->rs);
  r.set_integer("SortOrder", d->sortorder);
  r.set_integer("KeyNr", d->keynr);
  r.set_integer("Fn", d->fn);
  r.set_integer("Order", int16_t(order));
  r.set_integer("AccessLevel", d->accesslevel);
  r.set_long("curtile", d->tile);
  r.set_long("curflip", d->flip);
  FileDesc2* wreg = WindowFile(wn);
  if (wreg) {
    if (handle_dummy_struct* h = PackImage(wreg, GetRa(wn))) r.set_blob_no_dup("R1", h);
    if (handle_dummy_struct* h = PackImage(wreg, GetRa2(wn))) r.set_blob_no_dup("R2", h);
  }
  // The native frame, where the window stands on screen.
  if (FieldOffset(reg, "PosTop") >= 0) {
    M4Rect frame{};
    OsGetWindowFrame(wn, &frame);
    r.set_integer("PosTop", frame.top);
    r.set_integer("PosLeft", frame.left);
    r.set_integer("PosBottom", frame.bottom);
    r.set_integer("PosRight", frame.right);
  }
  // The report rows and time units, the report's name and the layout
  // values, where the register keeps them.
  if (Has(reg, "reprowsh"))
    if (handle_dummy_struct* h = CopyHandle(d->reprowsh)) r.set_blob_no_dup("reprowsh", h);
  if (Has(reg, "tunith"))
    if (handle_dummy_struct* h = CopyHandle(d->tunith)) r.set_blob_no_dup("tunith", h);
  if (Has(reg, "tunitsz")) r.set_long("tunitsz", d->tunitsz);
  if (Has(reg, "repname")) {
    hstring name;
    name.copy_data(reinterpret_cast<const char*>(d->repname + 1), d->repname[0]);
    r.set_string("repname", name);
  }
  ForEachLayoutValue(d, [&](const std::string& field, int16_t& value) {
    if (Has(reg, field.c_str())) r.set_integer(field.c_str(), value);
  });
  if (Has(reg, "orghsz")) r.set_long("orghsz", d->orghsz);
  if (Has(reg, "SelStart")) {
    int start = 0, end = 0;
    EFGetSelect(wn, &start, &end);
    r.set_integer("SelStart", int16_t(start));
    r.set_integer("SelEnd", int16_t(end));
  }
  if (FieldOffset(reg, "html") >= 0)
    if (handle_dummy_struct* h = PackHtml(d->html)) r.set_blob_no_dup("html", h);
  if (FieldOffset(reg, "html2") >= 0)
    if (handle_dummy_struct* h = PackHtml(d->html2)) r.set_blob_no_dup("html2", h);
  r.set_varpool("WnVars", d->vars);
  if (RecordInsert(reg, r.get_dpr())) d->hassaved = 1;
}

void SaveOpenWindows(bool quitting) {
  FileDesc2* reg = SavedRegister();
  if (!reg) return;
  const auto start = std::chrono::steady_clock::now();
  D4DiskHold();
  DeleteUsersRecords(reg, UserSign());
  for (int w = 1; w <= 100; w++)
    if (WindDesc* d = WindowDesc(w)) d->hassaved = 0;
  int order = 1000;
  auto visit = [&](int wn) {
    WindDesc* d = WindowDesc(wn);
    if (!d || d->hassaved) return;
    if (quitting) EFDesel(wn);
    if (!WindowDesc(wn) || !WindowShouldBeSavedRestored(d->wclass)) return;
    SaveWindow(wn, order);
    if (WindowSaved(wn)) order--;
  };
  int seen = 0;
  for (int w = Wst().frontWn; w >= 1 && w <= 100 && WindowDesc(w) && seen++ < 100; w = WindowDesc(w)->behindwn)
    visit(w);
  for (int w = 1; w <= 100; w++) visit(w);
  D4DiskFlush();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  Log("SaveOpenWindows took " + std::to_string(ms) + " ms");
}

bool RestoreSavedWindow(FileDesc2* reg, void* image) {
  if (!reg || !image) return true;
  record r(reg);
  r.copy(image);
  if (Text(r, "UserCode") != UserSign()) return false;
  int mother = r.get_long("mwn");
  if (mother > 0) {
    const auto restored = g_restoredAs.find(mother);
    if (restored != g_restoredAs.end())
      mother = restored->second;
    else if (g_pending.count(mother) || !(mother <= 100 && WindowDesc(mother)))
      return false;  // the mother comes back later, or is not open
  }
  const std::string cls = Text(r, "WClass");
  if (!WindowShouldBeSavedRestored(cls.c_str())) return true;
  // Another program version may have written the record: every stored
  // image is read back through a bounded reader before the window opens.
  M4Handle r1 = r.get_blob("R1"), r2 = r.get_blob("R2");
  VarPool* vars = r.get_varpool("WnVars");
  bool damaged = !vars;
  // No variables were kept: the window keeps those it opens with.
  if (vars && !vars->first) FreeVarPool(&vars);
  const int saved = r.get_long("Wn");
  g_pending.erase(saved);
  const int trywn = saved >= 1 && saved <= 99 ? saved : 0;
  std::string subset = Text(r, "Subset");
  if (subset.size() > 255) subset.resize(255);
  int wn = 0;
  const int16_t mwn = int16_t(mother > 0 ? mother : 0);
  // The opener takes the subset as a length-byte string.
  const std::string psub = std::string(1, char(uint8_t(subset.size()))) + subset;
  if (!damaged)
    wn = trywn > 0 ? WOpen(trywn, cls.c_str(), psub.c_str(), 0, mwn, nullptr)
                   : WOpen(cls.c_str(), psub.c_str(), 0, mwn, nullptr);
  WindDesc* d = wn > 0 ? WindowDesc(wn) : nullptr;
  if (d) {
    FileDesc2* wreg = WindowFile(wn);
    if (!UnpackImage(wreg, GetRa(wn), r1) || !UnpackImage(wreg, GetRa2(wn), r2)) damaged = true;
  }
  if (damaged) {
    Log("Saved window " + std::to_string(saved) + " of class " + cls + " is damaged and was skipped", kVerbSilent);
    if (d) WClose(short(wn), 1);
    FreeVarPool(&vars);
    d = nullptr;
  }
  if (d) {
    d->accesslevel = r.get_integer("AccessLevel");
    d->tile = int16_t(r.get_long("curtile"));
    d->flip = int16_t(r.get_long("curflip"));
    d->sortorder = r.get_integer("SortOrder");
    d->keynr = r.get_integer("KeyNr");
    // A report window makes its rows again: it starts without the stored
    // rows and time units.
    const bool report = cmdutil::ClassIn(cls.c_str(), {"RepWClass"});
    for (const char* field : {"reprowsh", "tunith"}) {
      void*& slot = std::strcmp(field, "reprowsh") == 0 ? d->reprowsh : d->tunith;
      m4free(slot);
      slot = nullptr;
      if (!report && Has(reg, field)) slot = r.get_blob(field);
    }
    d->tunitsz = report ? -1 : Has(reg, "tunitsz") ? r.get_long("tunitsz") : d->tunitsz;
    if (Has(reg, "repname")) {
      hstring name;
      r.get_string("repname", name);
      const int n = name.length() < 255 ? name.length() : 255;
      d->repname[0] = uint8_t(n);
      if (n > 0) std::memcpy(d->repname + 1, name.data(), size_t(n));
    }
    ForEachLayoutValue(d, [&](const std::string& field, int16_t& value) {
      if (Has(reg, field.c_str())) value = r.get_integer(field.c_str());
    });
    if (Has(reg, "orghsz")) d->orghsz = r.get_long("orghsz");
    if (vars) {
      FreeVarPool(&d->vars);
      d->vars = vars;
      vars = nullptr;
    }
    // The native frame; a record saved without one (all zeros) leaves the
    // window where it opened rather than shrinking it to nothing.
    if (FieldOffset(reg, "PosTop") >= 0) {
      const M4Rect frame{int16_t(r.get_integer("PosTop")), int16_t(r.get_integer("PosLeft")),
                         int16_t(r.get_integer("PosBottom")), int16_t(r.get_integer("PosRight"))};
      if (frame.bottom > frame.top && frame.right > frame.left) OsSetWindowFrame(wn, frame);
    }
    // The HTML bodies, when the register keeps them.
    for (const char* field : {"html", "html2"}) {
      if (FieldOffset(reg, field) < 0) continue;
      M4Handle packed = r.get_blob(field);
      if (char* body = UnpackHtml(packed)) {
        char*& slot = std::strcmp(field, "html") == 0 ? d->html : d->html2;
        m4free(slot);
        slot = body;
      }
      FreeHandle(packed);
    }
    SetRs(wn, r.get_integer("WindowState"));
    const int fn = r.get_integer("Fn");
    if (fn > 0) {
      EFGoto(short(wn), short(fn), 0);
      if (Has(reg, "SelStart")) {
        const int start = r.get_integer("SelStart"), end = r.get_integer("SelEnd");
        if (start >= 0 && end >= start) EFSetSelect(wn, start, end);
      }
    }
    SelectM4Window(wn);
    g_restoredAs[saved] = wn;
    Log("Restored saved window " + std::to_string(saved) + " of class " + cls + " as " + std::to_string(wn) +
        (mwn > 0 ? " behind mother " + std::to_string(mwn) : std::string()));
  }
  FreeVarPool(&vars);
  FreeHandle(r1);
  FreeHandle(r2);
  return true;
}

void RestoreLaterWindows(std::vector<int32_t> deferred) {
  FileDesc2* reg = SavedRegister();
  while (reg && !deferred.empty()) {
    std::vector<int32_t> next;
    for (int32_t id : deferred) {
      record r(reg);
      if (!m4_ReadPostIDNr(reg, id, r.get_dpr())) continue;
      if (!RestoreSavedWindow(reg, r.get_dpr())) next.push_back(id);
    }
    // Windows that can never come back (another user's, a mother that
    // never reopens) end the retries after a pass that restored none.
    if (next.size() == deferred.size()) break;
    deferred.swap(next);
  }
}

bool RestoreSavedWindows() {
  if (g_restored) return false;
  FileDesc2* reg = SavedRegister();
  if (!reg) return false;
  g_restoring = true;
  g_restoredAs.clear();
  g_pending.clear();
  std::vector<int32_t> deferred;
  bool any = false;
  int32_t position = -1, id = -1;
  const std::string user = UserSign();
  {
    record scan(reg);
    while (m4_LoopCKeyID(reg, "", scan.get_dpr(), 0, true, &id, &position, nullptr))
      if (Text(scan, "UserCode") == user) g_pending.insert(scan.get_long("Wn"));
  }
  position = -1;
  record r(reg);
  while (m4_LoopCKeyID(reg, "", r.get_dpr(), 0, true, &id, &position, nullptr)) {
    any = true;
    record copy(reg);
    copy.copy(r.get_dpr());
    if (!RestoreSavedWindow(reg, copy.get_dpr()) && deferred.size() < 100 && id >= 0) deferred.push_back(id);
  }
  if (!deferred.empty()) RestoreLaterWindows(deferred);
  g_restoredAs.clear();
  g_pending.clear();
  g_restoring = false;
  SetRestoredFlag(true);
  return any;
}

bool RestoringSavedWindows() { return g_restoring; }

void ResetSavedWindowMarks() {
  g_savedOnQuit = g_restoring = false;
  SetRestoredFlag(false);
}

void KeepSavedWindowsAtQuit() { g_savedOnQuit = true; }

void SetRestoredWindowsSink(void (*sink)(bool restored)) { g_restoredSink = sink; }
