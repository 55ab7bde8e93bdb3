// Signing runs over a scripted signing library: every failure returns
// false with its code and log lines, a good run keeps the caller's code,
// and the in-memory stream seeks inside its copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4log.h"
#include "files/f4log.h"
#include "forms/g4digidoc.h"

namespace {

struct LoggedLine {
  int number;
  std::string text;
};
std::vector<LoggedLine> g_digiLog;
void KeepDigiLine(int n, const hstring& text, const char*) {
  g_digiLog.push_back({n, std::string(text.data() ? text.data() : "", size_t(text.length()))});
}
void KeepDigiFileLine(const hstring&, const char*) {}
const LogSink kDigiSink = {KeepDigiLine, KeepDigiFileLine};

// Where the scripted library throws.
enum FailAt { kNowhere, kInit, kSigner, kCreate, kAdd, kPin, kSign, kValidate, kSave };

struct FakeDigiDoc final : DigiDocBackEnd {
  FailAt fail = kNowhere;
  bool noSignature = false;
  int signers = 0;
  std::string saved, streamed;

  static DigiDocException Thrown() { return {"refused", 7, {{"cause one", 1, {}}, {"cause two", 2, {}}}}; }
  struct Signature final : DigiDocSignature {
    FakeDigiDoc* lib;
    void validate() override {
      if (lib->fail == kValidate) throw Thrown();
    }
  };
  struct Signer final : DigiDocSigner {
    FakeDigiDoc* lib;
    void setPin(const std::string& pin) override {
      if (lib->fail == kPin || pin != "1234") throw Thrown();
    }
    void setProfile(const std::string& p) override { EXPECT_EQ(p, "EPES/time-mark"); }
  };
  struct Container final : DigiDocContainer {
    FakeDigiDoc* lib;
    std::string path;
    std::unique_ptr<std::istream> stream;
    void addDataFile(std::istream* s, const std::string& name, const std::string& type) override {
      stream.reset(s);
      if (lib->fail == kAdd) throw Thrown();
      EXPECT_EQ(name, "inv.xml");
      EXPECT_EQ(type, "text/xml");
      lib->streamed.assign(std::istreambuf_iterator<char>(*s), {});
    }
    std::unique_ptr<DigiDocSignature> sign(DigiDocSigner*) override {
      if (lib->fail == kSign) throw Thrown();
      if (lib->noSignature) return nullptr;
      auto sig = std::make_unique<Signature>();
      sig->lib = lib;
      return sig;
    }
    void save(const std::string& p) override {
      if (lib->fail == kSave) throw Thrown();
      lib->saved = p.empty() ? path : p;
    }
  };
  void initialize(const std::string& app) override {
    EXPECT_EQ(app, "libdigidocpp");
    if (fail == kInit) throw Thrown();
  }
  std::unique_ptr<DigiDocSigner> newPkcs11Signer(const std::string&) override {
    if (fail == kSigner) throw Thrown();
    signers++;
    auto s = std::make_unique<Signer>();
    s->lib = this;
    return s;
  }
  std::unique_ptr<DigiDocContainer> createContainer(const std::string& path) override {
    if (fail == kCreate) throw Thrown();
    auto c = std::make_unique<Container>();
    c->lib = this;
    c->path = path;
    return c;
  }
};

class DigiDocRun : public ::testing::Test {
 protected:
  void SetUp() override {
    g_digiLog.clear();
    SetLogSink(&kDigiSink);
    ResetDigiDocInitialised();
    SetDigiDocBackEnd(&lib_);
    area_ = NewM4Area();
    AddToM4Area(area_, "<inv>1</inv>", 12);
  }
  void TearDown() override {
    SetDigiDocBackEnd(nullptr);
    ResetDigiDocInitialised();
    InstallLogSink();
    FreeM4Area(area_);
  }
  bool Run(const char* pin, int16_t* code, const m4area* area = nullptr) {
    hstring name, type, p, path;
    name.copyc("inv.xml");
    type.copyc("text/xml");
    p.copyc(pin);
    path.copyc("signed.bdoc");
    return CreateSignedDigiDocFileWithCard(area ? area : area_, name, type, p, path, code);
  }
  bool Logged(int number) const {
    for (const LoggedLine& l : g_digiLog)
      if (l.number == number) return true;
    return false;
  }
  int ErrorLines() const {
    int n = 0;
    for (const LoggedLine& l : g_digiLog) n += l.text.rfind("DigiDoc Error: ", 0) == 0;
    return n;
  }
  FakeDigiDoc lib_;
  m4area* area_ = nullptr;
};

TEST_F(DigiDocRun, EveryFailureIsFalseWithItsCode) {
  struct Case {
    FailAt at;
    int16_t code;
    int message;
  } const cases[] = {
      {kInit, 1, 41761},     {kSigner, 1, 41761}, {kCreate, 1001, 41763}, {kAdd, 1002, 41764},
      {kPin, 1003, 41765},   {kSign, 1003, 41765}, {kValidate, 1005, 41768}, {kSave, 1004, 41766},
  };
  for (const Case& c : cases) {
    g_digiLog.clear();
    lib_.fail = c.at;
    lib_.saved.clear();
    int16_t code = -5;
    EXPECT_FALSE(Run("1234", &code)) << c.at;
    EXPECT_EQ(code, c.code) << c.at;
    EXPECT_TRUE(Logged(c.message)) << c.at;
    // The exception and its two causes, in order.
    EXPECT_EQ(ErrorLines(), 3) << c.at;
    EXPECT_TRUE(lib_.saved.empty()) << c.at;
    for (const LoggedLine& l : g_digiLog) EXPECT_EQ(l.text.find("1234"), std::string::npos);
  }
  std::vector<std::string> errors;
  for (const LoggedLine& l : g_digiLog)
    if (l.text.rfind("DigiDoc Error: ", 0) == 0) errors.push_back(l.text);
  EXPECT_EQ(errors, (std::vector<std::string>{"DigiDoc Error: refused (7)", "DigiDoc Error: cause one (1)",
                                              "DigiDoc Error: cause two (2)"}));

  // A wrong PIN is a failure, not a signed container.
  lib_.fail = kNowhere;
  g_digiLog.clear();
  int16_t code = 0;
  EXPECT_FALSE(Run("9999", &code));
  EXPECT_EQ(code, 1003);

  // An empty area never reaches the library.
  m4area* empty = NewM4Area();
  code = 0;
  const int before = lib_.signers;
  EXPECT_FALSE(Run("1234", &code, empty));
  EXPECT_EQ(code, 1000);
  EXPECT_TRUE(Logged(41767));
  EXPECT_EQ(lib_.signers, before);
  FreeM4Area(empty);
}

TEST_F(DigiDocRun, AGoodRunSignsSavesAndKeepsTheCode) {
  int16_t code = 42;
  EXPECT_TRUE(Run("1234", &code));
  EXPECT_EQ(code, 42);
  EXPECT_EQ(lib_.saved, "signed.bdoc");
  EXPECT_EQ(lib_.streamed, "<inv>1</inv>");
  EXPECT_TRUE(Logged(41760));
  g_digiLog.clear();
  EXPECT_TRUE(Run("1234", &code));
  EXPECT_FALSE(Logged(41760));  // initialised once per process
  // No signature back: nothing saved, not an error.
  lib_.noSignature = true;
  lib_.saved.clear();
  EXPECT_TRUE(Run("1234", &code));
  EXPECT_TRUE(lib_.saved.empty());
}

TEST_F(DigiDocRun, WithoutALibraryTheRunIsUnavailable) {
  SetDigiDocBackEnd(nullptr);
  int16_t code = 0;
  EXPECT_FALSE(Run("1234", &code));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Logged(41762));
  EXPECT_TRUE(Logged(41761));
}

TEST(DigiDocStream, SeeksStayInsideTheCopy) {
  const char bytes[] = "0123456789";
  imemstream s(bytes, 10);
  EXPECT_EQ(s.rdbuf()->pubseekoff(0, std::ios_base::end), 10);
  EXPECT_EQ(s.rdbuf()->pubseekpos(0), 0);
  EXPECT_EQ(s.get(), '0');
  EXPECT_EQ(s.rdbuf()->pubseekoff(3, std::ios_base::cur), 4);
  EXPECT_EQ(s.get(), '4');
  EXPECT_EQ(s.rdbuf()->pubseekoff(11, std::ios_base::beg), -1);
}

}  // namespace
