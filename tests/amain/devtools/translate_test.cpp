// Translation marking and counts over an English and a translated tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "devtools/t4translate.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

struct Trees {
  TempFolder dir;
  std::string english = dir.file("english"), swedish = dir.file("swedish");
  Trees() {
    mkdir(english.c_str(), 0755);
    mkdir(swedish.c_str(), 0755);
    mkdir((english + "/sub").c_str(), 0755);
    mkdir((swedish + "/sub").c_str(), 0755);
  }
};

TEST(TranslationMarking, AnUntranslatedLiteralIsMarkedOnce) {
  Trees t;
  const std::string eng = t.english + "/sub/invENG.qsl", swe = t.swedish + "/sub/invSWE.qsl";
  WriteFile(eng, "x = 1;\ns = \"Invoice\";\nu = \"Status\";\nv = \"logo.png\";\nw = \"Date\";\n");
  WriteFile(swe, "x = 1;\ns = \"Invoice\";\nu = \"Status\";\nv = \"logo.png\";\nw = \"Datum\"; //!!TRANSLATE\n");
  std::vector<diff_rep_line> findings;
  treat_untranslated_file(eng, swe, "ENG", "english", "SWE", "swedish", true, &findings);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_TRUE(findings[0].untranslated);
  EXPECT_EQ(findings[0].literal, "Invoice");
  EXPECT_EQ(findings[0].line, 1);
  EXPECT_EQ(findings[0].path, swe);
  EXPECT_FALSE(findings[1].untranslated);  // the marker line
  EXPECT_EQ(findings[1].line, 4);
  const std::string marked =
      "x = 1;\ns = \"Invoice\"; //!!SAMETRANSLATION\nu = \"Status\";\nv = \"logo.png\";\nw = \"Datum\"; //!!TRANSLATE\n";
  EXPECT_EQ(ReadWholeFile(swe), marked);
  findings.clear();
  treat_untranslated_file(eng, swe, "ENG", "english", "SWE", "swedish", true, &findings);
  EXPECT_EQ(ReadWholeFile(swe), marked);

  long total = 0, unmarked = 0, marked2 = 0;
  get_translation_counts(t.english, "ENG", t.swedish, "SWE", &total, &unmarked, &marked2);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(unmarked, 1);
  EXPECT_EQ(marked2, 1);
}

TEST(TranslationMarking, LanguageExceptionsAndLiteralRules) {
  struct Case {
    const char* code;
    std::string line;
    bool found;
  } cases[] = {
      {"SWE", "u = \"Status\";", false},   {"POL", "u = \"Rest API\";", false}, {"SWE", "u = \"Rest API\";", true},
      {"SWE", "u = \"$Name\";", false},    {"SWE", "u = \"a.qsl\";", false},    {"SWE", "u = \"12,50\";", false},
      {"SWE", "u = x / \"Word\";", false}, {"SWE", "a = \"\"; b = \"Hello\";", false},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines{c.line};
    std::map<int, std::string> map;
    std::vector<diff_rep_line> findings;
    diff_marking marking{c.code, "t.qsl", &map, &findings};
    check_untranslated_strings(lines, 0, lines, 0, 1, &marking);
    EXPECT_EQ(findings.size(), c.found ? 1u : 0u) << c.code << " " << c.line;
  }
  EXPECT_EQ(get_string_constant2("a = \"\"; b = \"Hello\";", 1), "Hello");
  EXPECT_EQ(get_string_constant2("wtag(\"device\",\"iPad\"); s = \"Text\";", 0), "Text");
}

TEST(TranslationMarking, TreeWalkReportsDifferencesAndMissingParts) {
  Trees t;
  WriteFile(t.english + "/aENG.qsl", "x = 1;\n");
  WriteFile(t.swedish + "/aSWE.qsl", "x = 2;\n");
  mkdir((t.english + "/only").c_str(), 0755);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(diff_with_diffspec(t.english, "ENG", t.swedish, "SWE", true));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("@@ -1,1 +1,1 @@\n\n-x = 1;\n+x = 2;\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("destination folder " + t.swedish + "/only missing\n"), std::string::npos) << out;
}

TEST(TranslationMarking, VersionTextsThatMayNameAFolder) {
  EXPECT_TRUE(TranslationVersionAllowed("12.3_b-1"));
  EXPECT_FALSE(TranslationVersionAllowed("../etc"));
  EXPECT_FALSE(TranslationVersionAllowed("a/b"));
  EXPECT_FALSE(TranslationVersionAllowed("1..2"));
}

}  // namespace
