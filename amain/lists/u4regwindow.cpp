#include "lists/u4regwindow.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "engine/d4record.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "controls/w4butstate.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4history.h"
#include "platform/osquestion.h"
#include "base/m4log.h"
#include "base/m4exit.h"
#include "client/m4outstanding.h"
#include "records/m4remote.h"
#include "files/f4log.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "defs/d8usererr.h"
#include "planner/p4planner.h"
#include "records/m4compare.h"
#include "records/m4dbseams.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4record.h"
#include "records/m4recid.h"
#include "sync/y4syncglue.h"
#include "users/m4access.h"
#include "users/u4access.h"
#include "winmgr/w4close.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4services.h"
#include "winmgr/w4wait.h"
#include "lists/u4fielderr.h"
#include "lists/u4listhooks.h"
#include "lists/u4rights.h"
#include "lists/u4strlist.h"
#include "accounting/a4logaction.h"
#include "controls/w4matrix.h"
#include "controls/w4openrec.h"
#include "defs/d8winpredicates.h"
#include "records/m4counts.h"
#include "users/u4touchlook.h"
#include "vm/q4hash.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4blocks.h"
#include "records/m4locks.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"

bool g_end_editing = false;

namespace {

// A virtual register (flag 0x2000) keeps no stored records of its own:
// Remove leaves its windows alone.
constexpr uint32_t kRegNoRemoval = kRegVirtual;

// The register shown by an open window; null otherwise.
FileDesc2* Reg(int wn) { return WindowDesc(wn) && GetRa(wn) ? WindowFile(wn) : nullptr; }

// Every operation works in the window's company and hands the thread back
// to the company it had on every way out.
class WindowCompanyScope {
 public:
  explicit WindowCompanyScope(int wn) : former_(SetTempCompany(int16_t(WindowCompany(wn)))) {}
  ~WindowCompanyScope() { ResetTempCompany(former_); }
  WindowCompanyScope(const WindowCompanyScope&) = delete;
  WindowCompanyScope& operator=(const WindowCompanyScope&) = delete;

 private:
  int16_t former_;
};

void FocusFirst(int wn) {
  const int fn = FirstEditFieldNo(wn);
  if (fn > 0 && WindowDesc(wn)) EFGoto(short(wn), short(fn), 1);
}

// The window's pending change stored first: a new record inserted, a
// changed one updated; true when nothing is pending or the store worked.
bool PostChangeCheck(int wn) {
  switch (WindowState(wn)) {
    case kRsNew:
      return ViewInsert(wn);
    case kRsChanged:
      return ViewUpdate(wn);
    default:
      return true;
  }
}

// The HTML body and its reference copy are handles.
void FreeHtml(WindDesc* d) {
  m4free(d->html);
  m4free(d->html2);
  d->html = d->html2 = nullptr;
}

// Next and Previous are refused without the definition's browse flag, for
// a slot with limited access and in the record states 7 and 9.
bool BrowseRefused(int wn) {
  const int rs = WindowState(wn);
  return !DontBrowseTest(wn) || UserHasLimitedAccess() != 0 || rs == 7 || rs == 9;
}

void Step(int wn, int direction) {
  if (!WindowDesc(wn) || BrowseRefused(wn)) return;
  WindowCompanyScope company(wn);
  const int field = WindowFn(wn);
  DeselectAll(wn);
  FileDesc2* reg = Reg(wn);
  if (!reg) return;
  if (PostChangeCheck(wn) && WindowDesc(wn)) {
    ScopedImage image(reg);
    CopyPost(reg, GetRa(wn), image.get());
    const bool found = direction > 0 ? m4_NextPost(reg, image.get(), nullptr) : m4_PreviousPost(reg, image.get(), nullptr);
    if (found && WindowDesc(wn)) {
      FreeHtml(WindowDesc(wn));
      CopyPost(reg, image.get(), GetRa(wn));
      CopyPost(reg, image.get(), GetRa2(wn));
      // Its rows' size, for its change's lock (no show anew sets it here).
      SetStoredRowSize(WindowDesc(wn), reg, GetRa2(wn));
      LoadSisterRecord(wn);
      CallQslOnWindowRecordChange(wn);
      if (!WindowDesc(wn)) return;
      SetRs(wn, kRsNone);
      SetUpdate(short(wn), 1);
      // Every field shows the record stepped to, not only the one that
      // gets the focus back, and its icons the links of that record.
      SetShowRLinkf(wn);
      if (!WindowDesc(wn)) return;
      UpdateRecordData(wn, false);
      SetToolbarDirty();
      AddToOpenedWindowsHistory(short(wn), reg, GetRa(wn));
    }
  }
  if (WindowDesc(wn) && Wst().pendingFieldError < 1 && field > 0) EFGoto(short(wn), short(field), 1);
}

// The locked-by question: the user name is cut (at a character boundary)
// so that the whole text fits a length-byte string.
std::string LockedByQuestion(const hstring& user) {
  static const char kHead[] = "The record is locked by ";
  static const char kTail[] = " would you like to unlock it";
  const size_t room = 255 - (sizeof kHead - 1) - (sizeof kTail - 1);
  std::string name(user.data() ? user.data() : "", size_t(user.length() > 0 ? user.length() : 0));
  if (name.size() > room) {
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) n--;
    name.resize(n);
  }
  return kHead + name + kTail;
}

}  // namespace

std::string LockedByQuestionText(const hstring& user) { return LockedByQuestion(user); }

