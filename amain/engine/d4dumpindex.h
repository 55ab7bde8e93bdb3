// The index dump asked for on the command line: the tree of one key's
// index of a register in a company, to the program log.
#pragma once

// Logs "trying to dump index K of vc R in company c" and the tree. False,
// with nothing dumped, when the register or the key is unknown or the
// index name cannot be built. With "--no-index-dumps" only the skip is
// logged (true).
bool D4DumpIndex(const char* registerName, const char* keyName, int company);
