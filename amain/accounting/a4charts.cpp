#include "accounting/a4charts.h"

#include <cstring>

#include "platform/osfiles.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8lang.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "engine/d4slots.h"
#include "files/f4folder.h"
#include "forms/g4bisums.h"
#include "output/r4docout.h"
#include "output/r4html.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "records/m4texts.h"
#include "values/m4datetext.h"
#include "values/m4val.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4services.h"
#include "winmgr/w4window.h"
#include "wire/c4writers.h"

namespace {

struct ChartState {
  int32_t window = -999;
  bool hasControl = false;
  M4Rect rect{};
  std::string name;
  int16_t column = -1;
  std::string head;
  int32_t type = -1;
  int32_t legend = 0;
  int16_t legendSize = 0;
  std::string theme, xTitle, yTitle;
  m4val xMin{}, xMax{}, yMin{}, yMax{};
  std::string xLabels, yLabels, series;
  bool firstDatum = false;
  bool pieHasData = false;
  bool tooltip = false, highlight = false, move = false, magnify = false;
};

ChartState FreshChart() {
  ChartState c;
  SetM4ValBlank(&c.xMin);
  SetM4ValBlank(&c.xMax);
  SetM4ValBlank(&c.yMin);
  SetM4ValBlank(&c.yMax);
  return c;
}

ChartState& Chart() {
  thread_local ChartState chart = FreshChart();
  return chart;
}

bool ChartBegun() { return Chart().window != -999; }
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string ChartNumber(const m4val& v, M4Type type) {
  unsigned char out[256] = {0};
  ValToString(&v, type, "", ".", out, false);
  return std::string(reinterpret_cast<const char*>(out + 1), out[0]);
}

// A theme is a name in the script: letters, digits and '_' only.
bool ChartThemeOk(const std::string& theme) {
  if (theme.empty() || theme.size() > 64) return false;
  for (char c : theme)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string ChartResourceFolder() {
  hstring folder;
  OSGetResourceFolder(folder);
  std::string path(folder.data() ? folder.data() : "", size_t(folder.length()));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct ChartPlot {
  const char* module;
  const char* call;
  const char* param;
};
const ChartPlot kChartPlots[] = {
    {"\"dojox/charting/plot2d/ClusteredColumns\"", "c.addPlot(\"default\",{type:ClusteredColumns,gap:3",
     "ClusteredColumns"},
    {"\"dojox/charting/plot2d/Pie\"", "c.addPlot(\"default\",{type:Pie,labelOffset:20", "Pie"},
    {"\"dojox/charting/plot2d/Lines\"", "c.addPlot(\"default\",{type:Lines,lines:true,markers:true,tension:\"X\"",
     "Lines"},
    {"\"dojox/charting/plot2d/StackedAreas\"", "c.addPlot(\"default\",{type:StackedAreas,tension:\"X\"",
     "StackedAreas"},
    {"\"dojox/charting/plot2d/ClusteredBars\"", "c.addPlot(\"default\",{type:ClusteredBars,gap:3", "ClusteredBars"},
    {"\"dojox/charting/plot2d/StackedColumns\"", "c.addPlot(\"default\",{type:StackedColumns,gap:3",
     "StackedColumns"},
    {"\"dojox/charting/plot2d/StackedBars\"", "c.addPlot(\"default\",{type:StackedBars,gap:3", "StackedBars"},
};

// The legend's and the chart's division styles.
void ChartDivisions(const ChartState& c, std::string* legendStyle, std::string* chartStyle) {
  const std::string s = std::to_string(c.legendSize), rest = std::to_string(100 - c.legendSize);
  switch (c.legend) {
    case 1: case 5:
      *legendStyle = "left:0px;width:" + s + "%;height:100%;";
      *chartStyle = "right:0px;width:" + rest + "%;height:100%;";
      return;
    case 2: case 6:
      *legendStyle = "top:0px;width:100%;height:" + s + "%;";
      *chartStyle = "bottom:0px;width:100%;height:" + rest + "%;";
      return;
    case 3: case 7:
      *legendStyle = "right:0px;width:" + s + "%;height:100%;";
      *chartStyle = "left:0px;width:" + rest + "%;height:100%;";
      return;
    case 4: case 8:
      *legendStyle = "bottom:0px;width:100%;height:" + s + "%;";
      *chartStyle = "top:0px;width:100%;height:" + rest + "%;";
      return;
    default:
      legendStyle->clear();
      *chartStyle = "left:0px;width:100%;height:100%;";
  }
}

// The bounds of one axis: "min:" or fixLower, ",max:" or fixUpper.
std::string ChartBounds(const m4val& min, const m4val& max, bool raiseMax) {
  std::string out = M4ValBlankTest(&min) ? "fixLower:\"minor\"" : "min:" + ChartNumber(min, M4Val);
  if (M4ValBlankTest(&max)) {
    out += ",fixUpper:\"major\"";
  } else {
    m4val top = max;
    if (raiseMax) {
      m4val part;
      (void)DivM4Val(&max, int32_t(100), &part);
      (void)AddM4Val(&max, &part, &top);
    }
    out += ",max:" + ChartNumber(top, M4Val);
  }
  return out;
}

const char* kChartLabelsTail = "],dropLabels:false,majorTickStep:1,minorTicks:false,microTicks:false";

std::string ChartScript(ChartState& c) {
  const ChartPlot& plot = kChartPlots[c.type];
  const bool legend = c.legend != 0;
  std::string s = "<script>";
  s += "require([\"dojox/charting/Chart\",";
  s += "\"dojox/charting/axis2d/Default\",";
  if (legend) s += "\"dojox/charting/widget/Legend\",";
  if (c.tooltip) s += "\"dojox/charting/action2d/Tooltip\",";
  if (c.highlight) s += "\"dojox/charting/action2d/Highlight\",";
  if (c.move) s += c.type == kChartPie ? "\"dojox/charting/action2d/MoveSlice\"," : "\"dojox/charting/action2d/Shake\",";
  if (c.magnify) s += "\"dojox/charting/action2d/Magnify\",";
  s += plot.module;
  s += ",\"dojox/charting/themes/" + c.theme + "\",";
  s += "\"dojo/domReady!\"";
  s += "]";
  s += ",function(Chart,Default,";
  if (legend) s += "Legend,";
  if (c.tooltip) s += "Tooltip,";
  if (c.highlight) s += "Highlight,";
  if (c.move) s += c.type == kChartPie ? "MoveSlice," : "Shake,";
  if (c.magnify) s += "Magnify,";
  s += std::string(plot.param) + "," + c.theme + "){";
  s += "var c = new Chart(\"" + ChartScriptText(c.name) + "\");";
  s += plot.call;
  if (c.type == kChartPie && legend) s += ",labels:false";
  s += "})";
  s += ".addAxis(\"x\",{" + ChartBounds(c.xMin, c.xMax, false);
  if (!c.xTitle.empty()) s += ",title:\"" + ChartScriptText(c.xTitle) + "\",titleOrientation:\"away\"";
  if (!c.xLabels.empty()) s += ",labels:[" + c.xLabels + kChartLabelsTail;
  s += "})";
  s += ".addAxis(\"y\",{vertical:true," +
       ChartBounds(c.yMin, c.yMax, c.type == kChartLines || c.type == kChartStackedAreas);
  if (!c.yTitle.empty()) s += ",title:\"" + ChartScriptText(c.yTitle) + "\"";
  if (!c.yLabels.empty()) s += ",labels:[" + c.yLabels + kChartLabelsTail;
  s += "})";
  s += ".setTheme(" + c.theme + ")" + c.series + ";";
  if (c.tooltip) s += "var tt = new Tooltip(c,\"default\");";
  if (c.highlight) s += "var hl = new Highlight(c,\"default\");";
  if (c.move) s += c.type == kChartPie ? "var mv = new MoveSlice(c,\"default\");" : "var mv = new Shake(c,\"default\");";
  if (c.magnify) s += "var mg = new Magnify(c,\"default\",{scale:1.05});";
  s += "c.render();";
  if (legend)
    s += std::string("var l = new Legend({chart:c,horizontal:") + (c.legend <= 4 ? "true" : "false") + "},\"" +
         ChartScriptText(c.name) + "Legend\");";
  s += "});";
  s += "</script>";
  return s;
}

std::string LegendDivision(const ChartState& c, const std::string& legendStyle) {
  if (c.legend == 0) return std::string();
  return "<div style=\"position:absolute;" + legendStyle + "\"><div id=\"" + HtmlEscape(c.name) +
         "Legend\"></div></div>";
}

void AppendLabel(std::string& labels, const m4val& value, const std::string& text) {
  if (!labels.empty()) labels += ",";
  labels += "{value:" + ChartNumber(value, M4Val) + ",text:\"" + ChartScriptText(text) + "\"}";
}

// Under the business-intelligence chart: who built the cube's data, today's
// date and when that build started.
std::string BIChartFootnote(bool pie) {
  std::string f = std::string("<div style=\"position: absolute;  margin:") + (pie ? "20px;" : "10px;") +
                  " left:0px; font-size:small\">";
  hstring text;
  HSetStr(text, 37600);
  f += HtmlEscape(std::string(text.data() ? text.data() : "", size_t(text.length()))) + " ";
  f += HtmlEscape(BIBuildUser()) + " ";
  HSetStr(text, 37601);
  f += HtmlEscape(std::string(text.data() ? text.data() : "", size_t(text.length()))) + " ";
  m4date today{};
  GetCurDate(&today);
  unsigned char date[256] = {0}, time[256] = {0};
  DateToStr(&today, date);
  const M4TimeRec built = BIBuildTime();
  TimeToStr(&built, time);
  f += std::string(reinterpret_cast<const char*>(date + 1), date[0]) + ":" +
       std::string(reinterpret_cast<const char*>(time + 1), time[0]);
  f += "</div>";
  return f;
}

}  // namespace

std::string ChartScriptText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    const char ch = text[i];
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<':
        // "</" would end the script element.
        out += (i + 1 < text.size() && text[i + 1] == '/') ? "<\\" : "<";
        break;
      default: out += ch;
    }
  }
  return out;
}

