// The translation-blind line diff: cleaning, the range comparison and the
// chunks it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testnumbered.h"
#include "devtools/t4codestring.h"
#include "devtools/t4diff.h"
#include "devtools/v4langcodes.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

std::string Chunks(const std::string& a, const std::string& b, const std::string& path2 = "b.qsl",
                   const std::string& code1 = "", const std::string& code2 = "") {
  const std::string long1 = code1.empty() ? "" : language_c_long_name(code1);
  const std::string long2 = code2.empty() ? "" : language_c_long_name(code2);
  delta_list blocks = diff(a, b, code1, long1, code2, long2);
  optimize_diff(blocks);
  return patch_chunks_text(delta_to_patch(blocks), "a.qsl", path2);
}

const std::string kHead = "--- a.qsl\n\n+++ b.qsl\n\n";

// A line ends at CR, LF or CRLF (the ending not kept); a last line without
// an ending counts; an empty text has no lines.
TEST(SourceDiff, LinesOfAText) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {{"", {}},
               {"a", {"a"}},
               {"a\nb\n", {"a", "b"}},
               {"a\r\nb\rc", {"a", "b", "c"}},
               {"\n\r\n", {"", ""}},
               {"a\r\r\nb", {"a", "", "b"}},
               {"a\n\rb", {"a", "", "b"}}};
  for (const Case& c : cases) EXPECT_EQ(SplitStringInLines(c.text), c.lines) << c.text;
}

TEST(SourceDiff, CasesOfTheLineComparison) {
  struct Case {
    const char* what;
    std::string a, b, code1, code2, chunks;
  } cases[] = {
      {"blanks around operators", "x = a + b;\nif (x > 1) then\n", "x=a+b;\nif(x>1)   then\n", "", "", ""},
      {"comments", "x = 1; // one\ny = 2; /* two */\n", "x = 1;\ny = 2; // other\n", "", "", ""},
      {"translated text strings", "s = \"Invoice\";\nt = \"Date\" & s;\n", "s = \"Faktura\";\nt = \"Datum\" & s;\n",
       "", "", ""},
      {"code strings are kept", "wtag(\"device\",\"iPad\");\n", "wtag(\"device\",\"iPhone\");\n", "", "",
       kHead + "@@ -1,1 +1,1 @@\n\n-wtag(\"device\",\"iPad\");\n+wtag(\"device\",\"iPhone\");\n\n"},
      {"language names and codes", "LoadTexts(english, ENG);\nx = eng;\n", "LoadTexts(swedish, SWE);\nx = swe;\n",
       "ENG", "SWE", ""},
      {"CRLF and LF line ends", "a\r\nb\r\n", "a\nb", "", "", ""},
      {"wildcard line opposite any line", "a\nb\nc\n", "a\n//##cc\nc\n", "", "", ""},
      {"ignore lines of the second file", "a\nb\nc\n", "a\n//##ii only here\nb\nc\n", "", "", ""},
      {"two empty files", "", "", "", "", ""},
      {"an empty first file", "", "p\nq\n", "", "", kHead + "@@ -1,0 +1,2 @@\n\n+p\n+q\n\n"},
      {"the common pair on diagonal D is not found", "x\ny\nC1\nC2\nz\n", "u\nv\nC1\nC2\nw\n", "", "",
       kHead + "@@ -1,5 +1,5 @@\n\n-x\n-y\n-C1\n-C2\n-z\n+u\n+v\n+C1\n+C2\n+w\n\n"},
      {"a change in the first line starts at 1,1", "a\nb\nc\nd\ne\nf\ng\nh\n", "A\nb\nc\nd\ne\nf\ng\nh\n", "", "",
       kHead + "@@ -1,4 +1,4 @@\n\n-a\n+A\n b\n c\n d\n\n"},
      {"changes far apart make two chunks", "a\n1\n2\n3\n4\n5\n6\n7\n8\nz\n", "A\n1\n2\n3\n4\n5\n6\n7\n8\nZ\n", "",
       "",
       kHead + "@@ -1,4 +1,4 @@\n\n-a\n+A\n 1\n 2\n 3\n\n@@ -7,4 +7,4 @@\n\n 6\n 7\n 8\n-z\n+Z\n\n"},
      {"an ignore line inside added lines is context", "a\nb\n", "a\nn1\n//##ii x\nn2\nb\n", "", "",
       kHead + "@@ -1,3 +1,5 @@\n\n a\n+n1\n //##ii x\n+n2\n b\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Chunks(c.a, c.b, "b.qsl", c.code1, c.code2), c.chunks) << c.what;
}

TEST(SourceDiff, AllWindowsAddsTheWindowLineToTheChunkHeader) {
  const std::string a = "window Foo\nl1\nl2\nl3\nl4\nx\n", b = "window Foo\nl1\nl2\nl3\nl4\ny\n";
  EXPECT_EQ(Chunks(a, b, "allwindows.qsl"),
            "--- a.qsl\n\n+++ allwindows.qsl\n\n@@ -3,4 +3,4 @@\n -- window: Foo -3,4 +3,4\n\n l2\n l3\n l4\n-x\n+y\n\n");
  // Before the first window line the name is empty and its positions -1.
  EXPECT_EQ(Chunks("x\n", "y\n", "allwindows.qsl"),
            "--- a.qsl\n\n+++ allwindows.qsl\n\n@@ -1,1 +1,1 @@\n -- window:  -2,1 +2,1\n\n-x\n+y\n\n");
}

TEST(SourceDiff, EqualRunsFirstInDiagonalOrderWin) {
  // Two runs of two lines: P Q at offsets (1,3) and R S at (3,1); on
  // diagonal 4 the larger first-file offset is visited first.
  const std::string a = "x\nP\nQ\nR\nS\na1\na2\na3\n", b = "y\nR\nS\nP\nQ\nb1\nb2\nb3\n";
  delta_list blocks = diff(a, b, "", "", "", "");
  optimize_diff(blocks);
  std::string unchanged;
  for (const delta& d : blocks)
    if (d.cmd == delta::kUnchanged) unchanged += d.text;
  EXPECT_EQ(unchanged, "R\nS\n");
}

TEST(SourceDiff, CleaningRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"   a  (  b )", "a(b)"},
      {"a\t\tb", "a\tb"},
      {"x = \"Say \"\"hi\"\"\";", "x=\"\";"},
      {"a /* open only", "a / open only"},
      {"  SetLangMode(1);", ""},
      {"foo //##cc bar", "//##cc"},
      {"s = \"12.5\"; t = SetText(w,\"12.5\");", "s=\"\";t=SetText(w,\"12.5\");"},
      {"case \"A\": x = \"B\";", "case \"A\": x=\"B\";"},
  };
  for (const Case& c : cases) {
    std::string line = c.in;
    clean_line_for_diff(line, "", "", "", "");
    EXPECT_EQ(line, c.out) << c.in;
  }
}

