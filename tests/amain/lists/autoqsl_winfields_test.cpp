// A script run by the program itself asks what a report-criteria
// window definition with 3 frames and 4 controls shows: the element count
// and, per element, the answers of the field-description built-ins in
// both modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testenv.h"

namespace {

std::string ReadWinfields(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AutoQslWindowFields, AScriptLogsTheElementsOfADefinition) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary)
      << "SOURCEFILE(\"qsl\", 0);\n"
         "RecordBegin(RcVc, -, rcvc); RecordField(repname, 1, 20, \"\"); RecordField(f1, 1, 60, \"\");\n"
         "RecordField(OKmode, 10, 0, \"\"); RecordField(Media, 10, 0, \"\");\n"
         "MainKeyBegin(\"repname\", 0); KeySegment(\"repname\"); EndRecord;\n";
  std::ofstream(dir.file("qsl/winfields.qsl"), std::ios::binary)
      << "WINDOW SpecRClass BEGIN WINDOWBEGIN(\"Spec\", SpecRClass, 0, \"\"); USEVIEW(RcVc);\n"
         "  BlackFrame(20, 10, 300, 30, \"Period\", 0);\n"
         "  BlackFrame(20, 60, 300, 130, \"Options\", 0);\n"
         "  BlackFrame(20, 140, 300, 180, \"Output\", 0);\n"
         "  EditField(120, 28, 140, \"From\", 1, f1, false, \"\");\n"
         "  RADIOBUTTON(20, 80, 2, -1, \"Both\", OKmode);\n"
         "  CheckBox(20, 100, 0, \"Print\", Media);\n"
         "  PUSHBUTTON(200, 100, 260, 120, 1, \"Go\");\n"
         "  EndWindow; END;\n"
         "GLOBAL PROCEDURE LogFields(STRING logname) BEGIN\n"
         "  INTEGER i, n;\n"
         "  STRING 255 c;\n"
         "  c = \"SpecRClass\";\n"
         "  n = GETWINDOWFLDCNT(c);\n"
         "  LogTextToFile(logname, \"count \" & n);\n"
         "  i = 0;\n"
         "  WHILE (i < n) BEGIN\n"
         "    LogTextToFile(logname, \"e\" & i & \" \" & GETWINDOWFLDNAME(c, i) & \"|\" & GETWINDOWFLDTEXT(c, i) & \"|\" &\n"
         "      GETWINDOWFLDTOP(c, i, 1) & \"|\" & GETWINDOWFLDLEFT(c, i, 1) & \"|\" & GETWINDOWFLDTYPE(c, i) & \"|\" &\n"
         "      GETWINDOWFLDVAL(c, i) & \"|\" & GETWINDOWFLDWIDTH(c, i, 1) & \" / \" & GETWINDOWFLDTOP(c, i, 2) & \"|\" &\n"
         "      GETWINDOWFLDLEFT(c, i, 2) & \"|\" & GETWINDOWFLDWIDTH(c, i, 2) & \"|\" & GETWINDOWFLDMAXLEN(c, i));\n"
         "    i = i + 1;\n"
         "  END;\n"
         "  LogTextToFile(logname, \"unknown \" & GETWINDOWFLDCNT(\"NoSuchRClass\"));\n"
         "END;\n";
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "LogFields",
                                      "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = ReadWinfields(dir.file("out.log"));
  for (const char* want : {"count 11",
                           "e0 |Period|10|20|1||0 / 0|0|0|0",
                           "e1 |Options|60|20|1||0 / 0|0|0|0",
                           "e3 f1|From|40|1|4||114 / 0|0|0|0",
                           "e4 OKmode|Both|80|20|3|2|0 / 0|0|0|0",
                           "e5 Media|Print|100|20|2|0|0 / 0|0|0|0",
                           "e6 error|Go|99|200|0||0 / 0|0|0|0",
                           "e7 ||0|0|0||0 / 24|120|20|0",
                           "e10 ||0|0|0||0 / 0|0|0|0",
                           "unknown 0"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  const std::string log = ReadWinfields(dir.file("tarno.log"));
  EXPECT_EQ(log.find("has no body"), std::string::npos) << log;
}

}  // namespace
