// The declaration table of the built-in functions: one row per declaration,
// in the order of declaration, generated from the table of built-ins by
// tools/builtins/gen_builtin_table.py into b4table.inc.
//
// A row's (family, index) pair and its result type and argument letters are
// part of the object-file format: compiled code names a built-in by the two
// bytes family opcode and index, and the compiler checks a call against the
// row's letters (b4letters.h). Rows that share a pair are aliases running the
// same case; a name declared again (compared without regard to case) is
// reached by its later row.
#pragma once

#include <cstdint>

#include "vm/m4atom.h"

struct BuiltinRow {
  uint8_t family;      // opcode 0x80, 0x82 .. 0x88
  uint8_t index;       // 0 .. 255
  const char* name;    // as declared, at most 70 characters
  stack_type result;   // STYP_UNK: no result
  const char* letters; // argument letters, "" for none
  bool updating;       // changes the database: compiled only in UPDATING routines
};

// Every row, in the order of declaration.
extern const BuiltinRow kBuiltinRows[];
extern const int kBuiltinRowCount;

// The first row with the pair, or null when the pair is not declared (an
// opcode outside 0x80 .. 0x88 included).
const BuiltinRow* FindBuiltinRow(int family, int index);
