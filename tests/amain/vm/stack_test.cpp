// Cells, stacks and frames: limits, unwinding and the fatal stops of
// native code that misuses the stack outside any script run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "testenv.h"
#include "values/m4xml.h"
#include "vm/m4execarea.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

glExecType* StackExec() {
  glExecType* exec = GetThreadExec();
  return exec ? exec : NewExecp();
}

void Drain(glExecType* exec) {
  while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
}

TEST(Stack, FreshContextHoldsOnlyTheBaseMarker) {
  glExecType* exec = StackExec();
  EXPECT_EQ(exec->stackSz, 96);
  EXPECT_EQ(exec->frameCount, 0);
  EXPECT_EQ(exec->top, exec->stackBase + 1);
  EXPECT_EQ(exec->top->type, STYP_DV);
  EXPECT_EQ(exec->markerHead, exec->top);
}

TEST(Stack, NewContextGetsStacksOfItsOwn) {
  glExecType* exec = StackExec();
  Push_int(5, exec);
  glExecType* copy = NewExecp();
  EXPECT_NE(copy->stackBase, exec->stackBase);
  EXPECT_EQ(copy->stackSz, 96);
  SetThreadExec(exec);
  Stack_dispose(copy);
  m4free(copy);
  Drain(exec);
}

// Ends the deep context (its stacks kept by the thread for the next), then
// counts the bytes past the two first cells and in the call frames that the
// next context finds not cleared; ends that one and other too.
size_t DirtyBytesAfterEnding(glExecType* deep, glExecType* other) {
  Stack_dispose(deep);
  m4free(deep);
  glExecType* next = NewExecp();
  const auto* cells = reinterpret_cast<const unsigned char*>(next->stackBase);
  size_t dirty = 0;
  for (size_t i = 2 * sizeof(stack_atom); i < size_t(kStackCells) * sizeof(stack_atom); i++) dirty += cells[i] != 0;
  const auto* frames = reinterpret_cast<const unsigned char*>(next->callBase);
  for (size_t i = 0; i < size_t(kCallSlots) * sizeof(CallFrame); i++) dirty += frames[i] != 0;
  if (next->stackSz != 96) dirty++;
  for (glExecType* done : {next, other}) {
    Stack_dispose(done);
    m4free(done);
  }
  return dirty;
}

TEST(Stack, AContextAfterADeepOneStartsCleared) {
  glExecType* exec = StackExec();
  // Another context in use, so that the deep one's stacks are the ones the
  // thread keeps when it ends.
  glExecType* other = NewExecp();
  glExecType* deep = NewExecp();
  std::memset(static_cast<void*>(deep->stackBase + 2), 0x5A, size_t(kStackCells - 2) * sizeof(stack_atom));
  std::memset(static_cast<void*>(deep->callBase), 0x5A, size_t(kCallSlots) * sizeof(CallFrame));
  EXPECT_EQ(DirtyBytesAfterEnding(deep, other), 0u);
  SetThreadExec(exec);
}

// Cells pushed far past the first pages and popped again keep their
// types and values above the top; the next context still finds none.
TEST(Stack, AContextAfterDeepPushesStartsCleared) {
  glExecType* exec = StackExec();
  glExecType* other = NewExecp();
  glExecType* deep = NewExecp();
  while (deep->stackSz < kStackBytes - 48 * 100) Push_long(0x5A5A5A, deep);
  while (deep->stackSz > 96) Pop_nul(deep);
  EXPECT_EQ(DirtyBytesAfterEnding(deep, other), 0u);
  SetThreadExec(exec);
}

