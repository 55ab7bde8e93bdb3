#include "forms/g4bichart.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "accounting/a4charts.h"
#include "base/hstring.h"
#include "base/m4exit.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "files/f4log.h"
#include "forms/g4bisums.h"
#include "forms/g4style.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "users/u4rcdefaults.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "winmgr/w4action.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

constexpr const char* kBIChartId = "$BIWClass_BIChart";

// The window fields that fill the filter sets 0 to 10, in set order.
constexpr const char* kBIFilterFields[kBIFilterSets] = {"f3", "f1", "f4", "f5", "f2", "f6",
                                                        "f7", "f9", "f8", "f10", "FirstAcc"};

// The x-axis title by grouping (0 to 11) and the y-axis title by amount
// (0 to 3; amount 0 of transactions has its own).
constexpr int kXTitles[12] = {37604, 37614, 37615, 37616, 37617, 37621, 37622, 37623, 37624, 37625, 37626, 37627};
constexpr int kYTitles[4] = {37602, 37611, 37612, 37613};

std::string UIText(int n) {
  hstring h;
  HSetStr(h, n);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

int16_t Int(const record& rc, const char* name) { return rc.field_offset(name) >= 0 ? rc.get_integer(name) : 0; }

m4val Val(double x) {
  m4val v{};
  SetM4Val(&v, x);
  return v;
}

m4val Zero() {
  m4val v{};
  SetM4ValZero(&v);
  return v;
}

// Asks again, once a second, while the cube is being built (here or, for
// a client, on the server): the chart waits for it.
template <typename Ask>
auto UntilReady(Ask ask) {
  for (;;) {
    uint8_t notReady = 0;
    auto result = ask(&notReady);
    if (!notReady) return result;
    // A local build wakes the wait when it is done; a client's server is
    // asked again after a second.
    const auto start = std::chrono::steady_clock::now();
    if (WaitBIBuild(1000) && CurrentBICube() == nullptr)
      std::this_thread::sleep_until(start + std::chrono::seconds(1));
  }
}

void Raise(m4val* high, m4val* low, const m4val& v) {
  if (CompM4Val(&v, high) > 0) *high = v;
  if (CompM4Val(&v, low) < 0) *low = v;
}

}  // namespace

void DrawBIChart(int wn) {
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!reg || !image) return;
  record rc(reg, image, nullptr);
  UpdateStartEndDate(rc);
  const int32_t kind = Int(rc, "flags[0]");
  const int16_t grouping = Int(rc, "flags[1]");
  const int16_t amount = Int(rc, "flags[2]");
  const int16_t dataSet = Int(rc, "ArtMode");
  m4date start{}, end{};
  if (rc.field_offset("sStartDate") >= 0) rc.get_date("sStartDate", start);
  if (rc.field_offset("sEndDate") >= 0) rc.get_date("sEndDate", end);

  ChartBegin(wn, kBIChartId, kind, 0, 0, 650);
  const std::string xTitle = grouping >= 0 && grouping <= 11 ? UIText(kXTitles[grouping]) : std::string();
  const std::string yTitle = amount >= 0 && amount <= 3
                                 ? UIText(amount == 0 && dataSet == kBITransactions ? 37603 : kYTitles[amount])
                                 : std::string();
  m4val xMax = Val(12.5), yMin = Zero();
  // A client's figures come from its server, which may refuse them.
  ClearClientRequestFailure();

  bi_filter filter;
  for (int i = 0; i < kBIFilterSets; i++)
    if (rc.field_offset(kBIFilterFields[i]) >= 0) rc.get_string(kBIFilterFields[i], filter.sets[i]);
  m4val high = Zero(), low = Zero();

  if (grouping != 0) {
    filter.FromDate = start;
    filter.ToDate = end;
    // The fields are read afresh for each question.
    const std::vector<bi_sum> sums = UntilReady([&](uint8_t* notReady) {
      return GetBISums(filter, Int(rc, "flags[1]"), Int(rc, "flags[2]"), Int(rc, "ArtMode"), notReady);
    });
    xMax = Val(double(sums.size()) + 0.5);
    ChartDataSeriesBegin("BI");
    int i = 1;
    for (const bi_sum& s : sums) {
      if (kind != kChartPie) ChartXAxisLabel(Val(i), s.GroupKey);
      Raise(&high, &low, s.Total);
      ChartDatum(s.Total, s.GroupKey);
      i++;
    }
    EndChartDataSeries();
  } else {
    ChartDataSeriesBegin("BI_CurrentYear");
    filter.FromDate = start;
    const std::vector<m4val> sums = UntilReady([&](uint8_t* notReady) {
      return GetBIDateRangeSums(filter, filter.FromDate, end, Int(rc, "flags[2]"), Int(rc, "ArtMode"), notReady);
    });
    filter.FromDate = start;
    int points = 0;
    // A blank or reversed period has no months.
    for (int i = 0; start.year != 0 && DateComp(&filter.FromDate, &end) <= 0 && i < 12 * 400; i++) {
      const std::string label = UIText(2870 + filter.FromDate.month);
      ChartXAxisLabel(Val(i + 1), label);
      const m4val v = size_t(i) < sums.size() ? sums[size_t(i)] : Zero();
      Raise(&high, &low, v);
      ChartDatum(v, label);
      filter.FromDate = BINextMonthStart(filter.FromDate);
      points++;
    }
    xMax = Val(double(points) + 0.5);
    EndChartDataSeries();
  }
  if (dataSet == kBITransactions) yMin = low;
  ChartXAxis(Zero(), xMax, xTitle);
  ChartYAxis(yMin, high, yTitle);
  EndChart();
  rc.abandon();
  // An empty chart would read as no sales: the person is told that there
  // are no figures, and why.
  const std::string why = LastClientRequestFailure();
  if (!why.empty()) {
    const std::string text = "The figures cannot be shown: " + why + ".";
    LogCText(text.c_str(), kVerbSilent, nullptr);
    ErrorText(text);
  }
}

int apBI(int wn, int code, void*, void* p2, void*, void*) {
  const bool changed = code == kWaAfterEdit && p2 && *static_cast<const unsigned char*>(p2) != 0;
  if (code == kWaSetup || code == kWaButtonAfter || changed) DrawBIChart(wn);
  return 1;
}

void ReloadBICube() {
  // The published cube answers until the new one is complete: the reload
  // waits for it, as the first drawing waits for the first cube.
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) return;
  (void)InitBIIfNeeded(true);
  while (!WaitBIBuild(1000)) {
  }
}
