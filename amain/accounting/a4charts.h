// Charts described step by step by scripts (and the business-intelligence
// window): begin, theme and axes, axis labels, data series and their
// points, mouse-over effects, end. The end turns the description into an
// HTML page that loads the charting library ("dojo.js" and its
// "dojox/charting" modules) from the program's resource folder and draws
// the chart: in the web view of a window's control of the chart's name,
// or as one row of the running report's HTML output.
//
// One chart at a time per thread. Texts from scripts (names, titles,
// labels, tooltips) are escaped for the JavaScript strings and the HTML
// attributes they land in; a theme is a plain name (letters, digits,
// '_'), else the default theme.
#pragma once

#include <cstdint>
#include <string>

struct m4val;

enum kChartTypes : int32_t {
  kChartClusteredColumns = 0,
  kChartPie = 1,
  kChartLines = 2,
  kChartStackedAreas = 3,
  kChartClusteredBars = 4,
  kChartStackedColumns = 5,
  kChartStackedBars = 6,
};
// 0 no legend; 1 to 4 left, top, right, bottom with horizontal items; 5
// to 8 the same places with vertical items.
enum kChartLegendTypes : int32_t { kChartNoLegend = 0 };
enum kChartOnMouseOverActions : int32_t {
  kChartTooltip = 0,
  kChartHighlight = 1,
  kChartMove = 2,
  kChartMagnify = 3,
};

// window -1: the chart goes into the running report; 0 or more: the web
// view control named name of that window (no such control: no chart).
void ChartBegin(int32_t window, const std::string& name, int32_t type, int32_t legend, int16_t legendSize,
                int16_t column);
void ChartTheme(const std::string& theme);
// Bounds may be blank (automatic).
void ChartXAxis(const m4val& min, const m4val& max, const std::string& title);
void ChartYAxis(const m4val& min, const m4val& max, const std::string& title);
void ChartXAxisLabel(const m4val& value, const std::string& text);
void ChartYAxisLabel(const m4val& value, const std::string& text);
void ChartDataSeriesBegin(const std::string& name);
void EndChartDataSeries();
void ChartDatum(const m4val& value, const std::string& text);
void ChartOnMouseOver(int32_t action);
void EndChart();

// The text made safe inside a JavaScript string of an HTML page.
std::string ChartScriptText(const std::string& text);
