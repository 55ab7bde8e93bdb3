// User-interface languages: the languages offered per country, the menu
// and the key command cycling through them, the stored choice with its
// refusal of codes that could reach a path, and the parameters of web
// links.
#include "cmdfixture.h"
#include "base/m4langstate.h"
#include "commands/w4languages.h"
#include "defs/d8langtable.h"
#include "files/f4filesenv.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"

namespace {

class LanguagesTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    savedQob_ = gfilesp->qobFolder;
    savedSeams_ = GetLanguageSeams();
    // The language list is the process's: only the three languages here
    // are in it, whatever an earlier test registered.
    ResetLanguageTables();
    CurrentOrOwnLangState();
    gfilesp->qobFolder.copyc((qob_.path() + "/").c_str());
    for (const char* c : {"ENG", "EST", "RUS"}) FindLangTable(c, true, true, false);
    for (const char* c : {"eng", "est", "rus"})
      for (const char* kind : {"su", "cl"}) WriteBytes(qob_.file(std::string(kind) + c + ".qob"), "");
  }
  void TearDown() override {
    gfilesp->qobFolder = savedQob_;
    SetLanguageSeams(savedSeams_);
    CmdTest::TearDown();
  }
  static std::string Current() { return CurrentOrOwnLangState()->langCode; }
  static std::string Stored() {
    hstring v;
    M4BlockGetText(GetThreadCompno(), "UserLanguageBlock", "Language", v);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  }
  // The choosable languages among ENG, EST and RUS, in list order.
  static std::vector<std::string> Offered() {
    std::vector<std::string> out;
    int cursor = -1;
    hstring code, name;
    while (NextAvailableLanguage(cursor, code, name)) {
      const std::string c(code.data(), size_t(code.length()));
      if (c == "ENG" || c == "EST" || c == "RUS") out.push_back(c);
    }
    EXPECT_EQ(cursor, -1);
    return out;
  }
  // The index of the code in the language list.
  static int IndexOf(const char* code) {
    const std::vector<std::string> codes = LanguageTableCodes();
    for (size_t i = 0; i < codes.size(); i++)
      if (codes[i] == code) return int(i);
    return -1;
  }

  TempFolder qob_;
  hstring savedQob_;
  LanguageSeams savedSeams_;
};

// Choosing from the menu and then the key command moves on in list order;
// "ENG" is taken only while its language object exists. The choice is
// stored each time.
TEST_F(LanguagesTest, MenuAndKeyCommandCycle) {
  ASSERT_LT(IndexOf("EST"), IndexOf("RUS"));
  const std::vector<std::string> offered = Offered();
  ASSERT_EQ(offered.size(), 3u);
  int estItem = 0;
  {
    int cursor = -1;
    hstring code, name;
    while (NextAvailableLanguage(cursor, code, name) && std::string(code.data(), size_t(code.length())) != "EST")
      estItem++;
  }
  ASSERT_GE(estItem, 0);
  DoLanguageMenu(0, short(estItem));
  EXPECT_EQ(Current(), "EST");
  EXPECT_EQ(Stored(), "EST");
  EXPECT_EQ(LanguageTogglePosition(), IndexOf("EST"));

  ToggleLanguage(0);
  EXPECT_EQ(Current(), "RUS");
  EXPECT_EQ(Stored(), "RUS");

  // From RUS the search wraps to the start of the list; with "ENG" first
  // and its object missing it goes on past "ENG" to "EST", otherwise the
  // round ends at the start and the language stays.
  ASSERT_EQ(std::remove(qob_.file("sueng.qob").c_str()), 0);
  ToggleLanguage(0);
  EXPECT_EQ(Current(), LanguageTableCodes()[0] == "ENG" ? "EST" : "RUS");
}

// Countries: a Swedish company offers its own language, Finnish and
// English; an unknown country text counts as law 0.
TEST_F(LanguagesTest, LanguagesOfACountry) {
  LanguageSeams seams = GetLanguageSeams();
  seams.vatLawForCode = [](const hstring& code) -> int16_t {
    const std::string c(code.data() ? code.data() : "", size_t(code.length()));
    return c == "SE" ? 5 : c == "CA" ? 220 : c == "XX" ? 31 : 0;
  };
  SetLanguageSeams(seams);
  struct Case {
    const char* country;
    const char* code;
    bool supported;
  };
  const Case cases[] = {{"SE", "SWE", true},  {"SE", "FIN", true},  {"SE", "ENG", true}, {"SE", "RUS", false},
                        {"CA", "FRC", true},  {"CA", "ENG", false}, {"??", "ENG", true}, {"??", "EST", false}};
  for (const Case& c : cases) {
    hstring code, country;
    code.copyc(c.code);
    country.copyc(c.country);
    EXPECT_EQ(IsSupportedLanguageForCountry(code, country), c.supported) << c.country << " " << c.code;
  }
  struct Main {
    const char* country;
    const char* before;
    const char* after;
  };
  const Main mains[] = {{"SE", "", "SWE"}, {"??", "", "ENG"}, {"XX", "EST", ""}};
  for (const Main& m : mains) {
    hstring code, country;
    code.copyc(m.before);
    country.copyc(m.country);
    GetMainLanguageForCountry(code, country);
    EXPECT_EQ(std::string(code.data() ? code.data() : "", size_t(code.length())), m.after) << m.country;
  }
}

// Only language codes of the set (three letters here) are stored; a code
// that could reach a path stores "ENG".
TEST_F(LanguagesTest, StoredCodeIsChecked) {
  struct Case {
    const char* code;
    bool valid;
  };
  const Case cases[] = {{"EST", true}, {"rus", true}, {"../", false}, {"E/T", false},
                        {"..", false}, {"ENGL", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(UILanguageCodeValid(c.code), c.valid) << c.code;
  SaveClientLangCode("EST");
  EXPECT_EQ(Stored(), "EST");
  SaveClientLangCode("../x");
  EXPECT_EQ(Stored(), "ENG");
}

TEST(LanguageLinks, QueryParameters) {
  struct Case {
    const char* query;
    const char* code;
    short mode;
    const char* result;
  };
  const Case cases[] = {
      {"", "MEX", 0, "?prog_lang=MEX"},
      {"a=1", "ENG", 0, "a=1&prog_lang=ENG&cc=uk&lc=en"},
      {"", "USA", 0, "?prog_lang=USA&cc=usa&lc=us"},
      {"", "EST", 27, "?prog_lang=EST&cc=estonia&lc=et"},
      {"", "SAU", 0, "?prog_lang=SAU"},
  };
  for (const Case& c : cases) {
    char query[256], code[8];
    std::snprintf(query, sizeof query, "%s", c.query);
    std::snprintf(code, sizeof code, "%s", c.code);
    SetupCountryAndLangVars(query, code, c.mode);
    EXPECT_STREQ(query, c.result) << c.code;
  }
}

}  // namespace
