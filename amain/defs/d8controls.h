// Controls of a window definition: the 576-byte Cdesc entry of each
// control, the control kinds, the common adder AddCd with its label rules,
// the binding of a control to a field by name, and the control builders
// (buttons, check boxes, radio buttons, edit fields, static texts, tabs).
//
// Entries lie back to back in the control list of the definition under
// construction (d8windef.h) and are walked by their size field. An entry
// owns its label and second text (heap C strings); DoClearR4Desc frees
// them with the block.
//
// Rectangles are stored top, left, bottom, right; the builders take left,
// top, right, bottom. A negative coordinate counts from the far edge.
#pragma once

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

// Control kinds (the numbers are stored in definitions; frozen).
enum k4Controls : int32_t {
  k4PushButton = 0,
  k4CheckBox = 1,
  k4RadioButton = 2,
  k4ScrollBar = 16,
  k4WideScrollBar = 17,
  k4HTab = 32,
  k4HTabSouth = 33,
  k4MenuButton = 34,
  k4BrowseButtonLeft = 35,
  k4BrowseButtonRight = 36,
  k4ButtonFrame = 39,
  k4DropDownMenu = 40,
  k4NewTextArea = 41,
  k4IconButton = 42,
  k4EditField = 43,
  k4StatusField = 44,
  k4Matrix = 46,
  k4RecordList = 49,
  k4BrowseSubsetButton = 59,
  k4StringList = 61,
  k4VTab = 64,
  k4ProgressBar = 66,
  k4PictureButton = 76,
  k4StaticText = 88,
  k4ReportView = 85,
  k4RecordPaneB = 103,
  k4RecordPaneA = 104,
};

constexpr int kCdescSize = 576;

// One control. Padding is explicit: entries are zero-filled when made.
struct Cdesc {
  M4Rect rect;
  int16_t size;               // bytes of this entry; 576 for an ordinary one
  int16_t fieldOffset;        // fo of the bound field; -1 unbound
  int32_t kind;               // k4Controls
  int16_t value[4];
  int16_t mnemonic;           // mapped mnemonic character
  int16_t mnemonicPos;        // 1-based; 0 none
  int16_t tile;
  int16_t command;
  int16_t style;
  int16_t style2, style3;
  uint8_t offsetForm;
  uint8_t pad1;
  int16_t extra[4];
  int16_t iconNumber;
  int16_t pad2;
  int32_t iconPlacement;      // 0 none, 1 left, 2 top, 3 right, 4 bottom, 9 middle
  int16_t posX, posY;
  int32_t fieldType;          // M4Type
  int32_t editState;          // in force
  int32_t definedEditState;
  int16_t maxLength;
  int16_t controlIndex;       // 1-based place in the control list
  int16_t alignment;
  char pasteClass[66];
  int32_t enterSkip;          // fo; -1 none
  unsigned char pUnboundName[64];
  int16_t columnNumber, flipPage, columnWidth;
  int16_t columnValue;
  uint8_t matrixColumn;       // 1 for a matrix-column entry
  uint8_t columnOption;
  unsigned char pText1[62];
  char text2[62];
  char text3[62];
  char text4[62];
  int16_t pad3;
  char* label;                // owned; resolved, mnemonic marks removed
  char* secondText;           // owned; null for empty
  int16_t option1;
  int16_t textSize;           // points; below 1 the default font
  int32_t colour, colour2;
  int16_t cellFlag;
  uint8_t onGlass;
  uint8_t pad4;
  int32_t labelTextStyle;
  int16_t listNumber;
  int16_t gridGroup;
  int32_t gridGroupType;
  int16_t orderIndex;
  int16_t pad5;
  int32_t itemSize;
  int32_t gridStyle, gridColour2;
  int16_t staticY, staticX, staticStyle;
  int16_t pad6;
  int32_t staticAdjust;
  int32_t accessMode;
  uint8_t reserved[28];
};
static_assert(sizeof(Cdesc) == kCdescSize, "controls are walked by a 576-byte size field");

