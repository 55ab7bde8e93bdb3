// The painters of small fixed-layout windows: message and check-mark
// windows, question windows, the product picture of login and set-up
// windows, the file window, the restaurant-table pad, the sync window,
// the wait window and the hosting set-up progress. Main thread only.
#pragma once

#include <string>

void UpdateError(short wn);
void UpdateYesNoWindows(short wn);
void UpdateLogin(short wn);
void UpdateOpenFileW(short wn);
void UpdateRestAccD(short wn);
void UpdateSyncClass(short wn);
void UpdateWaitWClass(short wn);
void UpdateSetupHostingWClass(short wn);

// The item list cn of a pad or invoice window (cn < 0: none): when its
// row height n is above 0, its page size becomes the rows that fit its
// rectangle plus 1.
void SetItemListPageSize(short wn, int cn);

// The product picture of a login or set-up window: false when none is
// drawn, else the picture and its position.
struct LoginPicture {
  int picture = 0;
  int x = 0, y = 0;
};
bool ChooseLoginPicture(int compileType, const char* windowClass, bool loginClass, int programType,
                        const std::string& productCode, const std::string& countryCode, const std::string& text914,
                        LoginPicture* out);
// UI text 914 as a picture number: a whole number in 1..32767, else 0 (the
// caller's default).
int PictureNumberOfText(const std::string& text);

// The three status lines of the sync window.
struct SyncWindowState {
  long long syncedRecords = 0;
  std::string registerName;
  unsigned long long sequence = 0;
  bool connected = true;
  bool loggedIn = true;
};
void SetSyncWindowStateFn(SyncWindowState (*fn)());
