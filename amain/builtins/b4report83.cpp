// Family 0x83: the report, export and import file members. Each hands its
// values to the report output interface (output/r4outops.h,
// output/r4expfiles.h), which writes them on the thread's medium or as
// report objects; the import members read the script's import file.
// RunCReport (family 0x86) starts a built-in report by name; the chart
// members (family 0x86) describe a chart for a report or a window.
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4datetypes.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "controls/w4hooks.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "files/f4log.h"
#include "forms/g4docprint.h"
#include "forms/g4formdoc.h"
#include "forms/g4runs.h"
#include "impex/i4impinput.h"
#include "impex/i4longtext.h"
#include "impex/i4regexport.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "accounting/a4charts.h"
#include "accounting/a4runs.h"
#include "accounting/m4textbackup.h"
#include "links/l4clientreqs.h"
#include "lists/u4rights.h"
#include "output/r4exmedium.h"
#include "output/r4expfiles.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4runreport.h"
#include "records/m4fields.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "users/u4rcdefaults.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

bool IsCriteria(FileDesc2* reg) { return reg && reg == NameToVc(gdefsp, "RcVc"); }

// ---- Jobs and line layout ----

int start_report_job(glExecType* exec, unsigned char*) {
  const std::string title = PopText255(exec);
  if (Ok(exec)) QslStartReportJob(title);
  return 1;
}

int start_report_no_header_job(glExecType* exec, unsigned char*) {
  const std::string title = PopText255(exec);
  if (Ok(exec)) QslStartReportNoHeaderJob(title);
  return 1;
}

int end_job(glExecType*, unsigned char*) {
  End2Job();
  return 1;
}

int start_format(glExecType* exec, unsigned char*) {
  const short height = Pop_int(exec);
  if (Ok(exec)) StartFormat(height);
  return 1;
}

int end_format(glExecType*, unsigned char*) {
  End2Format();
  return 1;
}

int header(glExecType* exec, unsigned char*) {
  const short side = Pop_int(exec);
  const std::string text = PopTextWhole(exec);
  const short line = Pop_int(exec);
  if (!Ok(exec)) return 0;
  if (side == 0)
    HdLeft(line, text);
  else
    HdRight(line, text);
  return 1;
}

int end_header(glExecType*, unsigned char*) {
  HdEnd();
  return 1;
}

template <bool footer>
int start_header2(glExecType* exec, unsigned char*) {
  const bool flag = Pop_bool(exec) != 0;
  const short height = Pop_int(exec);
  if (!Ok(exec)) return 0;
  if (footer)
    StartFooter(height, flag);
  else
    StartHeader2(height, flag);
  return 1;
}

template <bool footer>
int end_header2(glExecType*, unsigned char*) {
  if (footer)
    EndFooter();
  else
    EndHeader2();
  return 1;
}

int set_rep_col(glExecType* exec, unsigned char*) {
  const short position = Pop_int(exec);
  const short column = Pop_int(exec);
  if (!Ok(exec)) return 0;
  if (column >= 0 && column < kColumns)
    SetRepCol(column, position);
  else
    LogCText(("SETREPCOL: no column " + std::to_string(column)).c_str(), kVerbSilent, nullptr);
  return 1;
}

template <int pattern>
int divider(glExecType* exec, unsigned char*) {
  const short to = Pop_int(exec);
  const short from = Pop_int(exec);
  if (Ok(exec)) Dividr2(from, to, pattern);
  return 1;
}

int new_page(glExecType* exec, unsigned char*) {
  const bool last = Pop_bool(exec) != 0;
  if (Ok(exec)) EndM4Page(last);
  return 1;
}

int set_form_style(glExecType* exec, unsigned char*) {
  const int16_t size = Pop_int(exec);
  const std::string code = PopText255(exec);
  if (!Ok(exec)) return 0;
  SetFormStyle(code.c_str(), size);
  return 1;
}

// ---- Values in columns ----

int out_val(glExecType* exec, unsigned char*) {
  const bool right = PopFlagArg(exec);
  const short type = Pop_int(exec);
  m4val value;
  Pop_val(&value, exec);
  char action[256];
  PopText255View(exec, action);
  const short column = Pop_int(exec);
  if (!Ok(exec)) return 0;
  OpM42oR(column, action, &value, M4Type(type), right, 0, false, true, -1);
  return 1;
}

