#include "commands/w4smallsvc.h"

#include <vector>

#include "base/m4thread.h"
#include "lists/u4rlselect.h"
#include "records/m4blocks.h"
#include "records/m4progtype.h"

namespace {

int64_t BiometricDevice() {
  int64_t device = 0;
  if (!M4BlockGetInt(GetThreadCompno(), "LocalLoginOptBlock", "BiometricDevice", &device)) device = 0;
  return device;
}

}  // namespace

int32_t QSLRLGetSelectionID(short wn, int n) {
  if (n < 1 || !RLTestSelection(wn)) return -1;
  const std::vector<int32_t> ids = RLGetSelectionIDs(wn);
  return size_t(n) <= ids.size() ? ids[size_t(n - 1)] : -1;
}

bool iOSHasWelcomeScreen() {
  switch (ProgramType()) {
    case 14: case 33: case 34: case 36: case 41: case 67: case 69: case 70: case 71: case 72:
      return true;
    default:
      return false;
  }
}

int ShowFingerprintEnrollmentUI() { return int(BiometricDevice()); }

int ShowFingerprintVerificationUI() {
  (void)BiometricDevice();
  return 0;
}
