// The database's string-set block: the (code, text) pairs of the user
// reports that the generated string sets 6 and 685 list beside the
// registered reports.
//
// Block layout (frozen: the server sends it to its clients unchanged), in
// the wire encoding of wire/c4writers.h (big-endian, even padding):
//   BE32 6
//   pairs: string code, string text
//   string "", string "", BE32 -1
// A reader stops at the first pair of two empty strings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct handle_dummy_struct;

// The block of the current company: null when no database is open or the
// program runs with --rawdata; built here for a local company, fetched
// with request 128 in a client company (null when the reply has none).
// The caller frees the handle.
handle_dummy_struct* CreateStrSetsFromDB();
// Builds the block from the current company's records: every "UIReportVc"
// (Code, Comment); for every "VelmoraVc" the "RepGenVc" records of key
// "Code:<its grouped UUID>" (Code, Comment); every "UserDefRepVc" whose
// "shortname" differs from "repname" without regard to case (shortname,
// shortname). Pairs with both strings empty are left out; a missing
// register lists nothing. The server answers request 128 with it.
handle_dummy_struct* Do_CreateStrSetsFromDB();
// The pairs (code, text) of a string-set block, each text cut to 255
// bytes. The bytes come from a peer or the database: every read is
// bounded; a block that ends early or is damaged gives the pairs read
// until then, and false.
bool ReadStrSetBlock(const void* bytes, int32_t length, std::vector<std::pair<std::string, std::string>>* pairs);
// The pairs of the current company's block (CreateStrSetsFromDB); false
// without a block or when it ends early, the pairs read kept.
bool CurrentStrSetPairs(std::vector<std::pair<std::string, std::string>>* pairs);