int WFixMat(void* env, int wn, bool show) {
  if (!MatrixTidying() || !WindowDesc(wn)) return 0;
  if (WindowIsNamedClass(short(wn), "MATVARINSClass") || WindowIsNamedClass(short(wn), "POSButtonsDClass")) return 0;
  if (!MatGeth(wn)) return 0;
  int first = 0, columns = 0;
  MatSize(wn, &first, &columns);
  int bad = -1;
  MatTestRows(env, wn, &bad);
  if (bad < 0) return 0;
  if (show) Error1(1006, static_cast<const char*>(nullptr));
  return bad * columns + first;
}

namespace {

// Whether a record with the image's main key is stored in the sister
// register; stored receives it when given.
bool SisterStored(FileDesc2* sister, const void* image, void* stored = nullptr) {
  ScopedImage probe(sister);
  CopyPost(sister, image, probe.get());
  if (!m4_ReadFirstLPMain(sister, probe.get(), 1, kIxExact, nullptr, nullptr)) return false;
  if (stored) CopyPost(sister, probe.get(), stored);
  return true;
}

// Once the record is locked, the stored sister record of the window's
// sister key is the reference its save is checked against (blank when
// none is stored yet).
void TakeStoredSister(FileDesc2* sister, WindDesc* d) {
  if (!sister || !d || !d->sis || !d->sis2) return;
  if (!SisterStored(sister, d->sis, d->sis2)) RecordClear(sister, d->sis2);
}

}  // namespace

void SendOKInvoiceUserActions(int wn, void* rec, bool updating) {
  FileDesc2* reg = Reg(wn);
  if (!reg || !rec || !IsVantorelProduct() || !WindowIsNamedClass(short(wn), "IVDClass")) return;
  if (std::strcmp(reg->cname, "IVVc") != 0 || F4FieldNumber(reg, "OKFlag", 0) < 0) return;
  record r(reg, rec, nullptr);
  const bool approved = r.get_integer("OKFlag") == 1;
  r.abandon();
  if (!approved) return;
  const int32_t count = ViewSize(reg);
  const int kind = (!updating && count == 0) || (updating && count == 1) ? 28 : 27;
  LogAction(kind, wn, -1, WindowDesc(wn)->wclass, "");
}

namespace {

// A save result of 1 or more is the control to put the focus on; below 1
// the failing field was recorded as the field-error position. Windows in
// touch-screen look select the recorded row of their string list.
void FocusOnSaveError(int wn, int result, bool firstFieldFallback) {
  if (!WindowDesc(wn)) return;
  if (result >= 1) {
    EFGoto(short(wn), short(result), 1);
    return;
  }
  const FieldErrorLocation at = ThreadFieldError();
  if (at.field > 0 || at.row > 0) {
    if (TouchScreenLook(WindowDesc(wn)->wclass))
      LM4SetSelect(wn, at.row, 0);
    else
      EFFnGoto(wn, at.field, at.row, at.rowField);
  } else if (firstFieldFallback) {
    FocusFirst(wn);
  }
}

// A save or a first change that failed at the server: the request did
// not reach it, or it refused the request itself. When it could not be
// reached, the connection is made once more and true asks for the step to
// be tried again. Otherwise the user is told why (refused, then the
// reason) and, for a server out of reach, what the next try does (again),
// and false. A step refused by a check has its own message: nothing is
// shown here. wn 0: a step of no window yet.
bool AgainAfterServerFailure(int wn, bool* reconnected, const char* refused, const char* again) {
  bool unreachable = false, mayBeDone = false;
  const std::string why = LastClientRequestFailure(&unreachable, &mayBeDone);
  if (why.empty()) return false;
  if (unreachable && !*reconnected && !HasReconnect()) {
    *reconnected = true;
    LogCText((std::string(refused) + ": connecting to the server again").c_str(), kVerbSilent, nullptr);
    if (ReConnectToServer() && (wn <= 0 || WindowDesc(wn))) return true;
  }
  // A change whose answer was lost may have been done: not "not saved".
  std::string text = mayBeDone ? std::string(1, char(std::toupper(static_cast<unsigned char>(why[0])))) + why.substr(1) + "."
                               : std::string(refused) + ": " + why + ".";
  if (unreachable) text += std::string(" ") + again;
  LogCText(text.c_str(), kVerbSilent, nullptr);
  ErrorText(text);
  return false;
}

constexpr char kNotSaved[] = "The record was not saved";
constexpr char kSaveAgain[] = "It stays in its window; OK connects to the server again and saves it.";
constexpr char kNotStarted[] = "The new record did not get its starting values";
constexpr char kStartAgain[] = "It shows blank; OK connects to the server again and saves it.";

HtmlStoreTestFn g_storesHtml = nullptr;

// The window's HTML body goes with the record when its editor holds HTML.
bool StoresHtml(int wn) { return g_storesHtml && g_storesHtml(wn); }

// A window holds its HTML body as text with a closing zero byte (as its
// editor reads it); the store takes the text alone: a zero stored with it
// would come back with the next read, and the body would grow by one at
// every save.
class BodyToStore {
 public:
  explicit BodyToStore(const char* html) {
    if (!html) return;
    const int n = m4blocksize(reinterpret_cast<handle_dummy_struct*>(const_cast<char*>(html)));
    body_ = M4HandleFromMem(html, int(strnlen(html, size_t(n > 0 ? n : 0))));
  }
  ~BodyToStore() { m4free(body_); }
  BodyToStore(const BodyToStore&) = delete;
  BodyToStore& operator=(const BodyToStore&) = delete;
  handle_dummy_struct* get() const { return body_; }

