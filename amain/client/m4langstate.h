// A thread's language and format state: the language slot, the date
// order and date look, and the number format (decimal point, thousands
// separator and the grouping flags) that numbers and dates are written and
// read in.
//
// The calling thread's current state is reached through
// CurrentLangState(); a thread that has none gets null there, and the
// readers and writers of numbers then use their fall-back formats.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

struct m4area;
struct mem_reader;
struct glExecType;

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

// Copies the calling thread's current language state into *out; a thread
// without one gives a cleared record.
void SaveLanguageState(m4LangState* out);

// Makes *state the calling thread's current language state: it is copied
// into the thread's current record (a thread without one is given a record
// of its own first). toClient asks to pass the state on to the client's
// state as well, where the program runs as a client; a null state does
// nothing.
void RestoreLanguageState(const m4LangState* state, bool toClient);

// The wire form of a language state (frozen), in this order:
//   language mode        16-bit
//   language code        C string (read back into at most 5 characters)
//   date order, day leading zero, month leading zero, century: 16-bit each
//   date separator, decimal point, thousands separator: length-byte
//                        strings (read back into at most 2 characters)
//   client-format flag   signed byte
//   thousands flag       bool (16-bit)
//   further flag         bool (16-bit; the report thousands flag)
void SendLanguageState(m4area* area, const m4LangState* state);
// Reads the wire form into *state (cleared first); false, with the
// reader marked, when the body ends early or is damaged: the caller
// refuses the request and keeps its previous state.
[[nodiscard]] bool ReceiveLanguageState(mem_reader& in, m4LangState* state);

// The machine's own formats ("ClientFormatBlock", when its
// "UseClientFormat" is on) become the calling thread's: the four date
// numbers, the three separators and the thousands flag; the state's
// client-format flag is set. False (nothing changed) when they are off.
bool SetClientLangState();
// An empty language code is filled from the thread's current one, else
// "ENG".
void FixLanguageStateIfNeeded(m4LangState* state);
// Fills *state from the company's entry: its language code and its
// number and date format; nothing for a null state.
void SetCompanyLangState2(int16_t company, m4LangState* state);
// Makes the company's language current for the thread: its character set
// and language code (the served slot's own code when its user has one);
// a local company's formats are loaded from its settings.
void SetCompanyLangState(int16_t company);
// Restores the language state kept for the slot (its empty code fixed
// first); nothing when the slot has none.
void SetUserLangState(m4_slot_id slot);
// Stores order as the date order of the context's language state (the
// thread's own when the context has none) and returns that state.
m4LangState* SetDateOrder(glExecType* exec, int16_t order);
