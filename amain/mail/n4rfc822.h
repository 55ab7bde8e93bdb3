// Header-field parsing in the manner of RFC 822 and MIME: a token lexer,
// a line reader that unfolds continuation lines, and parsers for
// addresses, Content-Type values and dates. All share the header token
// table of values/m4hdrfield.h (hdr_field). Parsers take a cursor by
// address, advance it over what they accepted and put it back where they
// say so. None of them reads past the terminating zero of its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/m4hdrfield.h"

// Lexer results besides a special byte's token number.
enum : int { kLexEnd = 0, kLexAtom = 1, kLexQuoted = 4, kLexDomainLiteral = 5, kLexError = -2 };

// One token; its text (zero-terminated, at most 255 bytes) into out when
// given (out holds at least 256 bytes).
int get_hdr_simple(const char** cursor, char* out);

// The input of get_line: bytes of the current chunk and an optional
// refill routine called when they are used up (returns the next byte, or
// -1 end of data, -3 exhausted, after resetting pointer and count).
struct byte_stream {
  int32_t count = 0;
  const unsigned char* next = nullptr;
  int32_t pending = -2;  // -2 none, -1 end of data, -3 exhausted
  int (*refill)(byte_stream* stream) = nullptr;
  void* user = nullptr;
};

// Reads one line into buffer from index start (the buffer grows as
// needed; a zero byte follows the line). Returns the index of that zero
// byte, -1 at the end of data with nothing read, -3 when the stream was
// already exhausted. unfold joins continuation lines with one blank;
// crlf (when given) is set when the line ended in CR LF (plain mode).
int get_line(byte_stream* stream, int start, bool unfold, std::vector<char>& buffer, bool* crlf);

// 1 when an address (local part, '@', domain) was read; out may be null.
int addr_spec(const char** cursor, std::string* out);
// Nonzero when a mailbox (bare address, or phrase and angle address) was
// read; out receives the address alone.
int mailbox(const char** cursor, std::string* out);
// Appends each address read to list; 1 when at least minimum items.
int addresses(const char** cursor, int minimum, std::vector<std::string>* list);

struct ContentType {
  int32_t type = 0;
  int32_t subtype = 0;
  char boundary[70] = {};  // not terminated when full
  char charset[64] = {};
  char name[202] = {};
  uint32_t mac_type = 0;
  uint32_t mac_creator = 0;
};
// True once a type, '/' and a subtype were read; parameters fill content.
bool get_ContentType(const char** cursor, ContentType* content);

struct DateM4TimeZoneRec {
  int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t zone = 0;  // hhmm, signed
};
int date_time(const char** cursor, DateM4TimeZoneRec* record);
int getNamedMonth(const char** cursor, int* month);
int getTime(const char** cursor, int* hour, int* minute, int* second, int32_t* zone);

