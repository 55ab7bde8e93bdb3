// Barcodes of documents: the encoders that turn a text into the character
// string a barcode font draws (Code 39, Code 128, EAN-13), and the bar
// patterns of those strings, so that the bars can be drawn as filled boxes
// where no barcode font is at hand.
//
// Texts reach the encoders as UTF-8: a character of more than one byte is
// dropped whole (BarcodeText), never read as a function character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The text without its multi-byte characters.
std::string BarcodeText(const std::string& utf8);

// Code 39: "*", the text in upper case with "=" for spaces, "*". Returns 1
// for a missing or empty text (out untouched), else 0. out receives the
// bytes without a terminating zero; maxLength is not used.
int IDAutomation_Code39(const char* text, char* out, int maxLength);
// Code 128 with its start, set changes, check character and stop, in the
// font's character codes. options 0: the text as it is.
int IDAutomation_Code128(const char* text, int options, char* out, int maxLength);
// EAN-13 (12 digits get their check digit): the font string, empty for
// any other length.
std::string Ean13FontString(const std::string& text);

// The bars of a font string as module runs, starting with a bar: each
// number is the width of the next bar or space in modules. Characters the
// symbology has no pattern for are skipped.
std::vector<uint8_t> Code39Bars(const std::string& fontString);
std::vector<uint8_t> Code128Bars(const std::string& fontString);
std::vector<uint8_t> Ean13Bars(const std::string& fontString);
