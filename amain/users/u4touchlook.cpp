#include "users/u4touchlook.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "users/m4session.h"

namespace {

// Slots whose flag is on; entries of ended slots are dropped as the map
// grows (slot ids are never reused).
std::unordered_map<m4_slot_id, bool> g_touch;
constexpr size_t kPruneAt = 1024;

bool IsSeparator(char c) { return c == ' ' || c == '+' || c == ',' || c == '-' || c == ':' || c == ';'; }
bool IsRunChar(char c) { return c == '*' || c == '+' || c == ',' || c == '-' || c == '.' || c == ':'; }

struct Cursor {
  const std::string& text;
  size_t at = 0;
  // Skips blanks and reads a token; empty when none can be read.
  std::string Token() {
    while (at < text.size() && text[at] == ' ') at++;
    const size_t start = at;
    while (at < text.size() && !IsSeparator(text[at])) at++;
    return text.substr(start, at - start);
  }
  // The separator run right behind a token.
  std::string Run() {
    const size_t start = at;
    while (at < text.size() && IsRunChar(text[at])) at++;
    return text.substr(start, at - start);
  }
};

std::string Str(const hstring& h, size_t max) {
  size_t n = size_t(h.length());
  if (n > max) n = max;
  return std::string(h.data() ? h.data() : "", n);
}

}  // namespace

void SetSlotTouchLook(m4_slot_id slot, bool on) {
  if (g_touch.size() >= kPruneAt) {
    for (auto it = g_touch.begin(); it != g_touch.end();) {
      if (SlotUsage(it->first) == kSlotFree) it = g_touch.erase(it);
      else ++it;
    }
  }
  if (on) g_touch[slot] = true;
  else g_touch.erase(slot);
}

bool SlotTouchLook(m4_slot_id slot) {
  auto it = g_touch.find(slot);
  return it != g_touch.end() && it->second && SlotUsage(slot) != kSlotFree;
}

bool TouchScreenLook(const char* windowClass) {
  if (!windowClass) return false;
  static const char* const kAlways[] = {
      "RestAccOldDClass", "POSIVDClass", "NPTSIVCashDClass", "NPTSIVCashCUDisplayDClass", "RestAccCUDisplayDClass",
      "RestAccDClass", "NPTSCashPaymentTClass", "CCPayTouchScreenDClass", "MergeBarTabTouchScreenTClass",
      "SetCoversTouchScreenTClass", "DCPayTouchScreenDClass", "MoveItemToBarTabTouchScreenOClass",
      "SetTableTouchScreenOClass"};
  static const char* const kBySession[] = {"IVDClass", "POSPIVCashDClass", "RestAccPriceLookupDClass"};
  for (const char* c : kAlways)
    if (std::strcmp(c, windowClass) == 0) return true;
  for (const char* c : kBySession)
    if (std::strcmp(c, windowClass) == 0) {
      const m4_slot_id slot = GetThreadSlotno();
      return slot >= 0 && SlotTouchLook(slot);
    }
  return false;
}

bool AccInRange(const hstring& account, const hstring& list) {
  const std::string acc = Str(account, size_t(account.length()));
  const std::string text = Str(list, 255);
  Cursor c{text};
  (void)c.Run();  // a leading run
  bool matched = false;
  for (std::string token = c.Token(); !token.empty(); token = c.Token()) {
    if (c.Run() == ":") {
      const std::string upper = c.Token();
      if (!upper.empty()) {
        (void)c.Run();
        if (acc >= token && acc <= upper) matched = true;
        continue;
      }
    }
    if (acc == token) matched = true;
  }
  return matched;
}

int16_t ClassifyRl(int16_t kind) { return kind == 0 ? 2 : -1; }
