#include "commands/w4buttons.h"
#include "forms/g4docedit.h"
#include "devtools/t4devmode.h"
#include "devtools/t4macroplay.h"
#include "devtools/t4qslfind.h"

#include <strings.h>

#include <cstring>

#include <cstdlib>
#include <string>

#include "platform/oshtmledit.h"
#include "platform/oskeychain.h"
#include "platform/osmenus.h"
#include "platform/oswindows.h"
#include "accounting/a4serial.h"
#include "base/hstring.h"
#include "base/m4runmodes.h"
#include "records/m4companies.h"
#include "commands/w4menus.h"
#include "controls/w4fields.h"
#include "forms/g4bichart.h"
#include "forms/g4bisums.h"
#include "forms/g4repgenhooks.h"
#include "winmgr/w4sipwins.h"
#include "planner/p4planner.h"
#include "planner/p4load.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "sync/y4jobs.h"
#include "sync/y4resync.h"
#include "base/m4crash.h"
#include "base/m4fatal.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4keepalive.h"
#include "commands/w4approval.h"
#include "commands/w4closecmd.h"
#include "commands/w4cmdutil.h"
#include "commands/w4comments.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4navigate.h"
#include "commands/w4okcmd.h"
#include "commands/w4pastespec.h"
#include "commands/w4questions.h"
#include "commands/w4shell.h"
#include "commands/w4comm.h"
#include "defs/d8lang.h"
#include "commands/w4fixedwins.h"
#include "commands/w4help.h"
#include "commands/w4critwin.h"
#include "commands/w4keys.h"
#include "commands/w4listwins.h"
#include "commands/w4namedview.h"
#include "commands/w4typing.h"
#include "controls/w4toolw.h"
#include "lists/u4browsesearch.h"
#include "lists/u4regwindow.h"
#include "winmgr/w4close.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4chat.h"
#include "winmgr/w4opsmenu.h"
#include "winmgr/w4workflow.h"
#include "winmgr/w4fillers.h"
#include "platform/osaddrbook.h"
#include "platform/osdesktop.h"
#include "platform/osdialogs.h"
#include "engine/d4journal.h"
#include "records/m4jtools.h"
#include "sync/y4autosync.h"
#include "users/u4emailcheck.h"
#include "vm/q4callstack.h"
#include "users/m4session.h"
#include "links/l4clientreqs.h"
#include "output/r4runreport.h"
#include "users/u4rcdefaults.h"
#include "base/m4area.h"
#include "client/m4switch.h"
#include "records/m4blocks.h"
#include "records/m4reopen.h"
#include "users/u4access.h"
#include "wire/c4request.h"
#include "wire/c4memreader.h"
#include "winmgr/w4company.h"
#include "commands/w4registers.h"
#include "accounting/a4logaction.h"
#include "controls/w4control.h"
#include "controls/w4hooks.h"
#include "controls/w4openrec.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "base/m4log.h"
#include "records/m4localdb.h"
#include "users/u4clientlogin.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4toolnames.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"
#include "winmgr/w4frames.h"
#include "winmgr/w4loginattempt.h"
#include "values/m4calendar.h"
#include "values/m4textsearch.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "defs/d8lookup.h"
#include "users/u4curuser.h"
#include "users/m4usersenv.h"
#include "base/m4time.h"
#include "base/m4langstate.h"
#include "commands/w4editcmds.h"
#include "commands/w4listok.h"
#include "controls/w4ctlrect.h"
#include "platform/osscroll.h"
#include "forms/g4repgenadd.h"
#include "forms/g4repgenmarks.h"
#include "controls/w4ctlstate.h"
#include "controls/w4trackstate.h"
#include "client/m4updatecheck.h"
#include "lists/u4rlist.h"
#include "winmgr/w4contentrect.h"
#include "records/m4dbread.h"
#include "engine/d4key.h"
#include "values/m4datetext.h"

using cmdutil::ClassIn;

