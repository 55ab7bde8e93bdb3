// The one fatal-error routine, the trace of an error that lets the
// program go on, and the choice between them by a handling mode.
//
// A value may go with the message: a pointer to a value of the given
// field type (d8types.h), or null with M4NoType. Its text is the field
// text of the type (M4To2Str, m4convert.h); texts are cut to 255 bytes.
#pragma once

#include "base/m4fatal.h"
#include "engine/d4types.h"

class hstring;

// Builds the text (the message, then a blank and the value's text when a
// value is given, also after an empty message), shows it as a fatal error
// and ends the program through M4FatalLine (base/m4fatal.h). Does not return. Conditions that
// would damage data end here; input from outside never does (requests,
// connections and imports end with a logged error).
[[noreturn]] void M4Fatal(const char* text, const void* value, M4Type type);
// Builds the text (a blank before the value's text only after a non-empty
// message). With show set the text is shown to the user as a system
// error, except on a thread serving a remote client of a local or server
// company (the rule InstallTraceShowRule registers); the text is always
// written to the log at level 3.
void M4Trace(const char* text, const void* value, M4Type type, unsigned char show);
void M4Trace(const char* text, const void* value, M4Type type);
// M4Trace of a text value held in an hstring (names read from requests,
// settings and definitions); show as for M4Trace, not shown by default.
void M4TraceText(const char* text, const hstring& value, unsigned char show = 0);
// How M4Error handles its text.
enum kErrorHandling : int { kErrorLog = 0, kErrorTrace = 1, kErrorFatal = 2 };
// 2: M4Fatal; 1: M4Trace shown; 0: the trace text to the log at level 3;
// any other value: nothing.
void M4Error(const char* text, const void* value, M4Type type, int handling);
// M4Trace of a length-byte value, shown.
void DoQSLM4Trace(const char* text, const void* value);
// The text M4Fatal (fatalForm) or M4Trace builds, into out (256 bytes).
void M4DiagnosticText(const char* text, const void* value, M4Type type, bool fatalForm, char* out);
// The text of a value of the other field types (M4To2Str with len 0 and
// set 0), registered by the start-up hooks (InstallLayerHooks); while none
// is registered such a value adds no text.
using DiagnosticValueText = void (*)(const void* value, M4Type type, hstring& out);
void SetDiagnosticValueText(DiagnosticValueText valueText);

// The stop of a broken invariant of the program's own code: M4Fatal with
// "<source>:<line> assertion <expression> failed", followed by the
// non-empty texts.
[[noreturn]] void assertion_failed(const char* source, int line, const char* expression, const char* text1,
                                   const char* text2);

#define M4_ASSERT(expr) \
  ((expr) ? (void)0 : assertion_failed(__FILE__, __LINE__, #expr, nullptr, nullptr))
