// The user-interface language tables: texts by number with their
// fallbacks, codes and lazy registrations refused rather than cut, and
// readers and writers of one language at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4langstate.h"
#include "compiler/q4build.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "defs/d8sets.h"
#include "defs/d8strings.h"
#include "base/m4alloc.h"
#include "startup/m4global.h"
#include "vm/m4execarea.h"
#include "vm/m4stack.h"
#include "values/m4md5.h"
#include "vm/m4routines.h"
#include "testenv.h"

namespace {

std::string Get(int n) {
  hstring s;
  HSetStr(s, n);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

hstring H(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  return h;
}

class LangTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLanguageTables(); }
  void TearDown() override { ResetLanguageTables(); }
};

TEST_F(LangTableTest, TextsFallBackFromThreadToMainLanguage) {
  // Before any language: the built-in English text, else empty.
  EXPECT_EQ(Get(1651), "Database closed");
  EXPECT_EQ(Get(4242), "");
  SString(1651, H("Base closed"));
  SString(7, H("main only"));
  EXPECT_EQ(Get(1651), "Base closed");
  SetLangMode(0, "FRA", 0, true);
  SString(1651, H("Base fermée"));
  EXPECT_EQ(Get(1651), "Base fermée");
  EXPECT_EQ(Get(7), "main only");  // from the main language
  EXPECT_EQ(Get(4242), "");
  EXPECT_EQ(Get(0), "");
  unsigned char p[256];
  USetStr(p, 1651);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), "Base fermée");
}

// The zero-terminated form holds at most 255 bytes and never half a
// character.
TEST_F(LangTableTest, TextsAsCStringsAreCutToWholeCharacters) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"Base closed", "Base closed"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(300, 'b'), std::string(255, 'b')},
      // "é" is two bytes: the one that would end at byte 256 is left out.
      {std::string(254, 'c') + "\xC3\xA9x", std::string(254, 'c')},
      {std::string(253, 'd') + "\xC3\xA9x", std::string(253, 'd') + "\xC3\xA9"},
  };
  SetLangMode(0, "ENG", 0, true);
  for (const Case& c : cases) {
    SString(27234, H(c.text));
    char out[256];
    std::memset(out, 'z', sizeof out);
    CSetStr(out, 27234);
    EXPECT_EQ(std::string(out), c.want) << c.text.size();
  }
  char none[256] = "old";
  CSetStr(none, 4242);
  EXPECT_STREQ(none, "");
}

TEST_F(LangTableTest, LongCodesAndPathsAreRefusedNotCut) {
  EXPECT_EQ(FindLangTable("ABCDEFGH", true, true, false), nullptr);
  EXPECT_NE(FindLangTable("ABCDEFG", true, true, false), nullptr);
  EXPECT_EQ(FindLangTable("ABCDEFG", true, true, false), FindLangTable("ABCDEFG", false, true, false));
  EXPECT_FALSE(AddLanguageLazily(H(std::string(256, 'p')), H("SWE"), H("sv")));
  EXPECT_FALSE(AddLanguageLazily(H("lang/swe.qsl"), H("SWEDEN"), H("sv")));
  ASSERT_TRUE(AddLanguageLazily(H("lang/swe.qsl"), H("SWE"), H("sv")));
  hstring path;
  LangLazyPath(FindLangTable("SWE", false, true, false), path);
  EXPECT_EQ(std::string(path.data(), size_t(path.length())), "lang/swe.qsl");
}

TEST_F(LangTableTest, ReadersAndWritersOfOneLanguage) {
  SetLangMode(0, "ENG", 0, true);
  LangStructType* eng = FindLangTable("ENG", false, true, false);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++)
    threads.emplace_back([&, t] {
      InitThreadIfNeeded();
      for (int i = 0; i < 3000; i++) {
        if (t == 0) FindLangTable((std::string("L").append(std::to_string(i % 50))).c_str(), true, false, false);
        hstring s;
        DoSetStr(1, s, eng);
        if (s.length()) {
          EXPECT_EQ(s.char_at(0), 'x');
        }
      }
    });
  for (int i = 0; i < 3000; i++) SString(1, H(std::string(size_t(1 + i % 300), 'x')));
  for (std::thread& t : threads) t.join();
  stop = true;
}