namespace {

bool g_inButtonAfter = false;  // main thread only
void (*g_currentAppSink)(const m4_uuid_t&) = nullptr;  // set once at start-up
CoreDumpFn g_coreDump = nullptr;

bool IsClass(int wn, const char* cls) { return WindowIsNamedClass(short(wn), cls); }

// Tool action codes that run with value 0, and those that take the
// button's value.
bool InListA(int code) {
  static const int kRanges[][2] = {
      {1, 5},     {7, 9},     {12, 13},   {15, 17},   {37, 42},   {45, 47},   {50, 50},   {54, 54},
      {56, 56},   {63, 64},   {69, 70},   {74, 77},   {84, 84},   {87, 87},   {94, 99},   {102, 102},
      {104, 104}, {108, 111}, {113, 114}, {116, 127}, {130, 159}, {161, 172}, {180, 181}, {183, 189},
      {194, 197}, {202, 202}, {205, 209}, {212, 213}, {216, 216}, {218, 219}, {221, 221}, {230, 230},
      {235, 235}};
  for (const auto& r : kRanges)
    if (code >= r[0] && code <= r[1]) return true;
  return false;
}
bool InListB(int code) {
  static const int kCodes[] = {190, 191, 192, 193, 198, 204, 210, 211, 217, 229, 232, 233, 234};
  for (int c : kCodes)
    if (c == code) return true;
  return false;
}

std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Shows interface text number as a message.
void ShowUiText(int number) {
  hstring text;
  HSetStr(text, number);
  M4Trace(std::string(text.data() ? text.data() : "", size_t(text.length() > 0 ? text.length() : 0)).c_str());
}

// Leaves whatever runs for the local database, opened again (with sample
// data for the demonstration), and goes to its first company with a
// login. The close runs without the window's hook: on a login window it
// cancels the login, an ordinary window stays.
void ReopenLocalCompany(int wn, bool sample) {
  if (WindowDesc(wn)) (void)CloseCmd2(wn, false, false, true, 0);
  (void)ReOpenLocalDB(sample, sample);
  (void)SetCompany(1);
}

// Opens a window of the class with no record.
void OpenClass(const char* cls) { (void)OpenNamedView(cls, 0, nullptr, 0, 0, 0); }
// The same, only while the company's database is open.
void OpenClassWithDB(const char* cls) {
  if (CurDBisOpen()) OpenClass(cls);
}

// Ends the program with a core file; a database write must never be cut
// in the middle, so what the thread holds is committed and the database
// closed first, as quitting does.
void DumpCoreSafely() {
  LogCText("The quit window's core-dump button ends the program", kVerbSilent, nullptr);
  M4CloseDB();
  if (g_coreDump) {
    g_coreDump();
    return;
  }
  DumpCore();
}

// The calendar type of the user's language: Hijri and Persian where the
// language uses them, else Gregorian.
int UserCalendar() {
  const m4LangState* lang = CurrentLangState();
  if (lang && (lang->dateOrder == kCalendarHijri || lang->dateOrder == kCalendarPersian)) return lang->dateOrder;
  return kCalendarGregorian;
}

// The first day of the month of date in that calendar, as a Gregorian
// date.
m4date FirstOfMonth(int calendar, const m4date& date) {
  m4date first = date;
  if (calendar == kCalendarHijri) {
    m4date h = date;
    if (GregorianDateToHijri(&h)) {
      h.day = 1;
      if (HijriDateToGregorian(&h)) first = h;
    } else {
      first.day = 1;
    }
  } else if (calendar == kCalendarPersian) {
    m4date p = date;
    GregorianDateToPersian(&p);
    p.day = 1;
    PersianDateToGregorian(&p);
    first = p;
  } else {
    first.day = 1;
  }
  return first;
}

// A calendar view's criteria record (the register its definition shows):
// the user's sign in "f1", the language's calendar type and the period
// from first to last. Fields the register lacks are left out; the dates go
// to the criteria names and to the planner's own ("sd", "ed").
void SetPeriodCriteria(int wn, int calendar, const m4date& first, const m4date& last) {
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!reg || !image) return;
  auto has = [&](const char* name, int type) {
    const FieldDesc* f = FieldNameDescC(reg, name);
    return f && BaseType(f->type) == type;
  };
  if (has("f1", M4Str)) F4SetStr(reg, image, "f1", hstring().copyc(CurrentUserSign().c_str()));
  if (has("Calendar", M4Int)) F4SetInt(reg, image, "Calendar", int16_t(calendar));
  if (has("Calendar", M4Long)) F4SetLong(reg, image, "Calendar", calendar);
  for (const char* name : {"sStartDate", "sd"})
    if (has(name, M4Date)) F4SetDate(reg, image, name, &first);
  for (const char* name : {"sEndDate", "ed"})
    if (has(name, M4Date)) F4SetDate(reg, image, name, &last);
}

// The month view's criteria: the first day of this month in the user's
// calendar to today.
void SetMonthCriteria(int wn) {
  const int calendar = UserCalendar();
  m4date today{};
  GetCurDate(&today);
  SetPeriodCriteria(wn, calendar, FirstOfMonth(calendar, today), today);
}

// Opens the calendar view of the class for the user over the period:
// this month (code 48), this week from its first day (49) or today (50).
void OpenCalendarPeriod(int code) {
  static const char* const kClasses[] = {"MonthWClass", "WeekWClass", "DayWClass"};
  const char* cls = kClasses[code - 48];
  const int calendar = UserCalendar();
  m4date today{};
  GetCurDate(&today);
  m4date first = today, last = today;
  if (code == 48) {
    first = FirstOfMonth(calendar, today);
    m4date next = first;
    AddMonthsToDate(calendar, &next, 1);
    AddDate(&next, -1, &last);
  } else if (code == 49) {
    const int weekday = GetDateNameId(calendar, &today);
    if (weekday > 1) AddDate(&today, -(weekday - 1), &first);
    AddDate(&first, 6, &last);
  }
  const int w = OpenNamedViewSubset(-1, cls, nullptr, 1, 0, "", "", false, false, true);
  if (w <= 0 || !WindowDesc(w)) return;
  SetPeriodCriteria(w, calendar, first, last);
  if (code == 48) FillMonthW(w, true);
  else if (code == 49) FillWeekW(w);
  else FillDayW(w);
  if (WindowDesc(w)) SetUpdate(short(w), 0);
}

// Whether the register has the field with that base type (registers are
// read by name here; one an application defines without the field is
// left alone).
bool HasField(const FileDesc2* reg, const char* name, int type) {
  const FieldDesc* f = reg ? FieldNameDescC(reg, name) : nullptr;
  return f && BaseType(f->type) == type;
}