template <int kind, bool overstrike>
int out_typed(glExecType* exec, unsigned char*) {
  const short shift = overstrike ? Pop_int(exec) : 0;
  const bool right = PopFlagArg(exec);
  m4date date{};
  int32_t number = 0;
  M4TimeRec time{};
  // Only a text cell needs the strings: the number cells of a report's
  // rows make none.
  std::optional<hstring> text;
  const void* value = nullptr;
  M4Type type = M4Str;
  if constexpr (kind == M4Date) {
    Pop_date(&date, exec);
    value = &date;
    type = M4Date;
  } else if constexpr (kind == M4Long) {
    number = PopLongArg(exec);
    value = &number;
    type = M4Long;
  } else if constexpr (kind == M4Time || kind == M4STime) {
    Pop_time(&time, exec);
    value = &time;
    type = M4Type(kind);
  } else {
    const std::string t = PopText255(exec);
    text.emplace();
    text->cat_data(t.data(), int(t.size()));
    value = &*text;
    type = M4String;
  }
  char action[256];
  PopText255View(exec, action);
  const short column = Pop_int(exec);
  if (!Ok(exec)) return 0;
  OpM42oR(column, action, value, type, right, shift, false, false, -1);
  return 1;
}

int out_val_ovst(glExecType* exec, unsigned char*) {
  const short shift = Pop_int(exec);
  const bool right = PopFlagArg(exec);
  const short type = Pop_int(exec);
  m4val value;
  Pop_val(&value, exec);
  const std::string action = PopText255(exec);
  const short column = Pop_int(exec);
  if (!Ok(exec)) return 0;
  OpM42oR(column, action.c_str(), &value, M4Type(type), right, shift, false, false, -1);
  return 1;
}

int out_string(glExecType* exec, unsigned char*) {
  const bool right = PopFlagArg(exec);
  char room[256];
  std::string spill;
  const std::string_view text = PopTextWholeView(exec, room, spill);
  char actionRoom[256];
  const std::string_view action = PopText255View(exec, actionRoom);
  const short column = Pop_int(exec);
  if (!Ok(exec)) return 0;
  OutCell cell;
  cell.column = column;
  if (!action.empty()) cell.action = action;
  cell.right = right;
  OutStr(cell, text);
  return 1;
}

// OUTIMAGE(column, width, height, record): the record's attached image
// at the column of the current row.
int out_image(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const short height = Pop_int(exec);
  const short width = Pop_int(exec);
  const short column = Pop_int(exec);
  if (!Ok(exec)) return 0;
  OutImage(column, width, height, rec.reg, rec.image);
  return 1;
}

int out_string_cut(glExecType* exec, unsigned char*) {
  const short shift = Pop_int(exec);
  const bool right = Pop_bool(exec) != 0;
  const std::string t = PopText255(exec);
  const std::string action = PopText255(exec);
  const short column2 = Pop_int(exec);
  const short column = Pop_int(exec);
  if (!Ok(exec)) return 0;
  hstring text;
  text.cat_data(t.data(), int(t.size()));
  OpM44o(column, column2, action.c_str(), &text, M4String, right, shift, true, false);
  return 1;
}

template <bool date>
int out_id(glExecType* exec, unsigned char*) {
  const std::string arg = PopTextWhole(exec);
  const bool right = Pop_bool(exec) != 0;
  m4date d{};
  hstring text;
  if (date) {
    Pop_date(&d, exec);
  } else {
    const std::string t = PopText255(exec);
    text.cat_data(t.data(), int(t.size()));
  }
  const std::string action = PopText255(exec);
  const short column = Pop_int(exec);
  if (!Ok(exec)) return 0;
  if (date)
    OpM46o(column, action.c_str(), &d, M4Date, right, false, false, arg);
  else
    OpM46o(column, action.c_str(), &text, M4String, right, false, false, arg);
  return 1;
}

int out_text(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const short width = Pop_int(exec);
  const short column = Pop_int(exec);
  if (!Ok(exec) || !rec.reg || !rec.image) return 1;
  m4area* lines = NewM4Area();
  PrintRecordText(rec.reg, rec.image, column, width, lines);
  hstring all;
  M4AreaToHStr(lines, all);
  FreeM4Area(lines);
  const std::string text(all.data() ? all.data() : "", size_t(all.length()));
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    StartFormat(15);
    OpM42s(column, nullptr, &line, false);
    End2Format();
    at = end + 1;
  }
  return 1;
}

// ---- Accumulators ----

