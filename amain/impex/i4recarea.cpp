#include "impex/i4recarea.h"

#include <strings.h>

#include <cstring>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4lang.h"
#include "client/m4langstate.h"
#include "files/f4log.h"
#include "impex/i4ilreader.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"

namespace {

void SetPStr(unsigned char* p, const char* text) {
  const size_t n = std::strlen(text);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, text, n);
}

// The neutral number and date format for the scope, on the calling
// thread's language state (none: nothing to switch).
class NeutralFormat {
 public:
  NeutralFormat() : state_(ExecLangState(nullptr)) {
    if (!state_) return;
    saved_ = *state_;
    state_->dateOrder = 2;
    state_->dayLeadingZero = 1;
    state_->monthLeadingZero = 1;
    state_->centuryShown = 1;
    SetPStr(state_->dateSep, "-");
    SetPStr(state_->decimalPt, ".");
    SetPStr(state_->thousSep, ",");
    state_->thousSepf = 0;
  }
  ~NeutralFormat() {
    if (state_) *state_ = saved_;
  }
  NeutralFormat(const NeutralFormat&) = delete;
  NeutralFormat& operator=(const NeutralFormat&) = delete;

 private:
  m4LangState* state_;
  m4LangState saved_{};
};

bool AtLineEnd(const M4ImportText& in) {
  return in.at < in.size && (in.bytes[in.at] == '\r' || in.bytes[in.at] == '\n');
}

}  // namespace

void AddRecordToArea(FileDesc2* reg, const void* image, const std::string& tag, m4area* area) {
  if (!reg || !image || !area) return;
  ExpFile* saved = CurrentExpFile();
  ExpFile* text = NewExpFile(-1);
  SelectExpFile(text);
  {
    NeutralFormat neutral;
    ExpLineEnd();
    ExpLineEnd();
    ExpField(tag);
    ExpLineEnd();
    RegisterOut(reg, image);
    ExpLineEnd();
    ExpLineEnd();
  }
  AddToM4Area(area, text->buffer.data(), int(text->buffer.size()));
  text->buffer.clear();
  SelectExpFile(nullptr);
  (void)DisposeExpFile(text);
  SelectExpFile(saved);
}

int GetRecordFromArea(FileDesc2* reg, void* image, const std::string& tag, int position, const m4area* area) {
  if (position < 0) {
    LogCText("GetRecordFromArea searching before area, starting from zero", kVerbSilent, nullptr);
    position = 0;
  }
  if (!area) return position;
  hstring copy;
  M4AreaToHStr(area, copy);
  const size_t size = size_t(copy.length());
  if (size_t(position) > size) return position;
  M4ImportText in = M4ILStart(copy.data(), size);
  in.at = size_t(position);
  NeutralFormat neutral;
  while (!M4ILAtEnd(in)) {
    while (AtLineEnd(in)) in.at++;
    if (M4ILAtEnd(in)) break;
    const std::string found = M4ILGet(in, 255);
    M4SkipToEOL(in);
    if (strcasecmp(found.c_str(), tag.c_str()) != 0) continue;
    while (AtLineEnd(in)) in.at++;
    (void)RegisterRead(reg, image, in);
    break;
  }
  return int(in.at);
}