// A shallow context clears only what it reached: cells popped without
// being cleared, cells of zero bytes below written ones, frames pushed and
// popped (the slot below the first one too) are all gone for the next.
TEST(Stack, AContextAfterAShallowOneStartsCleared) {
  glExecType* exec = StackExec();
  struct Case {
    const char* what;
    int zeroCells;  // cells of zero bytes pushed before the written ones
    int frames;
  };
  for (const Case& c : {Case{"cells only", 0, 0}, Case{"a gap of zero cells", 40, 0}, Case{"frames", 3, 7},
                        Case{"a frame popped", 0, 1}}) {
    SCOPED_TRACE(c.what);
    SetThreadExec(exec);
    glExecType* other = NewExecp();
    glExecType* deep = NewExecp();
    for (int i = 0; i < c.zeroCells; i++) std::memset(static_cast<void*>(PushCell(deep)), 0, sizeof(stack_atom));
    for (int i = 0; i < 5; i++) Push_long(0x5A5A5A, deep);
    Push_cstr("a text longer than the inline bytes of a cell", deep);
    // Taken off the stack without a clear: its type and block stay above the top.
    char* block = TakeStrBlock(PopCell(deep));
    m4free(block);
    for (int i = 0; i < c.frames; i++) ASSERT_TRUE(Push_code_pointer(nullptr, deep, nullptr, 0));
    // A script call's frame popped without its return marks the one below.
    if (c.frames > 0) mark_script_call(deep);
    ASSERT_NE(PushBlockMarker(deep, 0), nullptr);
    if (c.frames > 0) deep->frames[deep->frameCount].scope[1] = deep->top;
    while (deep->frameCount > 0) Pop_code_pointer(deep);
    EXPECT_EQ(DirtyBytesAfterEnding(deep, other), 0u);
  }
  SetThreadExec(exec);
}

TEST(Stack, FillsToExactly3500Cells) {
  glExecType* exec = StackExec();
  while (exec->stackSz < kStackBytes) Push_long(1, exec);
  EXPECT_EQ(exec->stackSz, 168000);
  EXPECT_EQ(exec->top, exec->stackBase + kStackCells - 1);
  EXPECT_DEATH(Push_int(1, exec), "Stack full");
  Drain(exec);
}

TEST(Stack, PopsNeverTakeTheBaseMarker) {
  glExecType* exec = StackExec();
  EXPECT_DEATH(Pop_int(exec), " Stack empty");
  char p[256];
  EXPECT_DEATH(Pop_strp(p, exec), "Stack empty");
  Push_int(1, exec);
  ASSERT_NE(PushBlockMarker(exec, 0), nullptr);
  // A block marker goes only with its block.
  EXPECT_DEATH(Pop_nul(exec), "Stack empty");
  EXPECT_TRUE(Pop_dv(0, exec));
  EXPECT_EQ(Pop_int(exec), 1);
}

TEST(Stack, FramesUpTo199) {
  glExecType* exec = StackExec();
  for (int i = 0; i < kMaxFrames; i++) ASSERT_TRUE(Push_code_pointer(nullptr, exec, nullptr, 0));
  EXPECT_DEATH(Push_code_pointer(nullptr, exec, nullptr, 0), "Call stack full");
  while (exec->frameCount > 0) Pop_code_pointer(exec);
  EXPECT_DEATH(Pop_code_pointer(exec), "Pop_code_pointer StackEmpty");
}

TEST(Stack, ReturnUnwindsLocalsMarkerAndArguments) {
  glExecType* exec = StackExec();
  Push_int(99, exec);  // the caller's result cell
  for (int i = 0; i < 3; i++) Push_cstr("an argument longer than twenty-seven bytes", exec);
  Mark_stack_for_exit(nullptr, exec);
  ASSERT_NE(PushBlockMarker(exec, 3), nullptr);
  Push_long(1, exec);
  Push_cstr("a local string that does not fit inline", exec);
  Push_int(5, exec);  // left over above the locals
  EXPECT_TRUE(Pop_dv(1, exec));  // an exit frame
  EXPECT_EQ(exec->stackSz, 96 + 48);
  EXPECT_EQ(exec->markerHead, exec->stackBase + 1);
  EXPECT_EQ(Pop_int(exec), 99);

  // A return into a script caller answers false.
  exec->codeBase = reinterpret_cast<const unsigned char*>("x");
  Push_code_pointer(nullptr, exec, nullptr, 0);
  exec->codeBase = nullptr;
  PushBlockMarker(exec, 0);
  EXPECT_FALSE(Pop_dv(1, exec));
  exec->codeBase = nullptr;
}

