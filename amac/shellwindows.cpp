// The core's window-event handlers and the helpers of the desktop side
// that need no toolkit (shellwindows.h).
#include "amac/shellwindows.h"

#include <algorithm>
#include <vector>

#include "base/m4exit.h"

OSWindowHandlers gOSWindowHandlers{};

namespace {

void default_stub_alert(const std::string& text) {
  std::vector<unsigned char> p(1 + std::min<size_t>(text.size(), 255));
  p[0] = static_cast<unsigned char>(p.size() - 1);
  std::copy(text.begin(), text.begin() + std::ptrdiff_t(p.size() - 1), p.begin() + 1);
  SysErrorStr(p.data());
}

}  // namespace

void (*gShellStubAlert)(const std::string& text) = default_stub_alert;

std::string CutUTF8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return text.substr(0, end);
}

