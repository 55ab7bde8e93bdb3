// A clone server: a second installation that keeps a copy of its master.
// Started on a database this start created, it asks the master for a text
// backup of its whole database (157), downloads it in parts (159) into
// "CLONETB.TXT", imports it, then follows the master's journal batch by
// batch (158). Every request but the challenge (161) carries the answer
// to the connection's challenge made with the clone password; the
// password is never stored.
//
// Clone fields of the database header (engine/d4format.h): sequence of
// the last master commit applied (200, 8 bytes), state (208), master
// address (209, 45 bytes, zero-terminated), port (254, big-endian), name
// of the master's text backup (256, 24 bytes, zero-terminated). Each
// change is written under a hold and flushed, so a restart resumes where
// the file says:
//   0 not cloning; 1 started, backup not asked yet; 2 downloading the
//   backup into "CLONETB.TXT"; 3 following the journal.
// A batch of journal entries holds whole transactions (the master ends it
// after a commit); it is applied in one hold together with the new clone
// sequence, so a kill applies a batch wholly or not at all.
//
// Lines go to "cloning.log"; neither the password nor an answer is
// logged. Main thread only, during start-up, before the program serves.
#pragma once

#include <cstdint>
#include <string>

class hstring;

enum kCloneState : uint8_t { kCloneNone = 0, kCloneStarted = 1, kCloneDownloading = 2, kCloneFollowing = 3 };

// The header's clone fields.
int CloneState();
int64_t CloneSequence();
// Stores the state and the sequence (hold, header, flush).
void SetCloneState(int state, int64_t sequence);
// State 1 with the master's address and port; the password is not kept.
void StartCloningServer(const char* address, int port);

// The start-up steps of cloning ("--stop-cloning", "--dummy-clone-journal",
// "--clone", then DoCloneServer while the state is not 0); created: the
// database was created by this start. May end the program.
void CloneAtStartup(bool created);
// "--test-read-vi-journal": reads the answer saved in the file (at most
// length bytes: a count and the entries, as "debugvi.bin" holds it) with
// the clone's entry reader and logs each entry; false when one does not
// read.
bool TestReadViJournal(const std::string& path, int32_t length);
// The clone procedure; returns when cloning ends for this run.
void DoCloneServer(const hstring& password);
// What rotates a log file grown past its size (the start-up layer's log
// rotation, registered at start-up): the clone runs for hours during
// start-up, before the idle tasks that rotate the logs otherwise, so it
// rotates the main log and "cloning.log" itself at each download pass,
// each journal pass and each folder of the master's other files.
void SetCloneLogRotation(void (*rotate)(const char* name));
