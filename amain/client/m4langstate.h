// A thread's language and format state (the record and the calling
// thread's current one are in base/m4langstate.h): saving and restoring
// it, its wire form, and filling it from a company's, a user's or the
// machine's settings.
#pragma once

#include <cstdint>

#include "base/m4langstate.h"
#include "base/m4slot.h"

struct m4area;
struct mem_reader;
struct glExecType;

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

// The language states the served clients sent at registration, by their
// session slot (a server's).
// The language state kept for the slot; false when none was received.
bool SlotLanguageState(m4_slot_id slot, m4LangState* out);
// Keeps the state for the slot (the state its registration carried).
void KeepSlotLanguageState(m4_slot_id slot, const m4LangState& state);
// Forgets the slot's state (its session ended).
void DropSlotLanguageState(m4_slot_id slot);
// Forgets the states of every slot that has ended (the time-out scan).
void DropLanguageStatesOfEndedSlots();
