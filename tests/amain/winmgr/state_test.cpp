// What a window keeps and shows: variables (also written from other
// threads), saved rectangles, mirroring, the view toggles, the wait and
// progress windows, titles.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "vm/m4areas.h"
#include "platform/osmainthread.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "defs/d8lang.h"
#include "engine/d4types.h"
#include "winfixture.h"
#include "winmgr/w4progress.h"
#include "winmgr/w4push.h"
#include "client/m4servermsg.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"
#include "base/m4area.h"
#include "winmgr/w4saved.h"
#include "winmgr/w4title.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "controls/w4fields.h"

namespace {

std::string Var(int wn, const char* name) { return Str(GetWnStr(short(wn), name)); }

// Posts the write from a thread of its own, as a worker does.
void PutFromWorker(int wn, const char* name, const char* text) {
  unsigned char p[256];
  p[0] = static_cast<unsigned char>(std::strlen(text));
  std::memcpy(p + 1, text, p[0]);
  std::thread([&] {
    InitThreadIfNeeded();
    PutWnVar(short(wn), hstring().copyc(name), 0, reinterpret_cast<char*>(p), nullptr, STYP_STR); })
      .join();
}

// The named conveniences: a missing variable is made (a new 32-bit
// number reads -1), names ignore case, texts are kept whole and read back
// as their first 255 bytes.
TEST_F(WinTest, NamedWindowVariables) {
  const int w = Open("PlainWClass");
  EXPECT_EQ(GetWnLong(short(w), "Counter"), -1);
  EXPECT_EQ(GetWnLong(short(w), "Counter"), -1);
  ASSERT_NE(FindVpVar(WindowDesc(w)->vars, hstring().copyc("Counter")), nullptr);
  EXPECT_EQ(FindVpVar(WindowDesc(w)->vars, hstring().copyc("Counter"))->cell.type, STYP_LONGINT);
  SetWnLong(w, "width", 300);
  EXPECT_EQ(GetWnLong(short(w), "WIDTH"), 300);
  SetWnInteger(w, "rowtype", 7);
  EXPECT_EQ(FindVpVar(WindowDesc(w)->vars, hstring().copyc("rowtype"))->cell.type, STYP_INT);
  EXPECT_EQ(GetWnLong(short(w), "rowtype"), 7);
  const std::string long400(400, 'a');
  SetWnStr(short(w), "t", hstring().copyc(long400.c_str()));
  const TransVar* t = FindVpVar(WindowDesc(w)->vars, hstring().copyc("t"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Var(w, "t"), std::string(255, 'a'));
  char out[256];
  GetWnStrp(short(w), "fresh", out);
  EXPECT_EQ(out[0], 0);
  const unsigned char p[] = "\003abc";
  SetWnStrp(short(w), "fresh", p);
  EXPECT_EQ(Var(w, "FRESH"), "abc");
  // Nothing for window 0.
  SetWnStr(0, "t", hstring().copyc("x"));
  SetWnLong(0, "x", 1);
}

// Opening a window makes the variables its controls are bound to, the
// first control's as well as the others', typed by the field.
TEST_F(WinTest, EveryBoundControlHasItsVariableOnceTheWindowIsOpen) {
  const int w = Open("BoundWClass");
  ASSERT_GT(w, 0);
  for (const char* name : {"Least", "Most"}) {
    const TransVar* v = FindVpVar(WindowDesc(w)->vars, hstring().copyc(name));
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->cell.type, STYP_LONGINT) << name;
  }
}

TEST_F(WinTest, WindowVariablesAreAddedByTypeAndGuarded) {
  const int w = Open("PlainWClass");
  char out[256];
  // Nothing for window 0, 101, an empty slot or an empty name.
  for (int n : {0, 101, w + 1}) {
    std::strcpy(out, "x");
    GetWnVar(short(n), hstring().copyc("A"), 0, out, exec, STYP_STR);
    EXPECT_EQ(out[0], 0) << n;
  }
  GetWnVar(short(w), hstring(), 0, out, exec, STYP_STR);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(WindowDesc(w)->vars->count, 0);
  // A missing variable is added with the type asked for.
  GetWnVar(short(w), hstring().copyc("N"), 0, out, exec, STYP_LONGINT);
  EXPECT_EQ(WindowDesc(w)->vars->count, 1);
  PutWnLong(short(w), "N", 42, exec);
  EXPECT_EQ(GetWnLong(short(w), "n"), 42);  // names ignore case
  GetWnVar2(short(w), hstring().copyc("N"), 0, out, exec, STYP_LONGINT, 5);
  EXPECT_EQ(std::string(out + 1, static_cast<unsigned char>(out[0])), "42");
  PutWnCStr(short(w), "S", "text");
  EXPECT_EQ(Var(w, "S"), "text");
  // 255 bytes at most, cut at a character boundary.
  std::string longText(254, 'a');
  longText += "\xc3\xa9\xc3\xa9";
  PutWnCStr(short(w), "S", longText.c_str());
  EXPECT_EQ(Var(w, "S"), std::string(254, 'a'));
}

// A write posted by a worker lands in the opening it saw, and nowhere
// when that window closed and its number went to another.
TEST_F(WinTest, AWorkersWindowVariableLandsOnlyInTheSameOpening) {
  const int w = Open("PlainWClass");
  PutFromWorker(w, "Msg", "first");
  EXPECT_EQ(Var(w, "Msg"), "");  // nothing until the main thread takes it
  while (OSRunMainThreadCalls()) {
  }
  EXPECT_EQ(Var(w, "Msg"), "first");

  PutFromWorker(w, "Msg", "stale");
  WClose(short(w), 1);
  const int again = Open("PlainWClass");
  ASSERT_EQ(again, w);
  while (OSRunMainThreadCalls()) {
  }
  EXPECT_EQ(WindowDesc(again)->vars->count, 0);
  EXPECT_EQ(Var(again, "Msg"), "");
}

TEST(SavedRect, LimitsOfTheDefinitionAndTheScreen) {
  WcdType sizable{};
  sizable.options = kWoSizeable;
  sizable.sizeLimits[0] = 100;  // min height
  sizable.sizeLimits[1] = 300;  // min width
  sizable.sizeLimits[2] = 400;  // max height
  sizable.sizeLimits[3] = 500;  // max width
  WcdType fixed{};
  struct Case {
    const char* what;
    const WcdType* wcd;
    M4Rect saved, in, out;
  } cases[] = {
      {"below the minimum width", &sizable, {10, 20, 210, 220}, {0, 0, 50, 50}, {10, 20, 210, 320}},
      {"above the maximum width", &sizable, {10, 20, 210, 820}, {0, 0, 50, 50}, {10, 20, 210, 520}},
      {"above the maximum height", &sizable, {10, 20, 610, 420}, {0, 0, 50, 50}, {10, 20, 410, 420}},
      {"not sizable keeps its size", &fixed, {10, 20, 610, 820}, {0, 0, 50, 60}, {10, 20, 60, 80}},
      {"no definition", nullptr, {10, 20, 610, 820}, {0, 0, 50, 60}, {10, 20, 610, 820}},
      // Saved on a screen that is gone: moved onto the screen, size kept.
      {"wholly off the screen", &fixed, {3000, 4000, 3100, 4200}, {0, 0, 100, 200}, {25, 860, 125, 1060}},
  };
  for (const Case& c : cases) {
    M4Rect r = c.in;
    ApplySavedRect(c.wcd, c.saved, &r, 0);
    EXPECT_EQ(r.top, c.out.top) << c.what;
    EXPECT_EQ(r.left, c.out.left) << c.what;
    EXPECT_EQ(r.bottom, c.out.bottom) << c.what;
    EXPECT_EQ(r.right, c.out.right) << c.what;
  }
}

TEST_F(WinTest, MirroringOfRectanglesPositionsAndJustification) {
  const int w = Open("PlainWClass");  // 400 wide
  M4Rect r{5, 10, 25, 110};
  AdjustWindowMirror(short(w), &r);
  EXPECT_EQ(r.left, 10);  // not mirrored: unchanged
  WindowDesc(w)->mirrored = 1;
  AdjustWindowMirror(short(w), &r);
  EXPECT_EQ(r.left, 290);
  EXPECT_EQ(r.right, 390);
  EXPECT_EQ(r.top, 5);
  short x = 30;
  AdjustPosWindowMirror(short(w), &x);
  EXPECT_EQ(x, 370);
  EXPECT_EQ(AdjustRjMirror(nullptr, short(w), M4Str, 0), 2);
  EXPECT_EQ(AdjustRjMirror(nullptr, short(w), M4Str, 2), 0);
  EXPECT_EQ(AdjustRjMirror(nullptr, short(w), M4Str, 1), 1);
  EXPECT_EQ(AdjustRjMirror(nullptr, short(w), M4Val, 0), 0);
  WindowDesc(w)->mirrored = 0;
  EXPECT_EQ(AdjustRjMirror(nullptr, short(w), M4Str, 0), 0);
  ggp->cmd.forceMirror = 1;
  EXPECT_TRUE(WindowIsMirrored(short(w)));
  ggp->cmd.forceMirror = 0;
  EXPECT_TRUE(LanguageIsRTL("HEB"));
  EXPECT_TRUE(LanguageIsRTL("FAR"));
  EXPECT_FALSE(LanguageIsRTL("ENG"));
  ggp->cmd.forceRtl = 1;
  EXPECT_TRUE(LanguageIsRTL("ENG"));
  ggp->cmd.forceRtl = 0;
}

TEST_F(WinTest, TheDateFormatToggleCycles) {
  const int w = Open("PlainWClass");
  m4LangState state{};
  m4LangState* saved = CurrentLangState();
  SetCurrentLangState(&state);
  state.dateOrder = 6;
  std::vector<int> seen;
  for (int i = 0; i < 3; i++) {
    ToggleDateFormat(short(w));
    seen.push_back(state.dateOrder);
  }
  SetCurrentLangState(saved);
  EXPECT_EQ(seen, (std::vector<int>{1, 7, 2}));
  EXPECT_TRUE(TakeFieldMoved());  // the focus was moved (to field 1)
}

TEST_F(WinTest, TheWaitWindowOpensChangesClassAndCloses) {
  const unsigned char text[] = "\x07" "Working";
  DisplayMovWait(reinterpret_cast<const char*>(text), 5, hstring().copyc("step 1"));
  const int wait = Wst().waitWn;
  ASSERT_GT(wait, 0);
  EXPECT_STREQ(WindowWName(short(wait)), "WaitClass");
  EXPECT_EQ(Var(wait, "WaitMessage"), "Working");
  EXPECT_EQ(Var(wait, "WaitText"), "step 1");
  DisplayMovWait(reinterpret_cast<const char*>(text), 11, hstring());
  EXPECT_STREQ(WindowWName(Wst().waitWn), "WaitOrQuitClass");
  DisplayMovWait(reinterpret_cast<const char*>(text), 5, hstring());
  EXPECT_STREQ(WindowWName(Wst().waitWn), "WaitClass");
  EXPECT_EQ(OpenCount(), 1);
  EndWait();
  EXPECT_EQ(Wst().waitWn, 0);
  EXPECT_EQ(OpenCount(), 0);
}

// A series of three operations: 50, 100, 200, 300 and the close button
// with the last; a type-0 bar over an unknown total shows it at once; a
// total of 0 gives 0 %.
TEST_F(WinTest, ProgressBars) {
  OpenProgressWindow(1, 2, 3);
  const int p = Wst().progressWn;
  ASSERT_GT(p, 0);
  EXPECT_EQ(GetWnLong(short(p), "CurrentActivity"), 1);
  std::vector<int> values;
  for (auto [pos, total] : std::vector<std::pair<int, int>>{{50, 100}, {100, 100}, {100, 100}, {100, 100}}) {
    // Not shown yet: never set (a new variable reads -1) or 0.
    EXPECT_LE(GetWnLong(short(p), "CloseButtonVisibleFlag"), 0);
    SetProgressPos(pos, total);
    values.push_back(GetWnLong(short(p), "TransferPos"));
  }
  EXPECT_EQ(values, (std::vector<int>{50, 100, 200, 300}));
  EXPECT_EQ(GetWnLong(short(p), "CloseButtonVisibleFlag"), 1);
  SetProgressPos(5, 0);
  EXPECT_EQ(GetWnLong(short(p), "TransferPos"), 300);
  WClose(short(p), 1);
  EXPECT_EQ(Wst().progressWn, 0);

  OpenProgressWindow(1, 2, 1);
  const int q = Wst().progressWn;
  EXPECT_EQ(GetWnLong(short(q), "TransferSz"), -1);
  EXPECT_EQ(GetWnLong(short(q), "CloseButtonVisibleFlag"), 1);
  SetProgressPos(10, 40);
  EXPECT_EQ(GetWnLong(short(q), "TransferPos"), 10);
  EXPECT_EQ(GetWnLong(short(q), "TransferSz"), 40);
}

// Texts set as such stand in the progress window in place of numbered
// ones and are kept until the next window opens, which starts empty.
TEST_F(WinTest, ProgressTexts) {
  SetProgressMessage("Before", "any window");
  EXPECT_EQ(RememberedActivity(), "Before");
  OpenProgressWindow(0, 0, 1);
  const int p = Wst().progressWn;
  ASSERT_GT(p, 0);
  EXPECT_EQ(RememberedActivity(), "");
  EXPECT_EQ(RememberedSubActivity(), "");
  SetProgressMessage("Copying", "file 3");
  EXPECT_EQ(GetWnLong(short(p), "CurrentActivity"), 0);
  EXPECT_EQ(GetWnLong(short(p), "CurrentSubActivity"), 0);
  EXPECT_EQ(GetWnLong(short(p), "UpdateTexts"), 1);
  EXPECT_EQ(RememberedActivity(), "Copying");
  EXPECT_EQ(RememberedSubActivity(), "file 3");
  SetProgressMessage("Checking");
  EXPECT_EQ(RememberedSubActivity(), "");
  SetProgressMessage(std::string(300, 'x').c_str());
  EXPECT_EQ(RememberedActivity().size(), 255u);
  WClose(short(p), 1);
}

// The progress a server pushes while it runs an operation for this
// client: the texts reach the open progress window and a position moves
// its bar (also from a message that stops after the total); without a
// position the bar stays; an open trace window takes the text instead.
TEST_F(WinTest, ServerProgressReachesTheOpenProgressWindow) {
  InstallPushHooks();
  auto push = [](const char* text, std::vector<int32_t> longs) {
    m4area* area = NewM4Area();
    hstring t;
    t.copyc(text);
    ROSendStrm(area, t);
    for (int32_t v : longs) ROSendLong(area, v);
    hstring body;
    M4AreaToHStr(area, body);
    FreeM4Area(area);
    std::string frame(size_t(4), '\0');
    frame.append(body.data(), size_t(body.length()));
    mem_reader in;
    in.set(frame.data(), int32_t(frame.size()), 4);
    bool flag = true;
    (void)TreatServerPush(-1, smUpdateProgress, in, frame.data(), int(frame.size()), &flag);
    EXPECT_FALSE(flag);
  };
  push("", {-1, -1, -1, 40286});  // before any window: nothing to show it in
  OpenProgressWindow(5, 0, 1);
  const short p = Wst().progressWn;
  ASSERT_GT(p, 0);
  push("", {-1, -1, -1, 40287});
  EXPECT_EQ(GetWnLong(p, "CurrentSubActivity"), 40287);
  EXPECT_EQ(GetWnLong(p, "TransferPos"), -1);
  push("", {30, 120, 6, 0});
  EXPECT_EQ(GetWnLong(p, "CurrentActivity"), 6);
  EXPECT_EQ(GetWnLong(p, "TransferPos"), 30);
  EXPECT_EQ(GetWnLong(p, "TransferSz"), 120);
  push("", {0, 120, 6, 0});
  EXPECT_EQ(GetWnLong(p, "TransferPos"), 30);
  push("", {45, 90});
  EXPECT_EQ(GetWnLong(p, "TransferPos"), 45);
  EXPECT_EQ(GetWnLong(p, "TransferSz"), 90);

  const int trace = Open("PlainWClass");
  ASSERT_GT(trace, 0);
  Wst().maintWn = int16_t(trace);
  push("Reading line 7", {-1, -1, 9, 10});
  const hstring line = GetWnStr(short(trace), "ImportStr4");
  EXPECT_EQ(std::string(line.data(), size_t(line.length())), "Reading line 7");
  EXPECT_NE(GetWnLong(p, "CurrentActivity"), 9);
  WClose(short(trace), 1);
  WClose(p, 1);
}

TEST_F(WinTest, WindowProcessesAndPipelineLoads) {
  const int w = Open("PlainWClass");
  static int calls;
  calls = 0;
  ASSERT_TRUE(AddWindowProcess(w, [](int, WinProcess*) { return ++calls >= 3; }, nullptr));
  for (int i = 0; i < 5; i++) PollAllWindowProcesses();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(WindowDesc(w)->processes, nullptr);
  SetPipelineLoading(short(w));
  SetPipelineLoading(short(w));
  FinishPipelineLoading(short(w));
  EXPECT_TRUE(HeadlessWindowOf(w)->spinner);
  FinishPipelineLoading(short(w));
  EXPECT_FALSE(HeadlessWindowOf(w)->spinner);
}

std::string Ui(int n) {
  hstring t;
  HSetStr(t, n);
  return Str(t);
}

TEST_F(WinTest, TitlesByTypeStateDeviceAndOverride) {
  const int rec = Open("NoteDClass");
  const int list = Open("NoteLClass");
  const int plain = Open("PlainWClass");
  auto title = [](int w) { return HeadlessWindowOf(w)->title; };
  struct Case {
    int wn;
    int state;
    std::string title;
  } cases[] = {
      {rec, 0, "Notes: " + Ui(1014)}, {rec, 2, "Notes: " + Ui(1016)}, {rec, 1, "Notes: " + Ui(1015)},
      {list, 4, "Note list: " + Ui(1022)}, {plain, 0, "Plain"},
  };
  for (const Case& c : cases) {
    WindowDesc(c.wn)->rs = int16_t(c.state);
    SetWindowTitle(short(c.wn));
    EXPECT_EQ(title(c.wn), c.title) << c.wn << " " << c.state;
  }
  // The override wins whatever the state.
  PutWnCStr(short(rec), "WindowOverrideTitle", "Mine");
  SetWindowTitle(short(rec));
  EXPECT_EQ(title(rec), "Mine");
  // Small screens.
  WindowDesc(rec)->r3->compileType = 8;
  PutWnCStr(short(rec), "WindowOverrideTitle", "");
  SetWindowTitle(short(rec));
  EXPECT_EQ(title(rec), "KV - " + Ui(1016));
  WindowDesc(rec)->r3->compileType = 0;
  // Never above 255 bytes: an append that would pass it is dropped whole.
  WindowDesc(rec)->namearg = hstring().copyc(std::string(254, 'n').c_str());
  WindowDesc(rec)->subset = hstring().copyc("s");
  SetWindowTitle(short(rec));
  EXPECT_EQ(title(rec), std::string(254, 'n'));
}

}  // namespace
