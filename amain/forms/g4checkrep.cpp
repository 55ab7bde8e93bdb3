#include "forms/g4checkrep.h"

bool CheckReport(int wn, bool list, bool shift) {
  (void)list, (void)shift;
  // The check of each row of the report-generator definition the window
  // shows: wired when the report generator's row reader exists. Until then
  // there is nothing to check.
  return wn > 0 && false;
}
