// The company-information look-ahead of a text backup file: the company
// settings block is read out of the file without importing anything.
//
// The file's first bytes may name a scramble mode ("enq": mode 1, "en=N":
// mode N); the bytes from offset 10 on are then unscrambled as the import
// reader does (impex/i4scramble.h). The block is found under the first
// tag line "CYBlock" or "cyblock2" and read from the line after it in the
// fixed export format (impex/i4fixedformat.h).
#pragma once

#include <string>

struct BlockDesc;

enum kCompanyInfoResult : int {
  kCompanyInfoNoFile = -1,  // the file cannot be opened
  kCompanyInfoNotFound = 0, // no block in it (traced)
  kCompanyInfoRead = 1,     // the block was read into the image
};

// Reads the company settings block of the backup at path into image (a
// block of fields of block's size, empty on entry).
kCompanyInfoResult ReadCompanyInfoBlocksFromTB(const std::string& path, BlockDesc* block, void* image);