 private:
  handle_dummy_struct* body_ = nullptr;
};

void CopyHtmlReference(WindDesc* d) {
  m4free(d->html2);
  d->html2 = d->html ? reinterpret_cast<char*>(CopyM4Handle(reinterpret_cast<handle_dummy_struct*>(d->html)))
                     : nullptr;
}

}  // namespace

void SetHtmlStoreTest(HtmlStoreTestFn fn) { g_storesHtml = fn; }

bool StaysAtRefusedField(int wn) {
  const int refused = TakeRefusedField(wn);
  if (refused) FocusOnSaveError(wn, refused, false);
  return refused != 0;
}

namespace {

// The window's record stored by store, which says whether it was: a
// store that failed because the server was out of reach is tried once
// more after the connection is made again. What the last try gave.
template <class Store>
bool StoredWithOneReconnect(int wn, Store store) {
  for (bool reconnected = false;;) {
    ClearClientRequestFailure();
    const bool ok = store();
    if (ok || !WindowDesc(wn) || !AgainAfterServerFailure(wn, &reconnected, kNotSaved, kSaveAgain)) return ok;
  }
}

// The window's edits made ready for a store: the field being edited
// ends, a refused field keeps the record there, and the rows of its
// matrices are fixed, their result in *result (0 when they may be
// stored). False when the window closed or stays at a refused field.
bool EditsTakenForStore(int wn, int* result) {
  EFDesel(wn);
  if (!WindowDesc(wn)) return false;
  if (StaysAtRefusedField(wn)) return false;
  ThreadFieldError() = FieldErrorLocation{};
  *result = WFixMat(nullptr, wn, true);
  return true;
}

}  // namespace

bool ViewInsert(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg) return false;
  WindowCompanyScope company(wn);
  int result = 0;
  if (!EditsTakenForStore(wn, &result)) return false;
  if (result == 0) {
    if (!UserRegisterAccessTest(reg->cname, 2) || !DbActionPossible(reg, 0, nullptr, GetRa(wn), true)) return false;
    if (!WindowDesc(wn)) return false;
    LogAction(ViewSize(reg) == 0 ? 8 : 30, wn, -1, WindowDesc(wn)->wclass, "");
    SendOKInvoiceUserActions(wn, GetRa(wn), false);
    int32_t recid = -1;
    int16_t error = 0;
    bool ok = StoredWithOneReconnect(wn, [&] {
      WindDesc* d = WindowDesc(wn);
      recid = -1;
      error = 0;
      if (!StoresHtml(wn)) return m4_InsertPost1(reg, GetRa(wn), &recid, &error, wn);
      const BodyToStore body(d->html);
      const bool stored = m4_InsertPostWithHtml(reg, GetRa(wn), &recid, &error, wn, body.get());
      if (WindowDesc(wn)) CopyHtmlReference(WindowDesc(wn));
      return stored;
    });
    result = ok ? 0 : (error != 0 ? error : -1);
    if (!WindowDesc(wn)) return ok;
    if (result == 0) {
      PreShow1(wn);
    } else {
      SetUpdate(short(wn), 0);
      if (result == 2) Error1(2196, static_cast<const char*>(nullptr));
    }
  }
  if (result != 0) {
    FocusOnSaveError(wn, result, true);
    return false;
  }
  if (!WindowDesc(wn)) return true;
  UpdatePunchBrowses(reg, GetRa(wn), 1, "", WindowDesc(wn)->wclass);
  if (WindowDesc(wn)) CopyPost(reg, GetRa(wn), GetRa2(wn));
  return true;
}

bool ViewUpdate(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg) return false;
  WindowCompanyScope company(wn);
  int result = 0;
  if (!EditsTakenForStore(wn, &result)) return false;
  if (result == 0) {
    if (!DbActionPossible(reg, 1, GetRa2(wn), GetRa(wn), true) || !WindowDesc(wn)) return false;
    SendOKInvoiceUserActions(wn, GetRa(wn), true);
    LogAction(31, wn, -1, WindowDesc(wn)->wclass, "");
    int16_t error = 0;
    bool ok = StoredWithOneReconnect(wn, [&] {
      WindDesc* d = WindowDesc(wn);
      error = 0;
      if (!StoresHtml(wn)) return m4_UpdatePostID4(reg, GetRa(wn), GetRa2(wn), &error, wn);
      const BodyToStore body(d->html);
      const bool stored = m4_UpdatePostWithHtml(reg, GetRa(wn), GetRa2(wn), &error, wn, body.get());
      if (stored && WindowDesc(wn)) CopyHtmlReference(WindowDesc(wn));
      return stored;
    });
    // The sister record is stored only after the main record was; one
    // not stored yet is added.
    FileDesc2* sister = WindowSisterFile(short(wn));
    if (ok && sister && WindowDesc(wn) && WindowDesc(wn)->sis && WindowDesc(wn)->sis2) {
      int16_t sisterError = 0;
      bool stored;
      if (SisterStored(sister, WindowDesc(wn)->sis)) {
        stored = m4_UpdatePostID4(sister, WindowDesc(wn)->sis, WindowDesc(wn)->sis2, &sisterError, wn);
      } else {
        int32_t sisterId = -1;
        stored = m4_InsertPost1(sister, WindowDesc(wn)->sis, &sisterId, &sisterError, wn);
      }
      if (!stored) {
        ok = false;
        error = sisterError;
      }
    }
    result = ok ? 0 : (error != 0 ? error : -1);
    if (!WindowDesc(wn)) return ok;
    if (result == 0)
      PreShow1(wn);
    else
      SetUpdate(short(wn), 1);
  }
  if (result != 0) {
    FocusOnSaveError(wn, result, false);
    return false;
  }
  if (!WindowDesc(wn)) return true;
  // The store released the record's locks (and the sister's) where it
  // wrote them: no unlock request follows.
  UpdatePunchBrowses(reg, GetRa(wn), 2, "", WindowDesc(wn)->wclass);
  if (std::strcmp(reg->cname, "ArchiveVc") == 0 || std::strcmp(reg->cname, "RLinkVc") == 0) UpdateAllArchives();
  if (WindowDesc(wn)) CopyPost(reg, GetRa(wn), GetRa2(wn));
  return true;
}

