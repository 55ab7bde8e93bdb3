// Default data and named import files: the country folder, the search
// order of installation files, the company and database defaults with and
// without the script routines, and the named imports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "platform/osdefaults.h"
#include "platform/osfiles.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "impex/i4import.h"
#include "records/m4blocks.h"
#include "records/m4defaults.h"
#include "records/m4localdb.h"
#include "records/m4progtype.h"
#include "records/m4settext.h"
#include "startup/m4global.h"
#include "startup/m4vatlaw.h"
#include "testenv.h"
#include "vm/m4routines.h"

namespace {

hstring DefaultsH(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}
std::string DefaultsS(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

class DefaultsTest : public ::testing::Test {
 protected:
  TempFolder work_, resources_;
  char before_[PATH_MAX] = {};
  hstring resourcesBefore_;
  int16_t lawBefore_ = -1;

  void SetUp() override {
    ASSERT_NE(getcwd(before_, sizeof before_), nullptr);
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    OSGetResourceFolder(resourcesBefore_);
    OSSetResourceFolder(DefaultsH(resources_.path() + "/"));
    lawBefore_ = ggp->defaultVATLaw;
    Country("", "", 3, "");
    ClearImportRuns();
  }
  void TearDown() override {
    M4BlockClearAll();
    M4SetSetText(kVATLawCodeSet, 3, nullptr);
    ggp->defaultVATLaw = lawBefore_;
    OSSetDefaultCountries("");
    OSSetResourceFolder(resourcesBefore_);
    QslRegisterRoutine("ImportDbdefForDefaultCountry", nullptr);
    QslRegisterRoutine("ImportDefaultForDefaultCountry", nullptr);
    ClearImportRuns();
    ASSERT_EQ(chdir(before_), 0);
  }
  // The three sources of the country folder.
  void Country(const char* selected, const char* countries, int16_t law, const char* lawCode) {
    M4BlockSetText(GetThreadCompno(), "SelCountryBlock", "SelCountry", DefaultsH(selected));
    OSSetDefaultCountries(countries);
    ggp->defaultVATLaw = law;
    M4SetSetText(kVATLawCodeSet, law, *lawCode ? lawCode : nullptr);
  }
  static void Write(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) (void)mkdir(path.substr(0, slash).c_str(), 0755);
    std::ofstream(path) << "data\r\n";
  }
  std::string Res(const std::string& name) const { return resources_.path() + "/" + name; }
  static std::vector<std::string> ImportedFiles() {
    std::vector<std::string> files;
    for (const ImportRun& run : ImportRuns()) files.push_back(run.file);
    return files;
  }
};

TEST_F(DefaultsTest, CountryFolderByFirstSourceThatApplies) {
  struct Case {
    const char* selected;
    const char* countries;
    const char* lawCode;
    const char* folder;
  } cases[] = {
      {"", "SE,NO", "NOR", "NOR"},     // two letters: the VAT law decides
      {"", "SWE,NOR", "NOR", "SWE"},   // the first default country
      {"DEN", "SWE,NOR", "NOR", "DEN"},
      {"", "", "0", ""},               // law text "0": no folder
      {"", "", "", ""},
      // A setting that would lead elsewhere is not used, whatever follows.
      {"../..", "SWE", "NOR", ""},
      {"a/b", "", "NOR", ""},
      {"", "..,NOR", "FIN", "FIN"},    // two characters: not a candidate
      {"", "S E,N", "FIN", ""},
  };
  for (const Case& c : cases) {
    Country(c.selected, c.countries, 3, c.lawCode);
    EXPECT_EQ(DefaultCountryFolder(), c.folder) << c.selected << " | " << c.countries << " | " << c.lawCode;
    hstring name = DefaultsH("DEFAULT.TXT");
    EXPECT_EQ(PreFixLangNameIfNeeded(name), *c.folder != 0);
    EXPECT_EQ(DefaultsS(name), *c.folder ? std::string(c.folder) + "/DEFAULT.TXT" : "DEFAULT.TXT");
  }
  // A prefixed name over 255 bytes keeps the plain name rather than a cut
  // one.
  Country("SWE", "", 3, "");
  hstring name = DefaultsH(std::string(252, 'x'));
  EXPECT_FALSE(PreFixLangNameIfNeeded(name));
  EXPECT_EQ(name.length(), 252);
}

TEST_F(DefaultsTest, InstallationFileSearchOrder) {
  Country("SWE", "", 3, "");
  hstring full;
  EXPECT_FALSE(FindInstallationFile(DefaultsH("DEFAULT.TXT"), full));
  // Each file found in turn as the earlier ones are missing.
  Write(Res("DEFAULT.TXT"));
  ASSERT_TRUE(FindInstallationFile(DefaultsH("DEFAULT.TXT"), full));
  EXPECT_EQ(DefaultsS(full), Res("DEFAULT.TXT"));
  Write("DEFAULT.TXT");
  ASSERT_TRUE(FindInstallationFile(DefaultsH("DEFAULT.TXT"), full));
  EXPECT_EQ(DefaultsS(full), "DEFAULT.TXT");
  Write(Res("SWE/DEFAULT.TXT"));
  ASSERT_TRUE(FindInstallationFile(DefaultsH("DEFAULT.TXT"), full));
  EXPECT_EQ(DefaultsS(full), Res("SWE/DEFAULT.TXT"));
  Write("SWE/DEFAULT.TXT");
  ASSERT_TRUE(FindInstallationFile(DefaultsH("DEFAULT.TXT"), full));
  EXPECT_EQ(DefaultsS(full), "SWE/DEFAULT.TXT");
}

TEST_F(DefaultsTest, CompanyDefaults) {
  // The second file alone is not imported.
  Write("DEFAULT2.TXT");
  ReadDefault();
  EXPECT_TRUE(ImportRuns().empty());
  Write(Res("DEFAULT.TXT"));
  ReadDefault();
  EXPECT_EQ(ImportedFiles(), (std::vector<std::string>{Res("DEFAULT.TXT"), "DEFAULT2.TXT"}));
  for (const ImportRun& run : ImportRuns()) {
    EXPECT_EQ(run.importName, "AutIn");
    EXPECT_FALSE(run.localOnly);
    EXPECT_FALSE(run.showWindow);
  }
  // A script that imports for the country takes over.
  ClearImportRuns();
  QslRegisterRoutine("ImportDefaultForDefaultCountry", [](const std::vector<QslArg>&) { return true; });
  ReadDefault();
  EXPECT_TRUE(ImportRuns().empty());
}

TEST_F(DefaultsTest, DatabaseDefaults) {
  Country("", "", 3, "NOR");
  Write("DBDEF.TXT");
  Write(Res("NOR/DBDEF.TXT"));
  ggp->defaultDataReading = 0;
  // Without the script routine the pushed false stays: the file is read.
  ReadDBDefault();
  EXPECT_EQ(ImportedFiles(), std::vector<std::string>{Res("NOR/DBDEF.TXT")});
  EXPECT_EQ(ggp->defaultDataReading, 0);
  ClearImportRuns();
  // A routine that answers false leaves the import to the file too.
  QslRegisterRoutine("ImportDbdefForDefaultCountry", [](const std::vector<QslArg>&) {
    EXPECT_EQ(ggp->defaultDataReading, 1);
    return false;
  });
  ReadDBDefault();
  EXPECT_EQ(ImportRuns().size(), 1u);
  ClearImportRuns();
  QslRegisterRoutine("ImportDbdefForDefaultCountry", [](const std::vector<QslArg>&) { return true; });
  ReadDBDefault();
  EXPECT_TRUE(ImportRuns().empty());
}

TEST_F(DefaultsTest, NamedImports) {
  Write("orders.txt");
  SetThreadRepCancel(1);
  // No database is open: the file is read but nothing can be stored.
  EXPECT_FALSE(ReadNamedFile(DefaultsH("orders.txt"), true));
  EXPECT_EQ(GetThreadRepCancel(), 0);
  SetThreadRepCancel(1);
  // The driver reads nothing yet: no caller may move the file as imported.
  EXPECT_FALSE(ReadNamedFile2(DefaultsH("Orders"), DefaultsH("orders.txt")));
  EXPECT_EQ(GetThreadRepCancel(), 0);
  EXPECT_FALSE(ImportTextFile(DefaultsH("orders.txt")));
  // A file that cannot be read is not imported.
  EXPECT_FALSE(ReadNamedFile2(DefaultsH("Orders"), DefaultsH("missing.txt")));
  const std::vector<ImportRun> runs = ImportRuns();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].importName, "AutIn");
  EXPECT_TRUE(runs[0].showWindow);
  EXPECT_FALSE(runs[0].localOnly);
  EXPECT_EQ(runs[1].importName, "Orders");
  EXPECT_TRUE(runs[1].localOnly);
  EXPECT_TRUE(runs[2].showWindow);
}

}  // namespace
