// Wildcard search in a register: the record-list search for texts with
// "*" and "?". m4_StarSearch walks a key from the selected record and
// tests one field of each record with StarMatch.
//
// Patterns and texts are length-byte strings of UTF-8 text (at most 255
// bytes). "?" stands for one character, "*" for a run of characters (also
// none); "?" directly after "*" consumes nothing ("*?x" is "*x"); a
// pattern used up matches only a text used up, except that a trailing "*"
// accepts whatever follows. Letters compare by their upper-case code
// points (UpperUcChar), so case does not matter.
//
// The match keeps one back-track point, the last "*" seen: a later "*"
// makes every earlier one irrelevant, so no text position is tried twice
// for the same "*" and a match costs at most pattern x text steps.
#pragma once

#include <cstdint>

struct FileDesc2;

// Whether the whole text matches the pattern.
bool StarMatch(const unsigned char* pattern, const unsigned char* text);
// The rest of the pattern from byte position p (1-based) against the
// text from byte position t (1-based).
bool StarMatch2(const unsigned char* pattern, const unsigned char* text, int p, int t);

// Walks the key keyName (null or empty: the main key) from the record
// recid, testing field number fieldNr of each record (its display text;
// for "IntYc" of "TRVc" and "LiqInfoVc" the display number) against the
// pattern; skip: the start record itself is not tested. True when a record
// matched: image holds it, *position its logical number, *recid its id.
// False when the start record cannot be read, the field number is outside
// the register's field table, or the key ends first (image: the last
// record read). *position is -1 when no step was made; *recid the id of
// the last record read (unchanged when none was). In a client company the
// whole walk is one request to the server. fieldType formats the field
// when it has the field's own base type; otherwise the field's own type
// does.
// REQUIRES: position and recid are not null.
bool m4_StarSearch(FileDesc2* reg, const char* keyName, void* image, const unsigned char* pattern, int32_t fieldNr,
                   int16_t fieldType, int32_t* position, int32_t* recid, bool skip);
// The local walk of m4_StarSearch (the server runs it for request 69).
bool Do_StarSearch(FileDesc2* reg, const char* keyName, void* image, const unsigned char* pattern, int32_t fieldNr,
                   int16_t fieldType, int32_t* position, int32_t* recid, bool skip);