void ChartBegin(int32_t window, const std::string& name, int32_t type, int32_t legend, int16_t legendSize,
                int16_t column) {
  ChartState& c = Chart();
  c = FreshChart();
  bool found = false;
  M4Rect rect{};
  if (window >= 0) {
    WindDesc* d = WindowDesc(int(window));
    const int count = d && d->r4 ? WdCnt(d->r4, kR4Controls) : 0;
    hstring wanted;
    wanted.copy_data(name.data(), int(name.size()));
    for (int i = 0; i < count && !found; i++) {
      const Cdesc* cd = GetCdescp(d->r4, i);
      if (cd && ControlHasName(cd, wanted)) {
        found = true;
        rect = cd->rect;
        (void)CalcTileRect(int(window), &rect, cd->tile);
      }
    }
  }
  if (window != -1 && !found) return;
  if (type < 0 || type > kChartStackedBars) return;
  c.window = window;
  c.hasControl = found;
  c.rect = rect;
  c.name = name;
  c.column = column;
  c.type = type;
  if (StartsWith(name, "$BIWClas") && type == kChartPie) c.tooltip = c.highlight = c.magnify = true;
  c.legend = legend >= 1 && legend <= 8 ? legend : 0;
  c.legendSize = int16_t(legendSize < 0 ? 0 : legendSize > 100 ? 100 : legendSize);
  std::string location;
  if (SendRepObjs()) {
    location = "#ResourceFolder#";
  } else {
    hstring url;
    GetHTMLResourceURL(url);
    location.assign(url.data() ? url.data() : "", size_t(url.length()));
    while (!location.empty() && location.back() == '/') location.pop_back();
  }
  if (!StartsWith(name, "$KFR")) {
    c.head = "<!DOCTYPE html>";
    c.head += "<html>";
    c.head += "<head><meta http-equiv=\"X-UA-Compatible\" content=\"IE=8, IE=9, IE=edge\" />";
  }
  c.head += "<script src=\"" + location + "/" + "dojo.js\"  data-dojo-config=\"async:1\"></script>";
}

