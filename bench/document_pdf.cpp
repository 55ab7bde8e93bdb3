// 1,000 one-page invoices printed into one multi-document PDF against
// wkhtmltopdf on the same invoices as HTML pages.
//
// Ours: a form "INV" stored in "DocVc" (a title, the customer, a frame,
// item and amount columns of 20 rows, a page-sum row of the amounts); for
// each invoice the document interface the script built-ins call (open the
// form, the customer, ten rows of item and amount, close the form, which
// prints), on the PDF medium with the multi-document switch on, so that
// all invoices land in one file, saved at the end.
// Peer: wkhtmltopdf turning one HTML file of the same 1,000 invoices (each
// on its own page: the title, the customer, a table of the ten rows and
// the total) into a PDF.
// Both files must have 1,000 pages and hold the last invoice's customer
// and total. Prints wkhtmltopdf time / ours, goal 1.0.
//
//   bench_document_pdf [invoices]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/amain/dictdecl.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "benchtemp.h"
#include "defs/d8defsenv.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "enginebench.h"
#include "forms/g4formdoc.h"
#include "forms/g4pdf.h"
#include "output/r4media.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"

namespace {

constexpr int kRows = 10;

std::string Customer(int n) { return "Customer " + std::to_string(n) + " Ltd"; }
std::string Item(int n, int i) { return "Item " + std::to_string(n % 97) + "-" + std::to_string(i); }
int AmountCents(int n, int i) { return 100 + (n * 37 + i * 1013) % 90000; }
std::string Money(int cents) {
  char s[32];
  std::snprintf(s, sizeof s, "%d.%02d", cents / 100, cents % 100);
  return s;
}
std::string Total(int n) {
  int t = 0;
  for (int i = 0; i < kRows; i++) t += AmountCents(n, i);
  return Money(t);
}

void DeclareRegisters() {
  using namespace dictdecl;
  Declare({{RecordBegin, "DocVc"},
           {RecordField, "Code", M4Str, 20},
           {RecordField, "RowsPerPage", M4Int},
           {RecordField, "Copies", M4Int},
           {RecordField, "Math", M4Matrix},
           {ArrayBegin, "Rows", M4NoType, 1},
           {ArrayField, "unitType", M4Int},
           {ArrayField, "unitH1", M4Val},
           {ArrayField, "unitV1", M4Val},
           {ArrayField, "unitH2", M4Val},
           {ArrayField, "unitV2", M4Val},
           {ArrayField, "unitText", M4Str, 100},
           {ArrayField, "unitStyle", M4Str, 60},
           {ArrayField, "unitSize", M4Int},
           {ArrayField, "unitField", M4Int},
           {ArrayField, "unitRepeat", M4Int},
           {ArrayField, "unitPageSum", M4Int},
           {EndArray},
           {MainKeyBegin, "Code"},
           {KeySegment, "Code"},
           {EndRecord}});
}

m4val Num(int n) {
  m4val v{};
  SetM4IntVal(&v, n);
  return v;
}

void StoreForm() {
  record form("DocVc");
  form.set_cstring("Code", "INV");
  form.set_integer("RowsPerPage", 20);
  form.set_integer("Copies", 1);
  struct Row {
    int type, field, repeat, pageSum, h1, v1, h2, v2;
    const char* text;
  };
  const Row rows[] = {
      {1, 0, 0, 0, 60, 40, 300, 60, "INVOICE"},      {4, 0, 0, 0, 60, 80, 400, 100, "Customer"},
      {3, 0, 0, 0, 55, 120, 545, 420, ""},           {4, 0, 1, 0, 60, 130, 350, 410, "Item"},
      {4, 15, 1, 0, 400, 130, 540, 410, "Amount"},   {6, 15, 0, 1, 400, 430, 540, 450, "Amount"},
  };
  int n = 0;
  for (const Row& r : rows) {
    row x(form.get_fnr());
    x.set_integer("unitType", int16_t(r.type));
    x.set_integer("unitField", int16_t(r.field));
    x.set_integer("unitRepeat", int16_t(r.repeat));
    x.set_integer("unitPageSum", int16_t(r.pageSum));
    x.set_integer("unitSize", 14);
    x.set_val("unitH1", Num(r.h1));
    x.set_val("unitV1", Num(r.v1));
    x.set_val("unitH2", Num(r.h2));
    x.set_val("unitV2", Num(r.v2));
    x.set_cstring("unitText", r.text);
    form.put_row(n++, x);
  }
  benchratio::Check(m4_RecordStore(form.get_fnr(), form.get_dpr(), false), "the form is stored");
}

hstring H(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

void OursOnce(int invoices, const std::string& file) {
  std::filesystem::remove(file);
  SetMedia(22);
  SetThreadRepCancel(0);
  SetPdfPresetName(file);
  gbasep->sw.multiDocPdf = 1;
  SetPdfKeepOpen(true);
  for (int n = 1; n <= invoices; n++) {
    if (!m4_OpenForm("INV")) benchratio::Check(false, "the form opens");
    OutFormField("Customer", H(Customer(n)));
    for (int i = 0; i < kRows; i++) {
      OutFormField("Item", H(Item(n, i)));
      OutFormField("Amount", H(Money(AmountCents(n, i))));
      EndFormRow();
    }
    m4_CloseForm();
  }
  SetPdfKeepOpen(false);
  PdfEndJob();
  gbasep->sw.multiDocPdf = 0;
}

void WriteHtml(int invoices, const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "w");
  benchratio::Check(f != nullptr, "the HTML file is written");
  std::fputs("<html><head><style>body{font-family:Helvetica;font-size:12pt} .p{page-break-before:always} "
             "table{width:100%;border:1px solid black}</style></head><body>",
             f);
  for (int n = 1; n <= invoices; n++) {
    std::fprintf(f, "<div%s><h3>INVOICE</h3><p>%s</p><table>", n > 1 ? " class=\"p\"" : "", Customer(n).c_str());
    for (int i = 0; i < kRows; i++)
      std::fprintf(f, "<tr><td>%s</td><td align=\"right\">%s</td></tr>", Item(n, i).c_str(),
                   Money(AmountCents(n, i)).c_str());
    std::fprintf(f, "</table><p align=\"right\">%s</p></div>", Total(n).c_str());
  }
  std::fputs("</body></html>\n", f);
  std::fclose(f);
}

void TheirsOnce(const std::string& html, const std::string& pdf) {
  std::filesystem::remove(pdf);
  const std::string cmd = "wkhtmltopdf -q -s A4 " + html + " " + pdf + " >/dev/null 2>&1";
  benchmark::DoNotOptimize(std::system(cmd.c_str()));
}

std::string Run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The page count and whether the last page holds the last invoice's
// customer and total.
void CheckPdf(const std::string& pdf, int invoices, const char* side) {
  const std::string info = Run("pdfinfo " + pdf + " 2>/dev/null | grep '^Pages:'");
  const int pages = info.size() > 6 ? std::atoi(info.c_str() + 6) : 0;
  benchratio::Check(pages == invoices, std::string(side) + ": " + std::to_string(invoices) + " pages (" +
                                           std::to_string(pages) + ")");
  const std::string last = Run("pdftotext -f " + std::to_string(invoices) + " -l " + std::to_string(invoices) + " " +
                               pdf + " - 2>/dev/null");
  benchratio::Check(last.find(Customer(invoices)) != std::string::npos &&
                        last.find(Money(AmountCents(invoices, kRows - 1))) != std::string::npos,
                    std::string(side) + ": the last page holds the last invoice");
}

}  // namespace

