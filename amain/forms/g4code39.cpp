#include <cstring>

#include "forms/g4barcodes.h"

std::string BarcodeText(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += char(c);
      i++;
      continue;
    }
    // A lead byte and its continuation bytes go together.
    i++;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) i++;
  }
  return out;
}

int IDAutomation_Code39(const char* text, char* out, int) {
  if (!text || !*text) return 1;
  size_t n = 0;
  out[n++] = '*';
  for (const char* p = text; *p; p++) {
    char c = *p;
    if (c == ' ') c = '=';
    else if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    out[n++] = c;
  }
  out[n++] = '*';
  return 0;
}

namespace {

// Bar, space, bar ... of each character: 1 wide, 0 narrow.
struct Pattern39 {
  char c;
  const char* elements;
};

const Pattern39 kCode39[] = {
    {'0', "000110100"}, {'1', "100100001"}, {'2', "001100001"}, {'3', "101100000"}, {'4', "000110001"},
    {'5', "100110000"}, {'6', "001110000"}, {'7', "000100101"}, {'8', "100100100"}, {'9', "001100100"},
    {'A', "100001001"}, {'B', "001001001"}, {'C', "101001000"}, {'D', "000011001"}, {'E', "100011000"},
    {'F', "001011000"}, {'G', "000001101"}, {'H', "100001100"}, {'I', "001001100"}, {'J', "000011100"},
    {'K', "100000011"}, {'L', "001000011"}, {'M', "101000010"}, {'N', "000010011"}, {'O', "100010010"},
    {'P', "001010010"}, {'Q', "000000111"}, {'R', "100000110"}, {'S', "001000110"}, {'T', "000010110"},
    {'U', "110000001"}, {'V', "011000001"}, {'W', "111000000"}, {'X', "010010001"}, {'Y', "110010000"},
    {'Z', "011010000"}, {'-', "010000101"}, {'.', "110000100"}, {'=', "011000100"}, {'*', "010010100"},
    {'$', "010101000"}, {'/', "010100010"}, {'+', "010001010"}, {'%', "000101010"},
};

}  // namespace

std::vector<uint8_t> Code39Bars(const std::string& fontString) {
  std::vector<uint8_t> runs;
  for (char c : fontString) {
    const Pattern39* found = nullptr;
    for (const Pattern39& p : kCode39)
      if (p.c == c) found = &p;
    if (!found) continue;
    // The narrow gap between characters.
    if (!runs.empty()) runs.push_back(1);
    for (int i = 0; i < 9; i++) runs.push_back(found->elements[i] == '1' ? 3 : 1);
  }
  return runs;
}
