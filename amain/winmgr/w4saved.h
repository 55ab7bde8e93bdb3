// Saved window state ("WRVc", kept in the local database) and default
// positions.
#pragma once

#include <cstdint>
#include <vector>

#include "base/m4filelock.h"  // M4Rect

class hstring;
struct WcdType;

// Reads the saved state of a class for the current user (and subset);
// every output but hassaved and rect may be null. Nothing without a
// company or an open database.
void SavedWrt(unsigned char* hassaved, const char* windowClass, const hstring& subset, M4Rect* rect, short* keynr,
              short* sortorder, short* firsttile, short* flip, unsigned char* norect,
              std::vector<int32_t>** columns, unsigned char* keepopen);
// The saved rectangle applied to rect by the definition's limits: the
// saved top and left; a sizable definition takes the saved size within
// its minimum and maximum, another keeps rect's size; without a
// definition the saved rectangle as it is. A rectangle that ends wholly
// off the screen of mwn is moved onto it.
void ApplySavedRect(const WcdType* wcd, const M4Rect& saved, M4Rect* rect, int mwn);
bool SavedWinPosShouldIncludeSubset(const char* windowClass);
void SaveCurWrt(short wn);
void SaveWindPos(short wn);
void RestoreWrt(short wn);
void DefaultWindowPos(int wn, short mwn, const WcdType* wcd, const char* windowClass, M4Rect* rect);
void AdjustToMasterW(short master, M4Rect* rect);
void ResizeSpec(short wn);
// Set while saved open windows are being restored.
void SetRestoringSavedWindows(bool on);
