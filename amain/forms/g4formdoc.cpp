#include "forms/g4formdoc.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/m4alloc.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/m4runmodes.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4slots.h"
#include "forms/g4docstate.h"
#include "forms/g4formpict.h"
#include "impex/i4images.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "vm/q4hash.h"

// ---- Collected field data ----

DocFieldData::~DocFieldData() {
  for (DocFieldDatum& d : data)
    if (IsLoadedHandle(d.Image)) m4free(d.Image);
}

void DocFieldData::AddDatum(const hstring& value, int32_t row, int32_t labelCol, int32_t labelRow,
                            const char* styleName, int16_t styleSize, handle_dummy_struct* image) {
  data.reserve(data.size() + 1);
  DocFieldDatum d;
  d.Row = row;
  d.LabelCol = labelCol;
  d.LabelRow = labelRow;
  d.Value = value;
  d.StyleName.copyc(styleName ? styleName : "");
  d.StyleSize = styleSize;
  d.Image = image;
  data.push_back(std::move(d));
}

void DisposeDocFieldData(void* p) { delete static_cast<DocFieldData*>(p); }

namespace {

// The table behind glDoc2Type::FieldData: upper-cased keys.
struct FormFieldTable {
  std::unordered_map<std::string, std::unique_ptr<DocFieldData>> byKey;
};

// One field row of the open form: behind glDoc2Type::SymbolCache.
struct FormSymbolEntry {
  int32_t FieldNo;
  std::string Name;
};
using FormSymbolCache = std::vector<FormSymbolEntry>;

std::string FormKeyUpper(const std::string& key) {
  std::string k = key;
  for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

FormFieldTable* FieldTable() { return static_cast<FormFieldTable*>(ThreadDocState()->FieldData); }

void FreeFormTables(glDoc2Type* doc) {
  delete static_cast<FormFieldTable*>(doc->FieldData);
  doc->FieldData = nullptr;
  delete static_cast<FormSymbolCache*>(doc->SymbolCache);
  doc->SymbolCache = nullptr;
}

DocFieldData& FieldDataFor(const std::string& key) {
  glDoc2Type* doc = ThreadDocState();
  if (!doc->FieldData) doc->FieldData = new FormFieldTable;
  auto& slot = FieldTable()->byKey[FormKeyUpper(key)];
  if (!slot) slot = std::make_unique<DocFieldData>();
  return *slot;
}

// The key a field name files its values under: the name itself (field
// names are not script symbols in this program).
std::string FormFieldKey(const std::string& name) { return name; }

thread_local FormInfo t_form;
// The form record as read (its attachments hold the form's pictures).
thread_local std::unique_ptr<record> t_formRecord;

int16_t FormInt(const record& r, const char* name) { return r.field_offset(name) >= 0 ? r.get_integer(name) : 0; }
std::string FormText(const record& r, const char* name) {
  if (r.field_offset(name) < 0) return "";
  hstring h;
  r.get_string(name, h);
  std::string s(h.data() ? h.data() : "", size_t(h.length()));
  return s.size() > 255 ? s.substr(0, 255) : s;
}
std::string RowText(const row& r, const char* name) {
  if (RowFieldOffset(r.get_fnr(), name) < 0) return "";
  hstring h;
  r.get_string(name, h);
  std::string s(h.data() ? h.data() : "", size_t(h.length()));
  return s.size() > 255 ? s.substr(0, 255) : s;
}
m4val RowVal(const row& r, const char* name) {
  m4val v{};
  if (RowFieldOffset(r.get_fnr(), name) >= 0) r.get_val(name, v);
  return v;
}

// Reads the form into t_form; false when there is no such form.
bool ReadForm(const std::string& code, record& form) {
  FileDesc2* reg = form.get_fnr();
  if (!reg) return false;
  hstring h;
  h.copy_data(code.data(), int(code.size()));
  form.set_string("Code", h);
  if (!m4_ReadFirstLPMain(reg, form.get_dpr(), 1, kIxExact, nullptr, nullptr)) return false;
  FormInfo f;
  f.Code = code;
  f.RowsPerPage = FormInt(form, "RowsPerPage");
  f.PCLines = FormInt(form, "PCLines");
  f.PCValue2 = FormInt(form, "PCValue2");
  f.PCValue3 = FormInt(form, "PCValue3");
  f.PCFormFeed = FormInt(form, "PCFormFeed");
  f.Copies = FormInt(form, "Copies");
  f.JobKind = FormInt(form, "JobKind");
  f.DocType = FormInt(form, "DocType");
  f.FirstRows = FormInt(form, "FirstRows");
  f.MiddleRows = FormInt(form, "MiddleRows");
  f.LastRows = FormInt(form, "LastRows");
  f.PdfEncoding = FormInt(form, "PdfEncoding");
  f.Landscape = FormInt(form, "Landscape");
  for (int i = 0; i < 5; i++) f.extext[i] = FormText(form, ("extext" + std::to_string(i)).c_str());
  const int n = form.count_rows();
  f.hasRows = n > 0;
  for (int i = 0; i < n; i++) {
    row r(reg);
    form.get_row(i, r);
    FormRowInfo x;
    x.unitType = r.get_integer("unitType");
    x.unitH1 = RowVal(r, "unitH1");
    x.unitV1 = RowVal(r, "unitV1");
    x.unitH2 = RowVal(r, "unitH2");
    x.unitV2 = RowVal(r, "unitV2");
    x.unitText = RowText(r, "unitText");
    x.unitStyle = RowText(r, "unitStyle");
    x.EscSeq = RowText(r, "EscSeq");
    x.unitJust = r.get_integer("unitJust");
    x.unitSize = r.get_integer("unitSize");
    x.unitField = r.get_integer("unitField");
    x.unitClip = r.get_integer("unitClip");
    x.unitNotFirst = r.get_integer("unitNotFirst");
    x.unitNotMiddle = r.get_integer("unitNotMiddle");
    x.unitNotLast = r.get_integer("unitNotLast");
    x.unitNotSingle = r.get_integer("unitNotSingle");
    x.unitNoFit = r.get_integer("unitNoFit");
    x.unitRepeat = r.get_integer("unitRepeat");
    x.unitPageSum = r.get_integer("unitPageSum");
    // Forms stored before repeats were kept say 0 for "single value".
    if (x.unitRepeat == 0) x.unitRepeat = -1;
    f.rows.push_back(std::move(x));
  }
  t_form = std::move(f);
  t_formRecord = std::make_unique<record>(form);
  return true;
}

// "VerifyDocumentForm" (form record, register name) when the scripts
// define it; true without it.
bool VerifyForm(record& form) {
  glExecType* exec = GetThreadExec();
  VmRoutine routine{};
  if (!exec || !QslRoutine("VerifyDocumentForm", &routine, nullptr)) return true;
  hstring regName;
  if (FileDesc2* reg = ThreadDocState()->DocRegister) regName.copyc(GetView2Name(reg));
  const int32_t before = exec->stackSz;
  Push_bool(0, exec);
  Push_C_record(form.get_fnr(), form.get_dpr(), exec);
  Push_hstr(regName, exec);
  ExecQsl(&routine, kQslCallBudget);
  bool ok = false;
  if (LastExecQslFailed()) {
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  } else {
    ok = Pop_bool(exec) != 0;
  }
  return ok;
}

// The receipt printer's settings from this machine's serial device record
// (the record without a machine code when there is none for it).
void ReadSerialSettings() {
  FileDesc2* reg = NameToVc(gdefsp, "SerialPortDeviceVc");
  if (!reg) return;
  record dev(reg);
  hstring machine;
  const std::string name = SlotMachineName(GetThreadSlotno());
  machine.copy_data(name.data(), int(name.size()));
  if (dev.field_offset("LocalMachineCode") >= 0) dev.set_string("LocalMachineCode", machine);
  if (!m4_ReadFirstLPMain(reg, dev.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
    record blank(reg);
    dev = blank;
    if (!m4_ReadFirstLPMain(reg, dev.get_dpr(), 1, kIxExact, nullptr, nullptr)) dev = record(reg);
  }
  PrintJobArea& job = ThreadPrintJob();
  job.ReceiptPort = FormText(dev, "Port");
  if (dev.field_offset("BaudRate") >= 0) job.ReceiptBaudRate = dev.get_long("BaudRate");
  job.ReceiptByteSize = FormInt(dev, "ByteSize");
  job.ReceiptParity = FormInt(dev, "Parity");
  job.ReceiptStopBits = FormInt(dev, "StopBits");
  job.ReceiptFlowControl = FormInt(dev, "FlowControl");
}

}  // namespace

DocFieldData* FindDocFieldData(const std::string& key) {
  FormFieldTable* t = FieldTable();
  if (!t) return nullptr;
  auto it = t->byKey.find(FormKeyUpper(key));
  return it == t->byKey.end() ? nullptr : it->second.get();
}

const FormInfo& ThreadForm() { return t_form; }

record* ThreadFormRecord() { return t_formRecord.get(); }

// ---- The script side ----

bool OpenForm(const std::string& code, record& form) {
  if (!ReadForm(code, form)) {
    LogCText(("Form not found: " + code).c_str(), kVerbSilent, nullptr);
    return false;
  }
  return VerifyForm(form);
}

bool m4_OpenForm(const std::string& givenCode) {
  const std::string code = givenCode.size() > 255 ? givenCode.substr(0, 255) : givenCode;
  glDoc2Type* doc = ThreadDocState();
  SetThreadWaterMark(0);
  SetThreadWaterMarkPgMode(-1);
  FreeFormTables(doc);
  doc->FieldData = new FormFieldTable;
  doc->RowNo = doc->LabelCol = doc->LabelRow = 0;
  doc->LabelCols = doc->LabelRows = 1;
  ReadSerialSettings();
  PrintJobArea& job = ThreadPrintJob();
  for (m4val& a : job.accumulators) SetM4ValBlank(&a);
  DocPageSums* sums = ThreadPageSums();
  for (int i = 0; i < 4; i++) sums[i].clear();

  // A form that does not open leaves no tables: they would be lost, and
  // a later close would take them for an open form and print it.
  record form("DocVc");
  if (!form.get_fnr()) {
    LogCText(("Form register missing; form not opened: " + code).c_str(), kVerbSilent, nullptr);
    FreeFormTables(doc);
    return false;
  }
  if (!OpenForm(code, form)) {
    FreeFormTables(doc);
    return false;
  }
  auto* cache = new FormSymbolCache;
  for (const FormRowInfo& r : t_form.rows)
    if (r.unitType == kDocRowField || r.unitType == kDocRowPageSum)
      cache->insert(cache->begin(), FormSymbolEntry{r.unitField, r.unitText});
  doc->SymbolCache = cache;
  return true;
}

void OutFormField(const std::string& name, const hstring& value) {
  glDoc2Type* doc = ThreadDocState();
  if (!doc->FieldData) return;  // no form open
  const std::string key = FormFieldKey(name.size() > 255 ? name.substr(0, 255) : name);
  if (key.empty()) return;
  FieldDataFor(key).AddDatum(value, doc->RowNo, doc->LabelCol, doc->LabelRow, doc->StyleName, doc->StyleSize,
                             nullptr);
}

void EndFormRow() {
  glDoc2Type* doc = ThreadDocState();
  if (!doc->FieldData) return;
  for (const FormRowInfo& r : t_form.rows) {
    if ((r.unitType != kDocRowField && r.unitType != kDocRowPageSum) || r.unitRepeat <= 0) continue;
    DocFieldData* data = FindDocFieldData(std::to_string(r.unitField));
    if (!data) data = FindDocFieldData(r.unitText);
    if (!data) {
      const std::string key = r.unitField > 0 ? std::to_string(r.unitField) : r.unitText;
      if (key.empty()) continue;
      data = &FieldDataFor(key);
    }
    bool has = false;
    for (const DocFieldDatum& d : data->data) {
      if ((d.LabelCol != 0 && d.LabelRow != 0) || d.Row >= doc->RowNo) {
        has = d.LabelCol == 0 && d.LabelRow == 0 && d.Row == doc->RowNo;
        break;
      }
    }
    if (!has) data->AddDatum(hstring(), doc->RowNo, doc->LabelCol, doc->LabelRow, doc->StyleName, doc->StyleSize,
                             nullptr);
  }
  doc->RowNo++;
  doc->StyleName[0] = 0;
  doc->StyleSize = -1;
}

void EndFormLabel() {
  glDoc2Type* doc = ThreadDocState();
  doc->LabelCol++;
  doc->RowNo = 0;
  if (doc->LabelCol >= doc->LabelCols) {
    doc->LabelCol = 0;
    doc->LabelRow++;
  }
  if (doc->LabelRow >= doc->LabelRows) doc->LabelCol = doc->LabelRow = 0;
}

void FormLabelGrid(int16_t cols, int16_t width, int16_t rows, int16_t height) {
  glDoc2Type* doc = ThreadDocState();
  doc->LabelCols = cols;
  doc->LabelWidth = width;
  doc->LabelRows = rows;
  doc->LabelHeight = height;
}

void SetFormStyle(const char* code, int16_t size) {
  glDoc2Type* doc = ThreadDocState();
  const size_t n = code ? std::strlen(code) : 0;
  if (n >= sizeof doc->StyleName) {
    LogCText((std::string("Form style code too long, not used: ") + code).c_str(), kVerbSilent, nullptr);
    return;
  }
  std::memcpy(doc->StyleName, code ? code : "", n);
  doc->StyleName[n] = 0;
  doc->StyleSize = n == 0 ? int16_t(-1) : size;
}

void m4_CloseForm() {
  glDoc2Type* doc = ThreadDocState();
  if (!doc->FieldData && !doc->SymbolCache) return;  // not open
  if (CurrentMedia() == 6) doc->Preview = 1;
  if (ServingClient() && SlotUsage(GetThreadSlotno()) == 0) {
    LogCText("Document not printed: its client is gone", kVerbSilent, nullptr);
    SetThreadRepCancel(1);
  } else {
    Do_PrintDocument_Qsl(doc->Preview != 0);
  }
  FreeFormTables(doc);
}

bool SymbolInDocSymbolCache(const char* name) {
  const auto* cache = static_cast<const FormSymbolCache*>(ThreadDocState()->SymbolCache);
  if (!cache || !name) return false;
  for (const FormSymbolEntry& e : *cache)
    if (e.Name == name) return true;
  return false;
}

void CopyGlDocForQslDocument(glDoc2Type* target, const glDoc2Type* source) {
  target->Preview = source->Preview;
  target->SendPreview = source->SendPreview;
  std::memcpy(target->JobName, source->JobName, sizeof target->JobName);
  target->DocRecord = source->DocRecord;
  target->DocRegister = source->DocRegister;
}

void OutFormImage(FileDesc2* reg, void* image, const std::string& name, const std::string& file) {
  glDoc2Type* doc = ThreadDocState();
  if (!doc->FieldData) return;
  // The record's attached picture of that file name (any for an empty
  // name); the datum owns it; null when the record has none. A client of
  // a remote server asks the server for the record's picture.
  handle_dummy_struct* picture = nullptr;
  if (reg && image) {
    record rec(reg, image, nullptr);
    kImageDataType kind = 0;
    if (CompanyProgMode(GetThreadCompno(), 1) == 3) picture = GetAttachedImageHandle(rec, GetThreadCompno(), &kind, 0);
    else picture = GetSupportedAttachedImageHandle(rec, GetThreadCompno(), file.substr(0, 255), &kind);
    rec.abandon();
  }
  hstring img;
  img.copyc("Img");
  FieldDataFor(FormFieldKey(name.empty() ? "F_ATTACHIMAGE" : name))
      .AddDatum(img, doc->RowNo, doc->LabelCol, doc->LabelRow, doc->StyleName, doc->StyleSize, picture);
}
