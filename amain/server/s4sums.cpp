// Business-intelligence sums: 2006 by group, 2007 by month.
//
// Bodies (wire writers of wire/c4writers and wire/c4structs; frozen):
//   2006 filter, grouping (16, 0..11), value kind (16, 0..3), data set
//        (16). Reply: not ready (boolean), n (32), n times sum (value)
//        and key (string).
//   2007 filter, start date, end date, value kind (16), data set (16).
//        Reply: not ready (boolean), n (32), n sums (values).
// Groupings and value kinds outside their ranges, filter sets longer
// than 64 KiB, and a session without access to the register the data set
// sums or whose limited access hides records of it, answer 13 (logged).
// A cube that misses what was stored since it was built is rebuilt, the
// session answered not ready meanwhile (BICubeBehindForSession): a
// person at a client sees the invoices stored since, as the chart asks
// again while it is not ready.
#include "base/hstring.h"
#include "base/m4thread.h"
#include "forms/g4bisums.h"
#include "forms/g4style.h"
#include "server/s4services.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "users/m4access.h"
#include "users/u4viewfilter.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {
constexpr int32_t kBIFilterSetBytes = 64 * 1024;

// Whether the session may see the register the data set sums, and all of
// it: the sums are of every record, so a session whose limited access
// hides some of them is not given them.
bool MaySumDataSet(int16_t dataSet) {
  const char* name = BIDataSetRegister(dataSet);
  if (!name) return true;
  if (SlotRegisterAccess(GetThreadSlotno(), name) >= kAccessNone) return false;
  return !LimitedAccessHidesIn(NameToVc(gdefsp, name));
}
}  // namespace

bool IsSumRequest(int16_t type) { return type == mpGetBISums || type == mpGetBIDateRangeSums; }

int16_t DoSumRequest(int16_t type, mem_reader& in, m4area* out) {
  const bi_filter filter = in.get_bi_filter();
  for (const hstring& set : filter.sets)
    if (set.length() > kBIFilterSetBytes) return ServiceRefuse(type, "filter set too long");
  uint8_t notReady = 0;
  if (type == mpGetBISums) {
    const int16_t grouping = in.get_int();
    const int16_t valueKind = in.get_int();
    const int16_t dataSet = in.get_int();
    if (!in.complete()) return ServiceRefuse(type, "body does not read");
    if (grouping < 0 || grouping > 11 || valueKind < 0 || valueKind > 3)
      return ServiceRefuse(type, "grouping or value kind out of range");
    if (!MaySumDataSet(dataSet)) return ServiceRefuse(type, "no access to the register summed");
    std::vector<bi_sum> sums;
    if (BICubeBehindForSession())
      notReady = 1;
    else
      sums = GetBISums(filter, grouping, valueKind, dataSet, &notReady);
    ROSendBool(out, notReady);
    ROSendLong(out, int32_t(sums.size()));
    for (const bi_sum& s : sums) {
      ROSendVal(out, &s.Total);
      hstring key;
      key.copy_data(s.GroupKey.data(), int(s.GroupKey.size()));
      ROSendStrm(out, key);
    }
    return kStatusOK;
  }
  m4date start{}, end{};
  in.get_date(&start);
  in.get_date(&end);
  const int16_t valueKind = in.get_int();
  const int16_t dataSet = in.get_int();
  if (!in.complete()) return ServiceRefuse(type, "body does not read");
  if (valueKind < 0 || valueKind > 3) return ServiceRefuse(type, "value kind out of range");
  if (!MaySumDataSet(dataSet)) return ServiceRefuse(type, "no access to the register summed");
  std::vector<m4val> sums;
  if (BICubeBehindForSession())
    notReady = 1;
  else
    sums = GetBIDateRangeSums(filter, start, end, valueKind, dataSet, &notReady);
  ROSendBool(out, notReady);
  ROSendLong(out, int32_t(sums.size()));
  for (const m4val& s : sums) ROSendVal(out, &s);
  return kStatusOK;
}
