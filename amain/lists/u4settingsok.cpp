#include "lists/u4settingsok.h"

#include "base/m4hand.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "lists/u4fielderr.h"
#include "lists/u4regwindow.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "records/m4dbseams.h"
#include "records/m4image.h"
#include "winmgr/w4action.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// Stores the window's block: a single block from the record area (the
// length the definition records, else the block's), a row block from the
// rows the window holds. 0 when stored.
int16_t StoreBlock(int wn, BlockDesc* block) {
  char* area = static_cast<char*>(GetRa(wn));
  if (!area) return -1;
  if (block->kind == 1) {
    const WcdType* wcd = WindowWcdp(wn, 1);
    const int length = wcd && wcd->recordSize > 0 ? wcd->recordSize : block->length;
    return m4_BlockUpdate(block, area, length, true);
  }
  // A row-block window keeps the rows' handle at the start of its record
  // area (MatGetp finds it); any other window at the block's matrix field.
  handle_dummy_struct** slot = MatGetp(wn);
  if (!slot) {
    const int off = BlockFileMatHfOff(block);
    if (off >= 0) slot = reinterpret_cast<handle_dummy_struct**>(area + off);
  }
  return HBlockSet2(block, slot ? *slot : nullptr);
}

// A check or store that failed moves the focus: a result of 1 or more
// names the control, below 1 the failing field was recorded as the
// field-error position.
void FocusOnRefusal(int wn, int result) {
  if (!WindowDesc(wn)) return;
  if (result >= 1) {
    EFGoto(short(wn), short(result), 1);
    return;
  }
  const FieldErrorLocation at = ThreadFieldError();
  if (at.field >= 0) EFFnGoto(wn, at.field, at.row, at.rowField);
}

bool SettingsOK(int wn, bool closedAction) {
  WindDesc* d = WindowDesc(wn);
  BlockDesc* block = d ? WindowBlock(short(wn)) : nullptr;
  if (!block) return false;
  const int16_t saved = SetTempCompany(d->company);
  EFDesel(wn);
  bool stored = false;
  // The matrix rows are checked first (the rows after the last one with
  // data are trimmed, a blank row between rows with data is refused with
  // message 1006), so that no gap and no trailing blank rows are stored.
  ThreadFieldError() = FieldErrorLocation{};
  int result = WindowDesc(wn) ? WFixMat(nullptr, wn, true) : 0;
  if (result == 0 && WindowDesc(wn) && !IsReadOnlyBlock(block, true)) {
    ThreadFieldError() = FieldErrorLocation{};
    result = StoreBlock(wn, block);
    if (result == 0) {
      stored = true;
      WnAction(wn, kWaLoad);
      if (WindowDesc(wn)) WClose(short(wn), 1);
      if (closedAction) WnAction(wn, kWaClose);
    }
  }
  if (result != 0) FocusOnRefusal(wn, result);
  ResetTempCompany(saved);
  return stored;
}

}  // namespace

bool SblOK(int wn) { return SettingsOK(wn, false); }
bool HblOK(int wn) { return SettingsOK(wn, true); }
