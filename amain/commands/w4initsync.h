// The initial synchronisation a live-sync copy (or a company in mixed-mode
// sync) runs once after login. Main thread only.
#pragma once

// Once per run: when the company is a live-sync copy whose
// "SyncStatusBlock" has no "InitialSyncDone", or mixed-mode sync is on
// and "ClSyncStatusBlock" has none, the sync window "SyncOrExitClass"
// opens and sync runs until done. On success the serial numbers are
// updated, a live-sync copy marks every other company active in
// "CompaniesBlock", "InitialSyncDone" is set and the user interface
// reloads. A failed sync leaves the flag unset for the next login.
void DoInitialSyncIfNeeded(int company);
// Whether this run has handled its initial sync; forgetting it (tests).
bool InitialSyncHandled();
void ResetInitialSyncHandled();