int add_to_accumulator(glExecType* exec, unsigned char*) {
  m4val amount;
  Pop_val(&amount, exec);
  const short n = Pop_int(exec);
  if (Ok(exec)) AddToAccumulator(n, amount);
  return 1;
}

int clear_accumulator(glExecType* exec, unsigned char*) {
  const short n = Pop_int(exec);
  if (Ok(exec)) ClearAccumulator(n);
  return 1;
}

int get_accumulator(glExecType* exec, unsigned char*) {
  const short n = Pop_int(exec);
  if (!Ok(exec)) return 0;
  Push_val(GetAccumulator(n), exec);
  return 1;
}

int out_accumulator(glExecType* exec, unsigned char*) {
  const bool right = Pop_bool(exec) != 0;
  const short type = Pop_int(exec);
  const short n = Pop_int(exec);
  const short column = Pop_int(exec);
  if (Ok(exec)) OutAccumulator(column, n, M4Type(type), right);
  return 1;
}

// ---- Export file ----

// The export writers write to the export file unless the medium is the
// tab text, and leave the medium as it was.
class ExportMedium {
 public:
  // A medium already the export file is left as it is: setting it also
  // writes the report record's "Media", a look-up by name per field.
  explicit ExportMedium(short decide) : noted_(CurrentMedia()) {
    if (decide != 12 && noted_ != kMediaExportFile) {
      SetMedia(kMediaExportFile);
      changed_ = true;
    }
  }
  ExportMedium() : ExportMedium(CurrentMedia()) {}
  ~ExportMedium() {
    if (changed_ || CurrentMedia() != noted_) SetMedia(noted_);
  }

 private:
  short noted_;
  bool changed_ = false;
};

int create_file(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (Ok(exec)) CreateQSLFile(name);
  return 1;
}

int open_export_file(glExecType* exec, unsigned char*) {
  const bool append = Pop_bool(exec) != 0;
  const std::string name = PopText255(exec);
  if (!Ok(exec)) return 0;
  Push_bool(OpenExportQSLFile(name, append), exec);
  return 1;
}

int close_file(glExecType*, unsigned char*) {
  CloseQSLFile();
  return 1;
}

int export_string(glExecType* exec, unsigned char*) {
  // A short text is written from its stack cell and popped after.
  if (std::string_view text; PeekText255(exec, &text)) {
    {
      ExportMedium medium;
      ExM4Text(text);
    }
    Pop_nul(exec);
    return 1;
  }
  const std::string t = PopText255(exec);
  if (!Ok(exec)) return 0;
  ExportMedium medium;
  ExM4Text(t);
  return 1;
}

int export_date(glExecType* exec, unsigned char*) {
  m4date d{};
  Pop_date(&d, exec);
  if (!Ok(exec)) return 0;
  ExportMedium medium;
  ExM42(&d, M4Date);
  return 1;
}

int export_long(glExecType* exec, unsigned char*) {
  const int32_t n = Pop_long(exec);
  if (!Ok(exec)) return 0;
  ExportMedium medium;
  ExM42(&n, M4Long);
  return 1;
}

int export_val(glExecType* exec, unsigned char*) {
  const short type = Pop_int(exec);
  m4val v;
  Pop_val(&v, exec);
  if (!Ok(exec)) return 0;
  ExportMedium medium;
  ExM42(&v, M4Type(type));
  return 1;
}

int export_pad_string(glExecType* exec, unsigned char*) {
  const bool padLeft = Pop_bool(exec) != 0;
  const std::string fill = PopText255(exec);
  const short width = Pop_int(exec);
  const std::string text = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  ExportMedium medium;
  M4WritePad(text, width, fill.empty() ? ' ' : fill[0], padLeft);
  return 1;
}

int export_format(glExecType* exec, unsigned char*) {
  ExportMedium medium;
  ExpFormat(exec);
  return 1;
}

int new_line(glExecType*, unsigned char*) {
  record* criteria = ThreadReportCriteria();
  const short decide =
      criteria && criteria->field_offset("Media") >= 0 ? criteria->get_integer("Media") : CurrentMedia();
  ExportMedium medium(decide);
  NewLinSpec();
  return 1;
}

int export_record(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!rec.reg || !rec.image) return 1;
  const bool noted = GetThreadSystemExport() != 0;
  SetExportMode(false);
  {
    ExportMedium medium;
    RegisterOut(rec.reg, rec.image);
  }
  SetExportMode(noted);
  return 1;
}

