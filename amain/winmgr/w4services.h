// Small services on open windows for the script built-ins, the record
// windows and the painting code: block-list refreshes, window facts, the
// single-list test, web views by control name, the field-translation
// window, the client hooks of New and Duplicate, record drops, mail
// deletion and a new internal mail to a user. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/hstring.h"

struct FileDesc2;

// The system lists of the start-up layer (Do_DispBlock, DispTSerS), set by
// its seams; none before (the lists stay empty).
using DispBlockFn = void (*)(int wn, int kind);
using DispTSerSFn = void (*)(int16_t wn);
void SetSystemListFns(DispBlockFn block, DispTSerSFn numberSeries);
// Builds system list kind for the window here (the start-up layer's list).
void LocalDispBlock(int wn, int kind);
void WinDispTSerS(int16_t wn);

// Refreshes system list kind of the window: kinds 6 and 2 first copy the
// window's subset into the global list-subset text; a client asks its
// server, otherwise the list is built here.
void DispBlock(int wn, int kind);
// Copies the window's subset (at most 255 bytes) into the global
// list-subset text.
void SetChatNr(int16_t wn);
// The current matrix row of the window; -1 before the matrix.
int GetWindCurRow(int wn);
// The register name of the window's definition and its class name
// (length-byte texts); empty for no window.
void GetWindowFileName(int wn, unsigned char* out);
void GetM4WindowClass(int wn, unsigned char* out);
// False when the definition forbids browsing (Next and Previous).
bool DontBrowseTest(int wn);
// Whether a spreadsheet application is installed (asked once).
bool SystemHasExcel();
// The text drawing and measuring forms over an hstring (its first 255
// bytes).
void DrawM4EditString(int x, int y, int width, const hstring& text);
int StringM4Width(const hstring& text);
// Whether the window is a single-list window (its whole content is one
// list).
bool SingleListWindowName(const char* windowClass);
bool SingleListWindow(int wn);
// The web view of the first control named name gets the URL, or runs the
// script; nothing when no control has that name.
void SetWebPageURL(int wn, const hstring& name, const hstring& url);
// Gives the first control of that name of an open window (1 to 100) the
// HTML text; false when there is none.
bool SetWebPageData(int wn, const hstring& name, const hstring& html);
void CallJavascriptOnWebView(int wn, const hstring& name, const hstring& script);
void SetChartHTMLData();
// Opens "TranslateFieldClass" for the current field of the scripts'
// current window.
void OpenTranslateFieldWindow();
// The register's New and Duplicate hooks (record actions 22 and 23).
void ClientOnNew(int wn, FileDesc2* reg, void* record);
void ClientOnDuplicate(int wn, FileDesc2* reg, void* record);
// 0 when a record of source may be dropped on target, else -1 after
// message 1274.
int CheckifDropAllowed(int target, int source);
int ClientDropRecord(int target, int source);
// Deletes the selected mails of a mail list.
void DeleteMailFromMailL(int wn);
// Opens a new internal mail to the user.
void SendTarnoMail2(const hstring& userCode);
