// The data definition self-test through the real start-up: the customised
// data definition declares registers, keys, matrices and blocks, registers
// a unit with SOURCEFILE, and --autoqsl runs that unit's routine, which
// uses RECORD and ROW variables of the declared registers. A second start
// opens the same database with the same definition.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "runfiles.h"
#include "testenv.h"

namespace {

TEST(DataDefStart, DeclaresTheDictionaryAndRunsTheUnitTwice) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  const std::string datadef = SelfTestSource("datadef.qsl");
  ASSERT_FALSE(datadef.empty());
  for (unsigned char c : datadef) ASSERT_LT(c, 0x80) << "datadef.qsl is ASCII";
  WriteFile(dir.file("qslcust/datadef.qsl"), datadef);
  WriteFile(dir.file("qsl/datadefunit.qsl"), SelfTestSource("datadefunit.qsl"));

  for (int run = 1; run <= 2; run++) {
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "DataDefSelfTest", "--qslparameters",
                                        "1", "datadef.log"});
    ASSERT_FALSE(r.timedOut) << run;
    EXPECT_EQ(r.status, 0) << run << r.err;
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    EXPECT_EQ(Count(log, "Data definition self-test passed"), run) << log;
    // The definition itself reported nothing.
    for (const char* fault : {"not found", "Error", "has no body", "already exists", "redefinition"})
      EXPECT_EQ(Count(log, fault), 0) << fault << "\n" << log;
  }
  const std::string lines = ReadWholeFile(dir.file("datadef.log"));
  for (const char* what : {"changed field", "record and row", "block"})
    EXPECT_EQ(Count(lines, std::string(what) + " ok"), 2) << what << "\n" << lines;
  EXPECT_EQ(Count(lines, "FAILED"), 0) << lines;
}

// A definition file run by EXEC_FILE after start-up: its faults are
// logged and refused, and the routine that ran it goes on to its end. The
// registers of the customised definition stay redefinable.
TEST(DataDefStart, DefinitionFaultsAfterStartupAreLogged) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), SelfTestSource("datadef.qsl"));
  WriteFile(dir.file("qsl/datadefunit.qsl"), SelfTestSource("datadefunit.qsl"));
  WriteFile(dir.file("qsl/faults.qsl"),
            "GLOBAL PROCEDURE RunFaults(STRING path) BEGIN\n"
            "  EXEC_FILE(path);\n"
            "  LogText(0, \"faults routine ended\");\n"
            "END;\n");
  WriteFile(dir.file("faultdef.qsl"),
            "RecordBegin(\"TwiceVc\", \"-\", \"twicevc\"); RecordField(\"Code\", 1, 20, \"\"); EndRecord;\n"
            "RecordBegin(\"TwiceVc\", \"-\", \"twicevc\"); RecordField(\"Code\", 1, 20, \"\"); EndRecord;\n"
            // A register of the customised definition may be defined again.
            "RecordBegin(\"SelfCuVc\", \"-\", \"selfcuvc\");\n"
            "RecordField(\"Code\", 1, 20, \"\");\n"
            "EndRecord;\n"
            "RecordBegin(\"FaultVc\", \"-\", \"faultvc\");\n"
            "RecordField(\"Code\", 1, 20, \"\");\n"
            "MainKeyBegin(\"Code\", 0); KeySegment(\"Code\");\n"
            "KeyBegin(\"CODE\"); KeySegment(\"Code\");\n"
            "EndRecord;\n"
            "WINDOWBEGIN(\"Faults\", FaultDClass, 1, \"FaultVc\");\n"
            "RECORDLIST(0, 0, 100, 100); RLCOL(0, 0, \"Nothing\", \"NoSuchField\", true);\n"
            "EndWindow;\n"
            "LogText(0, \"fault definition ended\");\n");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RunFaults", "--qslparameters", "1",
                                      "faultdef.qsl"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "redefinition of register TwiceVc is not allowed"), 1) << log;
  EXPECT_EQ(Count(log, "redefinition of register SelfCuVc"), 0) << log;
  EXPECT_EQ(Count(log, "Key CODE already exists on register FaultVc"), 1) << log;
  EXPECT_EQ(Count(log, "Field name not found in F4FieldNumber 1 NoSuchField"), 1) << log;
  EXPECT_EQ(Count(log, "dump of call stack"), 3) << log;
  EXPECT_EQ(Count(log, "fault definition ended"), 1) << log;
  EXPECT_EQ(Count(log, "faults routine ended"), 1) << log;
}

}  // namespace
