// Type letters: the one-character codes of script value types in the
// signatures of built-ins and of routines that native code calls or serves.
//
// A signature is a string of argument entries, first argument first, no
// separators. An entry is an optional "&" (a variable: passed by reference
// and written back), an optional "#" (array) or "$" (vector), in that order,
// then one type letter. "" means no arguments.
//
// Compiled form (kept by the compiler for each declared built-in): a type
// string of one byte per argument holding its value type, ended by a zero
// byte, and, when any argument has a prefix, a flags string of one byte per
// argument: bit 0 always, kArgVar, kArgArray, kArgVector.
#pragma once

#include <cstdint>

#include "vm/m4atom.h"

class hstring;

constexpr uint8_t kArgPlain = 1;
constexpr uint8_t kArgVar = 2;
constexpr uint8_t kArgArray = 4;
constexpr uint8_t kArgVector = 8;

// The value type of a letter; the terminating zero gives 0 (STYP_UNK), any
// other unknown character -1. "2" and "3" both give STYP_INT. Constant, so
// that the compiler's declaration snapshot types letters with it too.
constexpr int CharToType(int letter) {
  switch (letter) {
    case 0: return STYP_UNK;
    case '0': return STYP_BOOL;
    case '1': return STYP_STR;
    case '2':
    case '3': return STYP_INT;
    case '4': return STYP_LIST;
    case '5': return STYP_RECORD;
    case '6': return STYP_ROW;
    case '7': return STYP_VAL;
    case 'A': return STYP_AREA;
    case 'D': return STYP_DATE;
    case 'E': return STYP_EXPORTSYMBOL;
    case 'F': return STYP_REFFIELD;
    case 'J': return STYP_JSON;
    case 'L': return STYP_LONGINT;
    case 'N': return STYP_ROUNDOFF;
    case 'O': return STYP_DURATION;
    case 'P': return STYP_ULONG64;
    case 'R': return STYP_RECT;
    case 'T': return STYP_TIME;
    case 'U': return STYP_UUID;
    case 'V': return STYP_VECTOR;
    case 'X': return STYP_XML;
    case 'Y': return STYP_ARR;
    default: return -1;
  }
}

// The letter of a value type; 0 gives the zero character, an array "#" and
// a vector "$"; a type without a letter (STYP_REAL among them) -1.
int TypeToChar(int type);
// The user-visible name of a value type: "unknown" for every type without
// one and any value outside 1..32.
const char* TypeToName(int type);

// One argument of a letter signature.
struct LetterArg {
  char letter;
  uint8_t flags;  // kArgPlain | kArgVar | kArgArray | kArgVector
};

// Reads a letter signature: the number of arguments (characters other than
// "&", "#", "$"); the first max of them go to args when given. Prefixes
// after the last letter belong to no argument and are dropped.
int ReadLetterSignature(const char* letters, LetterArg* args, int max);

// Renders a compiled signature as "(string,var string)": per argument its
// prefixes ("var ", "array ", "vector ") when flags is given, then its type
// name. types ends at its zero byte; flags holds one byte per argument or
// is null. out is replaced.
void TypstringsToText(const unsigned char* types, const unsigned char* flags, hstring& out);
