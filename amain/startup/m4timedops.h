// Timed operations settings: the times, intervals and routine names of the
// timed daily actions and the background jobs, copied into the idle state
// (m4idlestate.h) from the settings blocks "BackupBlock" and
// "SyncOptionBlock".
//
// The blocks' members come through the records layer's loader
// (records/m4timedsettings.h); without one a block reads as empty.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "records/m4timedsettings.h"

// Parses "H:M" or "H.M": hour before the separator, minute after. Without
// a separator (also an empty text) the minute becomes 0 and the hour stays.
// A time outside 0..23 / 0..59 leaves both unset (-1) and is logged.
void StringToTime(const hstring& text, short* hour, short* minute);
// Copies the times and values of the backup settings (the block-change
// hook of "BackupBlock").
void SetTimedOperations(const BackupSettings* settings);
// Copies the background routine and interval; its period starts now.
void SetQSLBackground(const BackupSettings* settings);
// At company start: the background routine, the e-invoice settings and the
// up-time record.
void SetTheTimedOperations();
void SetSyncOptions(const SyncSettings* settings);
void SetTheSyncOptions();
// A mail gateway's work (--gateway): the network layer with its listeners
// when it is not running yet, company 1, and the mail fetchers. Nothing in
// any other run.
void SetTheGatewayOperations();
