#include "controls/w4imagefetch.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4dbread.h"
#include "winmgr/w4window.h"
#include "impex/i4images.h"
#include "records/m4record.h"

void* FetchAttachedImage(FileDesc2* reg, void* image, int company, int wn) {
  if (!reg || !image) return nullptr;
  record rec(reg);
  rec.copy(image);
  kImageDataType kind = 0;
  return GetAttachedImageHandle(rec, company, &kind, wn);
}

bool ReadInvoiceRowItem(short wn, int rowNumber, FileDesc2** item, void** image) {
  FileDesc2* invoice = NameToVc(nullptr, "IVCashVc");
  FileDesc2* items = NameToVc(nullptr, "INVc");
  void* ra = GetRa(wn);
  if (!invoice || !items || !ra) return false;
  record rec(invoice);
  rec.copy(ra);
  if (rowNumber >= rec.count_rows()) return false;
  row r(invoice);
  rec.get_row(rowNumber, r);
  hstring code;
  r.get_string("ArtCode", code);
  record it(items);
  it.set_string("Code", code);
  if (!m4_ReadFirstLPMain(items, it.get_dpr(), 1, 1, nullptr, nullptr)) return false;
  const int32_t size = items->recLength;
  void* copy = m4malloc(size);
  std::memcpy(copy, it.get_dpr(), size_t(size));
  *item = items;
  *image = copy;
  return true;
}
