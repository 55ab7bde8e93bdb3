// Hands the definition built-ins' window steps to the window builder: the
// built-ins record each step as an item (the builder's name and its
// arguments); this turns the items the builder knows
// into builder calls on the calling thread's definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

// One argument of a step: a number or a text.
struct W4DefArg {
  bool isText = false;
  int32_t number = 0;
  std::string text;
  bool operator==(const W4DefArg&) const = default;
};

// One step of a window definition as the built-ins hand it over.
struct W4DefItem {
  std::string builder;  // the builder's name ("Edit1Field", "MenuItem", ...)
  int kind = -1;        // the control kind where it is fixed, else -1
  std::vector<W4DefArg> args;
};

// Runs the item's builder; false when the builder is not one this layer
// builds (or no window is open for a window step): the step is dropped.
bool ApplyWindowDefItem(const W4DefItem& item);

// The window's icon list: its rectangle (left x1 - 9, top y1 - 21, right
// x2 + 6, to the window's bottom; fixed per device in "ConferenceWClass")
// and its scroll bar (values 0, 0, 1, 100), whose index and tile the
// window records.
Cdesc* IconList(int x1, int y1, int x2, int y2);
// A text field (type 40, edit state 3, h characters, no label) on the
// field, its bottom edge h; nothing (null) when the field is missing.
Cdesc* TextField(int x, int y, int w, int h, const char* field, const char* pasteClass);
// A horizontal scroll bar (kind 107) with the four values and the field
// offset as given.
Cdesc* AddHScroll(const M4Rect& rect, int v1, int v2, int v3, int v4, int fieldOffset);
