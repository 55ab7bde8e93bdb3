// Record identifiers as the import path and the logs use them: the
// readable identifier text, the identifier read from an import line, the
// company whose data a register shared by every company uses, and the
// rows of the list of import files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct FileDesc2;

// The company whose data the register uses: for a register stored once
// for every company its company map's entry (0 without a map), else the
// company itself.
int ActualFileCompanyInServer(const FileDesc2* reg, int company);

// The readable identifier (at most 255 bytes): the company code (empty
// for a negative company), ":", the register name, then ":" and each
// main-key part's display text. Nothing without a register. A main key
// with a computed part gives the empty text (logged): the key cannot name
// a record.
std::string BuildRecordIdStr2(const FileDesc2* reg, int company, const void* image);

// The longest packed identifier an import line may give (bytes after
// the length byte).
constexpr int kMaxImportRecordIdBytes = 119;
// Reads a packed identifier from the fields of an import line (next gives
// each field's text; false at the end of the line): company code (" " the
// current company's), register name or export tag, then each main-key
// part. The routine "READRECORDIDSTR" + the register text, when the loaded
// objects define it, gives the identifier instead. An unknown register
// gives the empty identifier; one longer than kMaxImportRecordIdBytes is
// refused (false, logged, out empty). out: the length byte, then the bytes.
bool ReadOneRecordIdStr(const std::function<bool(std::string*)>& next, std::string* out);

// A row of the list of import files: the file name left-aligned in 50
// characters, the date text in 12, then second when useSecond, else first.
std::string AddImportFileComment(const std::string& fileName, const std::string& date, const std::string& first,
                                 const std::string& second, bool useSecond);
