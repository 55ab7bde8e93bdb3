// Typing and pasting into fields: every typed or pasted character passes
// the same checks (the field's maximum length in bytes, upper-casing of
// code fields, the record-state change of list windows, the word wrap of
// the activity text matrix) before the platform's field editor takes it.
#pragma once

#include <cstdint>

// Types one key (a Unicode code point) into wn's current field. type:
// the key goes to the field editor; change: passed on to the editor.
void EFInKey(int wn, int key, bool type, bool change);
// The same; autoPasteSpecial: typing may open the field's paste-special
// list. False when the key was refused for want of room.
bool EFInKey(int wn, int key, bool type, bool change, bool autoPasteSpecial);
// Types a one-line text (length-byte, at most 255 bytes) into the current
// field; it stops at a Tab or line end (except in text fields) and at the
// first character that does not fit whole.
void EF2Paste(int wn, const unsigned char* text);
// Whether a pasted text still has characters to come after the one being
// typed now.
bool PasteHasMoreChars();
// A text is being pasted into a field (its characters typed one by one).
bool PasteIntoFieldRunning();
// Pastes a block of text into the matrix cell by cell: Tab to the next
// cell, a line end to the same column of the next row.
void EF3Paste(int wn, const char* text, bool active);
// Pastes a chosen value into the current field: with replace the field's
// text (with codeList only its last code, after the last '+', ',', ':' or
// ';') is replaced. A code-list result that would pass 255 bytes is
// refused with a beep.
void EFPaste(int wn, const unsigned char* text, bool replace, bool unused, bool codeList);
void EFPaste(int wn, const unsigned char* text, bool replace, bool unused);
// The same with the text as an hstring (its first 255 bytes, cut before a
// split character) and replace as a number (not 0: replace).
class hstring;
void EFPaste(int16_t wn, const hstring& text, int replace, bool unused);
// Word wrap of the activity window's text column; the field number that
// was current.
int DoActDClassInKeyMove(int wn);
// The most bytes a field of the type and length takes.
int FieldMaxChars(int type, int length);