void ChartTheme(const std::string& theme) { Chart().theme = ChartThemeOk(theme) ? theme : std::string(); }

void ChartXAxis(const m4val& min, const m4val& max, const std::string& title) {
  Chart().xMin = min;
  Chart().xMax = max;
  Chart().xTitle = title;
}

void ChartYAxis(const m4val& min, const m4val& max, const std::string& title) {
  Chart().yMin = min;
  Chart().yMax = max;
  Chart().yTitle = title;
}

void ChartXAxisLabel(const m4val& value, const std::string& text) { AppendLabel(Chart().xLabels, value, text); }
void ChartYAxisLabel(const m4val& value, const std::string& text) { AppendLabel(Chart().yLabels, value, text); }

void ChartDataSeriesBegin(const std::string& name) {
  ChartState& c = Chart();
  c.firstDatum = true;
  c.series += ".addSeries(\"" + ChartScriptText(name) + "\",[";
}

void EndChartDataSeries() { Chart().series += "])"; }

void ChartDatum(const m4val& value, const std::string& text) {
  ChartState& c = Chart();
  if (c.firstDatum)
    c.firstDatum = false;
  else
    c.series += ",";
  if (c.type != kChartPie || (!M4ValBlankTest(&value) && !M4ValZeroTest(&value) && !TestNegVal(&value)))
    c.pieHasData = true;
  const std::string number = ChartNumber(value, M4Val);
  c.series += "{y:" + (number.empty() ? std::string("0.0") : number);
  if (!text.empty()) {
    if (c.type == kChartPie) c.series += ",text:\"" + ChartScriptText(text) + "   " + ChartNumber(value, M40Val) + "\"";
    c.series += ",tooltip:\"" + ChartScriptText(text) + "\"";
  }
  c.series += "}";
}

