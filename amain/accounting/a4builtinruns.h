// The program's own reports and maintenance runs that the name tables of
// accounting/a4runs.h start: who is on line, the running reports and the
// background jobs, the record history, and the maintenance runs. Each
// takes the criteria record ("RcVc") and writes through the report output.
#pragma once

#include <string>

class hstring;
class record;

// One row per session with a mailbox.
void WhosOnReport(record& criteria);
// One row per session slot, then single-user and during-login slots and
// the users list.
void WhosOnReport2(record& criteria);
// The rows of WhosOnReport grouped by company.
void WhosOnReport3(record& criteria);
// The reports running in execution areas: the current user's, or
// everybody's when "flags[0]" is set, each with a "DblCancelRep" link
// carrying its identifier.
void StatusReport(record& criteria);
// The background jobs with a "DblRestartJob" link on a failed one.
void JobStatusReport(record& criteria);
// The server's run statistics over its last five one-minute periods.
void RunStatRn(record& criteria);
// The events waiting in the main event list: number, age and kind.
void ThreadQueuesRn(record& criteria);
// The change history of the record whose id is "f1".
void RHist2Report(record& criteria);

// The two right-hand header lines with the server's start and up-time.
void ServerTimeInfo();
// The up-time texts for days, hours and minutes as ServerTimeInfo writes
// them on its second line.
std::string UpTimeText(int days, int hours, int minutes);

// The identifier of the report running in the area table entry:
// "index:user:repname"; empty for a free entry.
void GenerateReportID(int areaIndex, hstring& out);

// Maintenance runs.
// "GenODBCMn": every record of each register the "ODBCLinkBlock" rows
// name ("VcCode"), in main-key order, is handed with the row's "Event"
// to the ODBC mirror (none on this platform); the maintenance window
// shows each row's index after it. Stops when the run is cancelled.
void BatchInsertODBC(record& criteria);
void UnshareRegsMn(record& criteria);
void CompileFiles2(record& criteria);
void SendAndRecMn(record& criteria);
// A system message to every session ("f1" the text, "f2" the title,
// "long1" the minutes to the server's stop, "flags[1]" no restart as
// server, "flags[2]" going down), each receiver traced.
void SysMessMn(record& criteria);
// Empties the register a "PollRegWithSyncVc" record ("long1" its "SerNr")
// follows, and drops that register's "SyncProgressVc" record, so that the
// next poll fetches it from the beginning.
void ClearAndResetPollRegMn(record& criteria);
