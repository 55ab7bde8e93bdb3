// Program-wide switches and values that scripts set for the run and other
// layers read: whether web requests may go out while an import runs, the
// mail layer's stop-resending flag, the next-alarm-task flag, the two
// automatic-update requests, the last transaction date and the product's
// VAT law as the scripts see it.
//
// Each lives for the run and is not stored. All of them may be read and
// written from any thread: the flags are atomics, the date is kept under
// a mutex.
#pragma once

#include <cstdint>

#include "values/m4date.h"

// Sets the switch that lets web requests be sent while an import runs;
// returns the value it had. Off at start.
bool SetWebRequestsWhileImporting(bool on);
bool WebRequestsWhileImporting();

// The flag that stops the mail sender from resending.
void SetDontResend(bool on);
bool DontResend();

// The flag that the next alarm task reads.
void SetNextAlarmTaskFlag(bool on);
bool NextAlarmTaskFlag();

// The automatic-update requests: the ordinary one and the one without new
// features. A request stays set until the idle tasks take it.
enum kAutoUpdateRequest { kAutoUpdateNormal = 0, kAutoUpdateNoNew = 1 };
void RequestAutoUpdate(kAutoUpdateRequest which);
// Whether the request was set; clears it.
bool TakeAutoUpdateRequest(kAutoUpdateRequest which);

// The date of the last transaction the scripts noted; blank at start.
void SetLastTransDate(const m4date& date);
m4date LastTransDate();

// The product's VAT law: read from the installation's default data the
// first time it is asked while no positive value is kept; a value set
// here is kept until replaced (0 or less: read again on the next ask).
int16_t ProductVATLaw();
void SetProductVATLaw(int16_t law);
