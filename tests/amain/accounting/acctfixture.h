// The accounting helpers' fixture: the record built-ins' database (orders,
// customers, balance registers, QSL routines compiled and run) with the
// year and period blocks, transactions, items, item balances, bank
// reconciliations and synchronised number ranges declared.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "amain/builtins/recfixture.h"
#include "base/m4thread.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4record.h"
#include "values/m4date.h"

class AcctTest : public RecTest {
 protected:
  static inline glExecType* parked_ = nullptr;

  void SetUp() override {
    // The script context is this fixture's alone: other suites of the
    // program run with none.
    if (parked_) SetThreadExec(parked_);
    RecTest::SetUp();
    ClearBlockCache();
    using namespace dictdecl;
    Declare({{BlockBegin, "YearBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "YearCode", M4Str, 255},
             {ArrayField, "FrDate", M4Date}, {ArrayField, "ToDate", M4Date}, {ArrayField, "IntYc", M4Int}, {EndArray},
             {EndBlock}});
    Declare({{BlockBegin, "PeriodBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "FrDate", M4Date},
             {ArrayField, "ToDate", M4Date}, {ArrayField, "CodeStr", M4Str, 20}, {EndArray}, {EndBlock}});
    Declare({{RecordBegin, "TRVc"}, {RecordField, "IntYc", M4Int}, {RecordField, "Number", M4Long},
             {RecordField, "TransDate", M4Date}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "stp", M4Int}, {ArrayField, "CorrYc", M4Int}, {ArrayField, "CorrNr", M4Long}, {EndArray},
             {MainKeyBegin, "IntYc"}, {KeySegment, "IntYc"}, {KeySegment, "Number"}, {EndRecord}});
    Declare({{RecordBegin, "BankRecVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "IntYc", M4Int}, {ArrayField, "Number", M4Long}, {EndArray},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "INVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "VARMask", M4Str, 20},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{BlockBegin, "VARMaskBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "FrItem", M4Str, 20},
             {ArrayField, "ToItem", M4Str, 20}, {EndArray}, {EndBlock}});
    Declare({{RecordBegin, "STVc"}, {RecordField, "Bal", M4StatMat}, {RecordField, "ArtCode", M4Str, 20},
             {RecordField, "BranchID", M4Str, 10}, {RecordField, "Class", M4Str, 10}, {RecordField, "Variety", M4Str, 10},
             {MainKeyBegin, "ArtCode"}, {KeySegment, "ArtCode"}, {KeySegment, "BranchID"}, {KeySegment, "Class"},
             {KeySegment, "Variety"}, {KeyBegin, "ArtCodeVariety"}, {KeySegment, "ArtCode"}, {KeySegment, "Variety"},
             {KeySegment, "BranchID"}, {KeySegment, "Class"}, {EndRecord}});
    Declare({{RecordBegin, "SynkDBIDRegVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "FileName", M4Str, 20}, {ArrayField, "From", M4Long},
             {ArrayField, "To", M4Long}, {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "CodeVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
  }

  void TearDown() override {
    RecTest::TearDown();
    ClearBlockCache();
    parked_ = GetThreadExec();
    SetThreadExec(nullptr);
  }

  static m4date D(int y, int m, int d) { return m4date{int16_t(d), int16_t(m), int16_t(y), 0}; }
  static std::string DateText(const m4date& d) {
    unsigned char p[256];
    M4ToStr(&d, M4Date, p);
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
  }

  // Replaces the rows of a row block with rows filled by fill (one call
  // per row number).
  void StoreRows(const char* name, int count, const std::function<void(row&, int)>& fill) {
    BlockDesc* desc = NameToBlock(name);
    ASSERT_TRUE(desc);
    block b(desc, false);
    for (int i = 0; i < count; i++) {
      row r(desc);
      fill(r, i);
      b.add_row(r);
    }
    HBlockSet(desc, *static_cast<M4Handle*>(b.updatable_data()));
    PurgeBlockFromCache(desc);
  }
};

inline std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
inline void SetP(unsigned char* p, const std::string& s) {
  p[0] = uint8_t(s.size());
  std::memcpy(p + 1, s.data(), s.size());
}
