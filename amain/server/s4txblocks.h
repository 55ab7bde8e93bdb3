// The transaction blocks: the flags and per-thread levels that can keep
// the server from serving requests or running its idle work. A developer
// or a script writes their table to the log or resets them when the
// program seems stuck; a client company asks its server (requests 2027
// and 2028), which runs the same operations.
#pragma once

#include <cstdint>
#include <string>

// The flags without a home of their own yet; their subsystems set them
// while the work they name runs. The import flag is the global record's
// importRunning and the quit flag its quitState.
struct TxBlockFlags {
  uint8_t skypeTurbo = 0;
  uint8_t pop3InAction = 0;       // a mail fetch runs
  uint8_t timedEventStarted = 0;  // a timed event runs
  uint8_t postScriptWf = 0;
  uint8_t serverDead = 0;         // the server connection is dead
};
TxBlockFlags& TransactionBlockFlags();

// Clears every flag and sets the thread's access and send levels to 0,
// logging "**** RESET TRANSACTION BLOCKS CALLED ****" first.
void DoResetTransactionBlocks();
// Writes the table of the blockers to the log (at verbosity 3).
void Do_LogTransactionBlocks();
// Writes one row of the table to the log and returns it: "==  ", the
// name, the value from column 26, "yes" from column 37 when blocking, "=="
// from column 52.
std::string LogTransactionBlock2(const char* name, int value, bool blocking);

// The requests a client company sends for them (no answer comes).
constexpr int16_t kResetTransactionBlocksRequest = 2027;
constexpr int16_t kLogTransactionBlocksRequest = 2028;
// In a client company: asks the server (2027 or 2028, not waiting);
// otherwise the local operation.
void ResetTransactionBlocks();
void LogTransactionBlocks();