void RegRestore(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg || WindowState(wn) != kRsChanged) return;
  WindowCompanyScope company(wn);
  const bool endEditing = g_end_editing;
  g_end_editing = true;
  WindDesc* d = WindowDesc(wn);
  m4free(d->html);
  d->html = d->html2 ? reinterpret_cast<char*>(CopyM4Handle(reinterpret_cast<handle_dummy_struct*>(d->html2)))
                     : nullptr;
  CopyPost(reg, GetRa2(wn), GetRa(wn));
  m4_UnlockPost(reg, GetRa2(wn), WindowSisterFile(short(wn)), d->sis);
  SetRs(wn, kRsNone);
  SetUpdate(short(wn), 1);
  // The fields show the stored record again, the edited text gone.
  UpdateRecordData(wn, false);
  SetToolbarDirty();
  CallQslOnWindowRecordChange(wn);
  g_end_editing = endEditing;
}

// The window shows the record its area holds now, every field and row
// (a new, duplicated, removed or re-read record replaces the one shown).
// Its summary of what links to the record (the link and workflow icons'
// tint) is read for that record, an empty one for a new record; the same
// record read again in the middle of a key the user typed keeps the
// summary it has (at a client that read is a request whose wait would let
// the key's own text land in the record read again).
static void ShowRecordAnew(int wn, bool sameRecord = false) {
  if (!WindowDesc(wn)) return;
  SetUpdate(short(wn), 1);
  PreShow1(wn);
  if (WindowDesc(wn) && !sameRecord) SetShowRLinkf(wn);
  if (WindowDesc(wn)) UpdateRecordData(wn, false);
}

// The window shows the block just read into its area. At a client the
// window comes up while the server answers, and a field entered meanwhile
// holds the blank text and was entered while no change could begin (its
// editor is read-only): its editor is dropped without storing that text
// over the block's value, and the field is entered again once every field
// shows the block.
static void ShowReadBlock(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int entered = d->fn;
  if (entered > 0) {
    DestroyEF(wn);
    if (!(d = WindowDesc(wn))) return;
    d->fn = 0;
    d->curcd = nullptr;
    d->seltype = 0;
  }
  ShowRecordAnew(wn);
  if (entered > 0 && WindowDesc(wn)) EFGoto(short(wn), short(entered), 1);
}

void RegOpen(int wn, void* rec) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (WindowIsNamedClass(short(wn), "ConferenceWClass")) {
    WindowLoadNeeded(wn);
    return;
  }
  const int kind = WindowType(wn);
  // A settings window shows its block as stored (at a client, as the
  // server sends it): the window's record area starts blank. A single
  // block is read into the area, which is the block's length (the window
  // definition takes it from the block); a row block's rows into the
  // handle at the start of the area.
  if (kind == 8 || kind == 9) {
    BlockDesc* block = WindowBlock(short(wn));
    const WcdType* wcd = WindowWcdp(wn, 1);
    if (!block || !GetRa(wn) || !wcd) return;
    if (kind == 8) {
      if (block->kind != 1 || wcd->recordSize < block->length) return;
      BlockClear(block, GetRa(wn));
      (void)SBlockNGet(block, GetRa(wn), block->length, true);
    } else {
      if (block->kind == 1 || wcd->recordSize < int(sizeof(handle_dummy_struct*))) return;
      (void)HBlockNGet(static_cast<handle_dummy_struct**>(GetRa(wn)), block);
    }
    ShowReadBlock(wn);
    return;
  }
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return;
  if (kind == 1 || kind == 2 || kind == 14) {
    RecordClear(reg, GetRa(wn));
    SetToolbarDirty();
  } else if (kind == 3) {
    if (rec) {
      CopyPost(reg, rec, GetRa(wn));
      LoadSisterRecord(wn);
      // What links to the record, for the link and workflow icons.
      SetShowRLinkf(wn);
      if (!WindowDesc(wn)) return;
    } else {
      RecordClear(reg, GetRa(wn));
    }
  } else if (WindowIsNamedClass(short(wn), "BankRecWClass") || WindowIsNamedClass(short(wn), "NLBudgetWClass")) {
    RecordClear(reg, GetRa(wn));
    return;
  } else if (!WindowIsNamedClass(short(wn), "PipelineWClass")) {
    if (rec)
      CopyPost(reg, rec, GetRa(wn));
    else
      RecordClear(reg, GetRa(wn));
  }
  static const char* const kNoLoader[] = {"RTMonWClass", "ResHotelWClass", "IN2SClass", "ForSaleIN2SClass",
                                          "Obj2SClass", "Acc2SClass", "ChangeEmailAtLoginOClass", "MasterWClass"};
  for (const char* cls : kNoLoader)
    if (WindowIsNamedClass(short(wn), cls)) return;
  // A list Paste Special opens is loaded by Paste Special itself, on the
  // search text of the field it was opened for.
  if (gListsHooks.pasteSpecialRunning()) return;
  WindowLoadGeneral(wn, 1);
}

