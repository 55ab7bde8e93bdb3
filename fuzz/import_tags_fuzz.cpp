// Fuzz target of the text-backup import's tag loop, driven by tag lines:
// the input is read as a list of lines, each picking a tag from the
// importer's table (marks, header sections, "seqnr", "compnr",
// "inline_file", a register's tag, the record history's, a block's name,
// the old user list, a verification report or a tag nobody knows)
// by its first byte and taking the rest of the line as its fields, so the
// loop meets every tag with any values and any order. Inline files name
// paths from the input. The import runs with a scratch folder as the
// working folder; nothing may crash, leak, read outside the input, or
// create a file anywhere but under the scratch folder's "Attach/" and
// "Attach2/".
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/m4client.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "engine/d4cache.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "fuzz_init.h"
#include "impex/i4tbimport.h"
#include "base/m4thread.h"

namespace {

std::string g_root;

void DeclareImportTags() {
  StRc(ggp, nullptr, "Attach2Vc", 0, "attach2vc", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "FileName", M4Str, 60, "", 0);
  Rec2Field(ggp, "UUID", M4UUID, 0, "", 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
  StRc(ggp, nullptr, "TagVc", 0, "tagvc", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Day", M4Date, 0, "", 0);
  Rec2Field(ggp, "Amount", M4Val, 0, "", 0);
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  EndRc(ggp);
  // The record history, read in a line layout of its own.
  StRc(ggp, nullptr, "RHistVc", 0, "rhistvc", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "TransDate", M4Date, 0, "", 0);
  Rec2Field(ggp, "TransTime", M4Time, 0, "", 0);
  Rec2Field(ggp, "User", M4Str, 10, "", 0);
  Rec2Field(ggp, "accode", M4Int, 0, "", 0);
  Rec2Field(ggp, "RecidStr", M4RLink, 120, "", 0);
  Key2Begin("Main", 1, 0, 1, 0, -1);
  Key2Seg("RecidStr");
  Key2Seg("SerNr");
  EndRc(ggp);
  // The old user list's register and the verification reports' criteria.
  StRc(ggp, nullptr, "UserVc", 0, "uservc", "", 1);
  Rec2Field(ggp, "Code", M4Str, 10, "", 0);
  Rec2Field(ggp, "OldPassWord", M4Str, 20, "", 0);
  Rec2Field(ggp, "NewPassWord", M4Long, 0, "", 0);
  Rec2Field(ggp, "LastOrdNr", M4Long, 0, "", 0);
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  EndRc(ggp);
  StRc(ggp, nullptr, "RcVc", 0, "rcvc", "", 1);
  Rec2Field(ggp, "repname", M4Str, 20, "", 0);
  Rec2Field(ggp, "Media", M4Int, 0, "", 0);
  Key2Begin("repname", 1, 0, 1, 0, -1);
  Key2Seg("repname");
  EndRc(ggp);
  StBl("TagRowsBlock", "tagrows", "");
  StAr("Rows", 1);
  Ar2Field(ggp, "Code", M4Str, 10, "");
  Ar2Field(ggp, "Year", M4Int, 0, "");
  EndAr();
  EndBl();
}

void OpenTagsDatabase() {
  D4Engine& e = D4E();
  e.rawExportDone = 1;
  e.disableFreeSpaceCheck = true;
  e.crashOnDamage = false;
  static char dir[] = "/tmp/tarno-tagfuzz-XXXXXX";
  if (!mkdtemp(dir)) abort();
  g_root = dir;
  std::atexit([] { std::filesystem::remove_all(g_root); });
  std::string path = g_root + "/FUZZ.QDB";
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  path.copy(reinterpret_cast<char*>(p + 1), path.size());
  D4DBInit(4'000'000);
  if (D4SegmentCreate(p, e.MasterDVp) != 1) abort();
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  // The work folder sits one level down, so that an escape upwards lands
  // in the run's folder, where it is looked for.
  const std::string work = g_root + "/work";
  if (mkdir(work.c_str(), 0755) != 0 || chdir(work.c_str()) != 0) abort();
}

const char* const kTags[] = {"en=2",        "enq",     "xb",       "tb",     "format",    "TarnoVersion",
                             "commentstring", "seqnr", "tbseqnr",  "compnr", "inline_file", "tagvc",
                             "TagVc",       "RLinkVc", "TagRowsBlock", "tagrows", "TagVcHistory", "nosuchtag",
                             "rhistvc",     "anv",     "verifyreport"};

// Everything in the run's folder but the database and the work folder's
// attachment folders is a file an import must not have made.
void CheckNothingOutside() {
  for (const auto& entry : std::filesystem::directory_iterator(g_root)) {
    const std::string name = entry.path().filename();
    if (name != "FUZZ.QDB" && name != "work" && name.rfind("FUZZ", 0) != 0) abort();
  }
  for (const auto& entry : std::filesystem::directory_iterator(g_root + "/work")) {
    const std::string name = entry.path().filename();
    if (name != "Attach" && name != "Attach2") abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  DeclareImportTags();
  OpenTagsDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 14)) return 0;
  std::string text;
  size_t at = 0;
  while (at < size) {
    const uint8_t pick = data[at++];
    size_t end = at;
    while (end < size && data[end] != '\n') end++;
    text += kTags[pick % (sizeof kTags / sizeof kTags[0])];
    text += '\t';
    text.append(reinterpret_cast<const char*>(data + at), end - at);
    text += '\r';
    at = end < size ? end + 1 : end;
  }
  TextBackupImport outcome;
  (void)ImportTextBackup(text.data(), text.size(), "tags.txt", &outcome);
  SetThreadCompno(1);
  CheckNothingOutside();
  return 0;
}
