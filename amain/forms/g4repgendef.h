// Report-generator definitions: a record of "RepGenVc" whose header holds
// the report's medium and layout settings and whose matrix holds the
// definition rows (sets, variables, inputs, selections, code, sections and
// the fields, texts, totals, dividers and lines inside them).
//
// A definition is read once into a RepGenView: the header fields and every
// row decoded by field name (a data definition without some of the fields
// reads them as 0 or empty). The runner, the checker and the windows work
// on that copy.
#pragma once

#include <cstdint>
#include <string>
#include <deque>
#include <memory>
#include <vector>

#include "values/m4val.h"

struct FileDesc2;
struct BlockDesc;

// Row types.
enum RepGenRowKind : int16_t {
  kRgFormula = 1,
  kRgRegister = 2,
  kRgVariable = 3,
  kRgInput = 4,
  kRgNewLine = 5,
  kRgSelection = 6,
  kRgCode = 7,
  kRgFrom = 8,
  kRgTo = 9,
  kRgPrintIf = 10,
  kRgTotal = 11,
  kRgField = 12,
  kRgSection = 13,
  kRgLookup = 14,
  kRgDivider = 15,
  kRgRegisterMatrix = 16,
  kRgRow = 17,
  kRgText = 18,
  kRgCheckbox = 19,
  kRgRadiobutton = 20,
  kRgSelectionText = 21,
};

// Section kinds.
enum RepGenSectionKind : int16_t {
  kRgSetHeader = 0,
  kRgRecord = 1,
  kRgRecordEnd = 2,
  kRgSetFooter = 3,
  kRgReportStart = 4,
  kRgReportEnd = 5,
};

// One definition row.
struct RepGenRowType {
  int16_t type = 0;
  int32_t rightJust = 0;
  int32_t left = 0;
  int32_t right = 0;
  int32_t lineNo = 0;
  int16_t kind = 0;
  int16_t setNo = 0;
  int16_t option = 0;
  int16_t sectNo = 0;
  m4val height{};
  int16_t option2 = 0;
  int32_t posH = 0;
  int32_t posV = 0;
  int32_t width = 0;
  int32_t sectRowType = -1;
  int32_t lookupLong = 0;
  int16_t option3 = 0;
  std::string cond1, cond2, key, record, oper, s3, s4, s5, s6;
};

// A definition: its header and rows.
// What a run resolves once about a row that reads a field of its set's
// record: the set's variable and the field (by the set record's register
// or block), and a Total row's accumulator. Each is valid while the
// variable pool holds the stamp it was resolved under and the variable
// still holds the same register.
struct VarPool;
struct TransVar;
struct RepGenLookupTarget;
struct RepGenRowMemo {
  const VarPool* pool = nullptr;
  uint64_t stamp = 0;  // 0: not resolved
  int setNumber = 0;
  TransVar* var = nullptr;
  FileDesc2* reg = nullptr;
  BlockDesc* block = nullptr;
  bool isRow = false;
  int fieldType = -1;  // the field's type as the set reports it; -1 none
  bool hasField = false;  // the field its text is read from
  int32_t fo = 0;
  int32_t type = 0;
  const char* linkVc = nullptr;
  const VarPool* accPool = nullptr;
  uint64_t accStamp = 0;
  TransVar* acc = nullptr;
  // A selection's range code that only reads text fields of records: its
  // last value, kept while the pool holds rangeStamp and every field it
  // read still holds the text it held.
  struct RangeInput {
    TransVar* var = nullptr;
    FileDesc2* file = nullptr;
    void* image = nullptr;
    int field = -1;
    std::string text;
  };
  const VarPool* rangePool = nullptr;
  uint64_t rangeStamp = 0;  // 0: none kept
  std::string range;
  std::vector<RangeInput> rangeInputs;
  // A selection's last verdict on a text or number: the value and range
  // it was given (their type) and whether the value passed.
  bool verdictKept = false;
  int verdictType = 0;
  std::string verdictValue;
  std::string verdictRange;
  bool verdict = false;
  // A look-up row's register, variable and key, resolved while the pool
  // holds lookupStamp (null: not resolved).
  std::shared_ptr<const RepGenLookupTarget> lookup;
  const VarPool* lookupPool = nullptr;
  uint64_t lookupStamp = 0;
};
// The memo of a view's rows for the run: emptied where a run starts (the
// rows do not change while it runs); a copy of the view starts empty.
// A section's rows as a run prints them: the section row chosen for the
// set, kind and row type and the indices of its output rows in order.
struct RepGenSectionMemo {
  int setNumber = 0;
  int kind = 0;
  int rowType = 0;
  int chosen = -1;
  std::vector<int> rows;
};
// What a set's records step through, worked out once a run: whether its
// Record and Record End sections wait for an inner set, whether it has
// Print If rows, and the indices of its look-up, selection and Total rows
// and of its Code rows, each in order.
struct RepGenSetRowsMemo {
  int setNumber = 0;
  bool skipRecord = false;
  bool skipRecordEnd = false;
  bool anyPrintIf = false;
  std::vector<int> step;
  std::vector<int> code;
};
struct RepGenRunMemo {
  std::vector<RepGenRowMemo> rows;
  std::deque<RepGenSetRowsMemo> setRows;
  std::deque<RepGenSectionMemo> sections;  // a deque: a section found stays where it is
  // For each row index, the index of the first set row at or after it
  // (the row count for none); one entry more than the rows.
  std::vector<int> nextSetRow;
  RepGenRunMemo() = default;
  RepGenRunMemo(const RepGenRunMemo&) {}
  RepGenRunMemo& operator=(const RepGenRunMemo&) {
    rows.clear();
    setRows.clear();
    sections.clear();
    nextSetRow.clear();
    return *this;
  }
};

