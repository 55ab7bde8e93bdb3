// The sync reports: the record check a live-sync client runs against its
// server ("SyncCheckRn"; the server's side is sync/y4synccheck.h), the sync
// list ("SyncStatusRn"), the records a server still owes each client
// machine ("SyncClientStatusRn"), the Skype message counts
// ("SkypeImportStatusRn") and the sync fields of a window's record.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class record;
struct mem_reader;

// The record check's state while it runs: the answers arrive one by one.
extern std::string g_check_prev_register;
extern int32_t g_check_reg_count;
extern int32_t g_check_tot_count;
extern uint8_t g_resend_missing;
extern uint8_t g_resend_different;
extern int32_t g_check_prev_sernr;

// "flags[0]" resends missing records, "flags[1]" differing ones;
// "sStartDate" / "sEndDate" limit point-of-sale invoices and bar tabs.
void SyncCheckReport(record& spec);
// The client's handler of 27 (registered with the sync queue at start-up):
// prints the answer and resends as asked.
void ReceiveCheckPostResult(mem_reader& reader);
// Closes the printed block of the previous register.
void CheckReportEndRegister();
// Every entry of the sync list with its positions (blocks first, each
// group in joining order).
void SyncStatusReport(record& spec);
// On a server, per client machine of "LocalMachineSetVc": the records
// still to send and whether it is connected.
void SyncClientStatusReport(record& spec);
// The stored, sent and unsent Skype messages.
void SkypeImportStatusReport(record& spec);
// The sync fields of a window's record (SyncInfoRn) are declared with the
// window's other sync commands, sync/y4resync.h.
