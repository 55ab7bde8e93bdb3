// The e-mail validation and password-reset flows of the shipped scripts,
// called from the login check and the login windows, and the hand-over
// of a single-sign-on login to the scripts' history.
//
// Each wrapper runs its script routine on the calling thread's script
// context. A routine that is not defined (or a run that fails) answers
// kEmailStatusUnknown where a status is asked: the login check then
// enforces nothing.
#pragma once

#include <cstdint>
#include <string>

// Validation states the scripts answer.
constexpr int16_t kEmailStatusUnknown = -1;  // no routine, no answer
constexpr int16_t kEmailNotValidated = 0;
constexpr int16_t kEmailValidationPending = 1;
constexpr int16_t kEmailValidated = 2;
constexpr int16_t kEmailValidationRefused = 4;

// "EmailValidationStatusWithVtlID" (result, address, number, user code).
int16_t EmailValidationStatusWithVtlID(const std::string& email, int32_t number, const std::string& userCode);
// "CheckUserEmailAddressRemote" (result, address); validated without
// asking while the program works offline.
int16_t UpdateEmailValidationStatus(const std::string& email);
// "ValidateUserEmailAddressRemote" (user code); false without the routine.
bool ValidateUserEmailAddress(const std::string& userCode);
// "LoginClassForgotPassword"; false without the routine.
bool VantorelIDResetPassword();
// "StoreVtlIDEmailStatus" (address, user code, flag); false without the
// routine.
bool CallUpdateVtlIDLoginHistory(const std::string& userCode, const std::string& email, bool flag);

// Whether the program works offline (single-sign-on checks and e-mail
// validation off). Kept by whoever reads the module settings; off until
// set.
bool OfflineModeIsActive();
void SetOfflineModeActive(bool on);

// The two login addresses that never belong to a real person and are not
// validated.
bool IsPlaceholderLoginEmail(const std::string& email);
