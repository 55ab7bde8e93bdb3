// The print run of a closed form document: copies, pages by page kind,
// the form's rows drawn from the last to the first, the collected field
// values laid out per label cell and document row, and the page sums.
#include <cstring>
#include <string>
#include <vector>

#include "platform/osprint.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4featurestates.h"
#include "base/m4hand.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8winpredicates.h"
#include "engine/d4slots.h"
#include "forms/g4docprint.h"
#include "forms/g4docstate.h"
#include "forms/g4formdoc.h"
#include "forms/g4formpict.h"
#include "forms/g4pdf.h"
#include "forms/g4style.h"
#include "forms/g4textlines.h"
#include "output/r4docout.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "vm/q4hash.h"
#include "wire/c4writers.h"

namespace {

thread_local DocPageSums t_pageSums[4];

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::string HText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

ValRect RowBox(const FormRowInfo& r) {
  ValRect box;
  box.t = r.unitV1;
  box.l = r.unitH1;
  box.b = r.unitV2;
  box.r = r.unitH2;
  return box;
}

ValRect CellBox(const ValRect& box, int32_t col, int32_t row) {
  ValRect moved = box;
  LabelRect(&moved, col, row);
  return moved;
}

// Big-endian line heights as the text output reads them.
handle_dummy_struct* HeightsHandle(const std::vector<int16_t>& heights) {
  if (heights.empty()) return nullptr;
  std::vector<unsigned char> bytes;
  for (int16_t h : heights) {
    bytes.push_back(static_cast<unsigned char>(uint16_t(h) >> 8));
    bytes.push_back(static_cast<unsigned char>(h & 0xFF));
  }
  return M4HandleFromMem(bytes.data(), int(bytes.size()));
}

void DrawLines(const std::vector<std::string>& lines, const ValRect& box, const m4style& style, int16_t firstLine,
               const std::vector<int16_t>& heights, int16_t just, int16_t clip, int16_t noFit, int16_t rowKind,
               const std::string& before, const std::string& after) {
  if (lines.empty()) return;
  handle_dummy_struct* h = HeightsHandle(heights);
  FFA2(lines.data(), int32_t(lines.size()), box, style, firstLine, h, just, clip, noFit,
       ThreadDocState()->PageNo, rowKind, before, after);
  if (h) m4free(h);
}

// The text of "OMRCode" (first value, page number, last-page flag); empty
// when the scripts do not define it.
std::string OmrText(const std::string& first, int16_t pageNo, bool last) {
  glExecType* exec = GetThreadExec();
  VmRoutine routine{};
  if (!exec || !QslRoutine("OMRCode", &routine, nullptr)) return "";
  const int32_t before = exec->stackSz;
  Push_cstr("", exec);
  hstring h;
  h.copy_data(first.data(), int(first.size()));
  Push_hstr(h, exec);
  Push_int(pageNo, exec);
  Push_bool(last ? 1 : 0, exec);
  ExecQsl(&routine, kQslCallBudget);
  std::string out;
  if (LastExecQslFailed()) {
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  } else {
    hstring r;
    Pop_m4str(r, exec);
    out = Cut(HText(r), 255);
  }
  return out;
}

// Data a datum in cell (c, r) or after it (row-major order of cells).
bool DatumAtOrAfter(const DocFieldDatum& d, int32_t c, int32_t r) {
  return d.LabelRow > r || (d.LabelRow == r && d.LabelCol >= c);
}

m4val ParseAmount(const hstring& text) {
  m4val v{};
  SetM4ValBlank(&v);
  hstring t;
  t.copy_data(text.data(), text.length() > 20 ? 20 : text.length());
  M4FromStr(&v, M45Val, 0, t, 0, 0);
  return v;
}

}  // namespace

DocPageSums* ThreadPageSums() { return t_pageSums; }

void DoAddDocPageSums(const m4val& value, int16_t key, kPageSumType kind, DocPageSums sums[4]) {
  DocPageSums& list = sums[kind];
  DocPageSum* entry = nullptr;
  for (DocPageSum& e : list)
    if (e.key == key) entry = &e;
  if (!entry) {
    DocPageSum fresh;
    fresh.key = key;
    SetM4ValZero(&fresh.sum);
    list.push_back(fresh);
    entry = &list.back();
  }
  m4val r{};
  (void)AddM4Val(&entry->sum, &value, &r);
  entry->sum = r;
}