TEST(Cells, PutStrChoosesInlineOrBlock) {
  stack_atom c;
  init_stack_atom(&c, STYP_STR);
  std::string s27(27, 'a'), s28(28, 'b'), s40(40, 'c'), s50(50, 'd');
  auto put = [&](const std::string& s) { Put_str(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), &c); };
  auto text = [&] {
    int n;
    const char* t = StrText(&c, &n);
    return std::string(t, size_t(n));
  };
  put(s27);
  EXPECT_EQ(c.flag, 1);
  put(s28);
  EXPECT_EQ(c.flag, 0);
  put(s40);
  char* block = c.text;
  // Re-sized in place where the allocator does that (not in the builds
  // that check or poison its blocks).
  const bool in_place = m4blockroom(block) >= 45 && m4resize_in_place(block, 40);
  put(std::string(45, 'e'));
  if (in_place) {
    EXPECT_EQ(c.text, block);
  }
  EXPECT_EQ(text(), std::string(45, 'e'));
  put(s50);
  EXPECT_EQ(text(), s50);
  put("0123456789");
  EXPECT_EQ(c.flag, 1);
  EXPECT_EQ(text(), "0123456789");
  // A source inside the cell's own block is copied before the block goes.
  put(s50);
  Put_str(reinterpret_cast<const unsigned char*>(c.text) + 5, 10, &c);
  EXPECT_EQ(text(), std::string(10, 'd'));
  put(s50);
  Put_str(reinterpret_cast<const unsigned char*>(c.text) + 2, 45, &c);
  EXPECT_EQ(text(), std::string(45, 'd'));
  // A text taken from its own block, over itself, with every byte distinct.
  std::string digits;
  for (int i = 0; i < 60; i++) digits += char('0' + i);
  put(digits);
  Put_str(reinterpret_cast<const unsigned char*>(c.text) + 7, 48, &c);
  EXPECT_EQ(text(), digits.substr(7, 48));
  // A short text does not keep a large block: it gets one of its size.
  put(std::string(4000, 'e'));
  put(s40);
  EXPECT_EQ(text(), s40);
  EXPECT_LT(m4blockroom(c.text), 200);
  // Every inline length, from outside, from the cell's own inline bytes
  // one place further on, and from its own block: the text is right and
  // the inline bytes after it are zero.
  for (int n = 0; n <= kInlineStrMax; n++) {
    const std::string want = digits.substr(1, size_t(n));
    auto check = [&](const char* how) {
      EXPECT_EQ(c.flag, 1) << how << " " << n;
      EXPECT_EQ(text(), want) << how << " " << n;
      for (size_t i = 1 + size_t(n); i < sizeof c.inl; i++) ASSERT_EQ(c.inl[i], 0) << how << " " << n << " " << i;
    };
    put(digits.substr(1, size_t(n)));
    check("outside");
    if (n < kInlineStrMax) {
      put(digits.substr(0, kInlineStrMax));
      Put_str(c.inl + 2, n, &c);
      check("own inline bytes");
    }
    put(digits);
    Put_str(reinterpret_cast<const unsigned char*>(c.text) + 1, n, &c);
    check("own block");
  }
  clear_stack_atom(&c, STYP_STR);
}

// "a & b" on cells: inline, across the inline limit, appended to a block,
// a block of the left operand that must move; a texts' bytes that are not
// both strings leave the stack for the general path.
TEST(Cells, ConcatJoinsTheTwoTopStrings) {
  glExecType* exec = StackExec();
  struct Case {
    std::string left, right;
  } cases[] = {
      {"", ""},
      {"abc", "def"},
      {std::string(13, 'x'), std::string(14, 'y')},        // 27: still inline
      {std::string(13, 'x'), std::string(15, 'y')},        // 28: a block
      {std::string(40, 'l'), "r"},                         // block, small append
      {std::string(30, 'l'), std::string(5000, 'r')},      // block that must grow
      {"", std::string(40, 'r')},
      {std::string(40, 'l'), ""},
  };
  for (const Case& c : cases) {
    Push_bytes(c.left.data(), int(c.left.size()), exec);
    Push_bytes(c.right.data(), int(c.right.size()), exec);
    const int depth = exec->stackSz;
    ASSERT_TRUE(Concat_strs(exec));
    EXPECT_EQ(exec->stackSz, depth - 48);
    hstring out;
    Pop_m4str(out, exec);
    EXPECT_EQ(std::string(out.data() ? out.data() : "", size_t(out.length())), c.left + c.right);
  }
  Push_bytes("a", 1, exec);
  Push_long(7, exec);
  EXPECT_FALSE(Concat_strs(exec));
  EXPECT_EQ(Pop_long(exec), 7);
  EXPECT_FALSE(Concat_strs(exec));  // one cell only
  Drain(exec);
  EXPECT_FALSE(Concat_strs(exec));  // none: no message, no change
  EXPECT_FALSE(exec->runError);
}

