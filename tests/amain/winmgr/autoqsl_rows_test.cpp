// A script run by the program itself opens a window, fills its list
// control with the list-row built-ins and gives the window an HTML bottom
// bar, all built-ins with bodies.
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

TEST(AutoQslRows, ARoutineOpensAWindowAndAddsListRows) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary)
      << "SOURCEFILE(\"qsl\", 0);\n"
         "RecordBegin(RowsVc, -, rowsvc); RecordField(Code, 1, 20, \"\");\n"
         "MainKeyBegin(\"Code\", 0); KeySegment(\"Code\"); EndRecord;\n";
  std::ofstream(dir.file("qsl/rows.qsl"), std::ios::binary)
      << "WINDOW RowsWClass BEGIN WINDOWBEGIN(\"Rows\", RowsWClass, 0, \"\"); SETWRECT(20, 40, 420, 300);\n"
         "  DataList(10, 10, -10, -10, \"Rows\"); EndWindow; END;\n"
         "GLOBAL PROCEDURE FillRows(STRING logname) BEGIN\n"
         "  RECORD RowsVc r;\n"
         "  INTEGER wn;\n"
         "  AREA bar;\n"
         "  wn = OPENWINDOW(\"RowsWClass\", 1, 0, \"\", \"\", r);\n"
         "  ADDLISTROW(wn, \"Rows\", 1, \"ab\", 2);\n"
         "  ADDLISTROW2(wn, \"Rows\", 3, \"cd\", 4, 5);\n"
         "  ADDLISTDATA(wn, \"Rows\", \"x\", \"yz\");\n"
         "  ADDTEXTTOAREA(\"<p>bar</p>\", bar);\n"
         "  SetWindowAutomatedSales(wn, bar);\n"
         "  LogTextToFile(logname, \"opened \" & wn);\n"
         "END;\n";
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "FillRows",
                                      "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = ReadAll(dir.file("out.log"));
  EXPECT_NE(out.find("opened "), std::string::npos) << out;
  EXPECT_EQ(out.find("opened 0"), std::string::npos) << out;
  const std::string log = ReadAll(dir.file("tarno.log"));
  EXPECT_EQ(log.find("has no body"), std::string::npos) << log;
}

}  // namespace
