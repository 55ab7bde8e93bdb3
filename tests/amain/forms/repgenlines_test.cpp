// Line heights of report-generator sections as report objects: a Row of
// height 30 keeps its extra height above its values, one of 10 is taken as
// 15, an empty line advances by its height only when it is kept.
#include <string>
#include <vector>

#include "base/m4area.h"
#include "repgenfixture.h"
#include "wire/c4writers.h"

namespace repgen {
namespace {

std::string g_sent;
void Capture(m4area* area, unsigned char) {
  hstring h;
  M4AreaToHStr(area, h);
  g_sent.append(h.data() ? h.data() : "", size_t(h.length()));
}

// The line items of a stream: "S<height>" for a line started, "N<n>" for
// an advance.
std::vector<std::string> LineItems(const std::string& bytes) {
  std::vector<std::string> out;
  auto at = [&](size_t i) { return int(static_cast<unsigned char>(bytes[i])); };
  for (size_t i = 0; i + 4 <= bytes.size(); i++) {
    if (at(i) != 0 || (at(i + 1) != 5 && at(i + 1) != 6)) continue;
    const int v = at(i + 2) * 256 + at(i + 3);
    if (at(i + 1) == 5 && i + 6 <= bytes.size() && at(i + 4) == 0 && at(i + 5) == 0) {
      out.push_back("S" + std::to_string(v));
      i += 5;
    } else if (at(i + 1) == 6) {
      out.push_back("N" + std::to_string(v));
      i += 3;
    }
  }
  return out;
}

TEST_F(RepGenTest, LineHeightsOfASection) {
  RepGenView v;
  v.noHeader = 1;
  v.rows = {Section(-1, kRgReportEnd), Line(-1, kRgReportEnd, 30), Out(kRgText, -1, kRgReportEnd, 0, "A"),
            Line(-1, kRgReportEnd, 10), Out(kRgText, -1, kRgReportEnd, 0, "B"), Line(-1, kRgReportEnd, 20, 1),
            Line(-1, kRgReportEnd, 20, 0)};
  for (size_t i = 1; i < v.rows.size(); i++) v.rows[i].lineNo = int32_t(i);
  v.media = 1;
  ROSendSink saved = SetROSendSink(Capture);
  g_sent.clear();
  SetReportStream(ReportStream{5, 0, 0});
  FreeVarPool(&exec->varPool);
  DoGenerateReport(exec, v, nullptr);
  SetReportStream(ReportStream{});
  SetROSendSink(saved);
  const std::vector<std::string> items = LineItems(g_sent);
  ASSERT_GE(items.size(), 10u);
  const std::vector<std::string> last(items.end() - 10, items.end());
  EXPECT_EQ(last, (std::vector<std::string>{"S30", "N15", "S15", "N15", "S15", "N15", "S20", "N20", "S20", "N0"}));
}

}  // namespace
}  // namespace repgen
