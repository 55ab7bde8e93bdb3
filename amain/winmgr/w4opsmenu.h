// Operations-menu dispatch: the handler of a window class for the menu
// items that name no script routine (item codes of the definition
// scripts). WnAction handles 70, 71 and 74 for every window and hands the
// other codes to the class's handler. Main thread only.
#pragma once

#include <cstdint>
#include <string>

using SpecMenuHandler = void (*)(int16_t wn, int32_t item);

// The handler of the class: its name equal to a table name, letter case
// ignored (no ending or prefix match); null for every other class.
SpecMenuHandler SpecMenuFunc(const char* windowClass);

void DoFaxQueDsm(int16_t wn, int32_t item);
void DoFaxQueLsm(int16_t wn, int32_t item);
void DoAttach2Dsm(int16_t wn, int32_t item);
void DoBiometricSignDsm(int16_t wn, int32_t item);
void DoChatWsm(int16_t wn, int32_t item);
void DoConfSsm(int16_t wn, int32_t item);
void DoConferenceWsm(int16_t wn, int32_t item);
void DoCompaniesSsm(int16_t wn, int32_t item);
void DoProgramStatusTsm(int16_t wn, int32_t item);
void DoArchiveWsm(int16_t wn, int32_t item);
void DoLinkCentralWsm(int16_t wn, int32_t item);
void DoDocWsm(int16_t wn, int32_t item);
void DoDocEditorsm(int16_t wn, int32_t item);
void DoDsWsm(int16_t wn, int32_t item);
void DoDocLsm(int16_t wn, int32_t item);
void DoListChatUserssm(int16_t wn, int32_t item);
void DoListUserssm(int16_t wn, int32_t item);
void DoLocalMailLsm(int16_t wn, int32_t item);
void DoMasterWsm(int16_t wn, int32_t item);
void DoOpenWindowsHistoryOClasssm(int16_t wn, int32_t item);
void DoPhMasterWsm(int16_t wn, int32_t item);
void DoPersonalWsm(int16_t wn, int32_t item);
void DoRepGenLsm(int16_t wn, int32_t item);
void DoRepWsm(int16_t wn, int32_t item);
void DoRegisterDefinitionsm(int16_t wn, int32_t item);
void ToDoWsm(int16_t wn, int32_t item);

// The session number of a users-list row: the digits inside its last
// pair of parentheses; false when they do not form a number.
bool SessionOfUsersRow(const std::string& row, int32_t* session);

// Chat windows (the conversation number is the window's subset): a beep
// to the conversation (a local beep outside client mode), and the search
// of "searchstr" of the window's "RcVc" record (copied into "f1").
void SendChatBeep(int16_t wn);
void ChatSearch(int16_t wn);
