#include "winmgr/w4action.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "winmgr/w4window.h"

namespace {

int g_counts[21];  // main thread only

}  // namespace

int WnAction(int wn, int action, void*, void*, void*, void*) {
  if (action >= 0 && action <= 20) g_counts[action]++;
  if (WindDesc* d = WindowDesc(wn))
    if (d->actproc) return d->actproc(wn, action);
  switch (action) {
    case kWaButton:
    case kWaDeleteRowTest:
    case kWaInsertRowTest:
    case kWaActiveField:
    case kWaOK:
    case kWaOverstrikeTest:
    case kWaUpdateTest:
      return 1;
    default:
      return 0;
  }
}

int WnActionCount(int action) { return action >= 0 && action <= 20 ? g_counts[action] : 0; }

void ResetWnActionCounts() {
  for (int& c : g_counts) c = 0;
}

void FnFromAppCode(int wn, int fn, hstring& out) {
  out.copyc("");
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || !d->ra || fn < 1 || fn > WdCnt(d->r4, kR4Controls)) return;
  const Cdesc* cd = GetCdescp(d->r4, fn - 1);
  if (!cd || cd->fieldOffset < 0) return;
  int16_t code;
  std::memcpy(&code, static_cast<const char*>(d->ra) + cd->fieldOffset, sizeof code);
  out.catlong(code);
}

int16_t InAppCode(int, int, const unsigned char* text) {
  if (!text) return 0;
  const std::string s(reinterpret_cast<const char*>(text + 1), text[0]);
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  return end && *end == 0 && v >= INT16_MIN && v <= INT16_MAX ? int16_t(v) : 0;
}

bool AdjustWindowsForPS() { return false; }

bool PSWindowAllowsMultipleSelection(int) { return false; }
