#include "lists/u4fielderr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "accounting/a4openwindow.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "defs/d8usererr.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool Dropping() { return ErrorModes().maintenanceRunning || gbasep->importRunning.load() != 0; }

// The sync log line: the text, a blank and the register being checked.
void LogSyncFieldError(int message, const char* text) {
  const RecordCheckContext& check = ThreadCheckContext();
  std::string line = "Field error " + std::to_string(message) + ": " + (text ? text : "");
  if (check.reg) line += std::string(" ") + check.reg->cname;
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

std::string ErrPStr(const unsigned char* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

}  // namespace

FieldErrorLocation& ThreadFieldError() {
  thread_local FieldErrorLocation location;
  return location;
}

int SetEFErr(int message, const char* text, int field) {
  if (Dropping()) return -1;
  if (ErrorModes().syncRunning) {
    LogSyncFieldError(message, text);
    return -1;
  }
  if (message != 0) Error1(message, text ? text : "");
  ThreadFieldError() = FieldErrorLocation{int16_t(field), -1, -1};
  return -1;
}

int SetREFErr(int message, const char* text, int field, int row, int rowField) {
  if (Dropping()) return -1;
  if (ErrorModes().syncRunning)
    LogSyncFieldError(message, text);
  else if (message != 0)
    Error1(message, text ? text : "");
  ThreadFieldError() = FieldErrorLocation{int16_t(field), int16_t(row), int16_t(rowField)};
  return -1;
}

void RecordCheckError(int message, const char* text, int row, const char* fieldName) {
  RecordCheckContext& check = ThreadCheckContext();
  if (check.reg) {
    if (check.errorNumber == -1) {
      check.errorNumber = message;
      ThreadLastCheckErrorRow() = row;
    }
    char line[400];
    std::snprintf(line, sizeof line, "%s, vc: %s message %d field %s row %d %s",
                  ErrorModes().syncRunning ? "RecordCheckError during sync" : "RecordCheckError", check.reg->cname,
                  message, fieldName ? fieldName : "", row, text ? text : "");
    LogCText(line, kVerbSilent, nullptr);
    if (ErrorModes().syncRunning) return;
    // The message is shown (or collected for the client) with the field it
    // names, which is where the focus goes after the failed save: the
    // named field, or the row field in the register's matrix.
    FileDesc2* reg = check.reg;
    if (row < 0) {
      SetEFErr(message, text, F4FieldNumber(reg, fieldName ? fieldName : "", 0));
    } else {
      int matrix = -1;
      for (int i = 0; i < reg->fieldCount; i++)
        if (FileFields(reg)[i].type == M4Matrix) {
          matrix = i;
          break;
        }
      SetREFErr(message, text, matrix, row, RecordRowFieldNumber(reg, fieldName ? fieldName : ""));
    }
    LogAction(29, -1, message, reg->cname, fieldName ? fieldName : "");
    return;
  }
  SetREFErr(message, text, -1, row, -1);
}

// Every open record list of the register (every list for null) fetches
// its rows again.
void UpdateBrowses(const void* reg) {
  for (int w = 1; w <= 100; w++) {
    const WindDesc* d = WindowDesc(w);
    const int lists = d && d->r4 ? WdCnt(d->r4, kR4RecordLists) : 0;
    for (int i = 0; i < lists; i++) {
      if (reg && RlRegister(w, i) != reg) continue;
      FillAllRLrows(w, i);
    }
  }
}

int BlockFileMatHfOff(const BlockDesc* block) {
  if (!block) return -1;
  const FieldDesc* f = BlockFields(block);
  for (int i = 0; f && i < block->fieldCount; i++)
    if (f[i].type == M4Matrix) return f[i].fo;
  return -1;
}

void EFFoGoto(int wn, int offset, int row, int rowOffset, bool select) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  int fn = 0;
  if (row < 0) {
    fn = FoToFn(wn, offset);
  } else if (const MatrixDesc* m = WindowMatrix(wn)) {
    // The column of the row's type on the current flip that shows the field.
    const int type = WindowMatRowType(wn, row);
    for (int k = 0, column = 0; k < WdCnt(d->r4, kR4MatrixColumns); k++) {
      const Cdesc* t = GetMcdescp(d->r4, k);
      if (t->columnNumber != type || (t->flipPage != 0 && t->flipPage != d->flip)) continue;
      if (t->fieldOffset == rowOffset) {
        fn = m->firstColumn + row * m->columnCount + column;
        break;
      }
      column++;
    }
  }
  if (fn <= 0 || fn > 32767) return;
  const int16_t saved = Wst().hookWn;
  Wst().hookWn = int16_t(wn);
  EFGoto(short(wn), short(fn), select ? 1 : 0);
  Wst().hookWn = saved;
}

void EFFnGoto(int wn, int field, int row, int rowField) {
  void* ra = GetRa(wn);
  if (!ra) return;
  if (FileDesc2* reg = WindowFile(wn)) {
    if (field < 0 || field >= reg->fieldCount) return;
    const int offset = FileFields(reg)[field].fo;
    int rowOffset = -1;
    const ArDesc* a = FileMatrix(reg);
    if (rowField >= 0 && a && rowField < a->rowFieldCount) rowOffset = RowFields(a)[rowField].fo;
    EFFoGoto(wn, offset, row, rowOffset, true);
  } else if (BlockDesc* block = WindowBlock(short(wn))) {
    const ArDesc* a = BlockMatrix(block);
    if (a) {
      const int rowOffset = rowField >= 0 && rowField < a->rowFieldCount ? RowFields(a)[rowField].fo : -1;
      EFFoGoto(wn, BlockFileMatHfOff(block), row, rowOffset, true);
    } else if (field >= 0 && field < block->fieldCount) {
      EFFoGoto(wn, BlockFields(block)[field].fo, -1, -1, true);
    }
  }
}

void WindowFieldGoto(int wn, FileDesc2* reg, BlockDesc* block, int row, const unsigned char* name, bool select) {
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return;
  const std::string field = ErrPStr(name);
  if (reg) {
    if (row < 0) {
      const FieldDesc* fd = FieldNameDescC(reg, field.c_str());
      if (fd && fd->fo >= 0) {
        EFFoGoto(wn, fd->fo, -1, 0, select);
        return;
      }
      const int count = WdCnt(short(wn), kR4Controls);
      for (int cn = 0; cn < count; cn++) {
        const Cdesc* cd = GetCdescp(short(wn), short(cn));
        if (cd->kind == k4EditField && ErrPStr(cd->pUnboundName) == field) {
          EFGoto(short(wn), short(cn + 1), select ? 1 : 0);
          return;
        }
      }
      EFGoto(short(wn), 1, select ? 1 : 0);
      return;
    }
    const RowFieldDesc* rd = RowFieldNameDesc(reg, name);
    if (rd) EFFoGoto(wn, FileMatHfOff(reg), row, rd->fo, select);
    return;
  }
  if (block) {
    if (row < 0) {
      const FieldDesc* f = BlockFields(block);
      for (int i = 0; f && i < block->fieldCount; i++)
        if (ErrPStr(f[i].name) == field) {
          EFFoGoto(wn, f[i].fo, -1, 0, select);
          return;
        }
      return;
    }
    const ArDesc* a = BlockMatrix(block);
    for (int i = 0; a && i < a->rowFieldCount; i++)
      if (ErrPStr(RowFields(a)[i].name) == field) {
        EFFoGoto(wn, BlockFileMatHfOff(block), row, RowFields(a)[i].fo, select);
        return;
      }
    return;
  }
  EFGoto(short(wn), 1, select ? 1 : 0);
}