template <bool block>
int named_export(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (!Ok(exec)) return 0;
  ExportMedium medium;
  if (block)
    (void)BlockExport(name.c_str());
  else
    (void)RegisterExport(name.c_str());
  return 1;
}

// ---- Import file ----

int open_file(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (Ok(exec)) (void)OpenImportQSLFile(name);
  return 1;
}

int import_field(glExecType* exec, unsigned char*) {
  hstring text;
  M4ILGetString(text);
  std::string t(text.data() ? text.data() : "", size_t(text.length()));
  if (t.size() > 255) t.resize(255);
  Push_bytes(t.data(), int(t.size()), exec);
  return 1;
}

int next_import_line(glExecType* exec, unsigned char*) {
  const bool skip = Pop_bool(exec) != 0;
  if (!Ok(exec)) return 0;
  if (!skip) {
    Push_bool(M4NonBlankLine(), exec);
  } else {
    M4SkipToEOL();
    Push_bool(!M4Eof(), exec);
  }
  return 1;
}

int end_line(glExecType* exec, unsigned char*) {
  Push_bool(M4RestOfLineBlank(), exec);
  return 1;
}

int read_char(glExecType* exec, unsigned char*) {
  const int32_t position = Pop_long(exec);
  if (!Ok(exec)) return 0;
  hstring text;
  (void)QSLReadChar(text, position);
  Push_hstr(text, exec);
  return 1;
}

int test_eof(glExecType* exec, unsigned char*) {
  Push_bool(M4Eof(), exec);
  return 1;
}

int set_eof(glExecType*, unsigned char*) {
  M4SetEof();
  return 1;
}

int register_import(glExecType* exec, unsigned char*) {
  const std::string type = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  m4_DBHold();
  GetThreadTypsRef().copyc(type.c_str());
  hstring name;
  if (record* criteria = ThreadReportCriteria(); criteria && criteria->field_offset("repname") >= 0)
    criteria->get_string("repname", name);
  (void)ImpSpecAuto(name);
  (void)m4_DBFlush();
  return 1;
}

int import_record(glExecType* exec, unsigned char*) {
  const bool flag = Pop_bool(exec) != 0;
  const std::string tag = PopTextWhole(exec);
  const std::string reg = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  hstring r, t;
  r.copyc(reg.c_str());
  t.copyc(tag.c_str());
  m4_DBHold();
  RegisterImport(r, t, flag);
  (void)m4_DBFlush();
  return 1;
}

// ---- Reports and documents from records ----

int run_report(glExecType* exec, unsigned char*) {
  (void)Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!IsCriteria(rec.reg) || !rec.image) return 1;
  record criteria(rec.reg, rec.image, nullptr);
  if (criteria.field_offset("repname") < 0) {
    criteria.abandon();
    return 1;
  }
  hstring name;
  criteria.get_string("repname", name);
  std::string n(name.data() ? name.data() : "", size_t(name.length()));
  if (n.size() > 255) n.resize(255);
  if (TestReportName(n.c_str()) && CheckReportAccess(criteria)) {
    if (criteria.field_offset("Scaling") >= 0) criteria.set_integer("Scaling", 1);
    DoRep3(criteria);
  }
  criteria.abandon();
  return 1;
}

// RunCReport(criteria, report name): one of the built-in reports scripts
// start by name. A copy of the criteria record is the thread's report
// record while it runs, so the report goes to the record's medium. An
// unknown name is logged and runs nothing.
int run_c_report(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!IsCriteria(rec.reg) || !rec.image) return 1;
  record criteria(rec.reg);
  criteria.copy(rec.image);
  ReportRecordScope scope(criteria);
  if (!RunCReport(criteria, name.c_str()))
    LogCText(("RunCReport: no built-in report " + name.substr(0, 60)).c_str(), kVerbSilent, nullptr);
  return 1;
}

int report_defaults(glExecType* exec, unsigned char*) {
  const std::string windowClass = PopText255(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!IsCriteria(rec.reg) || !rec.image) return 1;
  record criteria(rec.reg, rec.image, nullptr);
  RcWDefaultVals(criteria, windowClass.c_str());
  criteria.abandon();
  return 1;
}

int report_spec_defaults(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (Ok(exec)) DoRcWDefVals(wn);
  return 1;
}

