// A real `tarno --server` with attachments, record links, users and
// access groups, this process its client (company 2); raw sessions log
// in with legacy passwords.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "testenv.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace attachtest {

using namespace servertest;
using namespace dbfixture;

const std::string kDataDef = std::string(kRtVcDataDef) + kUsersAndGroupsDataDef + procfix::kAttachmentsDataDef +
                             R"(RecordBegin("RcVc", "-", "rcvc");
RecordField("repname", 1, 20, "");
RecordField("Media", 10, 0, "");
RecordField("f6", 1, 200, "");
MainKeyBegin("repname", 0);
KeySegment("repname");
EndRecord;
)" + procfix::kRecordLinksDataDef;

constexpr char kAdminPassword[] = "Adm-Pass-7";
constexpr char kViewerPassword[] = "View-Pass-8";

class AttachServerTest : public ServerProcessTest {
 protected:
  AttachServerTest() : ServerProcessTest(kDataDef.c_str()) {}
  void DeclareMore() override {
    DeclareUsersAndGroups();
    DeclareAttachments();
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "f6", M4Str, 200}, {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    DeclareRecordLinks();
  }
  // Two users: ADM with full access, VIEW who may only look at
  // attachments (level 3 on "Attach2Vc").
  void AddUsers() {
    ASSERT_NO_FATAL_FAILURE(Group("ADMIN", {}));
    ASSERT_NO_FATAL_FAILURE(Group("VIEWER", {{2, "Attach2Vc", 3}}));
    ASSERT_NO_FATAL_FAILURE(User("ADM", "ADMIN", kAdminPassword));
    ASSERT_NO_FATAL_FAILURE(User("VIEW", "VIEWER", kViewerPassword));
  }
  void WriteServerFile(const std::string& name, const std::string& bytes) {
    std::ofstream(server_.file(name), std::ios::binary) << bytes;
  }
  // Every file under the server's folder with its content, logs and the
  // files the server rewrites on its own left out.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    Walk(server_.path(), "", files);
    return files;
  }

 private:
  static void Walk(const std::string& root, const std::string& sub, std::map<std::string, std::string>& files) {
    DIR* dir = opendir((root + "/" + sub).c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string rel = sub.empty() ? name : sub + "/" + name;
      struct stat st {};
      if (lstat((root + "/" + rel).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        files[rel + "/"] = "";
        Walk(root, rel, files);
      } else if (rel.find(".log") == std::string::npos && rel.find(".QDB") == std::string::npos &&
                 rel != ".stderr" && rel != ".stdout" &&
                 rel.find("known_sessions") == std::string::npos && rel.rfind("tmp/", 0) != 0) {
        files[rel] = S_ISLNK(st.st_mode) ? "<link>" : ReadWholeFile(root + "/" + rel);
      }
    }
    closedir(dir);
  }
};

}  // namespace attachtest
