// New, Cancel and closing: the commands that start a new record, throw
// changes away, and close a window after making sure nothing unsaved is
// lost (CloseCmd is declared in commands/w4fieldmoves.h).
#pragma once

// The New command of window wn.
void DoNew(short wn);
// The Cancel command ("ToolRestore") of window wn.
void DoCancel(int wn);
// Closes window wn after its checks. keep: run the checks only; hook: run
// the window's "OnClose" routine first; user: the close comes from the
// user; answer: a ready answer to the save question (0 asks). True when
// the window was closed or handled.
bool CloseCmd2(int wn, bool keep, bool hook, bool user, int answer);
