// Print groups: the rows of "PrintGroupBlock" name, by a group code, the
// printer a report prints on, the escape sequence sent to it first and
// the location whose connection takes the output. A report on the printer
// takes the group chosen for it ("PrintSelVc"), and a script chooses one
// for its own run (SETPRINTER).
#pragma once

#include <string>

#include "base/m4slot.h"

struct PrintGroup {
  std::string printer;  // "PrinterName", at most 20 bytes
  std::string escape;   // "ESCSeq", at most 20 bytes
  std::string location;  // "Location", upper-cased
  int port = -1;        // "Port"; -1: no connection
};

// The first row whose "PrintGroupCode" equals code, case-insensitively;
// false (out emptied) for an empty code, a code no row has or a block
// without rows.
bool FindPrintGroup(const std::string& code, PrintGroup* out);

// Resolves the group into the calling thread's print job: its printer
// name and escape sequence (empty for an unknown code), and, for a group
// with a location and a port, the connection to that location found or
// opened (-1 when none could be had, logged).
void NewTestPG(const std::string& code);

// The medium a printer report takes from its group's printer name: "S"
// the screen (6), "F" the printer-like file medium (16), "1" and "5" the
// PC text printer (10); any other name stays on the printer (1).
short PrintGroupMedium(const std::string& printer);
