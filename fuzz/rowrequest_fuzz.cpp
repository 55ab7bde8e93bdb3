// Fuzz target of the record-list rows request (26 and 117) as the server
// reads it: any bytes are the request body, served against a register of
// 30 records by key and through filtered sets. Nothing may crash, leak,
// read outside the input or run longer than its row limit allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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
#include "links/l4listrows.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "wire/c4memreader.h"

namespace {

void DeclareRowrequest() {
  StRc(ggp, nullptr, "FuzzRowVc", 0, "fuzzrow", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Name", M4Str, 40, "", 0);
  Rec2Field(ggp, "Day", M4Date, 0, "", 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  Key2Begin("Name", 0, 0, 1, 0, -1);
  Key2Seg("Name");
  Key2Seg("SerNr");
  EndRc(ggp);
}

void OpenRowRequestDatabase() {
  D4Engine& e = D4E();
  e.rawExportDone = 1;
  e.disableFreeSpaceCheck = true;
  e.crashOnDamage = false;
  static char dir[] = "/tmp/tarno-rowfuzz-XXXXXX";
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
  FileDesc2* reg = NameToVc(ggp, "FuzzRowVc");
  for (int i = 1; i <= 30; i++) {
    record r(reg);
    r.set_long("SerNr", i);
    r.set_cstring("Name", ((i % 3 ? "Row " : "Apple ") + std::to_string(i)).c_str());
    int32_t id = 0;
    int16_t error = 0;
    if (!m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  DeclareRowrequest();
  OpenRowRequestDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  mem_reader in;
  in.set(data, int32_t(size), 0);
  m4area* out = NewM4Area();
  std::string timing;
  Do_RLNewAllRowsServer(out, in, &timing);
  FreeM4Area(out);
  return 0;
}
