// Run-time state of a window's controls: the per-control platform records
// (acdesc) and the field-editing state that the window record holds.
//
// Kept apart from the window table (winmgr/w4window.h) so that the field,
// matrix and repaint code owns its own fields; WindDesc holds one
// ControlState.
#pragma once

#include <memory>

#include <cstdint>
#include <vector>

#include "base/m4filelock.h"  // M4Rect
#include "defs/d8controls.h"  // Cdesc

// Control kinds read only by the control model.
constexpr int32_t k4DataList = 86;

// Run-time state of one control of the window's definition.
struct acdesc {
  void* native = nullptr;                   // platform handle
  std::vector<int32_t>* viscols = nullptr;  // visible columns of a record list (owned)
  void* buf1 = nullptr;                     // owned buffers
  void* buf2 = nullptr;
  int32_t row = -1;                         // remembered row
  int32_t sel = 0;                          // selection index (status item; matrix row, -1 none)
  int32_t scroll = 0;                       // first visible row of a matrix
  int32_t rows = 0;                         // rows a data list holds
  int32_t scrollMax = 0;                    // scroll maximum
  int32_t page = 0;                         // rows visible (page size)
  int32_t rowHeight = 0;                    // row height in pixels
  // The native side's fields: a second view (the table inside a scroll
  // view, a field's label), a scroll bar's or list's value and range
  // (first, last), the selected row (-1 none), whether a button-like
  // control can be clicked, and a laid-out tab's left and right (-1: the
  // definition's rectangle).
  void* secondary = nullptr;
  int32_t value = 0, first = 0, last = 0;
  int32_t selectedRow = -1;
  int32_t active = 0;
  int16_t tabLeft = -1, tabRight = -1;
  // A record list: the first logical row being asked for, the number of
  // rows plus 1, and the rows that fit its rectangle (lists/u4rlist.h).
  int32_t rlTop = 0;
  int32_t rlCount = 1;
  int32_t rlVisible = 0;
  // Rows a script built for a list control (winmgr/w4listrows.h), shared
  // by copies of the state and freed with the last one.
  std::shared_ptr<std::vector<uint8_t>> listData;
  // An icon button: the selected state its caption was last drawn in.
  uint8_t selectedMark = 0;
};

// Control numbers a window may index (0..kMaxAcdescIndex).
constexpr int kMaxAcdescIndex = 32767;

struct ControlState {
  acdesc spare;            // handed out for an index past kMaxAcdescIndex, reset each time
  uint8_t activation = 0;  // cached activation test of the current field
  int32_t matRow = -1;     // matrix row of the field being edited (-1: not a cell)
  uint8_t editorOpen = 0;  // the platform field editor is open
  uint8_t reloadAfterEdit = 0;
  uint8_t tilesValid = 1;
  int16_t linkedWn = 0;    // window repainted with this one (0 none)
  int16_t selControl = -1; // selected control (control number)
  M4Rect focusRect{};      // platform rectangle of the focused control
  Cdesc cell{};            // the matrix column prepared for the cell being edited
  int16_t cellFn = 0;      // field number of that cell
  int16_t tileOffsets[20]{};
  int16_t rlRowHeight = 0;  // record-list row height (0 before the list exists)
  int16_t popoverInset = 0; // inset of a popover window's matrix cells
  uint8_t insetOff = 0;     // the window's inset flag: cells take no inset
};
