#include "output/r4exmedium.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "impex/i4textout.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "wire/c4writers.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "engine/d4slots.h"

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

}  // namespace

std::string_view HStringView(const hstring& h) {
  return h.data() ? std::string_view(h.data(), size_t(h.length())) : std::string_view();
}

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

void DoOutHandle(handle_dummy_struct* data, int length) {
  if (GetThreadRepCancel()) return;
  const bool loaded = data && data != NotLoadedMarker();
  // Never past the handle's own bytes.
  const int n = loaded ? std::min(std::max(length, 0), HandleSize(data)) : 0;
  const char* bytes = loaded ? reinterpret_cast<const char*>(data) : "";
  const short media = CurrentMedia();
  if (media == kMediaExportFile) {
    M4WriteHandleTab(bytes, n);
  } else if (media == 5 || media == kMediaNone) {
    ScreenText(bytes, size_t(n));
    ScreenText("\t", 1);
  }
}

void DoOutHandleB64(handle_dummy_struct* data, int) {
  const bool loaded = data && data != NotLoadedMarker();
  const std::string b64 = loaded && HandleSize(data) > 0 ? TBBase64Encode(data, size_t(HandleSize(data))) : std::string();
  handle_dummy_struct* encoded = M4HandleFromMem(b64.data(), int(b64.size()));
  DoOutHandle(encoded, int(b64.size()));
  if (encoded) m4free(encoded);
}

namespace {

// One export field: an item when the output goes out as report objects,
// else the field on the local medium; on the export file straight from
// the text's bytes.
[[gnu::always_inline]] inline void Field(std::string_view text) {
  if (SendRepObjs()) {
    OutCell cell;
    cell.unpack = false;
    SendOpM42oText(cell, text);
  } else if (!GetThreadRepCancel()) {
    if (CurrentMedia() == kMediaExportFile) ExpField(text);
    else DoOutStr(std::string(text));
  }
}

}  // namespace

void ExM4Text(std::string_view text) { Field(text); }

void ExM4s(const unsigned char* pstr, glExecType*) {
  if (!pstr) return;
  Field(std::string_view(reinterpret_cast<const char*>(pstr + 1), pstr[0]));
}

void ExM4c(const char* text, glExecType*) {
  std::string t(text ? text : "");
  if (t.size() > 255) t.resize(255);
  Field(t);
}

void ExM4h(const hstring& text, glExecType*) { Field(HStringView(text)); }

void ExM4D2(const void* value, M4Type type, glExecType*) {
  if (!value) return;
  hstring text;
  M4DToHStr(value, type, 0, text, 0);
  Field(HStringView(text));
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

void NewLin1(glExecType*) { NewLin2(1); }

void ExpFormat(glExecType*) {
  if (SendRepObjs()) {
    ROSendROCmd(ThreadRepObjArea(), kROExpFormat);
    ROItemEnd(kROExpFormat);
  } else {
    DoExpFormat(0);
  }
}
