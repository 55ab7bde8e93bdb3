// Record identification strings: the company part, the register name and
// the main-key values of a record, as the journal and clones carry them.
//
// Stand-in until record links are built: only the company part (the
// leading decimal digits) is read; no register is known, so a record
// cannot be rebuilt from its string yet.
#pragma once

#include <cstdint>
#include <string>

struct FileDesc2;

// Reads an identification string: the company number, and the register
// with an empty record holding the main key. False when the register is
// unknown (the company is still given).
bool UnpackRecordIdStr(const std::string& id, FileDesc2** reg, int32_t* company);
