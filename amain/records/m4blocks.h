// Settings blocks by name: the field reads and writes that start-up, the
// unattended roles and the server roles make on a company's settings.
//
// Stand-in until the records layer stores settings blocks in the
// database: the fields live in memory for the run, per company and block,
// set by the tools and tests that need them. A field never set reads as
// not found.
#pragma once

#include <cstdint>

class hstring;

// Company number of blocks that belong to the installation rather than to
// one company (the default data, the server's own blocks).
constexpr int kInstallationBlocks = -1;

// True and *value when the block of the company holds the field.
bool M4BlockGetInt(int company, const char* block, const char* field, int64_t* value);
bool M4BlockGetText(int company, const char* block, const char* field, hstring& value);
// Whether the block exists for the company (some field of it was set).
bool M4BlockExists(int company, const char* block);
void M4BlockSetInt(int company, const char* block, const char* field, int64_t value);
void M4BlockSetText(int company, const char* block, const char* field, const hstring& value);
// Forgets every stored field.
void M4BlockClearAll();
// Every change of a block ends here: the cached localisation answers are
// dropped.
void OnBlockChange();