int main(int argc, char** argv) {
  const int invoices = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 1000;
  StartEngineBench();
  D4E().delayFlush = false;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("tarno_bench_document_pdf_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  DeclareRegisters();
  D4DBInit(64 << 20);
  benchratio::Check(D4DBCreate((folder + "/DOC.QDB").c_str()), "ours: the database is created");
  StoreForm();
  const std::string ours = folder + "/ours.pdf", html = folder + "/invoices.html", theirs = folder + "/wk.pdf";
  WriteHtml(invoices, html);

  std::vector<double> oursTimes, theirTimes;
  for (int round = 0; round < benchratio::kRounds; round++) {
    double t = benchratio::Now();
    OursOnce(invoices, ours);
    oursTimes.push_back(benchratio::Now() - t);
    t = benchratio::Now();
    TheirsOnce(html, theirs);
    theirTimes.push_back(benchratio::Now() - t);
  }
  CheckPdf(ours, invoices, "ours");
  CheckPdf(theirs, invoices, "wkhtmltopdf");
  D4DBClose();
  std::filesystem::remove_all(folder);

  benchratio::Table table("document_pdf: one-page invoices into one PDF against wkhtmltopdf", benchratio::kRounds);
  const std::string name = std::to_string(invoices) + " invoices of 10 rows";
  table.SetGoal(name, 1.0);
  table.AddPair(name, "wkhtmltopdf", *std::min_element(oursTimes.begin(), oursTimes.end()),
                *std::min_element(theirTimes.begin(), theirTimes.end()));
  table.Print();
  return 0;
}
