// Yes/no questions shown as windows of the definitions, window styles,
// focusing a named push button, the width of a string list, the bottom
// bar's buttons, and the automatic height of a window definition.
#pragma once

#include <cstdint>

struct Cdesc;

// Asks a yes/no question in a "YesNoWClass" window (the native question
// before the local database is open); the code of the pressed button, 2
// when the window was closed otherwise.
int CommonM4YesNo(short mother, const char* text, short focus);
// The same with "YesNoCancelWClass"; 0 when that class is missing.
int CommonM4YesNoCancel(short mother, const char* text);
// Stores the code of the button that closed a question window in its
// record's answer field.
void SetQuestionAnswer(int wn, int code);
// Gives the focus to the first push button of wn whose name (its routine
// name, a length-byte string) equals name.
void SelectQslButton(short wn, const unsigned char* name);
// Width in pixels of the window's string list; 0 without one.
int StringListWidth(short wn);
// Whether the native layer puts the push button in the bottom bar.
bool ControlInBottomBar(short wn, const Cdesc* control);
// The height one tile of a definition block needs (preferred receives the
// preferred height).
int TileMinimumHeight(const uint8_t* block, short tile, int width, int tileHeight, int* preferred);
// The focus control of a question ("SelectControl"): the window's focus
// moves to control cn.
void SelectControl(int wn, int cn);
