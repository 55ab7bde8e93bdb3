// The initial data file a peer server fetches before it follows a register
// of this one (the answering side; the fetching side is the register poll,
// sync/y4syncpoll.h).
//
// 179 starts an export of the whole register ("SyncRegEn": its
// "regseqnr" line, then the records in text-backup form) into the hidden
// "tmp/.syncreg<n>.txt" on the script-job thread and answers the visible
// name "tmp/syncreg<n>.txt" at once; the job moves the finished file to
// that name, so a visible file is always complete, and the main thread
// goes on serving meanwhile. The job reads a copy of the database version
// taken when 179 is handled, held until the job ends (whether it wrote the
// file, failed or its grant ended): the file holds the register as it was
// then, and its sequence line is that version's, so what changes later
// comes with the requester's sync-init from that line. 180 answers one chunk of
// at most 350,000 bytes of such a file from a position, with the chunk's
// MD5 as 32 upper-case hexadecimal digits and whether it reached the end;
// while the export runs it answers no chunk ("not ready"), and after an
// export that failed (logged) the end flag with no chunk at position 0,
// which a requester holding nothing takes as the end of its fetch.
//
// Only a peer server's session (client type 15, user with the action right
// "ServerSync") may ask, only for a register it may be served (marked
// synchronised, not kept toward the server only, readable by the user), in
// the company it logged in to; anything else is answered as a server not
// set up for sync answers (an empty name), logged. The names granted are
// kept with the session's slot: 180 reads only a name granted to the
// asking session, nothing else. A session holds one file per register at a
// time (a second 179 answers the same name). The files are readable by
// the program's user only and are deleted once the requester's sync-init
// of the register (166) arrives (a chunk damaged on its way can be asked
// for again until then), when the session ends, after 24 hours, and (left
// over from an earlier run) when the program first sweeps them; a grant
// that ends while its export runs keeps its names until the job is done,
// and the job then moves nothing into place. The program's end ends
// every grant and waits (at most a minute) for a running export, which
// holds a database version until it is done.
//
// Main thread only (the export job apart).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

struct m4area;
struct mem_reader;

// The largest chunk 180 answers.
constexpr int32_t kSyncFileChunk = 350000;
// Granted files older than this are deleted (milliseconds).
constexpr int64_t kSyncFileMaxAgeMs = 24LL * 3600 * 1000;

// 179 and 180 are declared with the sync queue the server dispatcher
// reaches (sync/y4syncqueue.h).

// Ends the session's grant of the register's file: its sync-init shows it
// has imported the file.
void EndSyncFileGrant(m4_slot_id slot, int32_t session, const char* reg);
// Deletes the files of grants that ended (imported, session gone, older
// than a day); the first call
// also deletes what an earlier run left in "tmp/". Called by 179, 180 and
// every sync round.
void SweepSyncFiles();

// The grants held now, for status reports and tests.
struct SyncFileGrantInfo {
  m4_slot_id slot = -1;
  int32_t session = 0;
  std::string reg;
  std::string name;  // "tmp/syncreg<n>.txt"
  bool exporting = false;  // its export job has not ended yet
  bool failed = false;     // its export failed: nothing is served
};
std::vector<SyncFileGrantInfo> SyncFileGrants();
