// The fixed export format: records and blocks that travel inside other
// data (byte areas, backup look-aheads) are written and read in it rather
// than in the thread's own format: year-month-day with "-", leading zeros
// and the century, "." for decimals, no thousands grouping.
#pragma once

#include "base/m4langstate.h"

// Sets the fixed format on the calling thread's language state for the
// scope and puts the thread's own back at its end. A thread without a
// language state (server and worker threads) is given one of its own for
// the scope: the readers and writers would otherwise fall back to their
// defaults, not the fixed format.
class FixedExportFormat {
 public:
  FixedExportFormat();
  ~FixedExportFormat();
  FixedExportFormat(const FixedExportFormat&) = delete;
  FixedExportFormat& operator=(const FixedExportFormat&) = delete;

 private:
  m4LangState* state_;
  m4LangState saved_{};
  // The thread's current language state when it is not the script
  // context's (the date and number readers use that one).
  m4LangState* current_ = nullptr;
  m4LangState savedCurrent_{};
  m4LangState own_{};
  bool installed_ = false;
  bool currentInstalled_ = false;
};

struct glExecType;

// The same without a scope: SetExportFormat stores the format items of
// the context's language state (date order, leading zeros of day, month
// and century, the three separators, the thousands flag) in saved and
// sets the fixed format; ReSetExportFormat puts those items back. Nothing
// for a context without a language state (saved is then cleared).
void SetExportFormat(glExecType* exec, m4LangState* saved);
void ReSetExportFormat(glExecType* exec, const m4LangState* saved);
