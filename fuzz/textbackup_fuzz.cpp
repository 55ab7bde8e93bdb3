// Fuzz target of the text-backup import: any bytes, read as the body of an
// import file in each encoding mode (plain, "enq", "en=2" with their
// scrambling) and each escape mode (0 to 2, given by the format line), are
// imported by the import driver into a temporary database with a register
// of every field form (text, numbers, date, blob, multi-language string,
// a packed matrix of its own register, text field, matrix), the record links and a block of each kind. Every
// input must be read as far as it is sound, without a crash, a leak, a
// read outside the input or an allocation the input's length does not
// bound. The records the input stored are then written as a text backup
// writes them (in memory) and that text is imported again.
#include <stdlib.h>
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
#include "defs/d8lookup.h"
#include "engine/d4cache.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "fuzz_init.h"
#include "impex/i4regexport.h"
#include "impex/i4scramble.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "base/m4thread.h"

namespace {

void DeclareTextbackup() {
  StRc(ggp, nullptr, "FuzzTbVc", 0, "fuzztb", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Nr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Small", M4Int, 0, "", 0);
  Rec2Field(ggp, "Day", M4Date, 0, "", 0);
  Rec2Field(ggp, "Amount", M4Val, 0, "", 0);
  Rec2Field(ggp, "Data", M4Blob, 0, "", 0);
  Rec2Field(ggp, "Lang", M4MlStr, 200, "", 0);
  Rec2Field(ggp, "Inner", M4PackedMatrix, 0, "FuzzTbVc", 0);
  Rec2Field(ggp, "Note", M4TextField, 0, "", 0);
  Rec2Field(ggp, "Math", M4Matrix, 0, "", 0);
  StAr("Math", 1);
  Ar2Field(ggp, "Art", M4Str, 20, "");
  Ar2Field(ggp, "Qty", M4Long, 0, "");
  EndAr();
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  // The sequence order the write-back walks.
  SynchronizationIndex();
  EndRc(ggp);
  StRc(ggp, nullptr, "RLinkVc", 0, "", "", 1);
  Rec2Field(ggp, "FromRecidStr", M4RLink, 120, "", 0);
  Rec2Field(ggp, "ToRecidStr", M4RLink, 120, "", 0);
  Rec2Field(ggp, "Comment", M4Str, 60, "", 0);
  Rec2Field(ggp, "LinkType", M4Int, 0, "", 0);
  Key2Begin("Main", 1, 0, 1, 0, -1);
  Key2Seg("FromRecidStr");
  Key2Seg("ToRecidStr");
  EndRc(ggp);
  StBl("FuzzSetBlock", "fuzzset", "");
  Rec2Field(ggp, "Name", M4Str, 40, "", 0);
  Rec2Field(ggp, "Count", M4Long, 0, "", 0);
  EndBl();
  StBl("FuzzRowsBlock", "fuzzrows", "");
  StAr("Rows", 1);
  Ar2Field(ggp, "Code", M4Str, 10, "");
  Ar2Field(ggp, "Year", M4Int, 0, "");
  EndAr();
  EndBl();
}

void OpenDatabase() {
  D4Engine& e = D4E();
  e.rawExportDone = 1;  // damage is counted and logged, never the stop
  e.disableFreeSpaceCheck = true;
  e.crashOnDamage = false;
  static char dir[] = "/tmp/tarno-tbfuzz-XXXXXX";
  if (!mkdtemp(dir)) abort();
  // The temporary database goes with the run.
  std::atexit([] { std::filesystem::remove_all(dir); });
  std::string path = std::string(dir) + "/FUZZ.QDB";
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  path.copy(reinterpret_cast<char*>(p + 1), path.size());
  D4DBInit(4'000'000);
  if (D4SegmentCreate(p, e.MasterDVp) != 1) abort();
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
}

// Where the write-back of the records stored so far stands in each
// register's sequence.
m4sequence g_written[2] = {0, 0};

// The records stored since the last write-back (a few a run), written in
// the text backup form and read again.
void WriteBack() {
  ExpFile* file = NewExpFile(-1);
  SelectExpFile(file);
  ExpRawBytes("\r\rformat\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r", 31);
  const char* const names[] = {"FuzzTbVc", "RLinkVc"};
  for (int i = 0; i < 2; i++) {
    if (FileDesc2* reg = NameToVc(ggp, names[i])) g_written[i] = RegisterExportSequence(reg, &g_written[i], 16);
  }
  const std::string text = file->buffer;
  SelectExpFile(nullptr);
  (void)DisposeExpFile(file);
  TextBackupImport outcome;
  (void)ImportTextBackup(text.data(), text.size(), "fuzz-again.txt", &outcome);
  SetThreadCompno(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  DeclareTextbackup();
  OpenDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  static const char* const kPrologues[] = {"", "enq\t\rtb\t\r", "en=2\t\rtb\t\r"};
  for (int mode = 0; mode < 3; mode++) {
    for (int escape = 0; escape < 3; escape++) {
      std::string text = kPrologues[mode];
      text += "\r\rformat\t\r2\t46\t1\t0\t1\t0\t" + std::to_string(escape) + "\t-\t1\t\r\r" + body;
      // The input is read as the writer would have written it: scrambled.
      if (mode > 0) ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, mode);
      TextBackupImport outcome;
      (void)ImportTextBackup(text.data(), text.size(), "fuzz.txt", &outcome);
      SetThreadCompno(1);
    }
  }
  WriteBack();
  return 0;
}
