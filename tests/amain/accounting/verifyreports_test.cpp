// Verification reports through the program: a database backup carries
// the output of each report the company lists for verification; the
// import runs the report again and records and logs whether the output is
// the same. A section that does not decode is passed over.
#include <gtest/gtest.h>

#include <string>

#include "impex/i4scramble.h"
#include "impex/i4textout.h"
#include "runfiles.h"
#include "testenv.h"

namespace verifyreports_test {

const char kVerifyDatadef[] =
    "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
    "RecordField(\"critname\", 1, 20, \"\");\n"
    "RecordField(\"repname\", 1, 20, \"\");\n"
    "RecordField(\"Media\", 10, 0, \"\");\n"
    "MainKeyBegin(\"repname\", 0);\n"
    "KeySegment(\"repname\");\n"
    "EndRecord;\n"
    "RecordBegin(\"VerItemVc\", \"-\", \"veritems\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "BlockBegin(\"UpdateDataVerificationBlock\", \"-\", \"verlist\");\n"
    "ArrayBegin(\"Rows\", \"Rows\", 1);\n"
    "ArrayField(\"RepName\", 1, 60, \"\");\n"
    "EndArray;\n"
    "EndBlock;\n"
    "BlockBegin(\"DataVerResultBlock\", \"-\", \"verres\");\n"
    "ArrayBegin(\"Rows\", \"Rows\", 1);\n"
    "ArrayField(\"RepName\", 1, 60, \"\");\n"
    "ArrayField(\"Status\", 10, 0, \"\");\n"
    "EndArray;\n"
    "EndBlock;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// The report counts the items and names the last one.
const char kVerifyRoutines[] =
    "GLOBAL PROCEDURE ItemCountRn(RECORD RcVc RepSpec) BEGIN\n"
    "  RECORD VerItemVc it;\n"
    "  LONGINT n;\n"
    "  STRING 40 last;\n"
    "  n = 0;\n"
    "  RECORDNEW(it);\n"
    "  RESETLOOP(it);\n"
    "  WHILE LOOPMAIN(it, 0, true) BEGIN n = n + 1; last = it.Name; END;\n"
    "  STARTREPORTJOB(\"Items\");\n"
    "  ENDHEADER;\n"
    "  STARTFORMAT(15); OUTSTRING(0, \"\", last, false); OUTLONGINT(1, \"\", n, true); ENDFORMAT;\n"
    "  ENDJOB;\n"
    "END;\n";

const char kFormat[] = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r";

class VerifyFolder : public DataFolder {
 public:
  VerifyFolder() : DataFolder(kVerifyDatadef) {
    std::filesystem::create_directories(dir.file("qsl"));
    WriteFile(dir.file("qsl/verify.qsl"), kVerifyRoutines);
  }
  // Imports a file and exports the result block as it stands.
  std::string ImportAndResults(const std::string& file) {
    EXPECT_EQ(Run({file, "--exit-after-import"}).status, 0) << Log();
    EXPECT_EQ(Run({"--export-block", "1", "DataVerResultBlock"}).status, 0) << Log();
    return ReadWholeFile(dir.file("1_DataVerResultBlock.txt"));
  }
};

std::string Plain(std::string text) {
  if (text.compare(0, 5, "en=2\t") == 0)
    ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
  return text;
}

TEST(VerifyReports, ABackupCarriesTheReportAndTheImportComparesIt) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), std::string(kFormat) + "verlist\t\rItemCountRn\t\r\r" +
                                        "veritems\t\rA\tAlpha\t\rB\tBeta\t\r\r");
  VerifyFolder a;
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  const std::string backup = files.file("backup.txt");
  ASSERT_EQ(a.Run({"--backup", "--backup-file=" + backup}).status, 0) << a.Log();
  const std::string plain = Plain(ReadWholeFile(backup));
  // The section follows the company's records; the output is the report's
  // text ("Beta", 2) in Base64.
  const size_t section = plain.find("\rverifyreport\t\rItemCountRn\t");
  ASSERT_NE(section, std::string::npos) << plain;
  EXPECT_GT(section, plain.find("\rB\tBeta\t\r"));
  const size_t data = plain.find('\r', section + 1) + 1;
  const std::string line = plain.substr(data, plain.find('\r', data) - data);
  const size_t outputAt = line.rfind('\t', line.size() - 2) + 1;
  std::string output;
  ASSERT_TRUE(TBBase64Decode(line.substr(outputAt, line.size() - 1 - outputAt), output)) << line;
  EXPECT_NE(output.find("Beta\t2\t"), std::string::npos) << output;
  EXPECT_EQ(plain.compare(data + line.size(), 2, "\r\r"), 0);

  // Read into a fresh folder: the same output.
  VerifyFolder b;
  EXPECT_EQ(b.ImportAndResults(backup), "verres\t\rItemCountRn\t1\t\r\r");
  EXPECT_EQ(Count(b.Log(), "DataVerification: ItemCountRn matches"), 1) << b.Log();

  // Read over a folder that holds one more item: the output differs.
  WriteFile(files.file("extra.txt"), std::string(kFormat) + "veritems\t\rC\tGamma\t\r\r");
  VerifyFolder c;
  ASSERT_EQ(c.Run({files.file("extra.txt"), "--exit-after-import"}).status, 0) << c.Log();
  EXPECT_EQ(c.ImportAndResults(backup), "verres\t\rItemCountRn\t0\t\r\r");
  EXPECT_EQ(Count(c.Log(), "DataVerification: ItemCountRn does not match"), 1) << c.Log();
}

TEST(VerifyReports, ASectionThatDoesNotDecodeIsPassedOver) {
  TempFolder files;
  WriteFile(files.file("bad.txt"), std::string(kFormat) + "verifyreport\t\rItemCountRn\t@@@\tQQ==\t\r\r" +
                                       "veritems\t\rQ\tQuebec\t\r\r");
  VerifyFolder a;
  EXPECT_EQ(a.ImportAndResults(files.file("bad.txt")), "");
  EXPECT_NE(a.Log().find("DataVerification: the section of ItemCountRn at position"), std::string::npos) << a.Log();
  EXPECT_NE(a.Log().find("bad.txt: 1 records"), std::string::npos) << a.Log();
}

}  // namespace verifyreports_test
