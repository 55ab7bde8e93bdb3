// The attachment and HTML-body built-ins as a script uses them: a
// single-user `tarno` run by --autoqsl in a fresh folder, logging what it
// sees to its own file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

constexpr const char kHtmlDataDef[] = R"(RecordBegin("MailVc", "-", "mailvc");
RecordField("SerNr", 5, 0, "");
RecordField("Header", 1, 60, "");
RecordField("Text", 40, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("Attach2Vc", "-", "attach2vc");
RecordField("SerNr", 5, 0, "");
RecordField("FileName", 1, 60, "");
RecordField("FileSize", 5, 0, "");
RecordField("PackTyp", 10, 0, "");
RecordField("Uploading", 10, 0, "");
RecordField("UUID", 50, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("RLinkVc", "-", "rlinkvc");
RecordField("FromRecidStr", 46, 120, "");
RecordField("ToRecidStr", 46, 120, "");
RecordField("Comment", 1, 60, "");
RecordField("LinkType", 10, 0, "");
MainKeyBegin("FromRecidStr", 0);
KeySegment("FromRecidStr");
KeySegment("ToRecidStr");
KeyBegin("ToRecKey");
KeySegment("ToRecidStr");
KeySegment("FromRecidStr");
EndRecord;
SOURCEFILE("qsl", 0);
)";

// The texts the routine logged, one a line.
std::string Logged(const std::string& path) {
  std::string all = ReadWholeFile(path), texts;
  const std::string mark = " SYSTEM ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    const size_t end = all.find_first_of("\r\n", at);
    texts += all.substr(at + mark.size(), end - at - mark.size()) + "\n";
  }
  return texts;
}

TEST(HtmlScript, AScriptAttachesFilesCopiesLinksFillsPlaceholdersAndEncodesAFile) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("files").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << kHtmlDataDef;
  std::ofstream(dir.file("qsl/htmlrun.qsl"), std::ios::binary)
      << ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/impex/htmlrun.qsl");
  std::ofstream(dir.file("body.html"), std::ios::binary)
      << "<html><body><p>hello there</p><p>?who?</p></body></html>";
  std::ofstream(dir.file("files/note.txt"), std::ios::binary) << "a note";
  // 49 bytes: one Base64 line of 64 characters and one of 4 (the log file
  // shows their line ends as "\n"). The second
  // placeholder of the text has a space in its name: it stays.
  std::ofstream(dir.file("files/data.bin"), std::ios::binary) << std::string(48, 'A') << "B";

  RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "HtmlRun",
                                        "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(dir.file("tarno.log"));
  const std::string lines = Logged(dir.file("out.log"));
  // The copy links to the note but not to the source's body: it has a
  // "body.html" of its own, whose placeholder the routine fills from the
  // copy; the source's body stays as it was.
  const std::string expected =
      "mail stored\nbody attached\nnote attached\nbody reads hello there\n"
      "copy link note.txt\ncopy link body.html\ncopy body filled\ntext who of first wrote ?no thing?\n"
      "archive link filed\ndownloaded note.txt\n"
      "base64 QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\\nQg==\\n\n";
  EXPECT_EQ(lines, expected) << ReadWholeFile(dir.file("tarno.log"));
  // The downloaded attachment is a plain copy of the attached file.
  EXPECT_EQ(ReadWholeFile(dir.file("tmp/note.txt")), "a note");
}

}  // namespace
