// Reports and maintenance runs named by a criteria record ("RcVc":
// "repname" names the run), the list of loaded reports and the reports
// running now.
//
// The report writers are not built yet: Do_Report notes each run and
// answers 0; Do_Maint runs the script routine that "repname" names (with
// the criteria record) when the loaded objects define it, and otherwise
// has no built-in run of that name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileDesc2;
struct m4area;

struct ReportRun {
  std::string name;  // "repname"
  int32_t slot = -1;
  bool parallel = false;
};

// The status of the request (1 asks for a later retry).
int16_t Do_Report(FileDesc2* criteria, void* image, bool parallel);
int16_t Do_Maint(FileDesc2* criteria, void* image);
// Runs noted so far (at most the last 100) and forgetting them.
std::vector<ReportRun> ReportRuns();
std::vector<ReportRun> MaintRuns();
void ClearReportRuns();

// The loaded report list: a 32-bit count, then per report its code,
// module, title and identifier (strings). No reports are loaded yet.
void SendReportList(m4area* out);

// Reports running now, by identifier and the session slot that started
// them; a report registers itself for its run.
void AddRunningReport(const std::string& id, int32_t slot);
void RemoveRunningReport(const std::string& id);
// Marks as cancelled the running reports with that identifier: only the
// slot's own unless any; the number marked.
int DoCancelReport(const std::string& id, int32_t slot, bool any);
bool RunningReportCancelled(const std::string& id);

// Whether an import may run now: "AutIn" and "EDIIn" only while at most
// one client is connected; every other import always.
bool OneClientImportTest(const std::string& importName);
