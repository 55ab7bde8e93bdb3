#include "controls/w4imagefetch.h"

#include "base/hstring.h"
#include "defs/d8lookup.h"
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

bool InvoiceRowItemImage(short wn, int rowNumber, bool fetch, int company, void** image) {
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
  record item(items);
  item.set_string("Code", code);
  if (!m4_ReadFirstLPMain(items, item.get_dpr(), 1, 1, nullptr, nullptr)) return false;
  if (fetch) {
    kImageDataType kind = 0;
    *image = GetAttachedImageHandle(item, company, &kind, wn);
  }
  return true;
}