void LoadSisterRecord(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* sister = WindowSisterFile(short(wn));
  FileDesc2* reg = Reg(wn);
  if (!d || !sister || !reg || !d->sis) return;
  ScopedImage scratch(sister);
  RecordClear(sister, scratch.get());
  CopySisterFields(reg, GetRa(wn), sister, scratch.get());
  if (m4_ReadFirstLPMain(sister, scratch.get(), 1, 1, nullptr, nullptr))
    CopyPost(sister, scratch.get(), d->sis);
  else
    RecordClear(sister, d->sis);
  if (d->sis2) RecordClear(sister, d->sis2);
}

// The HTML body of the record the window shows again after somebody else
// stored it: read from the stored record (a mail, auto-reply or letter
// window from its own register by "SerNr", any other from the window's
// register) into the body and its reference copy, so that the window
// shows the stored body and a later save keeps it. Without the record's
// HTML flag the window holds no body. A plain class whose record has the
// flag reopens under its HTML class. The window to go on with (0 when
// it closed).
static int ReloadHtmlBody(int wn, FileDesc2* reg) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !WindowShouldLoadHtml(d->wclass, reg)) return wn;
  FreeHtml(d);
  // A mail, auto-reply or letter window reads its body by "SerNr" from
  // its own register.
  const char* named = HtmlBodyRegisterName(d->wclass);
  FileDesc2* from = named ? NameToVc(gdefsp, named) : reg;
  const bool plain = strncasecmp(d->wclass, "Html", 4) != 0;
  if (!from) return wn;
  ScopedImage image(from);
  if (from == reg) {
    CopyPostWithoutHandles(reg, GetRa(wn), image.get());
  } else {
    if (F4FieldNumber(reg, "SerNr", 0) < 0 || F4FieldNumber(from, "SerNr", 0) < 0) return wn;
    F4SetLong(from, image.get(), "SerNr", F4GetLong(reg, GetRa(wn), "SerNr"));
  }
  handle_dummy_struct* html = nullptr;
  const bool found = m4_ReadFirstLPMainWithHtml(from, image.get(), 0, kIxExact, nullptr, nullptr, &html);
  bool flagged = false;
  if (found && named) {
    record r(from, image.get(), nullptr);
    flagged = r.field_offset("HtmlFlag") >= 0 && r.get_integer("HtmlFlag") != 0;
    r.abandon();
  } else if (found) {
    flagged = HTMLFlagTest(from, image.get());
  }
  if (!(d = WindowDesc(wn))) {
    m4free(html);
    return 0;
  }
  if (flagged && html) {
    // Bodies are kept with a closing zero byte, as the editor reads them.
    const int n = m4blocksize(html);
    for (char** slot : {&d->html, &d->html2}) {
      *slot = static_cast<char*>(m4malloc(n + 1));
      std::memcpy(*slot, html, size_t(n));
      (*slot)[n] = 0;
    }
  }
  m4free(html);
  if (!flagged || !plain) return wn;
  if (gwinmgrp) gwinmgrp->replacementWn = -1;
  const int reopened = ReOpenHtmlEditorWindow(short(wn), true);
  if (gwinmgrp && gwinmgrp->replacementWn > 0 && WindowDesc(gwinmgrp->replacementWn)) return gwinmgrp->replacementWn;
  if (reopened > 0 && WindowDesc(reopened)) return reopened;
  return WindowDesc(wn) ? wn : 0;
}

void NewRecordOrTell(FileDesc2* reg, void* image) {
  for (bool reconnected = false;;) {
    ClearClientRequestFailure();
    m4_NewPost(reg, image);
    if (!AgainAfterServerFailure(0, &reconnected, kNotStarted, kStartAgain)) break;
    RecordClear(reg, image);
  }
}

bool RegNew(int wn) {
  if (wn == 0 || !WindowDesc(wn)) return false;
  WindowCompanyScope company(wn);
  FileDesc2* reg = Reg(wn);
  if (!reg || !PostChangeCheck(wn) || !WindowDesc(wn)) return false;
  DeselectAll(wn);
  if (!WindowDesc(wn)) return false;
  RecordClear(reg, GetRa(wn));
  NewRecordOrTell(reg, GetRa(wn));
  if (!WindowDesc(wn)) return false;
  RecordClear(reg, GetRa2(wn));
  FreeHtml(WindowDesc(wn));
  ClientOnNew(wn, reg, GetRa(wn));
  LoadSisterRecord(wn);
  CallQslOnWindowRecordChange(wn);
  if (!WindowDesc(wn)) return false;
  UpdateWindowSubset(wn);
  SetRs(wn, kRsNew);
  ShowRecordAnew(wn);
  return true;
}

void RegNext(int wn) { Step(wn, 1); }
void RegPrev(int wn) { Step(wn, -1); }