int print_document(glExecType* exec, unsigned char*) {
  const bool flag = Pop_bool(exec) != 0;
  const std::string name = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const short noted = CurrentMedia();
  if (noted < 1 || noted > 27) SetMedia(1);
  hstring n;
  n.copyc(name.c_str());
  // Outside a report the call has a report record of its own: the
  // document's name and the medium reach the print all the same.
  const bool own = !ThreadReportCriteria() && IsCriteria(NameToVc(gdefsp, "RcVc"));
  if (own) {
    record criteria(NameToVc(gdefsp, "RcVc"));
    if (criteria.field_offset("Media") >= 0) criteria.set_integer("Media", CurrentMedia());
    SetThreadReportCriteria(&criteria);
  }
  if (record* criteria = ThreadReportCriteria(); criteria && criteria->field_offset("repname") >= 0)
    criteria->set_string("repname", n);
  const bool ok = rec.reg && rec.image && PrintDocument(rec.reg, rec.image, flag);
  if (!ok) Error1(1546, name.c_str());
  if (own) SetThreadReportCriteria(nullptr);
  SetMedia(noted);
  Push_bool(ok, exec);
  return 1;
}

// PrintDocumentWithSpec(record, document, flag, criteria record): the
// criteria record (its "Media" chooses the medium) is the
// thread's report record for the call; the document name goes into its
// "repname".
int print_document_with_spec(glExecType* exec, unsigned char*) {
  RecArg spec;
  if (!spec.Pop(exec)) return 0;
  const bool flag = Pop_bool(exec) != 0;
  const std::string name = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!IsCriteria(spec.reg) || !spec.image) {
    Push_bool(false, exec);
    return 1;
  }
  const short noted = CurrentMedia();
  record* before = ThreadReportCriteria();
  std::unique_ptr<record> saved = before ? std::make_unique<record>(*before) : nullptr;
  record criteria(spec.reg);
  criteria.copy(spec.image);
  hstring n;
  n.copyc(name.c_str());
  criteria.set_string("repname", n);
  SetThreadReportCriteria(&criteria);
  const short chosen = CurrentMedia();
  if (chosen < 1 || chosen > 27) SetMedia(1);
  const bool ok = rec.reg && rec.image && PrintDocument(rec.reg, rec.image, flag);
  if (!ok) Error1(1546, name.substr(0, 255).c_str());
  SetThreadReportCriteria(saved.get());
  SetMedia(noted);
  Push_bool(ok, exec);
  return 1;
}

// CREATEANDATTACHPDF(target record, source record, document, text): the
// source record's document printed to a temporary PDF that the idle step
// attaches to the target record; the medium is PDF for the call and then
// what it was.
int create_and_attach_pdf(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  const std::string name = PopTextWhole(exec);
  RecArg source;
  if (!source.Pop(exec)) return 0;
  RecArg target;
  if (!target.Pop(exec)) return 0;
  const short noted = CurrentMedia();
  const ReportRecordState before = ThreadReportRecord();
  if (record* criteria = ThreadReportCriteria(); criteria && criteria->field_offset("repname") >= 0) {
    hstring n;
    n.copyc(name.substr(0, 255).c_str());
    criteria->set_string("repname", n);
  } else {
    ReportRecordState state = before;
    state.repname = name.substr(0, 255);
    SetThreadReportRecord(state);
  }
  SetMedia(22);
  (void)CreateAndAttachPdf(source.reg, source.image, target.reg, target.image, exec, text);
  if (!ThreadReportCriteria()) SetThreadReportRecord(before);
  SetMedia(noted);
  return 1;
}

// ---- Charts (family 0x86): the description of one chart, step by step ----

// ChartBegin(window, name, type, legend, legend size, column).
int chart_begin(glExecType* exec, unsigned char*) {
  const int16_t column = Pop_int(exec), size = Pop_int(exec), legend = Pop_int(exec), type = Pop_int(exec);
  const std::string name = PopTextWhole(exec);
  const int16_t window = Pop_int(exec);
  if (exec->runError) return 0;
  ChartBegin(window, name, type, legend, size, column);
  return 1;
}

int end_chart(glExecType*, unsigned char*) {
  EndChart();
  return 1;
}

int chart_theme(glExecType* exec, unsigned char*) {
  const std::string theme = PopTextWhole(exec);
  if (exec->runError) return 0;
  ChartTheme(theme);
  return 1;
}

