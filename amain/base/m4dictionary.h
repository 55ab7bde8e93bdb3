// The option dictionary of the login exchange: items keyed by text, each
// with an integer and a text.
//
// Keys compare byte for byte (case-sensitive); only the chain choice
// ignores case (base/hcontainers.h). Looking up an absent key creates it
// with 0 and the empty text, also through the const form, so a dictionary
// sent after a look-up carries the key. 100 chains, head insertion, no
// item count kept: whoever needs the count walks the chains.
#pragma once

#include <cstdint>

#include "base/hcontainers.h"
#include "base/hstring.h"

struct dictionary_item {
  int32_t ival = 0;
  hstring sval;
};

class dictionary : public hhash<dictionary_item, hstring> {
 public:
  dictionary() : hhash(100, 0, 1) {}
  dictionary_item& operator[](const char* key);
  dictionary_item& operator[](const char* key) const;
  // Items in chain order (chain 0 first, each from its head).
  int count() const;
};

#include <string>

// Writers keep the convention of the login code: an integer empties the
// text, a text zeroes the integer.
void DictSetInt(dictionary& d, const char* key, int32_t value);
void DictSetText(dictionary& d, const char* key, const std::string& text);
// The text half (creates the key when absent, as every look-up does).
std::string DictText(const dictionary& d, const char* key);
