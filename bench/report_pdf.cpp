// A report of 10,000 rows on the PDF medium (Times-Roman 10, a divider
// every 50 rows, a header line and the page footers) against two peers:
// wkhtmltopdf turning the same rows as one HTML table into a PDF, and a
// program calling libharu directly with the same pages and texts (the
// floor: the same library without our layers). Every file must hold the
// last row before any time counts.
//
// Usage: bench_report_pdf [google benchmark options].
#include <benchmark/benchmark.h>
#include <hpdf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "benchtemp.h"
#include "forms/g4docstate.h"
#include "forms/g4pdf.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

namespace {

constexpr int kRows = 10000;
std::string g_ours, g_html, g_theirs, g_floor;

std::string RowText(int i) { return "Customer number " + std::to_string(i); }
std::string RowAmount(int i) { return std::to_string(i * 7) + ".00"; }

void OursOnce() {
  {
    SetMedia(22);
    SetThreadRepCancel(0);
    SetPdfPresetName(g_ours);
    StartReportTJob("Customers", true);
    HdLeft(0, "Customer listing");
    HdEnd();
    for (int i = 1; i <= kRows; i++) {
      StartFormat(12);
      OutCell a;
      OutStr(a, RowText(i));
      OutCell b;
      b.column = 1;
      b.right = true;
      OutStr(b, RowAmount(i));
      End2Format();
      if (i % 50 == 0) Gray_Divider(0, 1);
    }
    End2Job();
  }
}

void Ours(benchmark::State& state) {
  for (auto _ : state) OursOnce();
}

void Wkhtmltopdf(benchmark::State& state) {
  for (auto _ : state) {
    const std::string cmd = "wkhtmltopdf -q -s A4 " + g_html + " " + g_theirs + " >/dev/null 2>&1";
    benchmark::DoNotOptimize(std::system(cmd.c_str()));
  }
}

// The same pages with libharu alone: rows 12 points apart from the top
// margin, a new page at the same bottom, the header line in Times-Bold.
void FloorOnce() {
  {
    HPDF_Doc doc = HPDF_New(nullptr, nullptr);
    HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
    HPDF_Font roman = HPDF_GetFont(doc, "Times-Roman", "CP1252");
    HPDF_Font bold = HPDF_GetFont(doc, "Times-Bold", "CP1252");
    HPDF_Page page = nullptr;
    float y = 0;
    auto newPage = [&] {
      page = HPDF_AddPage(doc);
      HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
      HPDF_Page_SetFontAndSize(page, bold, 10);
      HPDF_Page_BeginText(page);
      HPDF_Page_TextOut(page, 59, 842 - 32, "Customer listing");
      HPDF_Page_EndText(page);
      y = 24;
    };
    newPage();
    for (int i = 1; i <= kRows; i++) {
      if (y + 12 > 842 - 64 - 24) newPage();
      HPDF_Page_SetFontAndSize(page, roman, 10);
      const std::string text = RowText(i), amount = RowAmount(i);
      HPDF_Page_BeginText(page);
      HPDF_Page_TextOut(page, 59, 842 - 32 - y, text.c_str());
      const float w = HPDF_Page_TextWidth(page, amount.c_str());
      HPDF_Page_TextOut(page, 563 - w, 842 - 32 - y, amount.c_str());
      HPDF_Page_EndText(page);
      y += 12;
      if (i % 50 == 0) {
        HPDF_Page_SetGrayStroke(page, 0.5);
        HPDF_Page_SetLineWidth(page, 0.1f);
        HPDF_Page_MoveTo(page, 59, 842 - 32 - y + 8);
        HPDF_Page_LineTo(page, 563, 842 - 32 - y + 8);
        HPDF_Page_Stroke(page);
      }
    }
    HPDF_SaveToFile(doc, g_floor.c_str());
    HPDF_Free(doc);
  }
}

void Floor(benchmark::State& state) {
  for (auto _ : state) FloorOnce();
}

bool HoldsLastRow(const std::string& pdf) {
  const std::string cmd = "pdftotext " + pdf + " - 2>/dev/null | grep -c 'Customer number " + std::to_string(kRows) + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[32] = {0};
  const bool found = std::fgets(buf, sizeof buf, p) && std::atoi(buf) > 0;
  pclose(p);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  g_ours = benchtemp::UniqueFile("tarno_bench_report_pdf_ours", ".pdf");
  g_theirs = benchtemp::UniqueFile("tarno_bench_report_pdf_wk", ".pdf");
  g_floor = benchtemp::UniqueFile("tarno_bench_report_pdf_floor", ".pdf");
  g_html = benchtemp::UniqueFile("tarno_bench_report_pdf", ".html");
  if (FILE* f = std::fopen(g_html.c_str(), "w")) {
    std::fputs("<html><body style=\"font-family: Times; font-size: 10pt\"><h4>Customer listing</h4><table width=\"100%\">",
               f);
    for (int i = 1; i <= kRows; i++)
      std::fprintf(f, "<tr><td>%s</td><td align=\"right\">%s</td></tr>%s", RowText(i).c_str(), RowAmount(i).c_str(),
                   i % 50 == 0 ? "<tr><td colspan=\"2\"><hr></td></tr>" : "");
    std::fputs("</table></body></html>\n", f);
    std::fclose(f);
  }
  const bool peer = std::system("command -v wkhtmltopdf >/dev/null 2>&1") == 0;

  OursOnce();
  FloorOnce();
  if (peer) {
    const std::string cmd = "wkhtmltopdf -q -s A4 " + g_html + " " + g_theirs + " >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    benchratio::Check(HoldsLastRow(g_theirs), "the wkhtmltopdf PDF holds the last row");
  }
  benchratio::Check(HoldsLastRow(g_ours), "our PDF holds the last row");
  benchratio::Check(HoldsLastRow(g_floor), "the libharu PDF holds the last row");
  benchratio::RegisterRounds([peer] {
    // By the clock: wkhtmltopdf works in a process of its own.
    benchmark::RegisterBenchmark("report_pdf_10000_rows/ours", Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (peer)
      benchmark::RegisterBenchmark("report_pdf_10000_rows/wkhtmltopdf", Wkhtmltopdf)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    benchmark::RegisterBenchmark("report_pdf_10000_rows/libharu", Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
  });
  benchratio::Table table("A 10,000-row report to a PDF file against wkhtmltopdf and against libharu alone");
  table.SetGoal("", 1.0, "wkhtmltopdf");
  table.SetGoal("", 0.8, "libharu");
  if (!peer) std::printf("wkhtmltopdf is not installed: only the libharu floor is measured\n");
  const int status = benchratio::RunAndPrint(argc, argv, table, {"wkhtmltopdf", "libharu"});
  std::remove(g_ours.c_str());
  std::remove(g_theirs.c_str());
  std::remove(g_floor.c_str());
  std::remove(g_html.c_str());
  return status;
}
