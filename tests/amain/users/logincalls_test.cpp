// The login built-ins in a local script run of the real program: a user
// made by the script, a wrong and a right password, the blocked-account
// test, the field-editing rules and the log-out all run to the end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

constexpr const char kDataDef[] =
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "RecordField(\"AccessGroup\", 1, 60, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

constexpr const char kScript[] =
    "GLOBAL UPDATING PROCEDURE RunAll(STRING pw) BEGIN\n"
    "  RECORD UserVc usr;\n"
    "  IF SETCOMPANY(1, false) = false BEGIN LogText(0, \"no company\"); END;\n"
    "  RECORDNEW(usr);\n"
    "  usr.Code = \"U1\";\n"
    "  usr.NewPassWord = CALCPASSWORD(\"U1\", pw, 0);\n"
    "  IF RECORDINSERT(usr, false) = false BEGIN LogText(0, \"U1 not stored\"); END;\n"
    "  LogText(0, \"wrong: \" & LoginWithCredentials(\"U1\", \"not-\" & pw));\n"
    "  LogText(0, \"right: \" & LoginWithCredentials(\"U1\", pw));\n"
    "  LogText(0, \"blocked: \" & USERACCBLOCK(\"1000\"));\n"
    "  UpdateEditFieldAccess;\n"
    "  LOGOUTUSER(0, false);\n"
    "  LogText(0, \"ran to the end\");\n"
    "END;\n";

TEST(LoginCalls, RunInALocalScriptWithTheirBodies) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef;
  std::ofstream(dir.file("qsl/run.qsl"), std::ios::binary) << kScript;
  const RunResult run =
      RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RunAll", "--qslparameters", "1", "S3cret-pw"});
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << log;
  EXPECT_EQ(log.find("has no body in this build"), std::string::npos) << log;
  for (const char* line : {"wrong: 0", "right: 1", "blocked: 0", "ran to the end"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("U1 not stored"), std::string::npos) << log;
  // The wrong password counts as a failed attempt; the password itself is
  // never written.
  EXPECT_NE(log.find("Login refused: U1"), std::string::npos) << log;
  EXPECT_EQ(log.find("S3cret-pw"), std::string::npos);
}

}  // namespace
