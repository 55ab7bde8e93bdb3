#include "impex/i4fixedformat.h"

#include <cstdint>
#include <cstring>

#include "base/m4lang.h"

namespace {

void SetPStr(unsigned char* p, const char* text) {
  const size_t n = std::strlen(text);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, text, n);
}

}  // namespace

FixedExportFormat::FixedExportFormat() : state_(ExecLangState(nullptr)) {
  if (!state_) {
    ClearLangState(&own_);
    SetCurrentLangState(&own_);
    state_ = ExecLangState(nullptr);
    installed_ = true;
    if (!state_) return;
  }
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

FixedExportFormat::~FixedExportFormat() {
  if (state_) *state_ = saved_;
  if (installed_) SetCurrentLangState(nullptr);
}