void RegPositionToMarked(int wn) {
  if (!WindowDesc(wn) || BrowseRefused(wn)) return;
  WindowCompanyScope company(wn);
  FileDesc2* reg = WindowRecordListFile(wn);
  if (!reg || !GetRa(wn) || !PostChangeCheck(wn) || !WindowDesc(wn)) return;
  int32_t recid = -1;
  RLFirstMarkId(wn, &recid);
  if (recid < 0) return;
  ScopedImage image(reg);
  if (!m4_ReadPostIDNr(reg, recid, image.get()) || !WindowDesc(wn)) return;
  CopyPost(reg, image.get(), GetRa(wn));
  CopyPost(reg, image.get(), GetRa2(wn));
  LoadSisterRecord(wn);
  SetRs(wn, kRsNone);
  ShowRecordAnew(wn);
  SetToolbarDirty();
}

void RegDuplicate(int wn) {
  if (wn == 0 || !WindowDesc(wn)) return;
  WindowCompanyScope company(wn);
  FileDesc2* reg = Reg(wn);
  if (!reg || !PostChangeCheck(wn) || !WindowDesc(wn)) return;
  DeselectAll(wn);
  if (!WindowDesc(wn)) return;
  m4_DuplicatePost(reg, GetRa(wn));
  RecordClear(reg, GetRa2(wn));
  ClientOnDuplicate(wn, reg, GetRa(wn));
  CallQslOnWindowRecordChange(wn);
  if (!WindowDesc(wn)) return;
  UpdateWindowSubset(wn);
  SetRs(wn, kRsNew);
  ShowRecordAnew(wn);
  if (!WindowDesc(wn)) return;
  WindowDesc(wn)->oldhsz = 0;
}

bool CanDoUpdate(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  if (Reg(wn) && !DbActionPossible(Reg(wn), 3, GetRa2(wn), GetRa(wn), true)) return false;
  if (BlockDesc* block = WindowBlock(short(wn)); block && IsReadOnlyBlock(block, true)) return false;
  const int rs = WindowState(wn);
  if (rs == kRsChanged || rs == kRsRemoved) return false;
  // At level 2 the user only reads what the window shows, at 3 he adds
  // records but changes none that is stored.
  if (!AccessLevelAllowsChange(d->accesslevel)) return false;
  if (GetThreadSendLevel() != 0 && !WindowIsClientOnly(wn)) return false;
  return DoUpdateTest(wn);
}

bool ActivateTheSame(int wn, FileDesc2* reg, void* rec) {
  bool found = false;
  const int size = WindowOldHSz(short(wn));
  for (int w = 1; w <= 100; w++) {
    if (w == wn || !WindowDesc(w) || WindowFile(w) != reg || WindowState(w) != kRsChanged) continue;
    if (WindowOldHSz(short(w)) != size || !GetRa2(w) || !CompPosts(reg, GetRa2(w), rec, size, false)) continue;
    activateWn(short(w));
    found = true;
  }
  return found;
}

bool DoUpdate(int wn) {
  bool reconnected = false;
  for (int attempt = 0; attempt < 100; attempt++) {
    if (!CanDoUpdate(wn)) return false;
    const int kind = WindowType(wn);
    if (kind == 8 || kind == 9) {
      BlockDesc* block = WindowBlock(short(wn));
      if (!block) return false;
      ClearClientRequestFailure();
      if (!m4_LockBlock(block)) {
        // A lock the server refused (the user may not change these
        // settings) or was not asked for: the key is not taken, and the
        // user is told why.
        if (WindowDesc(wn) && AgainAfterServerFailure(wn, &reconnected, "The settings cannot be changed",
                                                      "A change typed again connects to the server again."))
          continue;
        return false;
      }
      SetRsu(wn);
      SetToolbarDirty();
      return true;
    }
    FileDesc2* reg = Reg(wn);
    if ((kind != 3 && kind != 11) || !reg) {
      SetRsu(wn);
      SetToolbarDirty();
      return true;
    }
    WindowCompanyScope company(wn);
    WindDesc* d = WindowDesc(wn);
    FileDesc2* sister = WindowSisterFile(short(wn));
    if (sister && !d->sis2) sister = nullptr;
    // The sister's reference copy is blank after a load: it takes the
    // record's key too, so that the lock finds the stored sister record.
    if (sister && d->sis) CopySisterFields(reg, GetRa(wn), sister, d->sis);
    if (sister) CopySisterFields(reg, GetRa(wn), sister, d->sis2);
    ScopedImage current(reg);
    ScopedImage sisterCurrent(sister);
    hstring holder;
    ClearClientRequestFailure();
    const int16_t locked = m4_LockForUpdate(reg, GetRa2(wn), current.get(), d->oldhsz, sister,
                                            sister ? d->sis2 : nullptr, sister ? sisterCurrent.get() : nullptr, holder);
    if (!WindowDesc(wn)) return false;
    // A lock the server was not asked for (or did not answer) is nobody
    // else's: the record is not changed, and the user is told why.
    if (locked == 0 && !LastClientRequestFailure().empty()) {
      ScopedImage shown(reg);
      CopyPost(reg, GetRa2(wn), shown.get());
      if (!AgainAfterServerFailure(wn, &reconnected, "The record cannot be changed",
                                   "A change typed again connects to the server again."))
        return false;
      // The reconnection read the record again. Stored by somebody else
      // meanwhile, it is shown as stored, as a lock finds it: the edit
      // begun over what the window showed would put the old values back.
      if (GetRa2(wn) && !Comp2Posts(reg, shown.get(), GetRa2(wn), -2, false)) {
        const int field = WindowFn(wn);
        EFDesel(wn);
        if (!WindowDesc(wn)) return false;
        Error1(1404, static_cast<const char*>(nullptr));
        CopyPost(reg, GetRa2(wn), GetRa(wn));
        ShowRecordAnew(wn, true);
        SetToolbarDirty();
        if (field > 0) EFGoto(short(wn), short(field), 1);
        return false;
      }
      continue;
    }
    if (locked == 1 || locked == 2) TakeStoredSister(sister, WindowDesc(wn));
    switch (locked) {
      case 0: {
        if (ActivateTheSame(wn, reg, GetRa2(wn))) {
          Error1(2247, static_cast<const char*>(nullptr));
          return false;
        }
        const std::string question = LockedByQuestion(holder);
        if (OSM4YesNo(question.c_str()) != kAnswerYes || !WindowDesc(wn)) return false;
        // The user chose to take the record over: the other user's lock
        // goes, and the lock is asked for again.
        m4_BreakPostLock(reg, GetRa2(wn), sister, sister ? d->sis : nullptr);
        continue;
      }
      case 1:
        SetRsu(wn);
        SetToolbarDirty();
        return true;
      case 2: {
        const int field = WindowFn(wn);
        EFDesel(wn);
        if (!WindowDesc(wn)) return false;
        Error1(1404, static_cast<const char*>(nullptr));
        CopyPost(reg, current.get(), GetRa2(wn));
        CopyPost(reg, GetRa2(wn), GetRa(wn));
        m4_UnlockPost(reg, GetRa2(wn), sister, sister ? d->sis : nullptr);
        // The window goes on under its HTML class when it was reopened.
        const int shown = ReloadHtmlBody(wn, reg);
        if (!WindowDesc(shown)) return false;
        KillTextField(shown);
        ShowRecordAnew(shown, true);
        SetToolbarDirty();
        if (field > 0 && WindowDesc(shown)) EFGoto(short(shown), short(field), 1);
        return false;
      }
      default:
        if (InServerModule())
          LogTextSystem(2196, reinterpret_cast<const unsigned char*>(""), kVerbSilent);
        else
          Error1(2196, static_cast<const char*>(nullptr));
        SetToolbarDirty();
        return false;
    }
  }
  return false;
}

