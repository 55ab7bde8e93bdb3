// Records dropped from one record list onto another window, sent to the
// company's server (request 63; server/s4lists.cpp reads it).
//
// Body (wire writers of wire/c4writers; frozen): drop kind (32), source
// and target register view names (C strings), the byte length of the id
// list (32), each id (32). Reply: result (boolean).
#pragma once

#include <cstdint>
#include <vector>

struct FileDesc2;

// The server's answer; false when it could not be reached or refused the
// request (its status is kept: LastDropRequestStatus).
bool Send_WASpecMenu(FileDesc2* source, FileDesc2* target, const std::vector<int32_t>& ids, int32_t dropKind);
// The reply status of the last drop that was not answered with status 0.
int16_t LastDropRequestStatus();