// A long text moves between a cell and a string without a copy, and each
// side is left owning exactly what it should (the sanitizer build checks
// the frees).
TEST(Cells, LongTextsMoveBetweenCellsAndStrings) {
  glExecType* exec = StackExec();
  const std::string long_text(100, 'q');
  Push_bytes(long_text.data(), int(long_text.size()), exec);
  int n = 0;
  const char* in_cell = Peek_str(exec, &n);
  ASSERT_EQ(n, 100);
  hstring s;
  Pop_m4str(s, exec);
  EXPECT_EQ(s.data(), in_cell);  // the block itself
  Push_hstr(std::move(s), exec);
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(Peek_str(exec, &n), in_cell);
  // A short text is copied inline and the string keeps its own bytes.
  hstring shorter;
  shorter.copy_data("twelve bytes", 12);
  Push_hstr(std::move(shorter), exec);
  const char* text = Peek_str(exec, &n);
  EXPECT_EQ(std::string(text, size_t(n)), "twelve bytes");
  Pop_nul(exec);
  stack_atom* cell = exec->top;
  char* block = TakeStrBlock(cell);
  ASSERT_EQ(block, in_cell);
  ASSERT_NE(Peek_str(exec, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(TakeStrBlock(cell), nullptr);  // now inline and empty
  GiveStrBlock(cell, block);
  text = Peek_str(exec, &n);
  EXPECT_EQ(std::string(text, size_t(n)), long_text);
  Push_long(1, exec);
  EXPECT_EQ(Peek_str(exec, &n), nullptr);
  Drain(exec);
}

TEST(Cells, FreshValuesAndCopies) {
  stack_atom a, b;
  init_stack_atom(&a, STYP_LONGINT);
  EXPECT_EQ(a.lval, -1);
  init_stack_atom(&a, STYP_VAL);
  EXPECT_TRUE(M4ValBlankTest(&a.val));
  init_stack_atom(&a, STYP_DURATION);
  init_stack_atom(&b, STYP_DURATION);
  a.duration = {3, 4, 5, 67, 0};
  copy_stack_atom(&a, &b);
  EXPECT_EQ(b.duration.hundredths, 67);

  // xml: both cells share one node; copying a cell onto itself keeps it.
  init_stack_atom(&a, STYP_XML);
  init_stack_atom(&b, STYP_XML);
  copy_stack_atom(&a, &b);
  EXPECT_EQ(a.xnode, b.xnode);
  EXPECT_EQ(a.xnode->ref_count, 2);
  copy_stack_atom(&a, &b);
  EXPECT_EQ(a.xnode->ref_count, 2);
  clear_stack_atom(&b, STYP_STR);
  EXPECT_EQ(a.xnode->ref_count, 1);
  clear_stack_atom(&a, STYP_STR);

  LogCapture log;
  init_stack_atom(&a, STYP_INT);
  init_stack_atom(&b, STYP_STR);
  copy_stack_atom(&a, &b);
  init_stack_atom(&b, STYP_CODEP);
  clear_stack_atom(&b, STYP_STR);
  clear_stack_atom(&b, STYP_CODEP);
  EXPECT_EQ(log.count("qsl stack is:copy_stack_atom type mismatch"), 1);
  EXPECT_EQ(log.count("No good clear_stack_atom"), 1);
}

}  // namespace
