// The file dialogs where nobody can be asked: a server's save takes the
// proposed name in the last save folder, kept one file name there; every
// other unattended save cancels at once; an unattended open chooses
// nothing. None waits for anyone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "impex/i4importfiles.h"
#include "startup/m4global.h"
#include "winmgr/w4savefile.h"

namespace {

std::string P(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The run's role for one test: a server or an automatic script run.
class Role {
 public:
  Role(bool server, const char* autoQsl) : server_(gbasep->cmd.server), autoQsl_(gbasep->cmd.autoQsl) {
    std::memcpy(folder_, gbasep->lastSaveFolder, sizeof folder_);
    gbasep->cmd.server = server ? 1 : 0;
    gbasep->cmd.autoQsl.copyc(autoQsl);
  }
  ~Role() {
    gbasep->cmd.server = server_;
    gbasep->cmd.autoQsl = autoQsl_;
    std::memcpy(gbasep->lastSaveFolder, folder_, sizeof folder_);
    SetThreadRepCancel(0);
  }

 private:
  uint8_t server_;
  hstring autoQsl_;
  char folder_[sizeof gbasep->lastSaveFolder];
};

struct Case {
  bool server;
  const char* autoQsl;
  std::string proposed;
  const char* path;  // the chosen path; null: cancelled
};

TEST(SaveDialogUnattended, AServerTakesTheDefaultPathOtherRunsCancel) {
  const Case cases[] = {
      {true, "", "a.pdf", "/srv/out/a.pdf"},
      {true, "", "../../etc/b.pdf", "/srv/out/.._.._etc_b.pdf"},
      {true, "", "c\\d.txt", "/srv/out/c_d.txt"},
      {true, "", "", nullptr},
      {true, "", std::string(250, 'n'), nullptr},  // the path would pass 255 bytes
      {false, "Export", "a.pdf", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed);
    Role role(c.server, c.autoQsl);
    std::strcpy(gbasep->lastSaveFolder, "/srv/out/");
    unsigned char name[256];
    name[0] = static_cast<unsigned char>(c.proposed.size());
    std::memcpy(name + 1, c.proposed.data(), c.proposed.size());
    char extra[8] = "junk";
    hstring choice;
    choice.copyc("latin1");
    SetThreadRepCancel(0);
    const bool chosen = M4SaveFileDialog(name, extra, "pdf", choice);
    EXPECT_EQ(chosen, c.path != nullptr);
    EXPECT_EQ(P(name), c.path ? c.path : "");
    EXPECT_EQ(GetThreadRepCancel(), c.path == nullptr);
    EXPECT_STREQ(extra, "");
    EXPECT_TRUE(choice.eqc("latin1"));
  }
}

TEST(OpenDialogUnattended, ChoosesNothingAndLeavesTheReportRunning) {
  const struct {
    bool server;
    const char* autoQsl;
  } roles[] = {{true, ""}, {false, "Import"}};
  for (const auto& c : roles) {
    SCOPED_TRACE(c.server ? "server" : "automatic run");
    Role role(c.server, c.autoQsl);
    SetThreadRepCancel(0);
    char path[256] = "left over";
    M4OpenFileDialog(path, "txt", true);
    EXPECT_STREQ(path, "");
    std::strcpy(path, "left over");
    EXPECT_FALSE(OpenAnyFile(path));
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(GetThreadRepCancel());
  }
}

}  // namespace