// ChartXAxis / ChartYAxis(minimum, maximum, title).
template <bool X>
int chart_axis(glExecType* exec, unsigned char*) {
  const std::string title = PopTextWhole(exec);
  m4val min, max;
  Pop_val(&max, exec);
  Pop_val(&min, exec);
  if (exec->runError) return 0;
  (X ? ChartXAxis : ChartYAxis)(min, max, title);
  return 1;
}

// ChartXAxisLabel / ChartYAxisLabel / ChartDatum(value, text).
template <void (*Op)(const m4val&, const std::string&)>
int chart_value_text(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  m4val value;
  Pop_val(&value, exec);
  if (exec->runError) return 0;
  Op(value, text);
  return 1;
}

int chart_series_begin(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (exec->runError) return 0;
  ChartDataSeriesBegin(name);
  return 1;
}

int end_chart_series(glExecType*, unsigned char*) {
  EndChartDataSeries();
  return 1;
}

// StartFormatChart(height): a report row that holds a chart.
int start_format_chart(glExecType* exec, unsigned char*) {
  const int16_t height = Pop_int(exec);
  if (exec->runError) return 0;
  StartFormat2(height, true);
  return 1;
}

int chart_on_mouse_over(glExecType* exec, unsigned char*) {
  const int16_t action = Pop_int(exec);
  if (exec->runError) return 0;
  ChartOnMouseOver(action);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x83, 0, start_format},
    {0x83, 1, end_format},
    {0x83, 2, out_val},
    {0x83, 3, out_string},
    {0x85, 127, out_image},
    {0x83, 5, divider<4>},
    {0x83, 6, end_job},
    {0x83, 7, divider<2>},
    {0x83, 8, start_report_job},
    {0x83, 14, end_header},
    {0x83, 15, export_string},
    {0x83, 16, new_line},
    {0x83, 17, header},
    {0x83, 19, set_rep_col},
    {0x83, 22, out_typed<M4Date, false>},
    {0x83, 23, out_typed<M4Long, false>},
    {0x83, 27, export_date},
    {0x83, 28, export_long},
    {0x83, 29, export_val},
    {0x83, 33, out_text},
    {0x83, 36, import_field},
    {0x83, 38, start_header2<true>},
    {0x83, 39, end_header2<true>},
    {0x83, 44, start_header2<false>},
    {0x83, 52, end_header2<false>},
    {0x83, 53, out_accumulator},
    {0x83, 54, clear_accumulator},
    {0x83, 55, export_pad_string},
    {0x83, 58, next_import_line},
    {0x83, 59, get_accumulator},
    {0x83, 64, export_format},
    {0x83, 75, named_export<true>},
    {0x83, 76, named_export<false>},
    {0x83, 77, new_page},
    {0x83, 78, export_record},
    {0x83, 82, end_line},
    {0x83, 92, create_file},
    {0x83, 97, close_file},
    {0x83, 98, add_to_accumulator},
    {0x83, 103, start_report_no_header_job},
    {0x83, 113, register_import},
    {0x83, 114, import_record},
    {0x83, 122, out_val_ovst},
    {0x83, 123, out_typed<M4Str, true>},
    {0x83, 124, out_typed<M4Date, true>},
    {0x83, 125, out_typed<M4Long, true>},
    {0x83, 136, report_spec_defaults},
    {0x83, 179, run_report},
    {0x83, 181, report_defaults},
    {0x83, 188, open_file},
    {0x83, 193, print_document},
    {0x83, 195, read_char},
    {0x83, 196, test_eof},
    {0x83, 212, out_string_cut},
    {0x83, 222, out_id<true>},
    {0x83, 224, open_export_file},
    {0x83, 225, out_id<false>},
    {0x83, 226, set_eof},
    {0x83, 248, set_form_style},
    {0x85, 46, create_and_attach_pdf},
    {0x86, 47, chart_begin},
    {0x86, 48, end_chart},
    {0x86, 49, chart_theme},
    {0x86, 50, chart_axis<true>},
    {0x86, 51, chart_axis<false>},
    {0x86, 53, chart_value_text<ChartXAxisLabel>},
    {0x86, 54, chart_value_text<ChartYAxisLabel>},
    {0x86, 55, chart_series_begin},
    {0x86, 56, end_chart_series},
    {0x86, 57, chart_value_text<ChartDatum>},
    {0x86, 65, start_format_chart},
    {0x86, 66, chart_on_mouse_over},
    {0x86, 81, print_document_with_spec},
    {0x86, 124, run_c_report},
};

}  // namespace

BuiltinCases Report83Cases() { return {kCases, int(std::size(kCases))}; }
