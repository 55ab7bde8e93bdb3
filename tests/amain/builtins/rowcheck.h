// Checks shared by the built-in row tables (records_test.cpp, text_test.cpp).
// A row names a member by family and index and holds a routine body that
// logs "row passed" exactly once when the member did its work.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testenv.h"

// The end of a row's routine body: logs "row passed" once.
#define OK " BEGIN LogText(0, \"row passed\"); END;"

// The row's run logged "row passed" once and reached no member without a
// body; a failure names the member and shows the body and the log.
inline void ExpectRowPassed(const LogCapture& log, int family, int index, const std::string& body) {
  EXPECT_EQ(log.count("row passed"), 1) << std::hex << family << std::dec << " " << index << "\n"
                                        << body << "\n"
                                        << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The test name of a row: "x84_168" for family 0x84, index 168.
template <class Row>
std::string BuiltinRowName(const ::testing::TestParamInfo<Row>& info) {
  char name[32];
  snprintf(name, sizeof name, "x%02x_%d", info.param.family, info.param.index);
  return name;
}
