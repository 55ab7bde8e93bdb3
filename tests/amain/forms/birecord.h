// The report-specification register "RcVc" as the business-intelligence
// chart window's tests declare it: the period, the data set, the chart's
// three choices and the eleven filter fields.
#pragma once

#include <vector>

#include "amain/dictdecl.h"

inline std::vector<dictdecl::Step> BIRecordSteps() {
  using namespace dictdecl;
  std::vector<Step> rc = {{RecordBegin, "RcVc"},         {RecordField, "repname", M4Str, 20},
                          {RecordField, "Period2Str", M4Str, 60}, {RecordField, "Period2Str2", M4Str, 60},
                          {RecordField, "sStartDate", M4Date},    {RecordField, "sEndDate", M4Date},
                          {RecordField, "sStartDate2", M4Date},   {RecordField, "sEndDate2", M4Date},
                          {RecordField, "ArtMode", M4Int},        {RecordField, "FirstAcc", M4Str, 60}};
  for (const char* f : {"flags[0]", "flags[1]", "flags[2]"}) rc.push_back({RecordField, f, M4Int});
  for (const char* f : {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"})
    rc.push_back({RecordField, f, M4Str, 60});
  rc.push_back({MainKeyBegin, "repname"});
  rc.push_back({KeySegment, "repname"});
  rc.push_back({EndRecord});
  return rc;
}