void ChartOnMouseOver(int32_t action) {
  ChartState& c = Chart();
  switch (action) {
    case kChartTooltip: c.tooltip = true; break;
    case kChartHighlight: c.highlight = true; break;
    case kChartMove: c.move = true; break;
    case kChartMagnify: c.magnify = true; break;
    default: break;
  }
}

void EndChart() {
  ChartState& c = Chart();
  const bool sending = SendRepObjs();
  if (ChartBegun() && c.type != -1 && (sending || F4FileExistsC((ChartResourceFolder() + "/dojo.js").c_str()))) {
    if (c.type != kChartPie || c.pieHasData) {
      if (c.theme.empty()) c.theme = StartsWith(c.name, "$KFR") ? "MiamiNice" : "WatersEdge";
      c.head += ChartScript(c);
    } else {
      c.legend = 0;
      c.name.clear();
    }
    std::string legendStyle, chartStyle;
    ChartDivisions(c, &legendStyle, &chartStyle);
    const std::string id = HtmlEscape(c.name);
    if (c.window > 0) {
      const bool biChart = c.name == "$BIWClass_BIChart";
      const int width = c.rect.right - c.rect.left - 15;
      const int height = c.rect.bottom - c.rect.top - (biChart ? (c.type == kChartPie ? 45 : 35) : 20);
      std::string& h = c.head;
      h += "</head>";
      h += "<body style=\"overflow: hidden; -webkit-touch-callout: none; -webkit-user-select: none; "
           "-khtml-user-select: none; -moz-user-select: none; -ms-user-select: none; user-select: none;\">";
      h += "<div style=\"border:1px solid lightgray; width:" + std::to_string(width) + "px;height:" +
           std::to_string(height) + "px;position:relative;margin:0px auto 0px auto;\">";
      h += "<div id=\"" + id + "\" style=\";position:absolute;" + chartStyle +
           "\" onDblClick=\"Korvelheim.callQsl('ChartClicked','" + HtmlEscape(ChartScriptText(c.name)) +
           "')\"></div>";
      h += LegendDivision(c, legendStyle);
      h += "</div>";
      if (biChart) h += BIChartFootnote(c.type == kChartPie);
      h += "</body>";
      h += "</html>";
      hstring name, html;
      name.copy_data(c.name.data(), int(c.name.size()));
      html.copy_data(h.data(), int(h.size()));
      (void)SetWebPageData(int(c.window), name, html);
    } else {
      std::string cell = "<div style=\"width:100%;height:" + std::to_string(ThreadPrintJob().rowHeight) +
                         "px;position:absolute;left:0px;margin:0px auto 0px auto;\">";
      cell += "<div id=\"" + id + "\" style=\";position:absolute;" + chartStyle + "\"></div>";
      cell += LegendDivision(c, legendStyle);
      cell += "</div>";
      EndChartReport(c.head, cell, c.column);
    }
  }
  c = FreshChart();
}
