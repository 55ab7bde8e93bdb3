// Small services of the window shell for scripts and the native layer:
// the n-th selected record of a list, the program types with a welcome
// screen, the fingerprint settings. Main thread only.
#pragma once

#include <cstdint>

// Record id of the n-th (from 1) selected row of window wn's record list;
// -1 when nothing is selected or n is out of range.
int32_t QSLRLGetSelectionID(short wn, int n);
// Program types whose server-address lists leave out some rows.
bool iOSHasWelcomeScreen();
// There is no fingerprint interface on this platform: enrolment answers
// the "BiometricDevice" setting of "LocalLoginOptBlock", verification
// reads it and answers 0.
int ShowFingerprintEnrollmentUI();
int ShowFingerprintVerificationUI();