// Where the user's to-do list starts: the date of the first to-do item in
// the user's activities (read by the activity key for the user's sign from
// a to-do item of 1 January 1980); today when the first activity read is
// no to-do item; 1 January 1980 when the user has none.
m4date ToDoStart(const std::string& sign) {
  const m4date start{1, 1, 1980, 0};
  FileDesc2* acts = NameToVc(nullptr, "ActVc");
  KeyDesc* key = nullptr;
  if (!HasField(acts, "TransDate", M4Date) || !HasField(acts, "TodoFlag", M4Int) ||
      !GetCurKeyKdp(acts, "UserMain", &key, false, false))
    return start;
  record act(acts);
  if (!act.get_dpr()) return start;
  act.set_date("TransDate", start);
  act.set_integer("TodoFlag", 1);
  const std::string keyName = "UserMain:" + sign;
  if (!m4_ReadFirstCKey(acts, keyName.c_str(), act.get_dpr(), 0, kIxNearest)) return start;
  if (act.get_integer("TodoFlag") == 1) {
    m4date first{};
    act.get_date("TransDate", first);
    return first;
  }
  m4date today{};
  GetCurDate(&today);
  return today;
}

// The user's to-do list on its criteria record: the user, the period from
// the first to-do item to today, named by the user's mailbox.
void OpenToDoWindow() {
  record rc("RcVc");
  FileDesc2* reg = rc.get_fnr();
  if (!rc.get_dpr()) return;
  // The user's sign as the other calendar views take it.
  const std::string user = CurrentUserSign();
  m4date today{};
  GetCurDate(&today);
  const m4date start = ToDoStart(user);
  if (HasField(reg, "f1", M4Str)) rc.set_cstring("f1", user.c_str());
  for (const char* name : {"f3", "f4"})
    if (HasField(reg, name, M4Str)) rc.set_cstring(name, "");
  if (HasField(reg, "sStartDate", M4Date)) rc.set_date("sStartDate", start);
  if (HasField(reg, "sEndDate", M4Date)) rc.set_date("sEndDate", today);
  if (HasField(reg, "Period2Str", M4Str)) {
    unsigned char from[256], to[256];
    DateToStr(&start, from);
    DateToStr(&today, to);
    rc.set_cstring("Period2Str", (PText(from) + ":" + PText(to)).c_str());
  }
  const int w = OpenNamedViewSubset(-1, "ToDoWClass", rc.get_dpr(), 1, 0, "", CurSlotMailboxName().c_str(), false,
                                    false, true);
  if (w <= 0 || !WindowDesc(w)) return;
  (void)GetScrollCn(w);
  SetRpRt(short(w));
  SetUpdate(short(w), 0);
}

}  // namespace

void SetCoreDumpFn(CoreDumpFn fn) { g_coreDump = fn; }

bool PushButAfterRunning() { return g_inButtonAfter; }

bool WindowIsClientOnly(int wn) {
  const char* cls = WindowWName(short(wn));
  return cls && ClassIn(cls, {"YesNoCancelWClass", "YesNoWClass", "ForceQuitClass", "WaitOrQuitClass",
                              "PostScriptWClass", "ErrorClass", "CheckmarkClass",
                              "IncompatibleNewerServerAppStoreWClass", "IncompatibleOlderServerAppStoreWClass",
                              "IncompatibleServerAppStoreWClass", "AutoUpdateForceWClass", "AutoUpdateWClass"});
}

void ControlOK(int wn, int cn, bool shift) {
  const int16_t savedWn = GetThreadgWn();
  const Cdesc* cd = WindowDesc(wn) ? GetCdescp(short(wn), short(cn)) : nullptr;
  if (!cd) return;
  SetThreadgWn(wn);
  switch (cd->kind) {
    case k4PushButton:
      PushButAfter(wn, 0, cd->value[2], true, cd, false);
      break;
    case k4CheckBox:
    case k4RadioButton:
      if (ButtonActive(wn, cn)) (void)ButAfter(wn, cn, cd->fieldOffset, true);
      break;
    case k4IconButton:
      // The icon's tool action and its argument, as its builder stored them.
      ToolAction(wn, iconAction(cd), iconArgument(cd), shift);
      break;
    default:
      break;
  }
  SetThreadgWn(savedWn);
}

bool ButtonActive(int wn, int cn) {
  if (cmdutil::RefusedDuringSend(wn)) return false;
  const int front = Wst().frontWn;
  if (front != wn && front > 0 && MotherWindow(short(front)) == wn) {
    const WcdType* wcd = WindowWcdp(front, 1);
    if (wcd && wcd->modality == 1) return false;
  }
  int16_t value = 0;
  const int fo = ButGetFo(wn, cn, &value);
  return DoButtonAction(wn, cn, fo, value);
}

bool ButAfter(int wn, int cn, int, bool changed) { return DoEFButAfter(wn, cn, changed, nullptr); }

