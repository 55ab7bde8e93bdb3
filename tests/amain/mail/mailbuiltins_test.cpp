// The mail built-ins run by the real program: a routine started with
// --autoqsl reads a saved mail with TESTMAILPARSE and finds an address with
// EXTRACTEMAILADDRESS, and neither is reported as having no body.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

TEST(MailBuiltins, TestMailParseAndExtractEMailAddressRunInAScript) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(dir.file("sample.eml"), std::ios::binary)
      << "From: Anna <anna@example.test>\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
         "--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERg==\r\n--b--\r\n";
  std::ofstream(dir.file("qsl/mailparse.qsl"), std::ios::binary)
      << "GLOBAL PROCEDURE MailParse(STRING logname) BEGIN\n"
         "  TESTMAILPARSE(\"sample.eml\");\n"
         "  TESTMAILPARSE(\"missing.eml\");\n"
         "  LogTextToFile(logname, \"address \" & EXTRACTEMAILADDRESS(\"Anna Example <anna@example.test>, b@x\"));\n"
         "END;\n";
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "MailParse",
                                      "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = ReadWholeFile(dir.file("out.log"));
  EXPECT_NE(out.find("address anna@example.test"), std::string::npos) << out;
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(log.find("has no body"), std::string::npos) << log;
  // Nothing is stored: the part files the reading made are gone.
  EXPECT_NE(access(dir.file("tmp/a.pdf").c_str(), F_OK), 0);
}

}  // namespace
