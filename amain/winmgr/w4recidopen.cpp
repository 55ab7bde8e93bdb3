#include "winmgr/w4recidopen.h"

#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"

namespace {

std::vector<std::string> g_confArchiveCalls;  // main thread only

}  // namespace

int OpenRecidStrWindow(int, const hstring& id, int) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  int wn = 0;
  if (UnpackRecordIdStrH(id, &reg, &image, &company) && reg && image) {
    const KeyDesc* key = MainKeyKdp(reg);
    const int saved = GetThreadCompno();
    if (company > 0) SetThreadCompno(company);
    if (key && m4_ReadFirstLPMain(reg, image, key->segCount, kIxExact, nullptr, nullptr)) {
      char recordClass[80];
      GetVcDClass(reg->cname, recordClass);
      if (recordClass[0]) wn = OpenNamedView(recordClass, 1, image, 0, 0, 0);
    }
    SetThreadCompno(saved);
  }
  if (reg && image) DisposePost(reg, &image);
  return wn;
}

int OpenRecidStrWindow2(int wn, const hstring& id, int, bool, void*, void*) { return OpenRecidStrWindow(wn, id, 0); }

void OpenConfArchive(int wn, int32_t conference) {
  g_confArchiveCalls.push_back(std::to_string(wn) + " " + std::to_string(conference));
}
const std::vector<std::string>& ConfArchiveCalls() { return g_confArchiveCalls; }
void ClearConfArchiveCalls() { g_confArchiveCalls.clear(); }
