// Fuzz target of the activity panel's readers: the first byte chooses
// what reads the rest: 0 a row list (ReceiveRMRows), 1 record window data,
// 2 to 4 the body of a new activity (150), a comment (2011) or a
// description (2015) as the server serves it, against registers of
// activities, mails, links and a target. Nothing may crash, leak or read
// outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "fuzz_init.h"
#include "links/l4panelrows.h"
#include "links/l4windowdata.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "server/s4services.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

void DeclarePanelrows() {
  StRc(ggp, nullptr, "FuzzTargetVc", 0, "fuzztarget", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Name", M4Str, 40, "", 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
  StRc(ggp, nullptr, "ActVc", 0, "act", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "TodoFlag", M4Int, 0, "", 0);
  Rec2Field(ggp, "MainPersons", M4Str, 60, "", 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
  StRc(ggp, nullptr, "MailVc", 0, "mail", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Header", M4Str, 60, "", 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
  StRc(ggp, nullptr, "RLinkVc", 0, "rlink", "", 1);
  Rec2Field(ggp, "FromRecidStr", M4RLink, 120, "", 0);
  Rec2Field(ggp, "ToRecidStr", M4RLink, 120, "", 0);
  Rec2Field(ggp, "Comment", M4Str, 60, "", 0);
  Rec2Field(ggp, "LinkType", M4Int, 0, "", 0);
  Key2Begin("FromRecidStr", 1, 0, 1, 0, -1);
  Key2Seg("FromRecidStr");
  Key2Seg("ToRecidStr");
  EndRc(ggp);
}

void OpenPanelDatabase() {
  D4Engine& e = D4E();
  e.rawExportDone = 1;
  e.disableFreeSpaceCheck = true;
  e.crashOnDamage = false;
  static char dir[] = "/tmp/tarno-panelfuzz-XXXXXX";
  if (!mkdtemp(dir)) abort();
  std::atexit([] { std::filesystem::remove_all(dir); });
  std::string path = std::string(dir) + "/FUZZ.QDB";
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  path.copy(reinterpret_cast<char*>(p + 1), path.size());
  D4DBInit(4'000'000);
  if (D4SegmentCreate(p, e.MasterDVp) != 1) abort();
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  FileDesc2* reg = NameToVc(ggp, "FuzzTargetVc");
  for (int i = 1; i <= 3; i++) {
    record r(reg);
    r.set_long("SerNr", i);
    int32_t id = 0;
    int16_t error = 0;
    if (!m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  DeclarePanelrows();
  OpenPanelDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  mem_reader in;
  in.set(data + 1, int32_t(size - 1), 0);
  switch (data[0] % 5) {
    case 0: {
      handle_dummy_struct* rows = nullptr;
      (void)ReceiveRMRows(in, &rows);
      // Whatever was read is walked whole.
      const int n = CountRMRows(rows);
      for (int i = 0; i < n; ++i) {
        rm_row r;
        rm_subrow s;
        if (GetRMRow(rows, i, &r)) (void)GetRMSubRow(rows, i, r.subRows - 1, &s);
      }
      if (rows) m4free(rows);
      break;
    }
    case 1: {
      record_window_data rwd;
      ReadRWD(in, &rwd);
      break;
    }
    default: {
      const int16_t types[] = {mpCreateNewActivity, mpAddComment, mpAddDescription};
      m4area* out = NewM4Area();
      (void)DoLinkRequest(types[data[0] % 5 - 2], in, out);
      FreeM4Area(out);
      break;
    }
  }
  return 0;
}
