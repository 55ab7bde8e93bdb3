// The stop of a broken invariant of the program's own code.
//
// Stand-in until the developer tools are built: only the assertion stop.
#pragma once

// Stops the program through M4Fatal with "<source>:<line> assertion
// <expression> failed", followed by the non-empty texts.
[[noreturn]] void assertion_failed(const char* source, int line, const char* expression, const char* text1,
                                   const char* text2);

#define M4_ASSERT(expr) \
  ((expr) ? (void)0 : assertion_failed(__FILE__, __LINE__, #expr, nullptr, nullptr))