void ReReadOpenRecordWindows() {
  for (int wn = 1; wn <= 100; wn++) {
    if (!WindowDesc(wn) || WindowType(wn) != 3) continue;
    FileDesc2* reg = Reg(wn);
    if (!reg || !GetRa2(wn)) continue;
    WindowCompanyScope company(wn);
    WindDesc* d = WindowDesc(wn);
    const int rs = WindowState(wn);
    if (rs == kRsChanged) {
      FileDesc2* sister = WindowSisterFile(short(wn));
      if (sister && !d->sis2) sister = nullptr;
      if (sister) CopySisterFields(reg, GetRa2(wn), sister, d->sis2);
      ScopedImage current(reg);
      ScopedImage sisterCurrent(sister);
      hstring holder;
      const int16_t locked = m4_LockForUpdate(reg, GetRa2(wn), current.get(), d->oldhsz, sister,
                                              sister ? d->sis2 : nullptr, sister ? sisterCurrent.get() : nullptr,
                                              holder);
      if (!WindowDesc(wn)) continue;
      if (locked == 1 || locked == 2) TakeStoredSister(sister, WindowDesc(wn));
      if (locked == 2) {
        // Stored by somebody else meanwhile: the window shows the stored
        // record and gives the lock back.
        EFDesel(wn);
        if (!WindowDesc(wn)) continue;
        Error1(1404, static_cast<const char*>(nullptr));
        CopyPost(reg, current.get(), GetRa2(wn));
        CopyPost(reg, GetRa2(wn), GetRa(wn));
        m4_UnlockPost(reg, GetRa2(wn), sister, sister ? d->sis : nullptr);
        SetRs(wn, kRsNone);
        ShowRecordAnew(wn, true);
        SetToolbarDirty();
      } else if (locked == 0) {
        bool shownElsewhere = false;
        for (int w = 1; w <= 100 && !shownElsewhere; w++)
          shownElsewhere = w != wn && WindowDesc(w) && WindowFile(w) == reg && GetRa2(w) &&
                           WindowOldHSz(short(w)) == d->oldhsz &&
                           CompPosts(reg, GetRa2(w), GetRa2(wn), d->oldhsz, false);
        if (shownElsewhere) Error1(2247, static_cast<const char*>(nullptr));
      } else if (locked == 1) {
        // The lock is held again: the stored record becomes the reference
        // copy, and what the user typed stays in the window. (A locked
        // company, 3, returns no record.)
        CopyPost(reg, current.get(), GetRa2(wn));
        SetStoredRowSize(d, reg, GetRa2(wn));
      }
    } else if (rs == kRsNone) {
      ScopedImage image(reg);
      CopyPost(reg, GetRa(wn), image.get());
      if (m4_ReadFirstLPMain(reg, image.get(), 0, 1, nullptr, nullptr) && WindowDesc(wn)) {
        // The field the user is in keeps its text in the field editor,
        // which the window's refresh leaves alone: a record stored by
        // somebody else meanwhile would show the old text there, and the
        // next key would put it back over the new. The field is left
        // before the record is replaced and entered again after.
        const int field = Comp2Posts(reg, image.get(), GetRa2(wn), -2, false) ? 0 : WindowFn(wn);
        if (field > 0) EFDesel(wn);
        if (!WindowDesc(wn)) continue;
        CopyPost(reg, image.get(), GetRa(wn));
        CopyPost(reg, image.get(), GetRa2(wn));
        ShowRecordAnew(wn, true);
        if (field > 0 && WindowDesc(wn)) EFGoto(short(wn), short(field), 0);
      }
    }
  }
}

