#include "lists/u4fieldhooks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "controls/w4control.h"
#include "controls/w4matrix.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "engine/d4fatal.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "winmgr/w4wnaction.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

std::string HookPStr(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

}  // namespace

bool CallQslFieldAction(int wn, const char* hook, int fn, int user) {
  const int count = WdCnt(short(wn), kR4Controls);
  if (count <= 0 || fn < 1) return false;
  FileDesc2* reg = WindowFile(wn);
  BlockDesc* block = reg ? nullptr : WindowBlock(short(wn));
  std::string field;
  int row = -1;
  const int fo = EFGetFo(wn, fn);
  if (reg || block) {
    if (fo >= 0) {
      const FieldDesc* fd = reg ? FieldFoDesc(reg, fo) : BlockFieldFoDesc(block, fo);
      if (fd) field = HookPStr(fd->name);
    } else if (const int rfo = EFRowGetFo(wn, fn); rfo >= 0 && fn > count) {
      MatRowNr(wn, fn, &row);
      const int type = WindowMatRowType(wn, row);
      const RowFieldDesc* rd = reg ? RowFieldFoDesc(reg, short(type), rfo) : BlockRowFieldFoDesc(block, 1, rfo);
      if (rd) field = HookPStr(rd->name);
    } else if (fn <= count) {
      const Cdesc* cd = GetCdescp(short(wn), short(fn - 1));
      if (cd) field = HookPStr(cd->pUnboundName);
    }
  }
  if (field.empty()) return false;
  const char* cls = WindowWName(short(wn));
  const std::string name = std::string(cls ? cls : "") + hook;
  if (name.size() > 255) return false;
  Wst().hookWn = int16_t(wn);
  VmRoutine routine{};
  if (!QslRoutine(hstring().copyc(name.c_str()), &routine)) return false;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const int32_t depth = exec->stackSz;
  Push_bool(0, exec);
  Push_int(short(wn), exec);
  Push_cstr(field.c_str(), exec);
  Push_int(short(fn), exec);
  Push_int(short(row), exec);
  Push_int(short(user), exec);
  bool result = false;
  if (DoExecQsl(nullptr, &routine, kQslCallBudget) && !LastExecQslFailed()) result = Pop_bool(exec) != 0;
  while (exec->stackSz > depth) Pop_nul(exec);
  return result;
}

void DoEditFieldAfter(int wn, int fn, int* user) {
  if (!CallQslFieldAction(wn, "AfterEditField", fn, user ? *user : 0)) WnAction(wn, kWaAfterEdit, &fn, user);
}

int EFRowGetFo(int wn, int fn) {
  const int count = WdCnt(short(wn), kR4Controls);
  if (fn >= 1 && fn <= count) {
    const Cdesc* cd = GetCdescp(short(wn), short(fn - 1));
    if (cd && cd->kind == k4EditField) return cd->fieldOffset;
  }
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m || fn < m->firstColumn) return -1;
  int row = -1, column = -1;
  MatRowCol(wn, fn, &row, &column);
  if (row < 0 || (m->rows > 0 && row >= m->rows)) return -1;
  const Cdesc* t = GetCdescp(short(wn), short(fn - 1));
  return t ? t->fieldOffset : -1;
}

const Cdesc* EFGetFp(int wn, int n) {
  const int count = WdCnt(short(wn), kR4Controls);
  return n >= 1 && n <= count ? GetCdescp(short(wn), short(n - 1)) : nullptr;
}

int MatRowNr(int wn, int fn, int* row) {
  int f = 0, c = 0;
  MatSize(wn, &f, &c);
  if (!row) return c;
  if (fn < f || (fn == f && c == 0) || c == 0) {
    *row = -1;
    return 0;
  }
  *row = (fn - f) / c;
  return (fn - f) % c;
}

int GetFieldMaxLength(const Cdesc* cd) {
  if (!cd) return 255;
  switch (cd->fieldType) {
    case M4Str:
    case M4UStr:
    case M4Period:
    case M4Code:
    case M4List:
    case M4TokenList:
    case M4PhoneNo:
      return cd->maxLength;
    case M4Date:
      return 10;
    case M4Time:
    case M4STime:
      return 8;
    case M4Duration:
      return 16;
    default:
      return 255;
  }
}

void HDelRow(handle_dummy_struct** handle, int n, int size) {
  if (!handle || !*handle || size <= 0) return;
  const int bytes = m4blocksize(*handle);
  const int rows = bytes / size;
  if (n < 0 || n >= rows) return;
  char* p = reinterpret_cast<char*>(*handle);
  std::memmove(p + int64_t(n) * size, p + int64_t(n + 1) * size, size_t(int64_t(rows - n - 1) * size));
  HM2SetSize(handle, int(int64_t(rows - 1) * size));
}

void SetM4SortRect(M4Rect* r, int x1, int y1, int x2, int y2) {
  r->left = int16_t(std::min(x1, x2));
  r->right = int16_t(std::max(x1, x2));
  r->top = int16_t(std::min(y1, y2));
  r->bottom = int16_t(std::max(y1, y2));
}

void* Add2Offset(void* base, int n) {
  if (!base) return nullptr;
  int32_t off;
  std::memcpy(&off, static_cast<char*>(base) + n, 4);
  return off == -1 ? nullptr : static_cast<char*>(base) + off;
}

bool WindowRow(int wn, int n, row& out) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = d ? WindowFile(wn) : nullptr;
  if (!reg || !d->ra || n < 0 || n >= MatRowCnt(reg, 1, d->ra)) return false;
  record rc(reg, d->ra, nullptr);  // a view: the window keeps its record
  rc.get_row(n, out);
  rc.abandon();
  return true;
}

int CountWindowRows(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->ra) return 0;
  if (FileDesc2* reg = WindowFile(wn)) return MatRowCnt(reg, 1, d->ra);
  return WindowBlock(short(wn)) ? MatRwcnt(wn) : 0;
}
