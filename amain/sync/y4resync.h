// Manual synchronisation: sync now, and sending the record a window shows
// to the synchronisation server again (the record commands "send again"
// and "send again, insisting").
#pragma once

// Synchronises now with the synchronisation server, as from the sync
// window; true when the run completed. Only a live-sync client (program
// mode 4) synchronises: anywhere else false. logOffAfter logs off when
// the run ends; windowClass (null none) names the window the run reports
// to; resetOutstanding forgets the requests of an earlier run first.
bool DoSyncNow(bool logOffAfter, const char* windowClass, bool resetOutstanding);

// Nothing unless the thread's company is a live-sync client and the
// window shows a stored record in inspect mode ("Record must be in
// inspect mode" is traced otherwise) of a register under automatic sync;
// force makes the server take the client's copy.
void ReSyncWindow(int wn, bool force);
// The sync fields of the record the window shows ("UUID", the sequences,
// "SyncFlags") as a screen report; text 41050 when the window is not in
// inspect mode, nothing for a register not synchronised. Written with the
// sync reports (accounting/a4syncreports.cpp).
void SyncInfoRn(int wn);

// Runs synchronisation until nothing is left to send or receive; true
// when it completed. list (may be null) is the caller's sync position;
// quitAfter asks the application to quit at the end. The loop connects
// and logs in (retrying with a pause doubling up to 10 s), runs the
// client's part at most every 3 s and the sync queue in between, and ends
// when every entry is done for its pass, nothing is left to send and every
// sync-init was answered; the user's stop or a quit ends it with false.
bool DoSyncUntilDone(void* list, bool quitAfter);
// Runs the script routine "AutosyncUpdateSerialNumbers" at most once a
// minute; force runs it at once.
void CallAutosyncUpdateSerialNumbers(bool force);
// The live-sync single-sign-on switch of the run (off by default): a
// single-sign-on login hands its token to live sync only when it is on.
bool LiveSyncSingleSignOn();
void SetLiveSyncSingleSignOn(bool on);
