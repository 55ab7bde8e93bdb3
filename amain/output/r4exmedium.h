// Export operations of a report's output on the thread's current medium:
// one field at a time and the line end.
//
// Medium 2 (the export file): a field is cut to 255 bytes, escaped by the
// thread's escape mode and written with its TAB into the thread's current
// export file (impex/i4textout.h); a line ends with a CR. Medium 15 (the
// screen text): fields and line ends (TAB, CR) are appended to the
// thread's screen-text handle. Other media take nothing here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/d4types.h"

class hstring;
struct glExecType;
struct handle_dummy_struct;

// The text's bytes, without a copy (empty for an empty text).
std::string_view HStringView(const hstring& h);

// One field's text on the current medium.
void DoOutStr(const std::string& text);
// Bytes written whole with their TAB (Base64 texts and raw blocks): not
// cut and not escaped.
void M4WriteHandleTab(const void* bytes, int length);
// Raw bytes of a handle (at most its size) as one field: the export file
// (2) and the text media 5 and 15 (with a TAB); nothing on other media or
// once the report is cancelled. The Base64 form encodes the whole handle
// first (the length is not used).
void DoOutHandle(handle_dummy_struct* data, int length);
void DoOutHandleB64(handle_dummy_struct* data, int length);

void ExM4s(const unsigned char* pstr, glExecType* exec);
// A text field, as ExM4s, from the text's own bytes.
void ExM4Text(std::string_view text);
void ExM4c(const char* text, glExecType* exec);
void ExM4h(const hstring& text, glExecType* exec);
// A field value of the type as its display text.
void ExM4D2(const void* value, M4Type type, glExecType* exec);
// A block of bytes: Base64 when the thread's Base64 flag is on (the
// default), else "blocksize", the length and the raw bytes; an empty
// block gives one empty field.
void ExM4Handle(const void* bytes, int length, glExecType* exec);
void ExM4HandleB64(const void* bytes, int length, glExecType* exec);
// The line end.
void NewLin1(glExecType* exec);
// The export header of the fixed format (DoExpFormat(0)).
void ExpFormat(glExecType* exec);

// The thread's Base64 flag for ExM4Handle.
void SetThreadExportBase64(bool on);
bool ThreadExportBase64();
