#include "values/m4pnum.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4crash.h"
#include "base/pstring.h"
#include "values/m4date.h"
#include "values/m4numtext.h"

void strPLcat(unsigned char* p, int32_t n) {
  unsigned char text[16];
  LongIntToStr(n, text);
  strpcat(p, text);
}

void strPLcat2(unsigned char* p, int32_t n, int width) {
  if (width < 0) {
    OSBacktrace("BlockM4Move negative (or huge) len");
    return;
  }
  unsigned char text[16];
  LongIntToStr(n, text);
  int k = text[0];
  if (k < width) {
    // Zeros past a full string are dropped one by one; no more than 255
    // can ever be kept.
    for (int i = 0; i < width - k && i < 256; ++i) strPchrcat(p, '0');
  } else if (k > width) {
    memmove(text + 1, text + 1 + (k - width), size_t(width));
    text[0] = uint8_t(width);
  }
  strpcat(p, text);
}

void strPLfraccat(unsigned char* p, int32_t n, int d) {
  int64_t f = 1;
  for (int i = 0; i < d && f <= INT32_MAX; ++i) f *= 10;
  strPLcat(p, int32_t(n / f));
  strPchrcat(p, '.');
  strPLcat2(p, int32_t(n % f), d);
}

void strPLprccat(unsigned char* p, int32_t n) {
  int32_t q = n / 100;
  strPLcat2(p, q, 3);
  strPchrcat(p, '.');
  strPLcat2(p, n - q * 100, 2);
  strPchrcat(p, '%');
}

void strPVcat(unsigned char* p, const m4val* v) {
  unsigned char text[256];
  ValToStr(v, 2, text);
  strpcat(p, text);
}

void strPBcat(unsigned char* p, int b) { strPCcat(p, b ? "true" : "false"); }

void strCLcpy(char* c, int32_t n) {
  unsigned char text[16];
  LongIntToStr(n, text);
  m4p2cstr(text, c);
}

void strCLcat(char* c, int32_t n) {
  unsigned char text[16];
  LongIntToStr(n, text);
  strCPcat(c, text);
}

void cstrcatl(char* c, int32_t n) {
  char text[16];
  strCLcpy(text, n);
  cstrcat(c, text);
}

void DblDigit(unsigned char* p, int n) {
  p[0] = 2;
  p[1] = uint8_t('0' + (n / 10) % 10);
  p[2] = uint8_t('0' + n % 10);
}

void FinnishBankDate(unsigned char* p, const m4date* date) {
  unsigned char two[4];
  p[0] = 0;
  DblDigit(two, date->year);
  strpcat(p, two);
  DblDigit(two, date->month);
  strpcat(p, two);
  DblDigit(two, date->day);
  strpcat(p, two);
}

void FinnishBankDate(hstring& h, const m4date* date) {
  unsigned char p[8];
  FinnishBankDate(p, date);
  h.copy_data(p + 1, p[0]);
}

