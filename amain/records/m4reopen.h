// Replacing the open database without ending the program: the reopen
// (the working or the sample database, or the same file again), the reset
// to an empty database, the reset to the contents of a text backup, and
// the soft restart after a program update or a new registration.
//
// All of them run on the main thread. The script-job threads hold their
// own read descriptors of the file; a handshake makes each of them close
// its descriptor, wait while the main thread closes and opens the file,
// and open it again:
//   main: reopening = 1, one reopen job per script thread, each counted
//         in paused and resumed
//   each script thread: close its descriptor, paused - 1, wait while
//         reopening, open again, resumed - 1
//   main: wait for paused <= 0, open the file, reopening = 0, wait for
//         resumed <= 0
// The main thread never opens before every script thread has closed, and
// no script thread opens before the main thread has.
//
// The resets set the company table's database-reset flag for their whole
// run, so that every company's mode reads as local meanwhile.
#pragma once

#include <string>
#include <vector>

#include "base/hstring.h"

// Closes and opens the database again; useSample picks the sample
// database ("SAMPLE.QDB"), importSample imports the country's sample data
// into a sample database that holds no company yet. The calling thread's
// holds are released for the close and taken again afterwards. True when
// a database is open and ready afterwards; false when the sample could not
// be set up.
bool ReOpenLocalDB(unsigned char useSample, unsigned char importSample);
// Deletes the database file and starts a new empty one with the default
// data; the journal folder is moved aside as "journal.old" first, so the
// new file is not rebuilt from it.
void ResetDatabase();
// Replaces the database by a new one with the default data and the
// contents of the text backup. The old file is kept beside it with ".BAK"
// appended; when that copy cannot be made the reset stops before anything
// changed and false is returned. exitAfter restarts the program at the
// end; otherwise the caller's holds are taken again. False also when the
// backup could not be imported (the ".BAK" file stays).
bool ResetDatabaseToTBAndExitFromQsl(const hstring& textBackup, unsigned char exitAfter);

// Closes the open database for a script, as a reset closes it but opening
// nothing after: pending web requests are asked to stop, what the calling
// thread holds is committed, the idle tasks are removed and the main event
// list is emptied. False, changing nothing, when no database is open.
bool CloseDatabaseForScript();

// The script-job thread's part of the reopen handshake (above).
void ReopenDatabaseInThread();
// Reopen jobs whose thread has not yet closed / reopened its descriptor.
// Whether a reopen is closing and opening the database right now.
bool DatabaseReopening();
int ReopenJobsPaused();
int ReopenJobsResumed();

// The sample folder's files for a country: the regular files whose names
// begin with the country code, compared without regard to case (".", ".."
// and ".DS_Store" never count), in folder order.
std::vector<std::string> SampleFilesFor(const std::string& folder, const std::string& country);
// The country code the sample data is chosen by: the company's VAT-law
// code, else the "SelCountry" of "SelCountryBlock"; at most 255 bytes.
std::string SampleCountryCode();
