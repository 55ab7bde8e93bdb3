#include "lists/u4strings.h"

#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "winmgr/w4winmgrenv.h"

void USetStr(unsigned char* out, int n) {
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
  if (gwinmgrp && gwinmgrp->uiReloadPending != 2) gwinmgrp->uiReloadPending = 1;
}

void ReloadUserInterfaceFully() {
  if (!gdefsp->uiReloadRunning) gwinmgrp->uiReloadPending = 2;
}
