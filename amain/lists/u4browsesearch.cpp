#include "lists/u4browsesearch.h"

#include <cstring>
#include <string>

#include "platform/oslists.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "controls/w4fields.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "engine/d4keycmp.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "lists/u4slkeys.h"
#include "lists/u4strlist.h"
#include "lists/u4strsel.h"
#include "records/m4convert.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4image.h"
#include "records/m4starsearch.h"
#include "vm/m4atom.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

std::string SearchText(int wn) {
  hstring out, name;
  name.copyc("WinSearchField");
  GetWnVar(short(wn), name, out, GetThreadExec(), STYP_STR);
  std::string t(out.data(), size_t(out.length()));
  if (t.size() > 60) t.resize(60);
  return t;
}


}  // namespace

bool CompMem(const void* a, const void* b, int n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (int i = 0; i < n; i++)
    if (x[i] != y[i]) return false;
  return true;
}

int32_t FindLogicalPositionForRL(int wn, int depth, void* record, int32_t* recid, int match) {
  FileDesc2* reg = RlRegister(wn, 0);
  char path[256] = {0};
  if (!reg || !WindowCKey(wn, path)) return -1;
  int32_t position = -1;
  *recid = -1;
  if (WindowSortOrder(short(wn)) == 0) {
    if (!m4_ReadFirstLPCKey(reg, path, record, depth, match, recid, &position, nullptr)) return -1;
    return position;
  }
  if (!m4_ReadLastCKey(reg, path, record, depth, match, recid, &position)) return -1;
  if (!IsMainFideKey(reg, path)) {
    // The read counts positions only in the main key: find the record's
    // place in this key by number.
    const int32_t total = ViewCKeySize(reg, path);
    ZeroedImage probe(reg);
    for (int32_t p = 1; p <= total; p++) {
      int32_t id = -1;
      if (m4_ReadLogicalLPCKey(reg, path, p, probe.get(), &id, nullptr, false, nullptr) && id == *recid) {
        position = p;
        break;
      }
    }
  }
  return position;
}

void DoPositionScroll(int wn, int list, int32_t position, int32_t recid) {
  FileDesc2* reg = RlRegister(wn, list);
  char path[256] = {0};
  const int32_t count = reg && WindowCKey(wn, path) ? ViewCKeySize(reg, path) : 0;
  RLDesel(wn, list);
  if (position > 0 && WindowDesc(wn)) {
    if (WindowSortOrder(short(wn)) != 0) position = count - position + 1;
    if (position > count) position = 1;
    RLSetIdSelected(wn, position - 1);
    RlSelectionUpdated(wn);
    TrackRLMove(wn);
    SetTablesToReload(wn);
    (void)recid;
  }
  if (WindowDesc(wn)) SetRs(wn, 4);
}

void DoSearch(int wn, int) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  EFDesel(wn);
  const std::string text = SearchText(wn);
  FileDesc2* reg = RlRegister(wn, 0);
  if (!reg) return;
  ZeroedImage search(reg);
  char path[256] = {0};
  if (!WindowCKey(wn, path)) return;
  const Rlcdesc* column = GetRlcdescp(wn, WindowKeyNr(wn));
  if (text.find_first_of("*?") != std::string::npos) {
    // The next record whose key field matches, from the selected row.
    if (!column || column->fieldNumber < 0) {
      M4Beep();
      return;
    }
    int32_t start = -1;
    RLFirstMarkId(wn, &start);
    if (start < 0) {
      RLSelect(wn, 0, 0);
      RLFirstMarkId(wn, &start);
    }
    if (start >= 0)
      (void)m4_ReadPostIDNr(reg, start, search.get());
    else
      (void)Do_ReadLogicalOnlyHeader(reg, path, 1, search.get(), &start);  // the row is not fetched yet
    unsigned char pattern[256];
    pattern[0] = uint8_t(text.size());
    std::memcpy(pattern + 1, text.data(), text.size());
    int32_t position = -1, recid = start;  // the walk starts at this record
    const size_t n = std::strlen(d->wclass);
    const bool skip = !(n >= 6 && std::strcmp(d->wclass + n - 6, "SClass") == 0);
    if (m4_StarSearch(reg, path, search.get(), pattern, column->fieldNumber, column->type, &position, &recid, skip)) {
      RLDesel(wn, 0);
      DoPositionScroll(wn, 0, position, recid);
    } else {
      M4Beep();
    }
    return;
  }
  if (text.empty() && WindowType(wn) == kWinSelection) {
    FillAllRLrows(wn, 0);
    return;
  }
  if (!column || column->fieldNumber < 0 || column->fieldNumber >= reg->fieldCount) {
    M4Beep();
    return;
  }
  const FieldDesc& f = FileFields(reg)[column->fieldNumber];
  hstring value;
  value.copyc(text.c_str());
  M4DFromStr(static_cast<char*>(search.get()) + f.fo, M4Type(f.type), f.length, value, 0, 1);
  ZeroedImage copy(reg);
  std::memcpy(copy.get(), search.get(), size_t(reg->recLength > 0 ? reg->recLength : 8));
  int32_t recid = -1;
  int32_t position = FindLogicalPositionForRL(wn, 1, search.get(), &recid, 2);
  if (WindowSortOrder(short(wn)) != 0 &&
      D4ComparePostSorting(reg, copy.get(), search.get(), path, WindowSortDirection(short(wn))) < 0) {
    position = ViewCKeySize(reg, path);
    recid = -1;
  }
  DoPositionScroll(wn, 0, position, recid);
}

bool MListSearch(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !WindowHasStringList(wn)) return false;
  for (const char* c : {"IN2SClass", "ForSaleIN2SClass", "Obj2SClass", "Acc2SClass"})
    if (WindowIsNamedClass(short(wn), c)) return false;
  const int seltype = d->seltype;
  const std::string text = SearchText(wn);
  if (text.empty()) return false;
  unsigned char key[256];
  key[0] = uint8_t(text.size());
  std::memcpy(key + 1, text.data(), text.size());
  LM4Search2(wn, key);
  if ((d = WindowDesc(wn)) != nullptr && seltype != 2 && SelList(wn) < 0) d->seltype = seltype;
  return true;
}
