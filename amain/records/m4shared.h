// Registers and blocks shared between companies: the settings block
// "ShareVcSetBlock" lists registers whose records some companies take from
// another company, "ShareBlockSetBlock" blocks kept once for all companies.
//
// A register's company map has an entry for every company number up to the
// highest one that the company table or a share row names (entry 0 is 0);
// entry c is the company whose records company c uses. A set-up publishes
// new maps; a map once published is never freed during the run, so a
// reader that took it keeps a valid map.
#pragma once

#include <cstdint>

struct FileDesc2;

// Rebuilds every register's company map from "ShareVcSetBlock". Rows for
// "UserVc" and rows whose "InCompany" names no company are traced and
// skipped.
void SetupSharedRegisters();
// Flags the blocks listed in "ShareBlockSetBlock" (by name, or by their
// name in a user-interface language) as kept on the server and once for
// all companies.
void SetupSharedBlocks();
// Whether the register's records are kept for all companies (forClient:
// not in a client company unless always global).
bool DBGlobalFile(const FileDesc2* reg, bool forClient);
// The company whose records company uses by the register's map: company
// itself past the map or without one.
int SharedCompanyOf(const FileDesc2* reg, int company);
// The company whose database holds the register's records for company:
// company itself for an ordinary register (or none), else as
// SharedCompanyOf.
int ActualFileCompany(const FileDesc2* reg, int company);
// Whether a row of "ShareVcSetBlock" names the register (byte for byte).
bool RegisterIsShared(const FileDesc2* reg);
// The register being unshared (its records copied between companies)
// never counts as kept for all companies; null clears it.
void SetRegisterBeingUnshared(const FileDesc2* reg);
// The number of a company code; -1 when no company has it. Stand-in until
// the company table exists: a code is its decimal number, 1 to 9999.
int CompanyCodeToCompnr(const char* code);
