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

void SetFixed(m4LangState* state) {
  state->dateOrder = 2;
  state->dayLeadingZero = 1;
  state->monthLeadingZero = 1;
  state->centuryShown = 1;
  SetPStr(state->dateSep, "-");
  SetPStr(state->decimalPt, ".");
  SetPStr(state->thousSep, ",");
  state->thousSepf = 0;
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
  SetFixed(state_);
  if (!CurrentLangState()) {
    // The readers take the thread's current state: it gets the fixed one.
    SetCurrentLangState(state_);
    currentInstalled_ = true;
  }
  current_ = CurrentLangState();
  if (current_ == state_) current_ = nullptr;
  if (current_) {
    savedCurrent_ = *current_;
    SetFixed(current_);
  }
}

FixedExportFormat::~FixedExportFormat() {
  if (current_) *current_ = savedCurrent_;
  if (state_) *state_ = saved_;
  if (installed_ || currentInstalled_) SetCurrentLangState(nullptr);
}

namespace {

void CopyFormat(const m4LangState* from, m4LangState* to) {
  to->dateOrder = from->dateOrder;
  to->dayLeadingZero = from->dayLeadingZero;
  to->monthLeadingZero = from->monthLeadingZero;
  to->centuryShown = from->centuryShown;
  std::memcpy(to->dateSep, from->dateSep, sizeof to->dateSep);
  std::memcpy(to->decimalPt, from->decimalPt, sizeof to->decimalPt);
  std::memcpy(to->thousSep, from->thousSep, sizeof to->thousSep);
  to->thousSepf = from->thousSepf;
}

}  // namespace

void SetExportFormat(glExecType* exec, m4LangState* saved) {
  m4LangState* state = ExecLangState(exec);
  if (!state) {
    ClearLangState(saved);
    return;
  }
  CopyFormat(state, saved);
  SetFixed(state);
}

void ReSetExportFormat(glExecType* exec, const m4LangState* saved) {
  if (m4LangState* state = ExecLangState(exec)) CopyFormat(saved, state);
}
