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

constexpr const char kDataDef[] = R"(RecordBegin("RtVc", "-", "rtvc");
RecordField("SerNr", 5, 0, "");
RecordField("Name", 1, 40, "");
RecordField("Comment", 1, 60, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("UserVc", "-", "uservc");
RecordField("Code", 1, 20, "");
RecordField("NewPassWord", 5, 0, "");
RecordField("AccessGroup", 1, 60, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("AccessVc", "-", "accessvc");
RecordField("Code", 1, 20, "");
RecordField("Math", 31, 0, "");
ArrayBegin("AccessVc", "Rows", 1);
ArrayField("stp", 10, 0, "");
ArrayField("AccType", 10, 0, "");
ArrayField("AccName", 1, 40, "");
ArrayField("AccLevel", 10, 0, "");
EndArray;
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("Attach2Vc", "-", "attach2vc");
RecordField("SerNr", 5, 0, "");
RecordField("FileName", 1, 60, "");
RecordField("FileSize", 5, 0, "");
RecordField("PackTyp", 10, 0, "");
RecordField("Uploading", 10, 0, "");
RecordField("UUID", 50, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("RcVc", "-", "rcvc");
RecordField("repname", 1, 20, "");
RecordField("Media", 10, 0, "");
RecordField("f6", 1, 200, "");
MainKeyBegin("repname", 0);
KeySegment("repname");
EndRecord;
RecordBegin("RLinkVc", "-", "rlinkvc");
RecordField("FromRecidStr", 46, 120, "");
RecordField("ToRecidStr", 46, 120, "");
RecordField("Comment", 1, 60, "");
RecordField("LinkType", 10, 0, "");
MainKeyBegin("FromRecidStr", 0);
KeySegment("FromRecidStr");
KeySegment("ToRecidStr");
KeyBegin("ToRecKey");
KeySegment("ToRecidStr");
KeySegment("FromRecidStr");
EndRecord;
)";

constexpr char kAdminPassword[] = "Adm-Pass-7";
constexpr char kViewerPassword[] = "View-Pass-8";

class AttachServerTest : public ServerProcessTest {
 protected:
  AttachServerTest() : ServerProcessTest(kDataDef) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "AccessGroup", M4Str, 60}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "AccessVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int}, {ArrayField, "AccType", M4Int},
             {ArrayField, "AccName", M4Str, 40}, {ArrayField, "AccLevel", M4Int}, {EndArray},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "f6", M4Str, 200}, {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
             {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
             {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
             {KeySegment, "ToRecidStr"}, {KeyBegin, "ToRecKey"}, {KeySegment, "ToRecidStr"},
             {KeySegment, "FromRecidStr"}, {EndRecord}});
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
