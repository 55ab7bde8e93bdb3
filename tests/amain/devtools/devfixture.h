// Compiled QSL objects for the developer tool tests: sources compiled by
// the real compiler, written as object files under chosen names and
// loaded; report rows read back from the thread's text medium (one row a
// line, cells ended by TAB).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "amain/dictdecl.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "engine/d4slots.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "wire/c4writers.h"
#include "vmfixture.h"

// Starts recording report rows on the text medium.
inline void RecordRows() {
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  SetupPrintJobArea(&ThreadPrintJob());
  DisposeThreadScrTxtH();
  SetMedia(kMediaNone);
}
// The rows recorded so far, each as its cells joined by "|".
inline std::vector<std::string> RecordedRows() {
  handle_dummy_struct* h = GetThreadScrTxtH();
  std::string all;
  if (h && h != NotLoadedMarker()) all.assign(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  std::vector<std::string> rows;
  std::string row;
  for (char c : all) {
    if (c == '\r') {
      if (!row.empty() && row.back() == '|') row.pop_back();
      rows.push_back(row);
      row.clear();
    } else {
      row += c == '\t' ? '|' : c;
    }
  }
  return rows;
}
inline void StopRecording() {
  SetMedia(kMediaExportFile);
  DisposeThreadScrTxtH();
}

class DevTest : public VmTest {
 public:
  void SetUp() override {
    VmTest::SetUp();
    comp = SetUpCompiler();
  }
  void TearDown() override {
    StopRecording();
    VmTest::TearDown();
  }
  // Compiles each (source path, text) into a part of one object file
  // named objectName and loads it; "" when all went well.
  std::string LoadObject(const std::string& objectName,
                         const std::vector<std::pair<std::string, std::string>>& units, int level = 0) {
    std::vector<QobPart> parts;
    for (const auto& u : units) {
      std::vector<unsigned char> code;
      std::string err = CompileUnitText(exec, comp, u.second, &code);
      if (!err.empty()) return u.first + ": " + err;
      parts.push_back({u.first, std::string(code.begin(), code.end()), level, 0});
    }
    return LoadParts(objectName, parts);
  }
  // Writes the parts (bodies assembled by hand) into one object file and
  // loads it; "" when all went well.
  std::string LoadParts(const std::string& objectName, const std::vector<QobPart>& parts) {
    const std::string path = objects_.file(objectName);
    WriteBytes(path, QobFileBytes(parts));
    if (!MakeQob(path.c_str(), 0, exec)) return "not loaded: " + path;
    mine_.push_back(path);
    return "";
  }
  // A report criteria register with the options the developer
  // reports read ("f1", "flags[0..9]", "long1").
  FileDesc2* SpecRegister() {
    if (FileDesc2* rc = NameToVc(ggp, "DvSpecRc")) return rc;
    using namespace dictdecl;
    Declare({{RecordBegin, "DvSpecRc"}, {RecordField, "f1", M4Str, 60}, {RecordField, "long1", M4Long},
             {RecordField, "flags[0]", M4Int}, {RecordField, "flags[1]", M4Int}, {RecordField, "flags[2]", M4Int},
             {RecordField, "flags[5]", M4Int}, {MainKeyBegin, "f1"}, {KeySegment, "f1"}, {EndRecord}});
    return NameToVc(ggp, "DvSpecRc");
  }
  void Record() { RecordRows(); }
  std::vector<std::string> Rows() { return RecordedRows(); }
  void UnloadMine() {
    for (const std::string& p : mine_) UnmapQob(p.c_str());
    mine_.clear();
    DoUnmapFilesOnIdle();
  }
  ~DevTest() override { UnloadMine(); }

  glCompType* comp = nullptr;
  TempFolder objects_;
  std::vector<std::string> mine_;
};
