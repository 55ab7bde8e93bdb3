// The client's script files at login: the distribution rules that the
// script routine "GetQslFileRules" fills (big-endian: a 32-bit count,
// then per entry the file name as a length-byte string, a 16-bit "needed"
// and a 16-bit "reload" value) bring the local files in line: a needed
// file that is missing is fetched from the server, a present file that
// is not needed is deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Whether one entry changed a file: needed and missing, fetched (true
// when the file is there afterwards); not needed and present, deleted.
// index and count (1-based) are for the progress line.
using QslFileRequest = std::function<bool(const std::string& name, bool needed, int index, int count)>;

// The routine's rules as bytes; false when the routine is missing or
// left nothing.
bool GetQslFileRules(std::string& rules);
// Applies a rules buffer: true when any entry changed a file; *reload
// becomes 1 when a changed entry's "reload" value is not 0. A buffer
// that ends inside an entry applies the entries before it. A name that
// is not a plain relative path inside the script folder (the current
// folder; see StaysInside in the source) is refused, logged as "refused
// script file rule: <name>" and counts as no change.
bool ApplyQslFileRules(const std::string& rules, uint8_t* reload, const QslFileRequest& request);
// One entry, the default request: the file relative to the current
// folder, fetched from the thread's company's server.
bool RequestForQSLFile(const std::string& name, bool needed, int index, int count);
// The wait text of one script file: "Installing QSL file:  <index>/<count>
// <name>".
void QSLInstallWait(const std::string& name, int index, int count);
// The rules of the loaded objects applied with RequestForQSLFile while
// the thread's company counts as a client of its server.
bool GetQSLFiles(uint8_t* reload);
// Selects, in a company list window, the row of the company used at the
// last login: the first active company whose code equals the text
// "LastUsedCompCode" of "LocalLoginOptBlock" (row 1 when none does). A
// list not yet of selection type 2 is cleared first.
void MarkLastLoginCompany(int wn);
