// Record-list columns of the window definition under construction: the
// columns a record list shows, each a field of the window's register or a
// calculated column ("%calculated", no field).
//
// Least form until the record-list layer draws them: each column is kept
// as an item of the open window definition (winmgr/w4windef.h, builder
// "Rl2c") with its description beside it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

struct W4RlColumn {
  int position = 0;
  std::string label;
  int type = -1;  // -1: the field's own type
  int flag = 0;
  std::string key;
  int keyFlag = 0;
  std::string field;  // "%calculated" for a column without a field
  int extra = 0;
  int reverse = 0;
  int levels[3] = {0, 0, 0};
  int32_t value = 0;        // the value slot (CalculatedColumnTL2)
  std::string calculation;  // the calculation or text slot, length-byte
};

constexpr const char* kCalculatedField = "%calculated";

// Adds a column to the open window definition and returns it (valid until
// the next column or the end of the definition). The field must be one of
// the window's register: an unknown field stops the program during the
// start-up's definition run ("Field name not found in F4FieldNumber 1");
// after it, the text is logged with the script call stack and no column is
// made: null. Null too when no window definition is open.
// The columns made on the calling thread, oldest first (tests read them).
const std::deque<W4RlColumn>& RlColumns();
// Forgets them (with ClearWindowDefinitions).
void ClearRlColumns();

W4RlColumn* Rl2c(int position, int unused, const std::string& label, int type, int flag, const std::string& key,
                 int keyFlag, const std::string& field, int extra, int reverse, int level1, int level2, int level3);

// The columns of a row layout ("|-[Code]-[Sum:word,word]|"): blanks are
// skipped; the text begins with "|"; each "-" is followed by "[", a field
// name up to ":" or "]", words separated by "," or ":" (skipped) and "]";
// a "|" ends the layout. Each field becomes a column of width 80 and no
// label (the record window that would lend widths and labels is not kept
// here yet), of the register field's type (1 when the field is missing),
// aligned for value fields. A syntax error is traced ("RlRow() must begin
// with | or {...} start-alignment", "RlRow() expected [", "RlRow()
// expected ]") and ends the layout; columns added before stay. Returns the
// number of columns added.
int RlRow(const std::string& layout);
