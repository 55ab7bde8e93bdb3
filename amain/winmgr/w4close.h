// Closing windows, activation and the front-to-back chain, and quitting.
#pragma once

#include <cstdint>

// WClose(wn, closenative) and WClose(wn) are declared in w4window.h.
void CloseChildren(short wn);
void SetIdleClose(short wn);
void EndFileTransfer();
void WindAct(short wn);
void WindDeact(short wn);
void activateWn(short wn);
void unlinkWn(short wn);
void CloseM4Window2(short wn);
bool ActivateChildren(short wn);
void CheckFaceTimeWindow();
bool TryToCloseWindow(int wn, int saveflag, unsigned char* agreed, unsigned char keepprogress);
void ControlledQuit();

// Requests of a window that wait for their replies: counted in and out by
// the sender. Closing waits for them at most the request time-out; later
// replies find the window gone (its serial changed) and are dropped.
void WindowRequestBegin(int wn);
void WindowRequestEnd(int wn);
int WindowRequestsWaiting(int wn);
// The window closes with requests still waiting after the time-out.
bool WaitForWindowMessages(int wn);

// The force-quit window while the main thread waits for a reply: from the
// third second of the wait (round 2) it is found or opened once (class
// "ForceQuitClass") and shows user message 1471 with the round in its
// variable "QuitText", refreshed each round; *wn keeps its number (0
// none, -1 when it could not open). Done flags it to close at the next
// idle pass.
void ForceQuitWindowRound(int* wn, int round);
void ForceQuitWindowDone(int wn);

// Answers the native windows' questions about the open-window table and
// descriptors (gOSWindowManager): the window manager's init registers it.
void InstallNativeWindowHooks();

// The text of the question asked before closing while the server
// connection is lost.
extern const char kLoseChangesQuestion[];
