// A fresh database with declared registers for the tests of the public
// database operations: "ORVc" (eight fields, a matrix, a main key and two
// named keys), "RLinkVc" (record links) and "RHistVc" (record history).
// Company 1 is local (mode 0); company 2 is a client (mode 3) whose
// requests a loopback serves as company 1 on the same thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "amain/dictdecl.h"
#include "amain/engine/d4fixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "defs/d8build.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4locks.h"
#include "server/s4loopback.h"
#include "startup/m4global.h"
#include "wire/c4request.h"

namespace dbfixture {

using namespace dictdecl;

// A register of a main key Code and a unique second key Ref (and a
// SerNr); kind as the register declaration takes it (1: its records kept
// in its index entries).
inline void DeclareUniqueRefRegister(const char* name, int kind) {
  StRc(ggp, nullptr, name, kind, "", "", 0);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Ref", M4Str, 20, "", 0);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  Key2Begin("Ref", 0, 0, 1, 0, -1);
  Key2Seg("Ref");
  EndRc(ggp);
}

inline void DeclareRegisters() {
  Declare({{RecordBegin, "ORVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "CustCode", M4Str, 20},
           {RecordField, "Name", M4Str, 40}, {RecordField, "Amount", M4Val}, {RecordField, "TransDate", M4Date},
           {RecordField, "Qty", M4Long}, {RecordField, "Flag", M4Int}, {RecordField, "Comment", M4Str, 60},
           {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int},
           {ArrayField, "ArtCode", M4Str, 20}, {ArrayField, "Quant", M4Long}, {EndArray},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {KeyBegin, "CustCode"}, {KeySegment, "CustCode"},
           {KeySegment, "SerNr"}, {KeyBegin, "Qty"}, {KeySegment, "Qty"}, {KeySegment, "SerNr"},
           {EndRecord}});
  Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
           {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
           {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
           {KeySegment, "ToRecidStr"}, {KeyBegin, "ToRecKey"}, {KeySegment, "ToRecidStr"},
           {KeySegment, "FromRecidStr"}, {EndRecord}});
  Declare({{RecordBegin, "RHistVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "RecidStr", M4RLink, 120},
           {RecordField, "Text", M4Str, 40}, {MainKeyBegin, "Main"}, {KeySegment, "RecidStr"},
           {KeySegment, "SerNr"}, {KeyBegin, "RecidStr"}, {KeySegment, "RecidStr"}, {KeySegment, "SerNr"},
           {EndRecord}});
  // A register with a unique second key, and its sister register.
  DeclareUniqueRefRegister("UQVc", 0);
  Declare({{RecordBegin, "UQSisterVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Note", M4Str, 20},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "SendFlag", M4Int},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  Declare({{RecordBegin, "SYVc"}, {AutosyncRegister}, {RecordField, "SerNr", M4Long}, {MainKeyBegin, "SerNr"},
           {KeySegment, "SerNr"}, {EndRecord}});
}

// "RegisterDefinitionVc" in a data definition: a record for each
// user-defined register, a row for each of its fields.
constexpr const char kRegisterDefinitionDataDef[] =
    "RecordBegin(\"RegisterDefinitionVc\", \"-\", \"regdef\");\n"
    "RecordField(\"UUID\", 50, 0, \"\");\n"
    "RecordField(\"App\", 50, 0, \"\");\n"
    "RecordField(\"Icon\", 5, 0, \"\");\n"
    "RecordField(\"Description\", 1, 60, \"\");\n"
    "RecordField(\"Math\", 31, 0, \"\");\n"
    "ArrayBegin(\"Math\", \"Rows\", 1);\n"
    "ArrayField(\"Name\", 1, 30, \"\");\n"
    "ArrayField(\"stp\", 10, 0, \"\");\n"
    "ArrayField(\"Length\", 10, 0, \"\");\n"
    "ArrayField(\"AutoNumbering\", 10, 0, \"\");\n"
    "ArrayField(\"IndexType\", 10, 0, \"\");\n"
    "ArrayField(\"MatFlag\", 10, 0, \"\");\n"
    "EndArray;\n"
    "MainKeyBegin(\"UUID\", 0);\n"
    "KeySegment(\"UUID\");\n"
    "EndRecord;\n";

// The same register declared in this process.
inline void DeclareRegisterDefinitions() {
  Declare({{RecordBegin, "RegisterDefinitionVc"}, {RecordField, "UUID", M4UUID}, {RecordField, "App", M4UUID},
           {RecordField, "Icon", M4Long}, {RecordField, "Description", M4Str, 60},
           {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Name", M4Str, 30},
           {ArrayField, "stp", M4Int}, {ArrayField, "Length", M4Int}, {ArrayField, "AutoNumbering", M4Int},
           {ArrayField, "IndexType", M4Int}, {ArrayField, "MatFlag", M4Int}, {EndArray},
           {MainKeyBegin, "UUID"}, {KeySegment, "UUID"}, {EndRecord}});
}

// A record image of a register, freed with everything it owns.
struct Rec {
  FileDesc2* reg;
  M4Handle h;
  explicit Rec(FileDesc2* r) : reg(r) {
    h = static_cast<M4Handle>(m4malloc(r->recLength));
    std::memset(h, 0, size_t(r->recLength));
    RecordClear(r, h);
  }
  ~Rec() { DisposePost(reg, &h); }
  Rec(const Rec&) = delete;
  Rec& operator=(const Rec&) = delete;
  void* p() { return h; }
  void* at(const char* name) {
    const FieldDesc* f = FieldNameDescC(reg, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<char*>(h) + f->fo;
  }
  int32_t& l(const char* name) { return *static_cast<int32_t*>(at(name)); }
  int16_t& i(const char* name) { return *static_cast<int16_t*>(at(name)); }
  hstring& s(const char* name) { return *static_cast<hstring*>(at(name)); }
  std::string str(const char* name) {
    hstring& v = s(name);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  }
  void set(const char* name, const std::string& text) { s(name).copy_data(text.data(), int(text.size())); }
  int rows() {
    M4Handle m = GetSlot(at("Math"));
    return HandleSize(m) / FileMatrix(reg)->rowLength;
  }
};

// A database of the test's own registers (declared before CreateDatabase):
// company 1 works on it, company 2 is its client over the loopback.
class OwnRegistersDbTest : public D4Test {
 protected:
  void CreateDatabase() {
    D4DBInit(4'000'000);
    Create();
    modesBefore_[0] = CompanyProgModeNoOvr(1);
    modesBefore_[1] = CompanyProgModeNoOvr(2);
    modesSet_ = true;
    SetCompanyProgMode(1, 0);
    SetCompanyProgMode(2, 3);
    SetThreadCompno(1);
  }
  void TearDown() override {
    // The companies' modes go back to what they were: a later test of the
    // same process finds company 2 no client.
    if (modesSet_) {
      SetCompanyProgMode(1, modesBefore_[0]);
      SetCompanyProgMode(2, modesBefore_[1]);
      modesSet_ = false;
    }
    SetLoopbackServer(-1);
    ResetLoopbackCounts();
    SetThreadCompno(1);
    ClearNativeHooks();
    // The locks the test took go with its database: a record window left in
    // update mode and closed without the close command keeps its record's
    // lock, and the next test's import would find that record locked.
    InitLockTables();
    SetAllFideToClosed();
    D4Test::TearDown();
    ResetDataDictionary();
  }
  // Works as the client company 2 over the loopback.
  void BecomeClient() {
    SetLoopbackServer(1);
    SetThreadCompno(2);
  }

 private:
  int modesBefore_[2] = {0, 0};
  bool modesSet_ = false;
};

class DbTest : public OwnRegistersDbTest {
 protected:
  FileDesc2* orv = nullptr;
  FileDesc2* links = nullptr;
  FileDesc2* hist = nullptr;

  void SetUp() override {
    StartRegisters();
    DeclareTestRegisters();
    orv = NameToVc(ggp, "ORVc");
    links = NameToVc(ggp, "RLinkVc");
    hist = NameToVc(ggp, "RHistVc");
    ASSERT_TRUE(orv && links && hist);
    CreateDatabase();
  }
  // A fixture's registers of its own, declared before the database is
  // created.
  virtual void DeclareTestRegisters() {}
  // A fresh dictionary with the fixture's registers declared; a test's
  // own registers follow before CreateDatabase.
  void StartRegisters() {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    DeclareRegisters();
  }
  // An order record: SerNr n with values derived from n and two rows.
  void FillOrder(Rec& r, int32_t n) {
    m4_NewPost(orv, r.p());
    r.l("SerNr") = n;
    char text[40];
    std::snprintf(text, sizeof text, "C%03d", n % 50);
    r.set("CustCode", text);
    std::snprintf(text, sizeof text, "Order %d", n);
    r.set("Name", text);
    r.l("Qty") = int32_t((int64_t(n) * 37) % 1000);
    r.i("Flag") = int16_t(n % 3);
    M4Handle rows = nullptr;
    SetM4HandleSize(&rows, 2 * FileMatrix(orv)->rowLength);
    for (int i = 0; i < 2; ++i) {
      char* row = reinterpret_cast<char*>(rows) + i * FileMatrix(orv)->rowLength;
      ClearRow2(row, orv, 1);
    }
    SetSlot(r.at("Math"), rows);
  }
  // The identifier string of an order of the company.
  hstring OrderId(int32_t n, int company = 1) {
    Rec r(orv);
    r.l("SerNr") = n;
    hstring id;
    BuildRecordIdStrH(orv, company, r.p(), id);
    return id;
  }
};

}  // namespace dbfixture
