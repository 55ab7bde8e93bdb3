// The signatures of the object files below the object folder: every file
// of its sub-folders, at any depth, is signed under the top folder's name;
// the folder's own files only when asked, hidden entries never.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "testenv.h"
#include "vm/m4vmhooks.h"
#include "vm/q4hash.h"

namespace {

std::map<std::string, std::string>* g_signed = nullptr;

void Record(const char* name, const unsigned char digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; i++) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  (*g_signed)[name] = hex;
}

std::string LengthByte(const std::string& s) { return std::string(1, char(s.size())) + s; }

}  // namespace

TEST(QobSignatures, SubFoldersAreSignedUnderTheTopName) {
  TempFolder dir;
  const std::string top = dir.file("qob");
  for (const std::string& d : {top, top + "/lang", top + "/lang/deep", top + "/.hidden"})
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  std::ofstream(top + "/top.qob") << "top";
  std::ofstream(top + "/lang/eng.qob") << "abc";
  std::ofstream(top + "/lang/.swap") << "x";
  std::ofstream(top + "/lang/deep/est.qob") << "de";
  std::ofstream(top + "/.hidden/no.qob") << "x";

  std::map<std::string, std::string> seen;
  g_signed = &seen;
  const auto kept = gVmHooks.sourceSignature;
  gVmHooks.sourceSignature = Record;
  AddMD5ForOthers(LengthByte(top).c_str(), "\003qob", 0);
  const std::map<std::string, std::string> withoutTop = seen;
  seen.clear();
  AddMD5ForOthers(LengthByte(top).c_str(), "\003qob", 1);
  gVmHooks.sourceSignature = kept;
  g_signed = nullptr;

  // The MD5 digests of "abc" and "de".
  const std::map<std::string, std::string> want = {{"qob/eng.qob", "900150983cd24fb0d6963f7d28e17f72"},
                                                   {"qob/est.qob", "5f02f0889301fd7be1ac972c11bf3e7d"}};
  EXPECT_EQ(withoutTop, want);
  std::map<std::string, std::string> all = want;
  all["qob/top.qob"] = "b28354b543375bfa94dabaeda722927f";
  EXPECT_EQ(seen, all);
}