TEST_F(LangTableTest, DictionaryKeysInTexts) {
  SetLangMode(0, "ENG", 0, true);
  DictTerm(H("invoice"), H("bill"));
  DictTerm(H("Brand"), H("|C|eXtra"));
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"#invoice# number", "bill number"},
      {"#Invoice# and #INVOICE#", "Bill and Bill"},  // keys upper-cased, capital kept
      {"#brand# #invoice#", "eXtra bill"},                // "|C|": as it stands
      {"#invoice# #nokey# #x", "bill nokey x"},           // unknown: every "#" goes
      {"no keys, one # only", "no keys, one # only"},
  };
  for (const Case& c : cases) {
    hstring out;
    ResolveDictKeys(H(c.text), out);
    EXPECT_EQ(std::string(out.data() ? out.data() : "", size_t(out.length())), c.want) << c.text;
  }
  // SString resolves texts under 256 bytes and keeps longer ones whole.
  SString(10, H("Print #invoice#"));
  EXPECT_EQ(Get(10), "Print bill");
  const std::string longText = "#invoice#" + std::string(260, 'x');
  SString(11, H(longText));
  EXPECT_EQ(Get(11), longText);
}

std::vector<std::string> g_loads;
bool RecordLoad(const std::vector<QslArg>& args) {
  std::string line;
  for (const QslArg& a : args) line += std::string(a.text.data() ? a.text.data() : "", size_t(a.text.length())) + ";";
  g_loads.push_back(line);
  return true;
}

TEST_F(LangTableTest, LanguagesAreLoadedFirstAtOnceOthersOnFirstUse) {
  g_loads.clear();
  QslRegisterRoutine("DoActiveLanguage", RecordLoad);
  EXPECT_TRUE(AddLanguageLazily(H("lang/eng.qob"), H("ENG"), H("en")));
  EXPECT_TRUE(AddLanguageLazily(H("lang/fin.qob"), H("FIN"), H("fi")));
  ASSERT_EQ(g_loads.size(), 1u);
  EXPECT_EQ(g_loads[0], "lang/eng.qob;ENG;en;");
  EXPECT_EQ(LoadedLanguageCount(), 1);
  // Finnish runs its definitions when first asked for with load, once.
  LangStructType* fin = FindLangTable("FIN", false, true, true);
  (void)FindLangTable("FIN", false, true, true);
  ASSERT_EQ(g_loads.size(), 2u);
  EXPECT_EQ(g_loads[1], "lang/fin.qob;FIN;fi;");
  // A full reload runs both again, and no language that was never loaded.
  EXPECT_TRUE(AddLanguageLazily(H("lang/swe.qob"), H("SWE"), H("sv")));
  ClearAllUIs();
  ReloadLanguages();
  EXPECT_EQ(g_loads.size(), 4u);
  EXPECT_NE(fin, nullptr);
  QslRegisterRoutine("DoActiveLanguage", nullptr);
}

bool DefineFinnish(const std::vector<QslArg>&) {
  SString(900, H("suomeksi"));
  DictTerm(H("Day"), H("päivä"));
  return true;
}

// A language's definitions go into that language whichever the thread
// speaks; the first language loaded before any is current is the main one.
TEST_F(LangTableTest, DefinitionsGoIntoTheLanguageTheyLoad) {
  QslRegisterRoutine("DoActiveLanguage", DefineFinnish);
  EXPECT_TRUE(AddLanguageLazily(H("lang/fin.qsl"), H("FIN"), H("fi")));
  EXPECT_EQ(Get(900), "suomeksi") << "the main language, read by a thread that speaks none";
  ResetLanguageTables();
  SetLangMode(0, "ENG", 0, true);
  LangStructType* english = GetThreadCurLangStruct();
  EXPECT_TRUE(AddLanguageLazily(H("lang/fin.qsl"), H("FIN"), H("fi")));
  hstring text;
  EXPECT_FALSE(DoSetStr(900, text, english));
  EXPECT_TRUE(DoSetStr(900, text, FindLangTable("FIN", false, true, false)));
  EXPECT_FALSE(GetDictTerm(english, H("Day"), text));
  EXPECT_EQ(GetThreadCurLangStruct(), english) << "the thread writes into its own language again";
  QslRegisterRoutine("DoActiveLanguage", nullptr);
}

