#include "lists/u4strlist.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "winmgr/w4window.h"

namespace {

std::map<int, int> g_slReloads;

std::vector<std::string>* SlRows(int wn, bool create) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  if (!d->listh && create) d->listh = new std::vector<std::string>();
  return d->listh;
}

// The longest start of text within 255 bytes ending on a character.
size_t SlCutLength(const unsigned char* text, size_t n) {
  if (n <= 255) return n;
  n = 255;
  while (n > 0 && (text[n] & 0xC0) == 0x80) n--;
  return n;
}

void SlPutPString(std::string& row, const unsigned char* text, size_t n) {
  n = SlCutLength(text, n);
  row.push_back(char(n));
  row.append(reinterpret_cast<const char*>(text), n);
}

void SlAppend(int wn, const unsigned char* text, size_t textLength, const unsigned char* tag, size_t tagLength,
            int16_t flag, int32_t colour) {
  std::vector<std::string>* rows = SlRows(wn, true);
  if (!rows || rows->size() >= 32767) return;
  std::string row;
  SlPutPString(row, text, textLength);
  SlPutPString(row, tag, tagLength);
  row.append(reinterpret_cast<const char*>(&flag), 2);
  row.append(reinterpret_cast<const char*>(&colour), 4);
  rows->push_back(std::move(row));
}

}  // namespace

void LSetStr(int wn, int, const unsigned char* text, const unsigned char* tag, int16_t flag, int32_t colour) {
  static const unsigned char empty[1] = {0};
  if (!text) text = empty;
  if (!tag) tag = empty;
  SlAppend(wn, text + 1, text[0], tag + 1, tag[0], flag, colour);
}

void LSetStr(int wn, int field, const unsigned char* text, const unsigned char* tag, int16_t flag) {
  LSetStr(wn, field, text, tag, flag, 0);
}

void LSetStr(int wn, int, const hstring& text) {
  if (text.length() <= 0) return;
  SlAppend(wn, reinterpret_cast<const unsigned char*>(text.data()), size_t(text.length()), nullptr, 0, 0, 0);
}

bool LM4GetCell(int wn, int n, unsigned char* text, unsigned char* tag, int16_t* flag, int32_t* colour) {
  std::vector<std::string>* rows = SlRows(wn, false);
  if (!rows || n < 0 || size_t(n) >= rows->size()) return false;
  const std::string& row = (*rows)[size_t(n)];
  const unsigned char* p = reinterpret_cast<const unsigned char*>(row.data());
  const size_t textLength = p[0], tagLength = p[1 + textLength];
  if (text) std::memcpy(text, p, 1 + textLength);
  if (tag) std::memcpy(tag, p + 1 + textLength, 1 + tagLength);
  const unsigned char* tail = p + 2 + textLength + tagLength;
  if (flag) std::memcpy(flag, tail, 2);
  if (colour) std::memcpy(colour, tail + 2, 4);
  return true;
}

int LM4ListLength(int wn) {
  std::vector<std::string>* rows = SlRows(wn, false);
  return rows ? int(rows->size()) : 0;
}

void LM4DelAllRows(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  delete d->listh;
  d->listh = nullptr;
}

void LM4SetSelect(int wn, int n, int) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  d->seltype = 2;
  d->selrow = n;
}

int SelList(int wn) {
  WindDesc* d = WindowDesc(wn);
  return d && d->seltype == 2 ? d->selrow : -1;
}

void LM4Update(int wn) {
  if (WindowDesc(wn)) g_slReloads[wn]++;
}

int ListReloadsAsked(int wn) {
  auto it = g_slReloads.find(wn);
  return it == g_slReloads.end() ? 0 : it->second;
}
