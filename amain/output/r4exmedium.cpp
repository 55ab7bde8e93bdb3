#include "output/r4exmedium.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "impex/i4textout.h"
#include "output/r4media.h"
#include "records/m4convert.h"
#include "records/m4image.h"

namespace {

thread_local bool t_base64 = true;

// Appends bytes to the thread's screen-text handle.
void ScreenText(const void* bytes, size_t n) {
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (h == NotLoadedMarker()) h = nullptr;
  const int old = HandleSize(h);
  SetM4HandleSize(&h, old + int(n));
  if (n) std::memcpy(reinterpret_cast<char*>(h) + old, bytes, n);
  SetThreadScrTxtH(h);
}

std::string Text(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

}  // namespace

void SetThreadExportBase64(bool on) { t_base64 = on; }
bool ThreadExportBase64() { return t_base64; }

void DoOutStr(const std::string& text) {
  const short media = CurrentMedia();
  if (media == kMediaExportFile) {
    ExpField(text);
  } else if (media == kMediaNone) {
    const std::string cut = text.substr(0, 255);
    ScreenText(cut.data(), cut.size());
    ScreenText("\t", 1);
  }
}

void M4WriteHandleTab(const void* bytes, int length) {
  const std::string whole(static_cast<const char*>(bytes), bytes && length > 0 ? size_t(length) : 0);
  const short media = CurrentMedia();
  if (media == kMediaExportFile) {
    ExpFieldWhole(whole);
  } else if (media == kMediaNone) {
    ScreenText(whole.data(), whole.size());
    ScreenText("\t", 1);
  }
}

void ExM4s(const unsigned char* pstr, glExecType*) {
  DoOutStr(pstr ? std::string(reinterpret_cast<const char*>(pstr + 1), pstr[0]) : std::string());
}

void ExM4c(const char* text, glExecType*) { DoOutStr(text ? text : ""); }

void ExM4h(const hstring& text, glExecType*) { DoOutStr(Text(text)); }

void ExM4D2(const void* value, M4Type type, glExecType*) {
  hstring text;
  if (value) M4DToHStr(value, type, 0, text, 0);
  DoOutStr(Text(text));
}

void ExM4HandleB64(const void* bytes, int length, glExecType*) {
  const std::string b64 = bytes && length > 0 ? TBBase64Encode(bytes, size_t(length)) : std::string();
  M4WriteHandleTab(b64.data(), int(b64.size()));
}

void ExM4Handle(const void* bytes, int length, glExecType* exec) {
  if (!bytes || length <= 0) {
    DoOutStr("");
  } else if (t_base64) {
    ExM4HandleB64(bytes, length, exec);
  } else {
    DoOutStr("blocksize");
    DoOutStr(std::to_string(length));
    M4WriteHandleTab(bytes, length);
  }
}

void NewLin1(glExecType*) {
  const short media = CurrentMedia();
  if (media == kMediaExportFile) ExpLineEnd();
  else if (media == kMediaNone) ScreenText("\r", 1);
}

void ExpFormat(glExecType*) { DoExpFormat(0); }
