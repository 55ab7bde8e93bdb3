// Password change of a user (the login password, written as algorithm 2)
// or of a customer's web password, from the request record "RcVc":
// "ArtMode" (0 user, 1 customer), "ObjStr" (the code), "Notation" (not 0:
// the old password is not asked), "AccStr" (old), "FirstAcc" and
// "LastAcc" (new, twice).
#pragma once

#include <cstdint>
#include <string>

#include "users/m4slot.h"

class record;

constexpr int16_t kErrOldPassword = 1966;
constexpr int16_t kErrNewPasswordsDiffer = 1967;
constexpr int16_t kErrPasswordRefused = 1029;

// Runs the change. from is the asking client's slot (-1: local): a
// client changes only its own user's password and gives the old one,
// unless its user has the action "AdminClient". True when stored; error
// holds the user message number of a refusal (0 when none applies).
bool Do_ChangePassword(const record& request, m4_slot_id from, int16_t* error);
// The value the password history keeps for a login password: the first
// 4 bytes of PBKDF2-HMAC-SHA256(password, code, cost), big-endian, never
// 0.
int32_t PasswordHistoryValue(const std::string& password, const std::string& code, int cost);
