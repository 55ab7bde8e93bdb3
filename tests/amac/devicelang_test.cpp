// The device's preferred language: the tag read from the environment and
// its language code through the language tables' string set of tags;
// the selected job of a job-status list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/osdefaults.h"
#include "platform/ossystem.h"
#include "base/hstring.h"
#include "commands/w4langcode.h"
#include "defs/d8langtable.h"
#include "defs/d8sets.h"
#include "lists/u4strlist.h"
#include "startup/m4seams.h"
#include "winmgr/w4window.h"

namespace {

hstring H(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

std::string S(const hstring& h) { return h.length() > 0 ? std::string(h.data(), size_t(h.length())) : ""; }

class DeviceLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved.push_back(v ? v : "\x01");
      unsetenv(name);
    }
    ResetLanguageTables();
    SetLangMode(0, "ENG", 0, true);
    StrSetBegin(551);
    StrSetText(H("sv_SE"), H("SWE"));
    StrSetText(H("en"), H("ENG"));
    StrSetText(H("pt_BR"), H("PTB"));
    EndStrSet();
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kVars); i++) {
      if (saved[i] == "\x01") unsetenv(kVars[i]);
      else setenv(kVars[i], saved[i].c_str(), 1);
    }
    ResetLanguageTables();
  }
  static constexpr const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::string> saved;
};

TEST_F(DeviceLanguage, TagsGiveTheirCodeOrTheirLanguagesOrNone) {
  struct Case {
    const char* tag;
    const char* code;
  } cases[] = {{"sv-SE", "SWE"}, {"en-GB", "ENG"}, {"en", "ENG"}, {"pt-BR", "PTB"}, {"pt-PT", ""}, {"", ""}};
  for (const Case& c : cases) {
    hstring code;
    BCP47ToLangCode(H(c.tag), code);
    EXPECT_EQ(S(code), c.code) << c.tag;
  }
}

TEST_F(DeviceLanguage, TheFirstPreferredLanguageOfTheEnvironment) {
  EXPECT_EQ(OSPreferredLanguageTag(), "");
  setenv("LANG", "C.UTF-8", 1);
  EXPECT_EQ(OSPreferredLanguageTag(), "");
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(OSPreferredLanguageTag(), "pt-BR");
  setenv("LC_ALL", "sv_SE.UTF-8@euro", 1);
  EXPECT_EQ(OSPreferredLanguageTag(), "sv-SE");
  setenv("LANGUAGE", "en_GB:sv", 1);
  EXPECT_EQ(OSPreferredLanguageTag(), "en-GB");
  // Through the language tables once the shell's seams are in.
  InstallLayerSeams();
  EXPECT_EQ(OSGetDeviceLanguage(), "ENG");
  setenv("LANGUAGE", "pt_PT", 1);
  EXPECT_EQ(OSGetDeviceLanguage(), "");
}

TEST(SelectedJob, NoSelectedRowOrNoSuchJobGivesMinusOne) {
  AllocWindowTable();
  auto* d = new WindDesc();
  SetWindowSlot(12, d);
  EXPECT_EQ(GetSelectedJob(12), -1);
  LSetStr(12, 0, H("a row"));
  LM4SetSelect(12, 0, 0);
  EXPECT_EQ(SelList(12), 0);
  EXPECT_EQ(GetSelectedJob(12), -1);  // no job behind the row
  EXPECT_EQ(GetSelectedJob(13), -1);  // no window
  delete d->listh;
  SetWindowSlot(12, nullptr);
  delete d;
}

}  // namespace
