// The attachment and HTML-body built-ins as a script uses them: a
// single-user `tarno` run by --autoqsl in a fresh folder, logging what it
// sees to its own file.
#include <gtest/gtest.h>

#include <string>

#include "procfixture.h"
#include "testenv.h"

namespace {

// The mails (their text in "Text"), their attachments and links.
const std::string kHtmlDataDef = std::string(R"(RecordBegin("MailVc", "-", "mailvc");
RecordField("SerNr", 5, 0, "");
RecordField("Header", 1, 60, "");
RecordField("Text", 40, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
)") + procfix::kAttachmentsDataDef + procfix::kRecordLinksDataDef + procfix::kScriptsDataDef;

TEST(HtmlScript, AScriptAttachesFilesCopiesLinksFillsPlaceholdersAndEncodesAFile) {
  TempFolder dir;
  ASSERT_TRUE(procfix::MakeScriptFolder(
      dir, kHtmlDataDef,
      {{"qsl/htmlrun.qsl", ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/impex/htmlrun.qsl")},
       {"body.html", "<html><body><p>hello there</p><p>?who?</p></body></html>"},
       {"files/note.txt", "a note"}},
      {"files"}));
  // 49 bytes: one Base64 line of 64 characters and one of 4 (the log file
  // shows their line ends as "\n"). The second
  // placeholder of the text has a space in its name: it stays.
  WriteFile(dir.file("files/data.bin"), std::string(48, 'A') + "B");

  RunResult run = procfix::RunRoutine(dir.path(), "HtmlRun", {"out.log"}, {"--no-tcp", "--noemail"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(dir.file("tarno.log"));
  const std::string lines = procfix::LoggedTexts(dir.file("out.log"));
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
