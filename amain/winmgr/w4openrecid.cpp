#include "winmgr/w4openrecid.h"

#include "base/hstring.h"
#include "base/m4hand.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "winmgr/w4open.h"

int OpenRecidStrWindow2(int wn, const hstring& id, int, bool, void*, void*) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdStrH(id, &reg, &image, &company) || !reg || !image) {
    if (reg && image) DisposePost(reg, &image);
    return 0;
  }
  int opened = 0;
  const KeyDesc* key = MainKeyKdp(reg);
  if (key && m4_ReadFirstLPMain(reg, image, key->segCount, kIxExact, nullptr, nullptr)) {
    char cls[80] = {0};
    GetVcDClass(reg->cname, cls);
    if (cls[0]) opened = WOpen(cls, nullptr, 0, short(wn > 0 ? wn : 0), image);
  }
  DisposePost(reg, &image);
  return opened;
}