std::string FormNumericBarcode(const std::string& givenDigits) {
  std::string digits = givenDigits;
  if (digits.size() % 2 == 1) digits = "0" + digits;
  std::string latin;
  latin.push_back(char(203));
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int n = (digits[i] - '0') * 10 + (digits[i + 1] - '0');
    latin.push_back(char(n <= 93 ? n + 33 : n + 103));
  }
  latin.push_back(char(204));
  std::string utf8;
  for (unsigned char c : latin) {
    if (c < 0x80) {
      utf8.push_back(char(c));
    } else {
      utf8.push_back(char(0xC0 | (c >> 6)));
      utf8.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

void FormFieldStream(const std::string& name, int16_t field, int32_t rowIndex, const ValRect& box,
                     const m4style& pageStyle, int16_t size, int16_t just, int16_t clip, int16_t noFit,
                     int16_t repeat, int16_t sumKey, kPageSumType sumKind, int16_t rowKind,
                     const std::string& before, const std::string& after) {
  glDoc2Type* doc = ThreadDocState();
  const FormInfo& form = ThreadForm();
  DocFieldData* data = nullptr;
  std::string special;
  bool isSpecial = false;
  if (field != 54) {
    if (rowIndex >= 0) data = FindDocFieldData(std::to_string(field) + ":" + std::to_string(rowIndex));
    if (!data) data = FindDocFieldData(std::to_string(field));
    if (!data && !name.empty()) data = FindDocFieldData(name);
    if (!data || data->data.empty()) return;
  }
  const std::string first = data ? Cut(HText(data->data.front().Value), 255) : std::string();
  switch (field) {
    case 54:
      isSpecial = true;
      special = doc->CopyNo >= 1 && doc->CopyNo <= 5 ? form.extext[doc->CopyNo - 1] : std::string();
      break;
    case 64: {
      isSpecial = true;
      int16_t page = doc->PageNo;
      hstring t;
      M4ToStr(&page, M4Int, t);
      special = HText(t) + first;
      break;
    }
    case 1376: {
      isSpecial = true;
      int n = 0;
      for (const DocFieldDatum& d : data->data) {
        if (d.LabelCol != 0 || d.LabelRow != 0) break;
        if (++n == doc->PageNo) {
          special = Cut(HText(d.Value), 255);
          break;
        }
      }
      break;
    }
    case 1699:
      isSpecial = true;
      special = OmrText(first, doc->PageNo, doc->PageFlag != 0 || doc->PageKind == 2);
      break;
    case 1778:
      isSpecial = true;
      special = FormNumericBarcode(first);
      break;
    default:
      break;
  }
  const int32_t cols = doc->LabelCols, gridRows = doc->LabelRows;
  if (isSpecial) {
    for (int32_t c = 0; c < cols; c++)
      for (int32_t r = 0; r < gridRows; r++)
        DrawLines({special}, CellBox(box, c, r), pageStyle, 0, {size}, just, clip, noFit, rowKind, before, after);
    return;
  }
  const std::vector<DocFieldDatum>& all = data->data;
  for (int32_t c = 0; c < cols; c++) {
    for (int32_t r = 0; r < gridRows; r++) {
      const ValRect cell = CellBox(box, c, r);
      size_t at = 0;
      while (at < all.size() && !DatumAtOrAfter(all[at], c, r)) at++;
      if (at >= all.size() || all[at].LabelCol != c || all[at].LabelRow != r) continue;
      if (repeat <= 0) {
        std::vector<std::string> lines;
        if (rowKind == kDocRowPageSum) {
          hstring t;
          for (const DocPageSum& e : t_pageSums[sumKind])
            if (e.key == field) M4ToStr(&e.sum, M45Val, t);
          lines.push_back(HText(t));
        } else {
          for (size_t i = at; i < all.size() && all[i].LabelCol == c && all[i].LabelRow == r; i++)
            lines.push_back(Cut(HText(all[i].Value), 255));
        }
        int16_t height = size;
        m4style own{};
        const m4style* style = &pageStyle;
        if (!all[at].StyleName.empty()) {
          GetStyle(&own, Cut(HText(all[at].StyleName), 20).c_str());
          style = &own;
          if (all[at].StyleSize > 0) height = all[at].StyleSize;
        }
        DrawLines(lines, cell, *style, 0, std::vector<int16_t>(lines.size(), height), just, clip, noFit, rowKind,
                  before, after);
        continue;
      }
      // A column: one line per document row of the page.
      std::vector<int16_t> heights;
      size_t scan = at;
      for (int32_t docRow = doc->RowsDone; docRow < doc->RowsDone + doc->PageRows; docRow++) {
        while (scan < all.size()) {
          const DocFieldDatum& d = all[scan];
          if ((d.LabelRow != r && d.LabelCol != c) || d.Row >= docRow) break;
          scan++;
        }
        int16_t height = size;
        m4style own{};
        const m4style* style = &pageStyle;
        const bool stopped = scan < all.size();
        if (stopped && !all[scan].StyleName.empty()) {
          GetStyle(&own, Cut(HText(all[scan].StyleName), 20).c_str());
          style = &own;
          if (all[scan].StyleSize > 0) height = all[scan].StyleSize;
        }
        heights.push_back(height);
        if (!stopped) continue;
        const DocFieldDatum& d = all[scan];
        if (d.LabelCol != c || d.LabelRow != r || d.Row != docRow) continue;
        DrawLines({Cut(HText(d.Value), 255)}, cell, *style, int16_t(docRow - doc->RowsDone), heights, just, clip,
                  noFit, rowKind, before, after);
        if (sumKey >= 0) {
          const m4val v = ParseAmount(d.Value);
          DoAddDocPageSums(v, sumKey, kPageSumThisPage, t_pageSums);
          DoAddDocPageSums(v, sumKey, kPageSumDocument, t_pageSums);
        }
      }
    }
  }
}

void SetDocPageMode(int16_t value) {
  glDoc2Type* doc = ThreadDocState();
  const bool moreThanLast = doc->RowsDone + doc->LastRows < doc->RowCount;
  if (value > 0) {
    if (doc->PageKind == 0 || doc->PageKind == 1) {
      doc->PageKind = moreThanLast ? 1 : 2;
    } else {
      doc->PageKind = 4;
      doc->PageFlag = 1;
    }
  } else if (value == -1) {
    doc->PageKind = moreThanLast ? 1 : 2;
  } else {
    doc->PageKind = 4;
    doc->PageFlag = 1;
  }
}

namespace {

// The escape strings of a text row: this machine's record of the code, or
// the one without a machine code.
void ReadEscapes(const std::string& code, std::string* before, std::string* after) {
  before->clear();
  after->clear();
  FileDesc2* reg = NameToVc(gdefsp, "EscSeqVc");
  if (!reg || code.empty()) return;
  record esc(reg);
  if (esc.field_offset("Code") < 0) return;
  hstring h;
  h.copy_data(code.data(), int(code.size()));
  esc.set_string("Code", h);
  const std::string machine = SlotMachineName(GetThreadSlotno());
  hstring m;
  m.copy_data(machine.data(), int(machine.size()));
  if (esc.field_offset("LocalMachineCode") >= 0) esc.set_string("LocalMachineCode", m);
  bool found = m4_ReadFirstLPMain(reg, esc.get_dpr(), 2, kIxExact, nullptr, nullptr);
  if (!found && esc.field_offset("LocalMachineCode") >= 0) {
    esc.set_string("LocalMachineCode", hstring());
    found = m4_ReadFirstLPMain(reg, esc.get_dpr(), 2, kIxExact, nullptr, nullptr);
  }
  if (!found) return;
  hstring b, a;
  if (esc.field_offset("Before") >= 0) esc.get_string("Before", b);
  if (esc.field_offset("After") >= 0) esc.get_string("After", a);
  *before = Cut(HText(b), 255);
  *after = Cut(HText(a), 255);
}

bool IsPcPort(const std::string& p) {
  static const char* const kPorts[] = {"LPT1", "LPT2", "LPT3", "LPT4", "USB",  "COM1", "COM2", "COM3",
                                       "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM1:"};
  for (const char* k : kPorts)
    if (p == k) return true;
  return false;
}
bool IsReceiptPort(const std::string& p) { return p.size() > 1 && p[0] == 'R' && IsPcPort(p.substr(1)); }

// Whether the printed record keeps its body as HTML (its "HtmlFlag").
bool DocRecordIsHtml() {
  const glDoc2Type* doc = ThreadDocState();
  if (!doc->DocRegister || !doc->DocRecord) return false;
  record r(doc->DocRegister);
  r.copy(doc->DocRecord);
  return r.field_offset("HtmlFlag") >= 0 && r.get_integer("HtmlFlag") != 0;
}

int16_t PictureMedium(bool preview) {
  const short m = CurrentMedia();
  if (preview) return 6;
  if (m == 22 || m == 25 || m == 27) return m;
  return 1;
}

// One page of the document: the rows of the form that belong on this kind
// of page. Returns whether a picture was placed.
void PrintFormPage(const FormInfo& form, bool preview) {
  glDoc2Type* doc = ThreadDocState();
  m4style* pageStyle = NewStyle();
  std::string loadedStyle;
  bool styleLoaded = false;
  bool picturePlaced = false;
  std::string escBefore, escAfter;
  for (int32_t i = int32_t(form.rows.size()) - 1; i >= 0; i--) {
    const FormRowInfo& r = form.rows[size_t(i)];
    if ((doc->PageKind == 0 && r.unitNotFirst) || (doc->PageKind == 1 && r.unitNotMiddle) ||
        (doc->PageKind == 2 && r.unitNotLast) || (doc->PageKind == 3 && r.unitNotSingle))
      continue;
    const ValRect box = RowBox(r);
    if ((r.unitType == kDocRowText || r.unitType == kDocRowField || r.unitType == kDocRowPageSum) &&
        (!styleLoaded || loadedStyle != r.unitStyle)) {
      GetStyle(pageStyle, r.unitStyle.c_str());
      loadedStyle = r.unitStyle;
      styleLoaded = true;
    }
    switch (r.unitType) {
      case kDocRowText: {
        ReadEscapes(r.EscSeq, &escBefore, &escAfter);
        for (int32_t c = 0; c < doc->LabelCols; c++)
          for (int32_t g = 0; g < doc->LabelRows; g++)
            DrawLines({r.unitText}, CellBox(box, c, g), *pageStyle, 0, {0}, r.unitJust, r.unitClip, r.unitNoFit, 0,
                      escBefore, escAfter);
        break;
      }
      case kDocRowLine:
      case kDocRowFrame: {
        m4val width{};
        hstring t;
        t.copy_data(r.unitStyle.data(), int(r.unitStyle.size()));
        SetM4ValBlank(&width);
        M4FromStr(&width, M4Val, 0, t, 0, 0);
        if (M4ValBlankTest(&width) || TestNegVal(&width)) SetM4IntVal(&width, 1);
        if (r.unitType == kDocRowLine) {
          PsDrawLine(box, width, true);
        } else if (r.unitRepeat == 1) {
          ValRect frame = box;
          m4val height{};
          (void)SubM4Val(&box.b, &box.t, &height);
          for (int n = 0; n < doc->PageRows; n++) {
            PsDrawFrame(frame, width, 1);
            m4val top{};
            SetM4IntVal(&top, ValToLong(&frame.b) + 1);
            frame.t = top;
            (void)AddM4Val(&top, &height, &frame.b);
          }
        } else {
          PsDrawFrame(box, width, 1);
        }
        break;
      }
      case kDocRowField: {
        // A mail or letter whose body is HTML prints that body in place of
        // its text field.
        if ((form.DocType == 33 || form.DocType == 65) && r.unitField == 266 && DocRecordIsHtml()) {
          DocIntHTML(box, r.unitJust, CurrentMedia());
          break;
        }
        int16_t sumKey = -1, sumKind = 0;
        for (int32_t j = int32_t(form.rows.size()) - 1; j >= 0; j--) {
          const FormRowInfo& s = form.rows[size_t(j)];
          if (s.unitType == kDocRowPageSum && s.unitField == r.unitField) {
            sumKey = r.unitField;
            sumKind = s.unitPageSum;
            break;
          }
        }
        FormFieldStream(r.unitText, r.unitField, i, box, *pageStyle, r.unitSize, r.unitJust, r.unitClip, r.unitNoFit,
                        r.unitRepeat, sumKey, kPageSumType(sumKind & 3), kDocRowField, escBefore, escAfter);
        break;
      }
      case kDocRowPicture:
        DocIntPicture(r.unitStyle, box, r.unitJust, PictureMedium(preview), r.unitRepeat, r.unitSize, r.unitField,
                      r.unitNoFit);
        picturePlaced = true;
        break;
      case kDocRowPageSum:
        FormFieldStream(r.unitText, r.unitField, i, box, *pageStyle, r.unitSize, r.unitJust, r.unitClip, r.unitNoFit,
                        r.unitRepeat, 0, kPageSumType(r.unitPageSum & 3), kDocRowPageSum, escBefore, escAfter);
        break;
      default:
        break;
    }
  }
  // A form without a picture on the page prints the company logo (attached
  // to the form first, so that clients get it with the form).
  if (form.hasRows && !picturePlaced) {
    const std::string logo = CompanyLogoFile();
    if (!logo.empty()) {
      if (record* formRecord = ThreadFormRecord()) {
        if (handle_dummy_struct* had = DocGetAttachedImageHandle(*formRecord, logo.c_str())) m4free(had);
        else DocAttachImg(*formRecord);
      }
      const FormRowInfo& first = form.rows.front();
      ValRect box{};
      SetM4IntVal(&box.t, 10);
      SetM4IntVal(&box.l, 10);
      SetM4IntVal(&box.b, 100);
      SetM4IntVal(&box.r, 100);
      DocIntPicture(logo, box, first.unitJust, PictureMedium(preview), first.unitRepeat, first.unitSize, first.unitField,
                    first.unitNoFit);
    }
  }
  DisposeStyle(pageStyle);
}

void RowsForPage(const FormInfo& form) {
  glDoc2Type* doc = ThreadDocState();
  doc->FirstRows = doc->MiddleRows = doc->LastRows = form.RowsPerPage;
  if (form.FirstRows > 0) doc->FirstRows = form.FirstRows;
  else if (form.FirstRows == -1) doc->FirstRows = 0;
  if (form.LastRows > 0) doc->LastRows = form.LastRows;
  if (form.MiddleRows > 0) doc->MiddleRows = form.MiddleRows;
  if (form.RowsPerPage > 0) doc->PageRows = form.RowsPerPage;
  else if (form.RowsPerPage == -1) doc->PageRows = 0;
  auto take = [&](int16_t v) {
    if (v > 0) doc->PageRows = v;
    else if (v == -1) doc->PageRows = 0;
  };
  switch (doc->PageKind) {
    case 0: take(form.FirstRows); break;
    case 2: take(form.LastRows); break;
    case 1:
      take(form.MiddleRows);
      if (doc->PageFlag == 1 && doc->RowsDone + doc->LastRows < doc->RowCount) {
        doc->PageRows = int16_t(doc->RowCount - doc->RowsDone - 1);
        doc->PageFlag = 0;
      }
      break;
    default: break;
  }
}

}  // namespace

void Do_PrintDocument_Qsl(bool preview) {
  glDoc2Type* doc = ThreadDocState();
  const FormInfo& form = ThreadForm();
  if (CurrentMedia() == kMediaExportFile || ThreadPrintJob().PreviewWindow > 99) return;
  const int watermark = GetThreadWaterMark();
  doc->Copies = form.Copies < 1 || watermark != 0 ? 1 : form.Copies;
  doc->PCLines = form.PCLines;
  doc->PCValue2 = form.PCValue2;
  doc->PCValue3 = form.PCValue3;
  doc->PCFormFeed = uint8_t(form.PCFormFeed);
  doc->PdfEncoding = form.PdfEncoding;
  doc->Landscape = uint8_t(form.Landscape != 0);
  doc->StyleSize = -1;
  doc->StyleName[0] = 0;
  const std::string codePage = preview ? "" : form.extext[4];
  const std::string port = preview ? "" : Cut(ThreadPrintJob().JobPort, 255);
  // Page setup: the stored print record of the form, else of the report
  // name, sent to the client with the report objects (the one stored for
  // the session's client mode) or, when the module settings switch stored
  // print records on, made current here.
  const std::string repname = ThreadDocumentName();
  const int printMode = SendRepObjs() ? int(SlotClientMode(GetThreadSlotno())) : 0;
  for (const std::string& name : {form.Code, repname}) {
    OSPrintRecord stored;
    if (name.empty() || !GetRnPrRec(name, printMode, &stored)) continue;
    if (SendRepObjs()) {
      const std::string flat = FlattenPrintRecord(stored);
      handle_dummy_struct* h = M4HandleFromMem(flat.data(), int(flat.size()));
      SendPRecToClient(h, false);
      if (h) m4free(h);
    } else if (gbasep && gbasep->sw.documentPrintRecord) {
      NewPrintRecord(name, 1);
    }
    break;
  }
  std::string title(reinterpret_cast<const char*>(doc->JobName) + 1, doc->JobName[0]);
  if (title.empty()) title = Cut(form.Code, 200);
  LogCText(("Document " + title).c_str(), kVerbSilent, nullptr);
  doc->PageNo = 0;
  int16_t jobKind = 0;
  if (record* rc = ThreadReportCriteria(); rc && rc->field_offset("JobDf") >= 0) jobKind = rc->get_integer("JobDf");
  if (jobKind == 0) jobKind = form.JobKind;
  // The product family's documents print through the print dialog unless
  // the product has the form editor.
  if (jobKind == 0 && IsVantorelProduct() && !GetGlobalBoolean("HasFormEditor")) jobKind = 1;
  const bool started = DocStartJob(jobKind, title, port, codePage, preview, doc->Landscape != 0);
  if (started) {
    if (IsPcPort(port)) SetPCOptions();
    else if (IsReceiptPort(port)) SetReceiptPrinterOptions();
    doc->PageRows = 20;
    doc->RowCount = int16_t(doc->RowNo);
  }
  bool loopLogged = false;
  for (doc->CopyNo = 1; started && !GetThreadRepCancel() && doc->CopyNo <= doc->Copies; doc->CopyNo++) {
    doc->PageInCopy = 1;
    doc->RowsDone = 0;
    doc->PageNo = 1;
    doc->PageKind = 0;
    doc->PageFlag = 0;
    if (form.RowsPerPage >= doc->RowCount) {
      doc->PageKind = 3;
      doc->PageFlag = 1;
    }
    for (int i = 0; i < 4; i++) t_pageSums[i].clear();
    int emptyPages = 0;
    while (!(doc->RowsDone >= doc->RowCount && doc->PageInCopy != 1 && doc->PageKind > 3)) {
      DocStartPage("");
      if (GetThreadRepCancel()) {
        DocEndPage();
        break;
      }
      if (watermark != 0) {
        const int mode = GetThreadWaterMarkPgMode();
        if (doc->PageKind >= 3 || mode == -1 || mode == doc->PageKind) DocGrayText(watermark);
      }
      RowsForPage(form);
      if (form.hasRows) PrintFormPage(form, preview);
      DocPageSums& page = t_pageSums[kPageSumThisPage];
      for (const DocPageSum& e : page) DoAddDocPageSums(e.sum, e.key, kPageSumCarried, t_pageSums);
      t_pageSums[kPageSumPrevious] = page;
      page.clear();
      DocEndPage();
      const int16_t kindDone = doc->PageKind;
      const int16_t rowsThisPage = doc->PageRows;
      doc->RowsDone = int16_t(doc->RowsDone + doc->PageRows);
      doc->PageInCopy++;
      doc->PageNo++;
      const int16_t value = kindDone == 0 ? form.FirstRows
                            : kindDone == 1 ? form.MiddleRows
                            : kindDone == 2 ? form.LastRows
                                            : form.RowsPerPage;
      SetDocPageMode(value);
      // A form whose pages stop taking rows (a last-page value of -1 after
      // every row is placed, or pages of no rows) would page for ever: the
      // copy ends once its rows are printed, or after a few empty pages.
      emptyPages = rowsThisPage > 0 ? 0 : emptyPages + 1;
      const bool allPlaced = doc->RowsDone >= doc->RowCount;
      if ((allPlaced && kindDone == 2 && doc->PageKind == 2) || (!allPlaced && emptyPages >= 3)) {
        if (!loopLogged) LogCText(("Form pages end: no more rows fit, form " + form.Code).c_str(), kVerbSilent, nullptr);
        loopLogged = true;
        break;
      }
    }
  }
  if (!(gbasep && gbasep->sw.multiDocPdf && PdfKeptOpen())) DocEndJob(0);
}