struct RepGenView {
  std::string code;
  std::string comment;
  int16_t media = 0;
  int16_t jobDf = 0;
  int32_t baseWidth = 0;
  int16_t scaling = 0;
  int32_t specWidth = 0;
  int32_t specHeight = 0;
  int16_t noHeader = 0;
  std::vector<RepGenRowType> rows;
  mutable RepGenRunMemo memo;
};

// The definition register, looked up by name ("RepGenVc"); null when the
// data definition has none.
FileDesc2* RepGenRegister();

// The export "RepGenDefEn": the definitions whose record numbers the
// criteria's "f1" lists (words of at most 20 characters, each read as a
// decimal number; negative ones are passed over) written in text-backup
// form after the register's tag line, each followed by a line end, in the
// system export mode (the previous mode is put back after).
class record;
void DoRepGenDefExport(record& criteria);
// Reads the definition image of reg (a "RepGenVc" register) into *view.
// False for a null register or image.
bool LoadRepGenView(FileDesc2* reg, const void* image, RepGenView* view);
// Writes the view's header and rows into the image (its matrix replaced
// by the rows).
void StoreRepGenView(FileDesc2* reg, void* image, const RepGenView& view);

// The row's set number: SetNo for the rows that belong to a set, the low
// 16 bits of Left for set rows, -1 for the rest.
int16_t RepGenRowSetNo(const RepGenRowType& row);
void Set_RepGenRowSetNo(RepGenRowType& row, int n);
// The row's section kind: SectNo for output rows, Kind for a Section, -1
// for the rest.
int16_t RepGenRowSectNo(const RepGenRowType& row);
// Whether the type is a set row (Register, Register Matrix).
inline bool RepGenIsSetRow(int type) { return type == kRgRegister || type == kRgRegisterMatrix; }
// The first set row whose Left is setNumber, copied to *out (when not
// null) with its index; false and index -1 when there is none.
bool GetSetRow(int setNumber, const RepGenView& view, RepGenRowType* out, int* index);
// The same row in place, without a copy (null when there is none).
const RepGenRowType* FindSetRow(int setNumber, const RepGenView& view, int* index);
// The register and block named by the row's Cond2 (each null when there
// is none); true when either exists.
bool GetMatrixData(const RepGenRowType& row, FileDesc2** reg, BlockDesc** block);
// A variable name: name, or "xxxx" followed by the row index when name is
// empty.
std::string RepGenVarName(const std::string& name, int rowIndex);
