// A thread's language and format state: the language slot, the date
// order and date look, and the number format (decimal point, thousands
// separator and the grouping flags) that numbers and dates are written and
// read in. Key comparison, number and date text read it on every layer;
// the client layer fills it (client/m4langstate.h).
//
// The calling thread's current state is reached through
// CurrentLangState(); a thread that has none gets null there, and the
// readers and writers of numbers then use their fall-back formats.
#pragma once

#include <cstdint>

struct m4LangState {
  int16_t langMode;          // language slot 0..327
  int16_t dateOrder;         // dateorder_t: 0 m-d-y, 1 d-m-y, 2 y-m-d, ...
  int16_t dayLeadingZero;    // non-zero: days written with a leading zero
  int16_t monthLeadingZero;  // non-zero: months written with a leading zero
  int16_t centuryShown;      // non-zero: years written with four digits
  // Length-byte strings of at most 3 bytes (a length byte, then the text).
  // The decimal point and the thousands separator hold at most one
  // character; an empty thousands separator means no grouping.
  unsigned char dateSep[4];
  unsigned char decimalPt[4];
  unsigned char thousSep[4];
  uint8_t thousSepf;         // thousands flag (company or user setting)
  uint8_t reportThousSepf;   // set while a report prints, cleared after
  char langCode[16];         // the user-interface language ("ENG"), C text
  int8_t clientFormat;       // the client's own format settings are in use
};

// Clears every member: language 0, date order 0, empty strings, flags off.
void ClearLangState(m4LangState* state);

// The calling thread's current language state, or null when the thread
// has none. The record belongs to the thread; callers must not keep the
// pointer past the job they run.
m4LangState* CurrentLangState();

// Makes state (owned by the caller, or null for none) the record that
// CurrentLangState() returns on the calling thread. The thread's
// execution context sets its own record here when it is made.
void SetCurrentLangState(m4LangState* state);

// The calling thread's current record; a thread without one is given a
// record of its own first, which then stays its current record.
m4LangState* CurrentOrOwnLangState();

// Copies the calling thread's current language state into *out; a thread
// without one gives a cleared record.
void SaveLanguageState(m4LangState* out);

// Makes *state the calling thread's current language state: it is copied
// into the thread's current record (a thread without one is given a record
// of its own first). toClient asks to pass the state on to the client's
// state as well, where the program runs as a client; a null state does
// nothing.
void RestoreLanguageState(const m4LangState* state, bool toClient);
