// The server's cases of the login requests.
//
// Bodies (wire writers of wire/c4writers; frozen):
//   2022 mpGetSaltForLogin  name (string); options (dictionary)
//        reply: found (boolean); salt answer (dictionary)
//   35   mpLogin            name (string); options (dictionary)
//        reply: status (16-bit: 2 accepted, 0 refused); result
//        (dictionary)
//   2018 mpUpdateUserPasswordAsync  code (string); global (boolean);
//        legacy value (32-bit); hash (string); salt (string); algorithm
//        (16-bit); cost (32-bit); no reply. Taken only as the
//        algorithm-2 upgrade of the slot's own user (users/u4login.h).
//   52   mpLogOffUser       session number (32-bit); no reply
//   29   mpDisconnect       no body; no reply. Ends the requesting session
//        alone (a logout record, its locks and slot released); its
//        connection stays open for a new registration.
//   2004 mpGetUserList      login e-mail address (string); option (16-bit)
//        reply: what the script routine "GetUsersForEmailAddr" listed
//        (area; empty without the routine)
// A body that does not read whole is refused with 13 (logged).
#pragma once

#include <cstdint>
#include <string>

struct m4area;
struct mem_reader;

bool IsLoginRequest(int16_t type);
int16_t DoLoginRequest(int16_t type, mem_reader& in, m4area* out);

// Requests of other servers answered at reception (no session): 156,
// 170, 177, 178, 183 (bodies in users/u4pwserver.h). peer is the
// connection's real address; the status (13 refused, logged).
bool IsPeerPasswordRequest(int16_t type);
int16_t DoPeerPasswordRequest(int16_t type, const std::string& peer, mem_reader& in, m4area* out);
