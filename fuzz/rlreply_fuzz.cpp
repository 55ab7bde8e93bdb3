// Fuzz target of the record-list row reply reader: the input is a reply
// as a server sends it, read into the row cache of an open headless list
// window (its first two bytes are replaced by the window number and the
// list's control number so that most inputs reach the slots). Nothing may
// crash, leak or read outside the input; the cache is emptied after each
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8keys.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "fuzz_init.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "wire/c4memreader.h"
#include "winmgr/w4close.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

int g_window = 0;
int g_control = 0;

void DeclareRlreply() {
  StRc(ggp, nullptr, "FuzzListVc", 0, "fuzzlist", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Name", M4Str, 40, "", 0);
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  EndRc(ggp);
  WindowBeginDef("FuzzLClass", kWinList, "Fuzz", "");
  Use2View("FuzzListVc");
  RecordList(5, 10, 400, 300);
  Rl2c(10, "Code", -1, 0, "Code", 0, "Code", 0, 0, 0, 0, 0);
  Rl2c(80, "Name", -1, 0, "Name", 0, "Name", 0, 0, 0, 0, 0);
  EndWindowDef();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
  DeclareRlreply();
  AllocWindowTable();
  g_window = WOpen("FuzzLClass", nullptr, 0, 0, nullptr);
  if (g_window <= 0) abort();
  g_control = RlControl(g_window, 0);
  if (g_control < 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() >= 4) {
    bytes[0] = 0;
    bytes[1] = uint8_t(g_window);
    bytes[2] = uint8_t(g_control >> 8);
    bytes[3] = uint8_t(g_control);
  }
  mem_reader in;
  in.set(bytes.data(), int32_t(bytes.size()), 0);
  int wn = 0;
  Res_mpMlistRows(in, &wn, (size & 1) != 0, true, 0, 1000);
  // Every cached row's cells are read as a list would draw them.
  for (int r = 0; r < 64; r++) (void)RLRowStruckOver(g_window, r);
  WindDesc* d = WindowDesc(g_window);
  if (!d) abort();
  if (d->rlrows) {
    for (auto& e : *d->rlrows) m4free(e.second);
    d->rlrows->clear();
  }
  return 0;
}
