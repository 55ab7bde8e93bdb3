// Form documents: a document routine opens a form (a record of "DocVc"),
// hands over field values row by row and label cell by label cell, and
// closes the form, which prints the document through the document output
// (output/r4docout.h). The values are kept in the calling thread's
// document state, so two threads can build documents at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "values/m4val.h"

class record;
struct glDoc2Type;
struct handle_dummy_struct;
struct m4style;
struct FileDesc2;
struct ValRect;

// One value handed to a form field: the document row and label cell it
// belongs to, its text, its style (empty name: the page style) and an
// optional picture (owned by the field's data).
struct DocFieldDatum {
  int32_t Row = 0;
  int32_t LabelCol = 0;
  int32_t LabelRow = 0;
  hstring Value;
  hstring StyleName;
  int16_t StyleSize = -1;
  handle_dummy_struct* Image = nullptr;
};

// The values of one field, in the order they were added.
struct DocFieldData {
  std::vector<DocFieldDatum> data;
  DocFieldData() = default;
  DocFieldData(const DocFieldData&) = delete;
  DocFieldData& operator=(const DocFieldData&) = delete;
  ~DocFieldData();
  int32_t count() const { return int32_t(data.size()); }
  void AddDatum(const hstring& value, int32_t row, int32_t labelCol, int32_t labelRow, const char* styleName,
                int16_t styleSize, handle_dummy_struct* image);
};
void DisposeDocFieldData(void* p);

// The collected values of the open form by key (field number in decimal,
// field name, or "number:row index"); keys are found without regard to
// case. Null when no form is open.
DocFieldData* FindDocFieldData(const std::string& key);

// One row of a form ("DocRowVc"), as the print code reads it.
enum kDocRowType : int16_t { kDocRowText = 1, kDocRowLine = 2, kDocRowFrame = 3, kDocRowField = 4,
                             kDocRowPicture = 5, kDocRowPageSum = 6 };
struct FormRowInfo {
  int16_t unitType = 0;
  m4val unitH1{}, unitV1{}, unitH2{}, unitV2{};
  std::string unitText, unitStyle, EscSeq;
  int16_t unitJust = 0, unitSize = 0, unitField = 0, unitClip = 0;
  int16_t unitNotFirst = 0, unitNotMiddle = 0, unitNotLast = 0, unitNotSingle = 0;
  int16_t unitNoFit = 0, unitRepeat = 0, unitPageSum = 0;
};

// The form as opened: its code, paging values and rows.
struct FormInfo {
  std::string Code;
  int16_t RowsPerPage = 0, PCLines = 0, PCValue2 = 0, PCValue3 = 0, PCFormFeed = 0, Copies = 0, JobKind = 0,
          DocType = 0, FirstRows = 0, MiddleRows = 0, LastRows = 0, PdfEncoding = 0, Landscape = 0;
  std::string extext[5];
  bool hasRows = false;
  std::vector<FormRowInfo> rows;
};
// The form last opened on this thread (kept after the close), and its
// "DocVc" record (null before the first).
const FormInfo& ThreadForm();
record* ThreadFormRecord();

// ---- The script side ----

// Prepares a document for the form; false when it does not exist or the
// scripts' "VerifyDocumentForm" refuses it.
bool m4_OpenForm(const std::string& code);
// Reads the form of the code into the "DocVc" record and lets the scripts
// verify it; false (logged) when there is no such form.
bool OpenForm(const std::string& code, record& form);
// Adds a value for the field in the current row and label cell.
void OutFormField(const std::string& name, const hstring& value);
// Adds a picture attached to the record (register, image) as the value of
// an image field ("F_ATTACHIMAGE" when the name is empty); file: the
// attachment's name, empty for any.
void OutFormImage(FileDesc2* reg, void* image, const std::string& name, const std::string& file);
void EndFormRow();
void EndFormLabel();
void FormLabelGrid(int16_t cols, int16_t width, int16_t rows, int16_t height);
// The style of the next values until the row ends; a code longer than the
// 21 bytes the state holds is refused (logged) and leaves the style alone.
void SetFormStyle(const char* code, int16_t size);
// Prints the document (unless its client is gone) and frees its values.
void m4_CloseForm();
// Whether the open form has a field row for the name.
bool SymbolInDocSymbolCache(const char* name);
// Hands a document job to another thread's state.
void CopyGlDocForQslDocument(glDoc2Type* target, const glDoc2Type* source);

// ---- The print run ----

enum kPageSumType : int16_t { kPageSumThisPage = 0, kPageSumPrevious = 1, kPageSumCarried = 2, kPageSumDocument = 3 };
struct DocPageSum {
  int16_t key = 0;
  m4val sum{};
};
using DocPageSums = std::vector<DocPageSum>;
// Adds value to the entry of key in sums[kind] (a new zero entry first
// when there is none).
void DoAddDocPageSums(const m4val& value, int16_t key, kPageSumType kind, DocPageSums sums[4]);
// The page sums of this thread's running document.
DocPageSums* ThreadPageSums();

// Prints the closed form's document on the thread's medium.
void Do_PrintDocument_Qsl(bool preview);
// Draws one data-field or page-sum row of the form (see the print run).
void FormFieldStream(const std::string& name, int16_t field, int32_t rowIndex, const ValRect& box,
                     const m4style& pageStyle, int16_t size, int16_t just, int16_t clip, int16_t noFit,
                     int16_t repeat, int16_t sumKey, kPageSumType sumKind, int16_t rowKind,
                     const std::string& before, const std::string& after);
// The numeric barcode text of field 1778 (digit pairs between the start
// and stop characters, as UTF-8).
std::string FormNumericBarcode(const std::string& digits);
// The next page kind after a page of the document state's kind, given the
// form's row value for that kind.
void SetDocPageMode(int16_t formValue);