TEST(CodeStrings, TheListDecides) {
  struct Case {
    std::string before, rest;
    bool code;
  } cases[] = {
      {"wtag(\"", "device\",\"iPad\");", true},
      {"wtag(\"device\",\"", "iPad\");", true},
      {"x = SetText(w,\"", "12.5\");", true},
      {"x = SetText(w,\"", "\");", true},
      {"x = SetText(w,\"", "Hello\");", false},
      {"SetText(w,\"", "1\");", false},  // needs a character other than "r" before it
      {"SString(29004,\"", "x\")", true},
      {"SString(29001,\"", "x\")", false},
      {"s = \"", "Invoice\";", false},
      {"if (a==\"", "x\")", true},
      {"wtag (\"", "x\")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_this_a_codestring(c.before, c.rest), c.code) << c.before << c.rest;
}

TEST(SourceDiff, UnrelatedLargeFilesEndWithinTheLimit) {
  TarnoTestRuntimeInit();
  std::string a, b;
  for (int64_t i = 0; i < 100000; i++) {
    a += NumberedText("a", i * 7919 % 100003) + " = b;\n";
    b += NumberedText("c", i * 104729 % 100019) + " = d;\n";
  }
  delta_list blocks = diff(a, b, "", "", "", "");
  optimize_diff(blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].cmd, delta::kRemoved);
  EXPECT_EQ(blocks[1].cmd, delta::kAdded);
}

TEST(SourceDiff, DiffFilesPrintsToStdoutAndAnswersSameness) {
  TempFolder dir;
  WriteFile(dir.file("a.qsl"), "x = 1;\ny = \"Hello\";\n");
  WriteFile(dir.file("b.qsl"), "x=1;\ny = \"Hej\";\n");
  WriteFile(dir.file("c.qsl"), "x=2;\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(diff_files(dir.file("a.qsl"), dir.file("b.qsl"), "ENG", "english", "SWE", "swedish"));
  EXPECT_FALSE(diff_files(dir.file("a.qsl"), dir.file("c.qsl"), "", "", "", ""));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "--- " + dir.file("a.qsl") + "\n\n+++ " + dir.file("c.qsl") +
                     "\n\n@@ -1,2 +1,1 @@\n\n-x = 1;\n-y = \"Hello\";\n+x=2;\n\n");
  EXPECT_EQ(DiffSecondPath(), "");
}

TEST(LanguageNames, Table) {
  EXPECT_STREQ(language_c_long_name("ENG"), "english");
  EXPECT_STREQ(language_c_long_name("USA"), "us");
  EXPECT_STREQ(language_c_long_name("eng"), "unknown");
  EXPECT_STREQ(language_c_long_name("ENGL"), "unknown");
  EXPECT_STREQ(language_c_long_name(""), "unknown");
}

}  // namespace
