// Window-wide options of the definition under construction: modality,
// window type, backgrounds, row tests, the option bits, mode values, the
// tool bar, navigation bar and drawer tiles.
#pragma once

#include <cstdint>

void Modality(int32_t modality);  // 1 also makes the window type 5
void WType(int type);
void UseSisterView(const char* registerName);
void SetFormName(const char* name);  // at most 41 characters
void WhiteBackground();
void ContactBackground();
void InsertRowTest();
void DeleteRowTest();
void SetWindowNoToolbar();
// Sets option bits (kWo… of d8windef.h).
void SetWindowOptions(uint16_t bits);
void SetHasBrowseButtons(bool on);
// Mode value n (0..7) := value; other n are ignored.
void SetModeString(int n, int value);
void SetBackgroundColour(int32_t colour);
void SetWindowAutoSize(bool on);  // mode 1 on, 2 off
void WindowTitleSuperscript(const char* text);
void DoToolBar();
void EndToolBar();
void DoNavBar();
void EndNavBar();
void DoDrawer(int size, int edge);
void EndDrawer();
// The recording layer's flag byte: 0x10 comments, 0x80 popover.
void ApplyWindowDefFlags(uint8_t bits);
