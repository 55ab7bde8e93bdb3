// The window builder's per-thread state, shared by d8windef.cpp (open,
// close, pack) and d8controls.cpp (the control builders).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "defs/d8windef.h"

struct FileDesc2;
struct Cdesc;

struct WinBuildState {
  bool defining = false;
  WcdType wcd{};
  R4Header header{};
  // The sub-tables under construction, indexed by kR4Table; controls hold
  // Cdesc entries back to back.
  std::vector<uint8_t> tables[kR4TableCount];
  std::vector<uint8_t> matrixWork;  // matrix columns before packing
  std::string title;                // resolved, at most 255 bytes
  std::string recordType;
  FileDesc2* fide = nullptr;
  FileDesc2* sisterFide = nullptr;
  int16_t tile = 0;
  // Button frame: control index of the frame's entry (-1: no frame), rows
  // still open, frame rectangle and running bottom line.
  int frameIndex = -1;
  int frameRows = 0;
  M4Rect frameRect{};
  int frameBottom = 0;
  bool fieldFromSister = false;  // GetCurFdp found its field in the sister register
  int lastEditField = -1;  // control index (0-based) of the last edit field
  int editFieldCount = 0;
  int16_t gridOrder[20];
  int32_t gridSizes[20];
  int gridCounter = 0;  // 0: no order open, else the 1-based next place
  // Operations menu: the current group, the items present when the
  // definition began, whether its separator was inserted.
  int32_t menuGroupType = 0;
  std::string menuGroupTitle;
  int menuGroupNumber = 0;
  int menuStartItems = 0;
  bool menuSeparator = false;
  int curLine = 0;
  // Row menus: nesting depth (0 outside) and type (10 archive list, 11
  // record list, 12 matrix, 13 string list; 0 none).
  int rowMenuDepth = 0;
  int rowMenuType = 0;           // where tab buttons go next
  int lastFurnitureLeft = 0;  // left edge of the last record button
  int16_t gridGroup = 0;      // the current grid-view group
  bool groupedGridView = false;
  // Matrices and record lists: the current matrix (index in the matrix
  // table, -1 none), current column (-1 none), flip pages, the current
  // record list, and the x of the previous record-list column. The
  // previous x belongs to the building thread, so definitions built on
  // two threads at once do not size each other's columns.
  int curMatrix = -1;
  int curColumn = -1;
  int highestColumn = 0;
  int flipPage = 1;
  int highestFlip = 1;
  int curRecordList = -1;
  int prevColumnX = 0;
  int lastRlColumnOffset = -1;  // byte offset of the last column in its table
  bool lastStored = false;  // what the last EndWindowDef did
};

// The calling thread's builder state.
WinBuildState& ThreadWinBuild();
// Control i (0-based) of the definition under construction.
Cdesc* BuildCdesc(WinBuildState& s, int i);
