#include "accounting/a4texthandle.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "controls/w4openrec.h"
#include "defs/d8lang.h"
#include "defs/d8usererr.h"
#include "files/f4shutdown.h"
#include "impex/i4escape.h"
#include "records/m4image.h"

namespace {

std::atomic<int16_t> g_blink{0};

bool Grow(handle_dummy_struct** h, const void* bytes, int count, unsigned char terminator, const char* reason) {
  if (!h || count < 0) return false;
  handle_dummy_struct* handle = *h == NotLoadedMarker() ? nullptr : *h;
  const int old = HandleSize(handle);
  const int add = count + (terminator != kNoTerminator ? 1 : 0);
  if (add == 0) return true;
  handle_dummy_struct* grown = handle;
  // The block's room grows by doubling: most appends fit what it has and
  // only move its size word.
  if (!m4resize_in_place(grown, old + add)) {
    SetM4HandleSize(&grown, old + add);
    if (!grown || HandleSize(grown) != old + add) {
      Error0(1511);
      SetRepCancel(reason);
      return false;
    }
  }
  char* at = reinterpret_cast<char*>(grown) + old;
  if (count > 0) std::memcpy(at, bytes, size_t(count));
  if (terminator != kNoTerminator) at[count] = static_cast<char>(terminator);
  *h = grown;
  return true;
}

}  // namespace

void PutHandleH(handle_dummy_struct** h, const void* source, int count, unsigned char terminator) {
  (void)Grow(h, source, source ? count : 0, terminator, "PutHandleH(): HM2SetSize() failed");
}

void PutTxtH(handle_dummy_struct** h, const unsigned char* ptext, unsigned char terminator) {
  const char* text = ptext ? reinterpret_cast<const char*>(ptext + 1) : "";
  int n = ptext ? ptext[0] : 0;
  // Nearly every text stays as it is: no copy is made for the escape then.
  std::string escaped;
  const int mode = EscapeMode();
  const bool staysAsIs = ExportStringStaysAsIs(text, size_t(n), mode);
  // In mode 0 a text that stays as it is was found to hold no byte from 9
  // to 13: no TAB, LF or CR to cut at.
  bool noBreak = staysAsIs && mode == 0;
  if (!staysAsIs) {
    escaped = EscapeAndCleanExportString(std::string(text, size_t(n)), mode);
    if (escaped.size() > 255) {
      size_t cut = 255;
      while (cut > 0 && (static_cast<unsigned char>(escaped[cut]) & 0xC0) == 0x80) cut--;
      escaped.resize(cut);
    }
    text = escaped.data();
    n = int(escaped.size());
  }
  const uint8_t* map = static_cast<const uint8_t*>(ExportCodePage());
  char out[256];
  if (map && !GetThreadSystemExport()) {
    const int converted = Utf8ToCp(text, n, out, 255, map);
    text = out;
    n = converted > 0 ? converted : 0;
    noBreak = false;
  }
  // Up to the first TAB, LF or CR (one pass: find_first_of makes a call
  // per byte).
  const char* cut = noBreak ? text + n : std::find_if(text, text + n, [](char ch) {
    return ch == '\t' || ch == '\n' || ch == '\r';
  });
  (void)Grow(h, text, int(cut - text), terminator, "PutTxtH(): HM2SetSize() failed");
}

void PutCTxtH(handle_dummy_struct** h, const char* text, unsigned char terminator) {
  unsigned char p[256];
  const size_t whole = text ? std::strlen(text) : 0;
  size_t n = std::min<size_t>(whole, 255);
  // Never inside a character: back off to the start of the one cut.
  while (n > 0 && n < whole && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  p[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(p + 1, text, n);
  PutTxtH(h, p, terminator);
}

const char* BlinkSymbol(int16_t count) {
  if (count <= -11) return " |";
  if (count <= 0) return " \\";
  if (count <= 9) return " -";
  return " /";
}

// The server status window shows what a server works at; it is drawn on
// the main thread only.
void ServerStatusLine(const std::string& line) {
  if (ServingClient() && IsMainThread()) TraceInServerWindow(line.c_str());
}

void AddBlinkCount(unsigned char* text) {
  int16_t old = g_blink.load(), next;
  do {
    next = old + 1 > 19 ? -20 : int16_t(old + 1);
  } while (!g_blink.compare_exchange_weak(old, next));
  const char* symbol = BlinkSymbol(next);
  if (text) {
    const size_t n = std::strlen(symbol);
    if (text[0] + n <= 255) {
      std::memcpy(text + 1 + text[0], symbol, n);
      text[0] = static_cast<unsigned char>(text[0] + n);
    }
  }
  // The line changes only where the symbol does.
  if (old == -20 || old == -10 || old == 0 || old == 10) {
    hstring working;
    HSetStr(working, 1361);
    ServerStatusLine(std::string(working.data() ? working.data() : "", size_t(working.length())) + symbol);
  }
}

void KillBlinkCount() {
  g_blink.store(0);
  ServerStatusLine(std::string(25, ' '));
}

int16_t BlinkCount() { return g_blink.load(); }
