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

namespace {

// The texts a routine wrote with LogTextToFile, one per line, without the
// time and user in front.
std::string Written(const std::string& path) {
  std::string out, line;
  const std::string all = ReadWholeFile(path);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    line = all.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t user = line.find(" SYSTEM ");
    out += (user == std::string::npos ? line : line.substr(user + 8)) + "\n";
    at = end + 1;
  }
  return out;
}

// A definition file whose first statement is a block with a local
// variable goes on after the block's END: the register and the unit after
// it are defined. The unit's routine grows a fresh record's matrix by
// SETFIELDVALUEBYNAME on row 5.
TEST(DataDefStart, ALeadingBlockDoesNotEndTheDefinitionRun) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"),
            "BEGIN\n"
            "  LONGINT n;\n"
            "  n = 1;\n"
            "END;\n"
            "RecordBegin(\"BlkVc\", \"-\", \"blkvc\");\n"
            "RecordField(\"SerNr\", 5, 0, \"\");\n"
            "RecordField(\"Math\", 31, 0, \"\");\n"
            "ArrayBegin(\"Math\", \"Rows\", 1);\n"
            "ArrayField(\"Item\", 1, 20, \"\");\n"
            "EndArray;\n"
            "MainKeyBegin(\"SerNr\", 0);\n"
            "KeySegment(\"SerNr\");\n"
            "EndRecord;\n"
            "BlockBegin(BlkBlock, -, \"blkblock\");\n"
            "RecordField(Note, 1, 40, \"\");\n"
            "EndBlock;\n"
            "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/blk.qsl"),
            // The block's check sees what is stored and the block as it
            // stood; what it leaves is written; a refusal stores nothing.
            "GLOBAL FUNCTION LONGINT BlkBlockCheck(RECORD BlkBlock nb, RECORD BlkBlock ob, LONGINT a, LONGINT b) BEGIN\n"
            "  LogTextToFile(\"check.log\", nb.Note & \"|\" & ob.Note);\n"
            "  BlkBlockCheck = 0;\n"
            "  IF nb.Note = \"refuse\" BEGIN BlkBlockCheck = 1; END;\n"
            "  nb.Note = nb.Note & \"!\";\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE BlkStore(STRING note) BEGIN\n"
            "  RECORD BlkBlock bb;\n"
            "  BLOCKLOAD(bb);\n"
            "  bb.Note = note;\n"
            "  BLOCKSTORE(bb);\n"
            "  BLOCKLOAD(bb);\n"
            "  LogTextToFile(\"check.log\", \"stored \" & bb.Note);\n"
            "END;\n"
            "GLOBAL PROCEDURE BlkRun(STRING logname) BEGIN\n"
            "  RECORD BlkVc r;\n"
            "  LONGINT before;\n"
            "  BOOLEAN set;\n"
            "  before = MATROWCNT(r);\n"
            "  set = SETFIELDVALUEBYNAME(r, \"Item\", \"x\", 5);\n"
            "  LogTextToFile(logname, before & \",\" & set & \",\" & MATROWCNT(r) & \",\" & GETFIELDVALUEBYNAME(r, \"Item\", 5));\n"
            "END;\n");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "BlkRun", "--qslparameters", "1", "blk.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Written(dir.file("blk.log")), "0,1,6,x\n") << ReadWholeFile(dir.file("tarno.log"));

  for (const char* note : {"one", "refuse"}) {
    r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "BlkStore", "--qslparameters", "1", note});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(Written(dir.file("check.log")), "one|\nstored one!\nrefuse|one!\nstored one!\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

}  // namespace