// The values of a control by their meaning (the stored entry keeps them in
// its numbered slots): a button's tool action code (for a scroll bar the
// last value of its range) and a scroll bar's first value; an icon
// button's tool action and its argument (for the register tool the
// register's number from 1); a push button's colour (-1 the toolkit's own
// face, 0 the window's text colour) and look (option 1: 1 small square,
// 2 the picture of record data); a picture button's pressed and hover
// icons; a radio button's value and a horizontal tab's tile (radioValue).
inline int16_t radioValue(const Cdesc* cd) { return cd->value[0]; }
inline int16_t actionCode(const Cdesc* cd) { return cd->value[2]; }
inline int16_t scrollStart(const Cdesc* cd) { return cd->value[0]; }
inline int16_t iconArgument(const Cdesc* cd) { return cd->extra[0]; }
inline int16_t iconAction(const Cdesc* cd) { return cd->extra[1]; }
inline int16_t styleCode(const Cdesc* cd) { return cd->value[1]; }
inline int16_t buttonStyle(const Cdesc* cd) { return cd->option1; }
inline int16_t pressedIcon(const Cdesc* cd) { return cd->extra[2]; }
inline int16_t hoverIcon(const Cdesc* cd) { return cd->extra[3]; }
// A control label's (kind 77) text look: its font's name (a length-byte
// string; "SystemFont" the system font), size, style (1 bold, 2 italic,
// 3 both) and colour pattern.
inline const unsigned char* fontName(const Cdesc* cd) { return cd->pText1; }
inline int16_t fontSize(const Cdesc* cd) { return cd->textSize; }
inline int32_t fontStyle(const Cdesc* cd) { return cd->labelTextStyle; }
inline int32_t textColour(const Cdesc* cd) { return cd->colour; }
// The picture of record data a button of look 2 shows: the code of the
// record (the first field of its register's main key) and the register's
// name, the button's third and fourth texts.
inline const char* imageCode(const Cdesc* cd) { return cd->text3; }
inline const char* imageName(const Cdesc* cd) { return cd->text4; }

// Makes a rectangle from the builders' order (left, top, right, bottom).
inline M4Rect MakeRect(int left, int top, int right, int bottom) {
  return M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
}
// The rectangle of an edit field placed at (x, y) with width w as the
// window builder makes it: the text's band y+12..y+16 (widened around the
// baseline when placed), a negative width kept as it is (counted from the
// tile's right edge when placed).
// The rectangle of a push button placed at x1, y1, x2, y2: as given on
// nokia_s80, nokia_s60 and nokia_e90, and on the iPad for program type 33;
// elsewhere the button's own height from y1 - 1 to y1 + 22 (y2 unused).
void Def_PushButtonRect(M4Rect* rect, int x1, int y1, int x2, int y2);
inline M4Rect SetFieldRect(int x, int y, int w) { return MakeRect(x, y + 12, w < 0 ? w : x + w, y + 16); }

// Appends a control to the calling thread's definition and returns it
// (valid until the next control is added). label may hold dictionary keys
// and one mnemonic mark "_"; text1 (length-byte, at most 61) and text2
// (at most 61) may be null.
Cdesc* AddCd(const M4Rect& rect, int32_t kind, int value1, int value3, const char* label, int fieldOffset,
             const char* text1, int command, const char* text2);
// Appends a zero-filled entry of the kind with the rectangle on the
// current tile (the direct adders); label, when given, is kept as it is.
Cdesc* AddDirectCd(const M4Rect& rect, int32_t kind, const char* label);
// Entry n (0-based) of a list of count entries starting at first; null
// when n is not below count.
const Cdesc* DoGetCdescp(const uint8_t* first, int n, int count);

// Frees what an entry owns (label, second text).
void FreeCdescTexts(Cdesc* cd);
// Whether two entries define the same control (fields that only the
// run-time editing reads are left out; the tile when matrixColumn).
bool CompareCDesc(const Cdesc* a, const Cdesc* b, bool matrixColumn);

// ---- Accessors over a definition block ----

