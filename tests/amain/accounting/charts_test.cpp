// Charts in reports: the page and cell a described chart turns into, as
// the report object a client receives and as the HTML a client shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/a4charts.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "engine/d4slots.h"
#include "output/r4docout.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4repobj.h"
#include "testenv.h"
#include "values/m4val.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace charts_test {

m4val V(int n) {
  m4val v;
  SetM4IntVal(&v, n);
  return v;
}

m4val Blank() {
  m4val v;
  SetM4ValBlank(&v);
  return v;
}

struct ChartOut {
  std::string page, cell;
  int16_t column = -1;
  bool sent = false;
};

// Ends the chart on a thread that sends report objects and reads back the
// item it wrote.
ChartOut EndAndRead() {
  EndChart();
  hstring h;
  M4AreaToHStr(ThreadRepObjArea(), h);
  ChartOut out;
  mem_reader in;
  in.set(h.data(), h.length(), 0);
  if (h.length() == 0 || in.get_int() != kROEndChart) return out;
  hstring page, cell;
  in.get_string(page);
  in.get_string(cell);
  out.column = in.get_int();
  out.page.assign(page.data() ? page.data() : "", size_t(page.length()));
  out.cell.assign(cell.data() ? cell.data() : "", size_t(cell.length()));
  out.sent = in.complete();
  return out;
}

class Charts : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = SetROSendSink([](m4area*, unsigned char) {});
    M4AreaSetSize(ThreadRepObjArea(), 0);
    SetReportStream(ReportStream{5, 0, 0});
    SetMedia(24);
    SetThreadRepCancel(0);
    SetupPrintJobArea(&ThreadPrintJob());
    ThreadPrintJob().rowHeight = 200;
  }
  void TearDown() override {
    SetReportStream(ReportStream{});
    SetMedia(kMediaExportFile);
    M4AreaSetSize(ThreadRepObjArea(), 0);
    SetROSendSink(saved_);
    DisposeThreadScrTxtH();
  }
  ROSendSink saved_ = nullptr;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Charts, TheScriptAndCellOfAReportChart) {
  struct Case {
    const char* what;
    void (*describe)();
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  };
  const Case cases[] = {
      {"a lines chart raises its y maximum by a hundredth",
       [] {
         ChartBegin(-1, "c1", kChartLines, 0, 0, 2);
         ChartYAxis(V(0), V(200), "");
         ChartDataSeriesBegin("A");
         ChartDatum(V(1), "");
         EndChartDataSeries();
       },
       {"max:202", "type:Lines,lines:true", "<!DOCTYPE html>", "theme", "WatersEdge"},
       {}},
      {"two series follow the theme without a separator",
       [] {
         ChartBegin(-1, "c2", kChartClusteredColumns, 0, 0, 0);
         ChartDataSeriesBegin("A");
         ChartDatum(V(1), "");
         ChartDatum(V(2), "");
         EndChartDataSeries();
         ChartDataSeriesBegin("B");
         ChartDatum(V(3), "");
         EndChartDataSeries();
       },
       {".setTheme(WatersEdge).addSeries(\"A\",[{y:1.00},{y:2.00}]).addSeries(\"B\",[{y:3.00}]);"},
       {}},
      {"legend 6 of 25 percent: top, vertical items",
       [] {
         ChartBegin(-1, "c3", kChartPie, 6, 25, 0);
         ChartDataSeriesBegin("A");
         ChartDatum(V(5), "x");
         EndChartDataSeries();
       },
       {"top:0px;width:100%;height:25%;", "bottom:0px;width:100%;height:75%;", "horizontal:false",
        ",labels:false", "<div id=\"c3Legend\">"},
       {}},
      {"a legend size of 150 is 100", [] { ChartBegin(-1, "c4", kChartLines, 1, 150, 0); },
       {"left:0px;width:100%;height:100%;", "right:0px;width:0%;height:100%;"}, {}},
      {"a pie of no positive datum: no script, no legend",
       [] {
         ChartBegin(-1, "c5", kChartPie, 1, -5, 0);
         ChartDataSeriesBegin("A");
         ChartDatum(V(0), "");
         ChartDatum(V(-3), "");
         EndChartDataSeries();
       },
       {"left:0px;width:100%;height:100%;"}, {"<script>require", "Legend"}},
      {"a $KFR chart: no page head, MiamiNice",
       [] {
         ChartBegin(-1, "$KFRx", kChartClusteredBars, 0, 0, 0);
         ChartDataSeriesBegin("A");
         ChartDatum(V(1), "");
         EndChartDataSeries();
       },
       {"MiamiNice", "#ResourceFolder#/dojo.js\"  data-dojo-config=\"async:1\""}, {"<!DOCTYPE", "<html>"}},
      {"texts from scripts stay inside their strings",
       [] {
         ChartBegin(-1, "c7", kChartClusteredColumns, 0, 0, 0);
         ChartTheme("x);alert(1");
         ChartXAxisLabel(V(1), "a\"b</script>");
         ChartDataSeriesBegin("s\\");
         ChartDatum(V(1), "t'");
         EndChartDataSeries();
       },
       {"text:\"a\\\"b<\\/script>\"", ".addSeries(\"s\\\\\"", "tooltip:\"t\\'\"", "WatersEdge"}, {"alert", "</script>\""}},
  };
  for (const Case& c : cases) {
    M4AreaSetSize(ThreadRepObjArea(), 0);
    c.describe();
    const ChartOut out = EndAndRead();
    ASSERT_TRUE(out.sent) << c.what;
    const std::string all = out.page + out.cell;
    for (const std::string& part : c.has) EXPECT_TRUE(Has(all, part)) << c.what << ": " << part << "\n" << all;
    for (const std::string& part : c.hasNot) EXPECT_FALSE(Has(all, part)) << c.what << ": " << part << "\n" << all;
    EXPECT_TRUE(Has(out.cell, "height:200px;position:absolute;")) << c.what;
  }
  // A window without a control of the chart's name: no chart at all.
  M4AreaSetSize(ThreadRepObjArea(), 0);
  ChartBegin(3, "none", kChartPie, 0, 0, 0);
  EXPECT_FALSE(EndAndRead().sent);
}

// Played back on the HTML medium, the page goes before the report's HTML
// with the resource folder's URL and the cell goes into the row.
TEST_F(Charts, AReceivedChartGoesIntoTheHtml) {
  StartFormat2(200, true);
  ChartBegin(-1, "c8", kChartClusteredColumns, 0, 0, 4);
  ChartDataSeriesBegin("A");
  ChartDatum(V(1), "");
  EndChartDataSeries();
  EndChart();
  End2Format();
  hstring h;
  M4AreaToHStr(ThreadRepObjArea(), h);
  const std::string bytes(h.data(), size_t(h.length()));
  SetReportStream(ReportStream{});
  SetMedia(24);
  DisposeThreadScrTxtH();
  int32_t version = 2;
  unsigned char cancelled = 0;
  DoRepObj(bytes.data(), int(bytes.size()), &cancelled, &version);
  EXPECT_EQ(cancelled, 0);
  handle_dummy_struct* text = GetThreadScrTxtH();
  const std::string html(text ? reinterpret_cast<const char*>(text) : "", size_t(HandleSize(text)));
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html;
  EXPECT_TRUE(Has(html, "<script src=\"file://")) << html;
  EXPECT_FALSE(Has(html, "//dojo.js")) << html;
  EXPECT_FALSE(Has(html, "#ResourceFolder#"));
  EXPECT_TRUE(Has(html, "<div id=\"c8\"")) << html;
}

}  // namespace charts_test