void CopyOrgPost2(int wn) {
  FileDesc2* reg = Reg(wn);
  if (reg && GetRa2(wn)) CopyPost(reg, GetRa2(wn), GetRa(wn));
}

void IncreaseHtmlRev(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg || WindowState(wn) == kRsNone || std::strcmp(reg->cname, "MailVc") != 0) return;
  if (F4FieldNumber(reg, "HtmlRev", 0) < 0) return;
  record r(reg, GetRa(wn), nullptr);
  r.set_long("HtmlRev", r.get_long("HtmlRev") + 1);
  r.abandon();
}

void DoRemove(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (WindowIsNamedClass(short(wn), "ArchiveDClass") || WindowIsNamedClass(short(wn), "RLinkDClass")) return;
  WindowCompanyScope company(wn);
  const int rs = WindowState(wn);
  if (rs == kRsNone || rs == kRsNew || rs == 9) {
    if (WindowIsNamedClass(short(wn), "MailLClass")) {
      DeleteMailFromMailL(wn);
      return;
    }
    static const char* const kNothing[] = {"DayWClass", "HalfYearWClass", "DateSClass", "TimeSClass",
                                           "ToDoWClass", "WeekWClass", "MonthWClass"};
    for (const char* cls : kNothing)
      if (WindowIsNamedClass(short(wn), cls)) return;
    const int kind = WindowType(wn);
    if (kind == 1 || kind == 2) {
      Error1(31318, static_cast<const char*>(nullptr));
      return;
    }
  }
  FileDesc2* reg = Reg(wn);
  if (rs != kRsNone || !reg || (reg->flags & kRegNoRemoval)) return;
  // Removing is a change: levels that read only or only add remove none.
  if (!AccessLevelAllowsChange(d->accesslevel)) return;
  EFDesel(wn);
  if (!WindowDesc(wn)) return;
  // The removal test runs (and may show why it refuses) while the window
  // still shows its record as it is: the removed state and the closing of
  // the other windows on the record follow only a removal. A refusal gives
  // back the same record (the stored one from a server), a removal the one
  // in its place or none, so the main key tells them apart.
  const int32_t size = WindowOldHSz(short(wn));
  ScopedImage before(reg);
  CopyPost(reg, GetRa(wn), before.get());
  hstring beforeId, afterId;
  BuildRecordIdStrH(reg, 0, before.get(), beforeId);
  const bool shown = m4_Remove(reg, GetRa(wn), size, nullptr, wn);
  if (!WindowDesc(wn)) return;
  BuildRecordIdStrH(reg, 0, GetRa(wn), afterId);
  CopyPost(reg, GetRa(wn), GetRa2(wn));
  if (shown && afterId.eq(beforeId)) {
    ShowRecordAnew(wn);
    return;
  }
  SetRs(wn, kRsRemoved);
  for (int w = 1; w <= 100; w++) {
    if (w == wn || !WindowDesc(w) || WindowFile(w) != reg || !GetRa(w)) continue;
    const int other = WindowState(w);
    if (other == kRsNew || other == kRsListField || other == kRsListSearch) continue;
    if (WindowOldHSz(short(w)) != size || !CompPosts(reg, GetRa(w), before.get(), size, false)) continue;
    WClose(short(w), 1);
  }
  if (!WindowDesc(wn)) return;
  ShowRecordAnew(wn);
  if (!WindowDesc(wn)) return;
  const int kind = WindowType(wn);
  if (kind == 3 || kind == 11) {
    if (!shown || !DontBrowseTest(wn)) {
      WClose(short(wn), 1);
    } else {
      SetRs(wn, kRsNone);
    }
  } else if (WindowDesc(wn)) {
    SetRs(wn, kRsNone);
  }
  UpdateAllArchives();
  UpdatePunchBrowses(reg, nullptr, 3, "", "");
}

void DoInvalidate(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg || WindowState(wn) != kRsNone) return;
  WindowCompanyScope company(wn);
  EFDesel(wn);
  if (!WindowDesc(wn)) return;
  SetRs(wn, kRsInvalidated);
  m4_Invalidate(reg, GetRa(wn));
  if (!WindowDesc(wn)) return;
  CopyPost(reg, GetRa(wn), GetRa2(wn));
  SetRs(wn, kRsNone);
  ShowRecordAnew(wn);
  UpdatePunchBrowses(reg, nullptr, 0, "", "");
}

void DoSearch(int wn, bool shift) {
  if (!WindowDesc(wn)) return;
  hstring name;
  VmRoutine routine{};
  if (HookRoutineName(wn, nullptr, "DoSearch", name) && QslRoutine(name, &routine)) {
    glExecType* exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    const int32_t depth = exec->stackSz;
    Push_int(short(wn), exec);
    Push_bool(shift ? 1 : 0, exec);
    DoExecQsl(nullptr, &routine, kQslCallBudget);
    while (exec->stackSz > depth) Pop_nul(exec);
    return;
  }
  WindowLoadNeeded(wn);
}
