#include "records/m4progtype.h"

#include "base/m4thread.h"
#include "startup/m4global.h"

int ProgramType() { return ggp->programType; }

bool IsToolProduct() { return ggp->toolRun || ggp->programType == 35; }

bool IsQuilo() { return ggp->programType >= 20 && ggp->programType <= 27; }

bool ReadNamedFile2(const hstring&, const hstring&) {
  SetThreadRepCancel(0);
  return false;
}

void RestartApplicationSoftly() {}

