// The records self-test through the tarno binary: a data definition
// declares the registers and blocks, --autoqsl runs the unit that inserts,
// loops, updates, overwrites and removes records, writes matrix and block
// rows and asks the program's state; a restart reads the same records. The
// lines written are those of qsl/selftest/records.out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "amain/builtins/recordsout.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

const char* const kStoredChecks[] = {"stored main", "stored group back", "stored group key once each",
                                     "stored counts", "stored rows"};
const char* const kRunChecks[] = {"inserts",   "loop main",     "loop group back", "reads",  "updates", "overwrites",
                                  "removals", "loop position", "matrix rows",     "blocks", "state"};

TEST(RecordsSelfTest, StoresLoopsAndReadsTheSameAfterARestart) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  for (const char* name : {"recordsdef.qsl", "records.qsl"}) {
    const std::string text = SelfTestSource(name);
    ASSERT_FALSE(text.empty()) << name;
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << name << " is ASCII";
  }
  WriteFile(dir.file("qslcust/datadef.qsl"), SelfTestSource("recordsdef.qsl"));
  WriteFile(dir.file("qsl/records.qsl"), SelfTestSource("records.qsl"));

  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RecordsSelfTest", "--qslparameters", "1",
                                      "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "Records self-test passed"), 1) << log;
  EXPECT_EQ(Count(log, "has no body"), 0) << log;
  std::string lines = ReadWholeFile(dir.file("out.log"));
  for (const char* what : kRunChecks) EXPECT_EQ(Count(lines, std::string(what) + " ok"), 1) << what << "\n" << lines;
  for (const char* what : kStoredChecks) EXPECT_EQ(Count(lines, std::string(what) + " ok"), 1) << what << "\n" << lines;
  EXPECT_EQ(Count(lines, "FAILED"), 0) << lines;
  recordsout::ExpectLines(dir.file("out.log"), recordsout::Expected());

  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RecordsVerify", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "Records verify passed"), 1) << log;
  lines = ReadWholeFile(dir.file("out.log"));
  for (const char* what : kStoredChecks) EXPECT_EQ(Count(lines, std::string(what) + " ok"), 2) << what << "\n" << lines;
  EXPECT_EQ(Count(lines, "FAILED"), 0) << lines;
}

// DBClose from a one-shot script run: the database is closed once, the
// second call finds it closed and does nothing, and the routine goes on.
TEST(RecordsSelfTest, DBCloseClosesOnceAndTheRunGoesOn) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/close.qsl"),
            "GLOBAL PROCEDURE CloseTwice()\n"
            "BEGIN\n"
            "  DBClose;\n"
            "  DBClose;\n"
            "  LogText(0, \"after the closes\");\n"
            "END;\n");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "CloseTwice"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "Database closed"), 1) << log;
  EXPECT_EQ(Count(log, "after the closes"), 1) << log;
  EXPECT_EQ(Count(log, "has no body"), 0) << log;
}

}  // namespace
