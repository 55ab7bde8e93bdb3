// Code conversion: old codes rewritten into new ones inside records and
// settings blocks while an import file is read, and over the stored records
// in the maintenance run VarChangeMn.
//
// The old-to-new tables are row blocks filled by the user ("ConvAccBlock",
// "ConvCustBlock", …); which conversions are on is set in the single block
// "ConvMasterBlock". A field is converted by the register its descriptor
// names as related (FieldDesc::linkVc, RowFieldDesc::linkVc).
//
// A table row whose old value is "+" or "-" puts its new value in front of
// the value (an object list row with "-" removes "-" entries and adds
// nothing).
#pragma once

#include <cstdint>

#include "defs/d8dict.h"

class hstring;
class record;

// The conversion switches. Once on they stay on for the rest of the
// process: TestAllConvs only adds switches.
struct ConvSwitches {
  uint8_t acc = 0;         // "ConvAccFlag": accounts and VAT codes
  uint8_t cust = 0;        // "ConvCustFlag": customers (and vendors)
  uint8_t custClass = 0;   // "ConvCustClassFlag"
  uint8_t curncy = 0;      // "ConvCurncyCodeFlag"
  uint8_t actType = 0;     // "ConvActTypeFlag"
  uint8_t item = 0;        // "ConvItemFlag"
  uint8_t location = 0;    // "ConvLocation"
  uint8_t user = 0;        // "ConvUserFlag"
  uint8_t confAddr = 0;    // "ConvConfAddrFlag" (no field conversion uses it)
  uint8_t object = 0;      // "ConvObjectFlag"
  uint8_t vend = 0;        // "ConvVendFlag"
  uint8_t quoteClass = 0;  // "ConvQuoteClass"
  uint8_t any = 0;         // one of the twelve above is on
  uint8_t itemRun = 0;     // on only while VarChangeMn runs
};
ConvSwitches& CodeConversionSwitches();
// Turns every switch off (a fresh process's state; for tests).
void ResetCodeConversions();

// Reads "ConvMasterBlock" of the thread's company and turns on the
// switches of its non-zero flags.
void TestAllConvs();
// Converts one record; when a header field conversion marks it changed,
// its record links follow its new key.
void ConvPost(FileDesc2* reg, void* image);
// Converts rows (length bytes) of a register's matrix (reg) or of a row
// block (reg null, rows described by matrix).
void ConvMatrix(FileDesc2* reg, ArDesc* matrix, void* data, int length);
// Converts one value by its related register name; true when a conversion
// that marks the record as changed was applied.
bool ConvertField(const char* related, hstring* value);
void ConvStaticBlock(BlockDesc* block, void* image);
void ConvDynBlock(BlockDesc* block, void* rows, int length);
// One code by the table block: the first row whose old field equals the
// value (blanks: also an empty value; items: an item variety range old
// value matches the value's head) or is "+"/"-" sets the value.
void ConvCodeFromBlock(const char* block, const char* oldField, const char* newField, hstring* value, bool blanks,
                       bool items);
// A comma-separated list of codes (its first 60 bytes) by the table block.
void ConvObjCodeFromBlock(const char* block, const char* oldField, const char* newField, hstring* value);
// list without the objects equal to code, joined by commas (length-byte
// strings, list at most 255 bytes).
void RemoveOldObject(unsigned char* list, const unsigned char* code);
// The maintenance run: every record of every register converted and
// updated in place (cancel: the report-cancel flag). Returns the number of
// records updated.
long VarChangeMn(record& criteria);

// One row of the settings block "ConvCustClassBlock".
struct ClassConversion {
  const char* oldCode;
  const char* newCode;
};
// Seam until settings blocks can be read: the rows in block order.
using ClassConversionLoader = int (*)(const ClassConversion** rows);
void SetClassConversionLoader(ClassConversionLoader loader);
// Rewrites a comma-separated classification list (at most 200 bytes, at
// most 20 codes) through the conversion rows: each code becomes the new
// code (cut to 20 bytes) of the first row whose old code equals it. The
// list is rebuilt without ever cutting a code; when it has no non-empty
// code it is left as it was.
void ConvCustClass(hstring& field);
