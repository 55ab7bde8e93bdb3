// What the salt step answers for a name no user has: the same fields a
// user of the challenge login gets, with a salt that depends only on the
// name and a secret of this server, so that asking twice (or after a
// restart) gives the same answer as for a real user.
//
// The secret is 32 random bytes in "loginsalt.key" in the working folder
// (made, owner-only, at its first use; a file that cannot be read or made
// leaves a secret for this run only).
#pragma once

#include <string>

// The stand-in salt of the name: the form of NewPasswordSalt.
std::string StandInSalt(const std::string& name);
// Forgets the secret read (tests that change folders).
void ForgetStandInSecret();