TEST_F(LangTableTest, ALanguageLeftForLaterRegistersItsSourceDigest) {
  QslRegisterRoutine("DoActiveLanguage", RecordLoad);
  TempFolder folder;
  const std::string eng = folder.path() + "/eng.qob", nor = folder.path() + "/nor.qob";
  const std::string body = "norwegian definitions";
  std::ofstream(nor, std::ios::binary) << body;
  unsigned char want[17], got[16];
  MD5Block(body.data(), int32_t(body.size()), want);
  EXPECT_TRUE(AddLanguageLazily(H(eng), H("ENG"), H("en")));  // loaded at once: no digest
  EXPECT_FALSE(GetSourceSig(eng.c_str(), got));
  EXPECT_TRUE(AddLanguageLazily(H(nor), H("NOR"), H("no")));
  ASSERT_TRUE(GetSourceSig(nor.c_str(), got));
  EXPECT_EQ(std::memcmp(got, want + 1, 16), 0);
  EXPECT_EQ(LoadedLanguageCount(), 1);
  // While serving a client a language is loaded at once.
  SetServingClient(true);
  EXPECT_TRUE(AddLanguageLazily(H(folder.file("dan.qob")), H("DAN"), H("da")));
  SetServingClient(false);
  EXPECT_EQ(LoadedLanguageCount(), 2);
  QslRegisterRoutine("DoActiveLanguage", nullptr);
}

}  // namespace

namespace {
std::string g_source;
bool CompileOneSource(const std::vector<QslArg>&) {
  CompileAndSaveFile(g_source.c_str(), "x.qob", 0, GetThreadExec());
  return true;
}
bool CompileNothing(const std::vector<QslArg>&) { return true; }
}  // namespace

TEST_F(LangTableTest, DefinitionsThatCompileAskForANewMainObjectAndAFullReload) {
  TempFolder folder;
  char here[4096];
  const std::string saved = getcwd(here, sizeof here) ? here : "/";
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  g_source = folder.file("lang.qsl");
  std::ofstream(g_source) << "PROCEDURE Nothing() BEGIN END;\n";
  const bool ownExec = GetThreadExec() == nullptr;
  if (ownExec) NewExecp();
  const uint8_t pending = ggp->uiReloadPending;
  ggp->uiReloadPending = 0;
  QslRegisterRoutine("DoActiveLanguage", CompileNothing);
  EXPECT_TRUE(AddLanguageLazily(H(folder.file("eng.qob")), H("ENG"), H("en")));
  EXPECT_EQ(ggp->uiReloadPending, 0);
  QslRegisterRoutine("DoActiveLanguage", CompileOneSource);
  ClearAllUIs();
  ReloadLanguages();
  EXPECT_EQ(ggp->uiReloadPending, 2);
  EXPECT_TRUE(std::ifstream(folder.file("qsl.qob")).good());
  QslRegisterRoutine("DoActiveLanguage", nullptr);
  ggp->uiReloadPending = pending;
  if (ownExec) {
    glExecType* own = GetThreadExec();
    Stack_dispose(own);
    m4free(own);
    SetThreadExec(nullptr);
  }
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

// After a login the thread reads the language of its code and the string
// sets are built again from the registrations; the value stack is left as
// it was.
TEST_F(LangTableTest, RebuildAfterLoginChoosesTheThreadLanguageAndBuildsStringSets) {
  SetLangMode(0, "ENG", 0, true);
  LangStructType* writing = GetThreadCurLangStruct();
  ClearRegTables(nullptr);
  RegReport("Sales", "SalesClass", "SalesRn", "", "mod");
  LangStructType* german = FindLangTable("DEU", true, true, false);
  m4LangState state{};
  std::strcpy(state.langCode, "DEU");
  m4LangState* savedState = CurrentLangState();
  SetCurrentLangState(&state);
  const bool ownExec = GetThreadExec() == nullptr;
  if (ownExec) NewExecp();
  const int32_t depth = GetThreadExec()->stackSz;
  RebuildLangStruct();
  EXPECT_EQ(GetThreadLangStruct(), german);
  EXPECT_EQ(GetThreadExec()->stackSz, depth);
  std::vector<StrSetEntry> reports;
  ASSERT_TRUE(FindStrSet(writing, 6, &reports));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::string(reports[0].code), "SalesClass");
  // Without a language state the main language is chosen.
  SetCurrentLangState(nullptr);
  RebuildLangStruct();
  EXPECT_EQ(GetThreadLangStruct(), FindLangTable("ENG", false, true, false));
  SetCurrentLangState(savedState);
  ClearRegTables(nullptr);
  if (ownExec) {
    glExecType* own = GetThreadExec();
    Stack_dispose(own);
    m4free(own);
    SetThreadExec(nullptr);
  }
}