namespace {

// The buttons of a login window: Cancel abandons the login, OK tries it
// (a point-of-sale window asks its OK hook first; a window shown without a
// company opens the first one), Open goes to the company chooser and the
// master login opens its own window. True when the code was one of them.
bool LoginWindowButton(int wn, int code, bool shift) {
  switch (code) {
    case 5:
      SetLoginAbandoned(true);
      (void)HandleLoginAttempt(short(wn));
      return true;
    case 8:
      if (IsClass(wn, "POSLoginClass")) {
        if (DoWAOKSpec(wn, shift ? 1 : 0, 4)) (void)HandleLoginAttempt(short(wn));
      } else if (IsClass(wn, "Login4Class")) {
        (void)LoginInFirstCompany(short(wn));
      } else {
        (void)HandleLoginAttempt(short(wn));
      }
      return true;
    case 11:
      WClose(short(wn), 1);
      (void)OpenM4File();
      return true;
    case 90:
      CloseCmd(wn, false);
      (void)OpenLoginWindow(0, "Login3Class", 0);
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// A push button that runs no tool action: the routine it names, else the
// tile it switches to and the window's "ButtonAfter" hook.
void ButtonFallback(int wn, int cn, int code, bool changed, const Cdesc* cd, const std::string& routine) {
  if (cmdutil::RefusedDuringSend(wn)) return;
  if (!routine.empty()) {
    Wst().hookWn = int16_t(wn);
    cmdutil::RunRoutine(routine, nullptr, nullptr);
    return;
  }
  if (IsClass(wn, "Rs2WClass")) return;
  // The layout window's buttons 1 to 6 are its drawing tools: the next
  // rectangle drawn on the page makes an object of that kind.
  if (IsClass(wn, "DocWClass")) {
    if (cn >= 1 && cn <= 6) Track().value = cn;
    return;
  }
  if (cd && cd->value[0] > 0) TileButTest(wn, cd->value[0]);
  if (WindowDesc(wn)) (void)DoEFButAfter(wn, cn, changed, &code);
}

}  // namespace

void PushButAfter(int wn, int cn, int code, bool changed, const Cdesc* cd, bool shift) {
  if (!WindowDesc(wn)) return;
  const bool saved = g_inButtonAfter;
  g_inButtonAfter = true;
  struct Restore {
    bool v;
    ~Restore() { g_inButtonAfter = v; }
  } restore{saved};
  const std::string routine = cd ? PText(cd->pText1) : std::string();
  const std::string label = routine.empty() ? std::to_string(code) : routine;
  LogAction(3, wn, cn, WindowWName(short(wn)), label.c_str());
  cmdutil::RunRoutine("POSAudit_ButtonClick", [&](glExecType* e) {
    Push_int(short(wn), e);
    Push_cstr(cd && cd->label ? cd->label : "", e);
    Push_cstr(label.c_str(), e);
    Push_cstr(cd ? cd->text3 : "", e);
  }, nullptr);
  if (!WindowDesc(wn)) return;
  // The communication window's own buttons: call, e-mail, chat, message.
  if (IsClass(wn, "ComWClass") && code >= 0 && code <= 4) {
    switch (code) {
      case 2: ComWEmail(wn); break;
      case 3: ComWChat(short(wn)); break;
      case 4: ComWSMS(short(wn)); break;
      default: ComWSkype(wn); break;
    }
    return;
  }
  if (IsClass(wn, "KestavoWClass") && PhoneWPushButAfter(short(wn), short(code), shift)) return;
  // A simulator frame's soft keys (F1 to F4) press the matching function
  // button of the handset window inside it; the frame takes no other code.
  if (IsClass(wn, "CommunicatorBgWClass") || IsClass(wn, "Series90BgWClass")) {
    if (code < 80 || code > 83) return;
    const int inside = WindowDesc(wn)->panewn;
    int button = -1, action = 0;
    const Cdesc* key = nullptr;
    if (inside > 0 && WindowDesc(inside) && FindWindFunctionButton(inside, code - 79, &button, &action, &key))
      PushButAfter(inside, button, action, changed, key, shift);
    else
      M4Beep();
    return;
  }
  // The report designer deselects its rows for New, Duplicate and Cancel,
  // clears the marked rows for Delete while one of its row tiles shows,
  // and takes its own buttons.
  if (IsClass(wn, "RepGenDClass")) {
    if (code >= 3 && code <= 5) RepGenDesel(short(wn), -1);
    if (code == 84 && (GUITileActuallyVisible(wn, 1) || GUITileActuallyVisible(wn, 2) || GUITileActuallyVisible(wn, 3))) {
      DoEditClear(wn);
      return;
    }
    if (cd && cd->tile >= 0 && RepGenDAfter(short(wn), code)) return;
    if (!WindowDesc(wn)) return;
  }
  if (IsClass(wn, "YesNoCancelWClass") || IsClass(wn, "YesNoWClass")) {
    // The answer field of the question's record.
    if (WindDesc* d = WindowDesc(wn)) {
      WcdType const* wcd = WindowWcdp(wn, 1);
      if (GetRa(wn) && wcd && WindowFile(wn)) SetQuestionAnswer(wn, code);
      (void)d;
    }
    QuitModal();
    return;
  }
  // The user-defined reports list acts on its buttons first and then
  // takes only the fallback below.
  const bool reportsList = IsClass(wn, "Rs2WClass") && code != 104;
  if (reportsList) {
    Rs2WAfter(wn, code);
    if (!WindowDesc(wn)) return;
  }
  if (IsClass(wn, "ForceQuitClass") || IsClass(wn, "WaitOrQuitClass")) {
    if (code == 125) {
      DumpCoreSafely();
      return;
    }
    if (code == 132) {
      RestartApplication();
      return;
    }
    QuitApplication(0);
    return;
  }
  if (IsClass(wn, "ErrorClass") || IsClass(wn, "CheckmarkClass")) {
    QuitModal();
    return;
  }
  if (IsClass(wn, "ModalErrorClass")) QuitModal();
  if (cmdutil::RefusedDuringSend(wn) && code != 169) return;
  if (IsLoginClass(wn) || IsClass(wn, "POSLoginClass")) {
    if (LoginWindowButton(wn, code, shift)) return;
  }
  if (reportsList) {
    ButtonFallback(wn, cn, code, changed, cd, routine);
    return;
  }
  if ((code == 1 || code == 2) && WindowIsMirrored(short(wn))) {
    ToolAction(wn, code == 1 ? 2 : 1, 0, shift);
    return;
  }
  if (code == 22) {
    ReFlip(wn, cd ? cd->value[0] : 0, true);
    SetUpdate(short(wn), 0);
    return;
  }
  if (code != 0 && InListA(code)) {
    ToolAction(wn, code, 0, shift);
    return;
  }
  if (code != 0 && InListB(code)) {
    ToolAction(wn, code, cd ? cd->value[0] : 0, shift);
    return;
  }
  ButtonFallback(wn, cn, code, changed, cd, routine);
}

void ToolAction(int16_t wn, int16_t code) { ToolAction(int(wn), int(code), 0, false); }

void ToolAction(int wn, int code, int value, bool shift) {
  // Codes come from definitions, scripts and keys: one outside the table
  // does nothing (logged once).
  if (code < 1 || code > 235) {
    static bool logged = false;
    if (!logged) LogCText(("Tool action " + std::to_string(code) + " is not a tool action").c_str(), kVerbSilent, nullptr);
    logged = true;
    return;
  }
  // Whatever happens below, the toolbar is refreshed and the serving flag
  // and the command-in-progress flag come back (a nested action leaves the
  // flag set for the one that called it).
  struct Frame {
    bool serving;
    uint8_t command;
    ~Frame() {
      SetToolbarRefresh();
      SetServingClient(serving);
      Wst().commandInProgress = command;
    }
  } frame{IsServingClient(), Wst().commandInProgress};
  Wst().commandInProgress = 1;
  // While a modal dialog runs only that dialog, an error message and the
  // background window act.
  const WinGlobals& g = Wst();
  if (g.modalLoop && g.modalWn > 0 && WindowDesc(g.modalWn) && wn != g.modalWn && !IsClass(wn, "ErrorClass") &&
      !IsClass(wn, "BGWClass"))
    return;
  // Inside a client/server send only client-only windows and Stop Sync act.
  if (GetThreadSendLevel() != 0 && !WindowIsClientOnly(wn) && code != 169) return;
  // Frame windows such as the device simulators pass their actions to the
  // window shown inside them while it is open.
  int target = wn;
  if (const WindDesc* d = WindowDesc(wn); d && d->panewn > 0 && WindowDesc(d->panewn) && !IsClass(wn, "PersonalWClass"))
    target = d->panewn;
  SetServingClient(false);
  if (target > 0) LogAction(0, target, code, WindowWName(short(target)), "");
  const hstring name = ToolActionToString(code);
  cmdutil::RunRoutine(
      "POSAudit_ButtonClick",
      [&](glExecType* e) {
        Push_int(short(target), e);
        Push_cstr("", e);
        Push_hstr(name, e);
        Push_cstr("", e);
      },
      nullptr);
  // Everything below acts on the target.
  wn = target;
  if (!WindowDesc(wn)) return;
  // The telephone window takes every action itself.
  if (IsClass(wn, "KestavoWClass")) {
    (void)PhoneWPushButAfter(short(wn), short(code), shift);
    return;
  }
  // Handheld targets: OK, close, OK and close, turning the device frame.
  const int ct = WindowCompileType(wn);
  if (ct == 2 || ct == 8 || ct == 9) {
    if (code == 8) {
      (void)DoOK2(wn, false, false, 0);
      return;
    }
    if (code == 70) {
      CloseCmd(wn, false);
      return;
    }
    if (code == 78) {
      (void)DoOK2(wn, false, true, 0);
      return;
    }
    if (code == 85) {
      // The frame turns between portrait (260 wide) and landscape (340 by
      // 320) about its top-left corner; its screen follows.
      const int frameWn = WindowDesc(wn)->hostwn;
      if (frameWn > 0 && WindowDesc(frameWn)) {
        M4Rect r{};
        GetWrt(frameWn, &r);
        const bool portrait = r.right - r.left == 260;
        r.right = int16_t(r.left + (portrait ? 340 : 260));
        r.bottom = int16_t(r.top + (portrait ? 320 : 400));
        SizeToWrt(frameWn, &r);
        M4Rect screen = WindowDesc(frameWn)->panert;
        SetPocketBgRect(wn, &screen);
        WindowDesc(frameWn)->panert = screen;
      }
      return;
    }
  }
  // A Series 60 window turns the frame it is shown in.
  if (ct == 4 && code == 85) {
    const int frameWn = WindowDesc(wn)->hostwn;
    if (frameWn > 0 && WindowDesc(frameWn)) TurnSeries60Frame(frameWn);
    return;
  }
  static const char* const kEditCommands[] = {"justifycenter", "copy",   "cut",          "paste",  "fontcolor",
                                              "link",          "image",  "indent",       "outdent", "redo",
                                              "undo",          "strikethrough", "textbg", "justifyleft",
                                              "justifyright"};
  if (code >= 139 && code <= 153) {
    OSEditDOM(wn, kEditCommands[code - 139]);
    return;
  }
  switch (code) {
    case 134: OSEditBold(wn); return;
    case 135: OSEditItalic(wn); return;
    case 136: OSEditUnderline(wn); return;
    case 137: OSEditUnorderedList(wn); return;
    case 138: OSEditOrderedList(wn); return;
    default: break;
  }
  switch (code) {
    case 10:
      if (value > 0) DoRegPlusListMenu(wn, value - 1, true);
      break;
    case 29:
      // The month view of this month for the user, on its own criteria
      // record, filled.
      if (CurDBisOpen() && !CRMIsLimited()) {
        const int month = OpenNamedViewSubset(-1, "MonthWClass", nullptr, 1, 0, "", "", false, false, true);
        if (month > 0) {
          SetMonthCriteria(month);
          FillMonthW(month, true);
          if (WindowDesc(month)) WindowDesc(month)->seltype = 6;
        }
      }
      break;
    case 28:
      if (CurDBisOpen() && IsLoggedIn() && !CRMIsLimited()) OpenToDoWindow();
      break;
    case 101:
      // The app marketplace; an empty list searches for apps at once.
      if (CurDBisOpen()) {
        const int w = OpenNamedView("AvailableAppsLClass", 0, nullptr, 0, 0, 0);
        const acdesc* list = w > 0 && WindowDesc(w) ? RlAcd(w, 0) : nullptr;
        if (list && list->rlCount <= 1) (void)cmdutil::RunRoutine("SearchAvailableAppsLsm", nullptr, nullptr);
      }
      break;
    case 113:
      // The user takes the update: the update window's modal run ends with
      // the window still open (its opener reads the flag); any other
      // window offering it closes.
      SetUpdateAccepted(true);
      if (IsClass(wn, "AutoUpdateWClass") || IsClass(wn, "AutoUpdateForceWClass")) QuitModal();
      else CloseCmd(wn, false);
      break;
    case 166:
      // A new reservation from the planner, by the application's routine.
      // The planners keep no selection of resources and dates, so the
      // routine is the one without arguments.
      (void)cmdutil::RunRoutine("RTWNewRes", nullptr, nullptr);
      break;
    case 77: (void)gRepGenHooks.checkReport(wn, true, shift); break;
    case 102: (void)DoSyncNow(true, nullptr, true); break;
    case 126: DownloadRemoteFile(wn); break;
    case 130: RestartSelectedJob(wn); break;
    case 165: SearchForString(wn); break;
    case 171: CheckServerAlive(); break;
    case 133: {
      const int mother = WindowDesc(wn)->mwn;
      DeselectAll(wn);
      MagicSerialFix(wn, mother);
      CloseCmd(wn, false);
      break;
    }
    case 179: OSOpenMenu(wn, 0, false, 0); break;
    case 190: DocSelectNext(short(wn)); break;
    case 191: DocSelectPrev(short(wn)); break;
    case 192: DocDeselect(short(wn)); break;
    case 193: DocDeleteSelected(short(wn)); break;
    case 194: StartRecordingMacro(); break;
    case 195: StopRecordingMacro(); break;
    case 196: (void)PlayMacro(); break;
    case 204: DoComField(short(wn), short(value)); break;
    case 16:
      if (CurDBisOpen()) OpenBusOrg(short(wn));
      break;
    case 26:
      if (CurDBisOpen()) OpenOwnMailbox(short(wn));
      break;
    case 46:
      if (CurDBisOpen()) DoCommunicate(short(wn));
      break;
    case 37: SetBrowseUser(short(wn), 0); break;
    case 38: SetBrowseUser(short(wn), 2); break;
    case 39: SetBrowseUser(short(wn), 1); break;
    case 88: OneClickCall(short(wn), 0); break;
    case 89: OneClickCall(short(wn), 5); break;
    case 104: DoUniversity(short(wn)); break;
    case 187:
    case 216: OpenPipelineW(0, short(code)); break;
    case 209:
      ReloadBICube();
      DoWASetupDlg(wn);
      break;
    case 210: SipLoginLogout(wn, true); break;
    case 211: SipLoginLogout(wn, false); break;
    case 7: DoPasteSpec(wn); break;
    case 207: RequestApproval(short(wn)); break;
    case 208: CancelApproval(short(wn)); break;
    case 218: AddComment(wn); break;
    case 219: AddDescription(wn); break;
    case 1: DoNext(short(wn), shift ? 1 : 0); break;
    case 2: DoPrev(short(wn), shift ? 1 : 0); break;
    case 3: DoNew(wn); break;
    case 4: DoDuplicate(short(wn)); break;
    case 5: DoCancel(wn); break;
    // The toolbar's OK gives no Shift to the window's OK.
    case 8: (void)DoOK2(wn, false, false, kOkButton); break;
    // Print; with Shift a preview.
    case 9: DoHCopy(wn, shift ? 1 : 0, 0, 0); break;
    case 63:
      // The print preview; a handheld window (iPad, iPhone) has none.
      if (ct == 10 || ct == 7) {
        ShowUiText(20892);
      } else {
        DoHCopy(wn, 1, 0, 0);
      }
      break;
    case 19: DoUp(short(wn)); break;
    case 42: CreateNewActivity(short(wn)); break;
    case 70: CloseCmd(wn, false); break;
    case 108: SetApp(short(wn)); break;
    // ---- Record and field commands ----
    case 84: DoRemove(wn); break;
    case 87:
      // A record or list window searches by its search text; a window of
      // no such type first tries the type-ahead on its string list.
      if (WindowType(wn) != 0 || !MListSearch(wn)) DoSearch(wn, shift);
      break;
    case 51: {
      static const unsigned char kPoint[] = {1, '.'};
      EFPaste(wn, kPoint, false, false, true);
      break;
    }
    case 52: DoEditClear(wn); break;
    case 53: (void)EFMove(wn, 7); break;
    case 172: (void)FindAndOpenRecord(wn); break;
    // ---- Leaving the program ----
    case 14: ControlledQuit(); break;
    case 131: QuitApplication(0); break;
    case 132: DoRestartApplication(); break;
    case 125: DumpCoreSafely(); break;
    // ---- Windows of the program ----
    case 62:
      if (IsLoggedIn()) (void)OpenMasterWindow(0, true);
      break;
    case 11: (void)OpenM4File(); break;
    case 12:
      if (CurDBisOpen()) ActivateExportList(wn);
      break;
    case 13:
      if (CurDBisOpen()) ActivateReportList(wn);
      break;
    case 15: ActivateSetupList(wn); break;
    case 17:
      if (CurDBisOpen()) ActivateDocumentList(wn);
      break;
    case 45:
      if (CurDBisOpen()) ActivateMaintList(wn);
      break;
    case 47:
      if (CurDBisOpen()) ActivateImportList(wn);
      break;
    case 69:
      if (CurDBisOpen()) ActivateRegsList(wn);
      break;
    case 18: (void)OpenModW(wn); break;
    case 20: DoRepToScreen(wn); break;
    case 21: DoRepToFile(wn); break;
    case 25: (void)DisplayAbout(); break;
    case 27: OpenClassWithDB("LetLClass"); break;
    case 58: OpenClassWithDB("LocalMailLClass"); break;
    case 68: OpenClassWithDB("PHRoutinesWClass"); break;
    case 91: OpenClassWithDB("RoutinesWClass"); break;
    case 103: OpenClassWithDB("SitesWClass"); break;
    case 106: OpenClassWithDB("MoreToolsWClass"); break;
    case 48:
    case 49:
    case 50:
      if (CurDBisOpen()) OpenCalendarPeriod(code);
      break;
    case 30:
      // The database's text backup: the report's kind at byte 24 of the
      // criteria record (2) and its name.
      if (CurDBisOpen()) {
        const int w = OpenNamedView("TBEClass", 0, nullptr, 0, 0, 0);
        FileDesc2* reg = w > 0 && WindowDesc(w) ? WindowFile(w) : nullptr;
        if (reg && GetRa(w)) {
          if (reg->recLength >= 26) {
            const int16_t kind = 2;
            std::memcpy(static_cast<char*>(GetRa(w)) + 24, &kind, sizeof kind);
          }
          if (FieldNameDescC(reg, "repname")) F4SetStr(reg, GetRa(w), "repname", hstring().copyc("DatabaseTBEn"));
        }
      }
      break;
    case 31: {
      if (CRMIsLimited()) break;
      char mailbox[256];
      if (CurUserHasMailbox(mailbox))
        (void)OpenNamedViewSubset(-1, "ConferenceWClass", nullptr, 1, 0, "0", "", false, false, true);
      break;
    }
    case 41:
      // The calendar report of the calendar window's period and user,
      // shown on the screen.
      if (CurDBisOpen()) {
        record rc("RcVc");
        if (!rc.get_dpr()) break;
        RcWDefaultVals(rc, "ActTodoRClass");
        FileDesc2* reg = WindowFile(wn);
        void* image = GetRa(wn);
        if (reg && image) {
          for (const char* name : {"sStartDate", "sEndDate"}) {
            const FieldDesc* f = FieldNameDescC(reg, name);
            if (!f || BaseType(f->type) != M4Date) continue;
            m4date d{};
            F4GetDate(reg, image, name, &d);
            rc.set_date(name, d);
          }
          if (const FieldDesc* f = FieldNameDescC(reg, "f1"); f && BaseType(f->type) == M4Str) {
            hstring user;
            F4GetStr(reg, image, "f1", user);
            rc.set_string("f1", user);
          }
        }
        rc.set_integer("Media", 6);
        rc.set_cstring("critname", "");
        rc.set_cstring("repname", "ActCalendarRn");
        DoRep3(rc);
      }
      break;
    case 44:
      // The resource planner from today at the user's location, for a
      // user of the planning or hotel module.
      if (CurDBisOpen() && (CurrentSlotModuleAccess("modPP") == 1 || CurrentSlotModuleAccess("modHotel") == 1)) {
        // The criteria go into the planner's own record, by name, so a
        // register without one of the fields simply lacks it.
        const int w = OpenNamedView("RTMonWClass", 0, nullptr, 0, 0, 0);
        FileDesc2* reg = w > 0 && WindowDesc(w) ? WindowFile(w) : nullptr;
        void* image = reg ? GetRa(w) : nullptr;
        if (!image) break;
        m4date today{};
        GetCurDate(&today);
        for (const char* name : {"sStartDate", "sd"})
          if (const FieldDesc* f = FieldNameDescC(reg, name); f && BaseType(f->type) == M4Date)
            F4SetDate(reg, image, name, &today);
        auto setText = [&](const char* name, const std::string& text) {
          if (const FieldDesc* f = FieldNameDescC(reg, name); f && BaseType(f->type) == M4Str)
            F4SetStr(reg, image, name, hstring().copyc(text.c_str()));
        };
        setText("f1", "");
        setText("f3", SlotLocation(GetThreadSlotno()));
        FillResMonW(w);
        if (WindowDesc(w)) SetUpdate(short(w), 0);
      }
      break;
    case 112: OpenClass("WebClass"); break;
    case 162: OpenClass("PayDetailsWClass"); break;
    case 43:
      if (CurDBisOpen()) (void)OpenAndSetAccess("EMailQueVc", "EMailQueLClass", nullptr, 0, 0, 0);
      break;
    case 93:
      if (CurDBisOpen()) OpenVelmoraW(short(wn));
      break;
    case 186: OpenRolesW(short(wn)); break;
    case 205: OpenBIW(); break;
    case 189: (void)OpenWorkflowWindow(wn); break;
    case 197: (void)OpenLinkCentralWindow(wn); break;
    case 40: (void)OpenAttachWindow(wn); break;
    case 57: (void)OpenArchiveWindow(wn); break;
    case 59: (void)OpenCommunicatorSimulator(); break;
    case 56: DoHomepage(); break;
    case 64: DoHelp(); break;
    case 185: DoTutorials(); break;
    // ---- Chat and conferences ----
    case 32: DoChatInvite(wn); break;
    case 33: SendChatBeep(int16_t(wn)); break;
    case 34: SaveChatAsFile(wn); break;
    case 35: ChatWho(wn); break;
    case 36: ChatSearch(int16_t(wn)); break;
    case 74: DoPresentation(wn); break;
    // ---- Attachments and devices ----
    case 94: DoNextAttach(wn); break;
    case 95: DoPrevAttach(wn); break;
    case 96: OSTakePicture(wn); break;
    case 97: OSRecordSound(); break;
    case 98: PlayAttachedSound(wn); break;
    case 122:
      if (WindowState(wn) == kRsNew) (void)DoOK2(wn, false, false, 0);
      if (WindowDesc(wn)) DoImagePicker(wn, 0);
      break;
    case 99:
      // A new record is stored first so that the view finder has a record
      // to attach its picture to.
      if (WindowState(wn) == kRsNew) (void)DoOK2(wn, false, false, 0);
      if (WindowDesc(wn)) (void)OpenNamedView("ViewFinderWClass", 0, nullptr, 0, int16_t(wn), 0);
      break;
    case 170: OSSyncActivitiesOneMonth(); break;
    // ---- Journal ----
    case 119:
    case 120:
    case 121:
      if (code == 119) StartJournaling();
      else if (code == 120) StopJournaling();
      else NewJournalFile();
      if (WindowDesc(wn)) {
        DisplayJournalData(int16_t(wn));
        SetUpdate(short(wn), 0);
      }
      break;
    // ---- Scripts and passwords ----
    case 76: QslCallStack(GetThreadExec(), "Program asked to print call stack", true, true); break;
    case 107: (void)cmdutil::RunRoutine("FindAndDisplayMyBalance", nullptr, nullptr); break;
    case 202: (void)cmdutil::RunRoutine("DemoStartOver", nullptr, nullptr); break;
    case 114:
      (void)cmdutil::RunRoutine("NoUpdateVersion", nullptr, nullptr);
      if (WindowDesc(wn)) CloseCmd(wn, false);
      break;
    case 198: OSDeletePwd(); break;
    case 217: (void)VantorelIDResetPassword(); break;
    case 169: SyncState().stopRequested = true; break;
    // ---- Local database, server and machine settings ----
    case 164:
      // A client of a server has no local demonstration database.
      if (CompanyProgMode(GetThreadCompno(), 0) == 3) ShowUiText(25902);
      else ReopenLocalCompany(wn, true);
      break;
    case 213: ReopenLocalCompany(wn, false); break;
    case 168:
      if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
        m4area* body = NewM4Area();
        handle_dummy_struct* reply = nullptr;
        mem_reader in;
        (void)SendM4Message(mpAutoUpdate, body, &reply, &in);
        FreeM4Area(body);
        if (reply) m4free(reply);
      }
      break;
    case 212: M4BlockSetInt(GetThreadCompno(), "LocalMachineBlock", "NoBackGround", 1); break;
    case 206:
      if ((!CurrentModule().empty() || GetThreadCompno() > 0) && IsLoggedIn() && CurDBisOpen() &&
          UserCan_Action("ViewDashboard", true))
        OpenClass("DashboardWClass");
      break;
    case 109:
      if (g_currentAppSink) g_currentAppSink(m4_uuid_t{});
      break;
    case 54:
      // Log out: the user the next login would take is forgotten, and so
      // is the password this machine kept for the database and user.
      if (gusersp) explicit_bzero(gusersp->currentUser, sizeof gusersp->currentUser);
      OSDeletePwd();
      LogoutUser(short(wn), true);
      break;
    default: break;
  }
}

void SetCurrentAppSink(void (*sink)(const m4_uuid_t& app)) { g_currentAppSink = sink; }

void SetApp(short wn) {
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  if (!reg || !GetRa(wn) || std::strcmp(reg->cname, "VelmoraVc") != 0 || !g_currentAppSink) return;
  record app(reg);
  app.copy(GetRa(wn));
  m4_uuid_t id{};
  app.get_uuid("UUID", &id);
  g_currentAppSink(id);
}
