// A script run by the program itself opens a window and fills, reads,
// selects, scrolls and clears its string list with the built-ins, all of
// which have bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testenv.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AutoQslStringList, ARoutineFillsReadsSelectsAndClearsAStringList) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary)
      << "SOURCEFILE(\"qsl\", 0);\n"
         "RecordBegin(RowsVc, -, rowsvc); RecordField(Code, 1, 20, \"\");\n"
         "MainKeyBegin(\"Code\", 0); KeySegment(\"Code\"); EndRecord;\n";
  std::ofstream(dir.file("qsl/strlist.qsl"), std::ios::binary)
      << "WINDOW SlWClass BEGIN WINDOWBEGIN(\"List\", SlWClass, 0, \"\"); SETWRECT(20, 40, 420, 300);\n"
         "  StringList(10, 10, -10, -10); EndWindow; END;\n"
         "GLOBAL PROCEDURE FillList(STRING logname) BEGIN\n"
         "  RECORD RowsVc r;\n"
         "  INTEGER wn;\n"
         "  wn = OPENWINDOW(\"SlWClass\", 1, 0, \"\", \"\", r);\n"
         "  SETLISTSTRING(wn, 0, \"beta\", false);\n"
         "  SETLISTSTRING(wn, 0, \"alpha\", true);\n"
         "  SETLISTSTRINGANDTAG(wn, 0, \"gamma\", \"G1\");\n"
         "  SETLISTSTRINGANDTAGANDCOLOUR(wn, 0, \"delta\", \"D1\", 3);\n"
         "  SETSELECTEDLISTLINE(wn, 2);\n"
         "  LogTextToFile(logname, \"rows \" & GETLISTSTRING(wn, 0) & \",\" & GETLISTSTRING(wn, 1) & \",\" & "
         "GETLISTSTRING(wn, 2) & \",\" & GETLISTSTRING(wn, 3));\n"
         "  LogTextToFile(logname, \"tags \" & GETLISTTAG(wn, 2) & \",\" & GETLISTTAG(wn, 3));\n"
         "  LogTextToFile(logname, \"selected \" & SELECTEDLISTLINE(wn) & \" \" & SELECTEDDATALISTLINE(wn));\n"
         "  STRINGLISTSCROLLBOTTOM(wn);\n"
         "  STRINGLISTSTEP(wn, -1);\n"
         "  CLEARSTRINGLIST(wn);\n"
         "  LogTextToFile(logname, \"cleared [\" & GETLISTSTRING(wn, 0) & \"]\");\n"
         "END;\n";
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "FillList",
                                      "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = ReadAll(dir.file("out.log"));
  EXPECT_NE(out.find("rows alpha,beta,gamma,delta"), std::string::npos) << out;
  EXPECT_NE(out.find("tags G1,D1"), std::string::npos) << out;
  EXPECT_NE(out.find("selected 2 -1"), std::string::npos) << out;
  EXPECT_NE(out.find("cleared []"), std::string::npos) << out;
  const std::string log = ReadAll(dir.file("tarno.log"));
  EXPECT_EQ(log.find("has no body"), std::string::npos) << log;
}

}  // namespace
