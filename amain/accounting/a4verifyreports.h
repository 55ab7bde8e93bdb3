// Verification sections of text backups. While a company's part of a
// backup is written, each report named by a row of the settings block
// "UpdateDataVerificationBlock" ("RepName") runs on the text medium (15),
// and the backup carries its criteria and its output:
//   verifyreport
//   <report name><TAB><Base64 of the criteria record's text><TAB><Base64 of the output><TAB>
//   <empty line>
// The import runs each report again with the stored criteria, adds a row
// to "DataVerResultBlock" ("RepName", "Status" 1 when the output is the
// same byte for byte, else 0) and logs "DataVerification: <name> matches"
// or "... does not match".
#pragma once

#include <string>

class record;
struct M4ImportText;

// Runs a report from its criteria record on the thread (the report layer
// registers its runner at start-up). Without a runner no section is
// written and an import records nothing.
using VerifyReportRunner = void (*)(record& criteria);
void SetVerifyReportRunner(VerifyReportRunner runner);

// Writes one section for each row of "UpdateDataVerificationBlock" of the
// thread's company into the current export file; nothing without the
// block, its rows or a criteria register ("RcVc").
void ExportComparisons();
// Reads one section, the reader standing after the "verifyreport" tag; the
// reader ends on the section's empty line. False (logged with its
// position) when the section does not decode or holds no criteria record
// of "RcVc"; the report is then not run.
bool ImpVerifyReport(M4ImportText& in);

// The report's output on the text medium (15), the criteria's "Media" set
// to 15; the thread's screen text and export file are put back after it.
// Empty (nothing run) without a runner or a "Media" field.
std::string RunReportCaptured(record& criteria);
