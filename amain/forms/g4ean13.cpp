#include <cstring>

#include "forms/g4barcodes.h"

std::string Ean13FontString(const std::string& given) {
  std::string text = given;
  if (text.size() == 12) {
    int sum = 0;
    for (int i = 0; i < 12; i++) sum += (text[size_t(i)] - 48) * (i % 2 == 1 ? 3 : 1);
    text += char('0' + (10 - sum % 10) % 10);
  }
  if (text.size() != 13) return std::string();
  static const char* const kParity[] = {"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                        "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};
  const char first = text[0];
  const char* parity = first >= '0' && first <= '9' ? kParity[first - '0'] : nullptr;
  static const char kLead[] = "UVWXYuvwxy";
  std::string out;
  out += first >= '0' && first <= '9' ? kLead[first - '0'] : first == 'N' ? 'Z' : ' ';
  out += '(';
  for (int i = 1; i <= 6; i++) {
    const char c = text[size_t(i)];
    if (!parity) out += '\0';
    else out += parity[i - 1] == 'A' ? c : char(c + 17);
  }
  out += '*';
  for (int i = 7; i <= 12; i++) out += char(text[size_t(i)] + 27);
  out += '(';
  return out;
}

namespace {

const char* const kLeftOdd[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const kLeftEven[] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                                 "0111001", "0000101", "0010001", "0001001", "0010111"};
const char* const kRight[] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                              "1001110", "1010000", "1000100", "1001000", "1110100"};

// Module bits to runs starting with a bar (leading spaces are dropped).
void AddBits(const char* bits, std::string* all) { *all += bits; }

}  // namespace

std::vector<uint8_t> Ean13Bars(const std::string& fontString) {
  std::string bits;
  bool centreSeen = false;
  int guards = 0;
  for (size_t i = 1; i < fontString.size(); i++) {
    const char c = fontString[i];
    if (c == '(') {
      AddBits("101", &bits);
      guards++;
    } else if (c == '*') {
      AddBits("01010", &bits);
      centreSeen = true;
    } else if (c >= '0' && c <= '9' && !centreSeen) {
      AddBits(kLeftOdd[c - '0'], &bits);
    } else if (c >= 'A' && c <= 'J') {
      AddBits(kLeftEven[c - 'A'], &bits);
    } else if (c >= 'K' && c <= 'T') {
      AddBits(kRight[c - 'K'], &bits);
    }
  }
  (void)guards;
  std::vector<uint8_t> runs;
  size_t i = bits.find('1');
  while (i != std::string::npos && i < bits.size()) {
    size_t j = i;
    while (j < bits.size() && bits[j] == bits[i]) j++;
    runs.push_back(uint8_t(j - i));
    i = j;
  }
  return runs;
}
