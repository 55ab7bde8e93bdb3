#include "defs/d8strings.h"

#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"

void RSetStr(unsigned char* out, int n) {
  hstring text;
  HSetStr(text, n);
  const int length = text.length() > 255 ? 255 : text.length();
  out[0] = uint8_t(length);
  if (length) std::memcpy(out + 1, text.data(), size_t(length));
}

void MSetStr(hstring& out, int n) {
  unsigned char text[256];
  USetStr(text, n);
  out.copy_data(text + 1, text[0]);
}

void ReloadUserInterface() {
  if (gdefsp && gdefsp->uiReloadPending != 2) gdefsp->uiReloadPending = 1;
}

void ReloadUserInterfaceFully() {
  if (!gdefsp->uiReloadRunning) gdefsp->uiReloadPending = 2;
}