// Control n (0-based) of the block; null outside the list.
const Cdesc* GetCdescp(const uint8_t* block, int n);
// Matrix column n (0-based) of the block; null outside.
const Cdesc* GetMcdescp(const uint8_t* block, int n);
// The first control bound to the field offset; null none.
const Cdesc* GetFieldCdescp(const uint8_t* block, int fieldOffset);
// The stored rectangle of control n (no display: what the definition says).
bool GetContRect(const uint8_t* block, int n, M4Rect* rect);

// ---- Builders ----

// Finds the field by name for the window being defined (its register,
// else the settings block of a kind-8 window): its offset and type, or
// -1 when not found. Quiet.
int BindFieldByName(const char* name, int32_t* type);
// The field descriptor of name for the window being defined; -1 after
// reporting "The field "…" is missing …".
int GetCurFdp(const char* name, int32_t* type, int32_t* length);

Cdesc* PushButton(int left, int top, int right, int bottom, int command, const char* label);
Cdesc* Check2Box(int x, int y, int third, const char* label, const char* field);
Cdesc* RadioButton(int x, int y, int w, int value, const char* label, const char* field);
Cdesc* ButtonFrame(int x, int y, int w, int lines, const char* label);
void EndFrame();
// A static text at (x, y): style 0..255, adjust its alignment.
Cdesc* StaticText(int x, int y, const char* text, int style, int adjust, int32_t colour = 0);
// An icon button (kind 42) anchored at (x, y) on the tile: its picture,
// extra values 3, 2 (key) and 1, and its label (dictionary keys resolved,
// no mnemonic). The rectangle follows the front window's device; in a
// grouped grid view the key's place in the item order gives the order
// index (else -1) and the item size.
Cdesc* AddBicInTile(int icon, int extra3, int x, int y, int key, int extra1, const char* label, int tile);
Cdesc* AddBic(int icon, int extra3, int x, int y, int key, int extra1, const char* label);
// A button that runs the script routine; cmd -1: the default button
// rectangle and no command.
Cdesc* QslPushButton(int left, int top, int right, int bottom, const char* routine, const char* label, int size,
                     int cmd, const char* iconName);

// Edit fields. Rectangle: left x, top y + 12, right x + w (w itself when
// negative), bottom y + 16.
Cdesc* Edit3Field(int x, int y, int w, const char* label, int32_t type, int32_t state, int maxLength,
                  int fieldOffset, int align, const char* pasteClass, const char* unboundName);
// Binds by name with the field's own type and length; nothing (null) when
// the field is missing (reported).
Cdesc* Edit1Field(int x, int y, int w, const char* label, int32_t state, const char* field, int align,
                  const char* pasteClass);
// An explicit type and length, checked against the field ("Wrong type ",
// "Wrong length "); an unknown field is added unbound.
Cdesc* Edit4Field(int x, int y, int w, const char* label, int32_t type, int32_t state, int maxLength, int size,
                  int colour, const char* field, int align, const char* pasteClass);
// The last edit field's Enter key jumps to the field.
void Enter2Skip(const char* field);

// Tile record (8 bytes, in the tiles table): the y of its tabs, a flag
// (0..255), the field offset (-1 none), two zero bytes.
struct TileRecord {
  int16_t y, flag, fieldOffset, zero;
};
static_assert(sizeof(TileRecord) == 8);
// Starts tile n: the controls that follow lie on it. field "-" is none;
// a missing field is reported and nothing changes.
void Tile2(int n, int y, int flag, const char* label, const char* field);
// Tabs (kind 32, 33 or 64) with the first and third values; third 24 takes
// the rectangle from the current tile's record.
Cdesc* HTab(int32_t kind, int left, int top, int right, int bottom, int third, int first, const char* label);

// ---- Window options ----

void SetWRect(int left, int top, int right, int bottom);
void Use2View(const char* registerName);
void Set2Blid(const char* blockName);
void SetDynamicWindow();
// The class of the window spawned from this one (at most 61 characters).
void SpawnClass(const char* className);
void Sizeable(int minWidth, int minHeight, int maxWidth, int maxHeight);
// Computes the tool-bar height from the style, class and device, at least
// minimum; 0 when the tool-bar option is off.
void WindowHasToolbar(int minimum);
