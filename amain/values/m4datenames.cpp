#include "values/m4datenames.h"

#include "base/utf8.h"
#include "values/m4date.h"

namespace {

// Set at start-up, before any thread asks for a name.
void (*g_nameText)(unsigned char* out, int number) = nullptr;

void DateNameString(unsigned char* out, int number) {
  out[0] = 0;
  if (g_nameText) g_nameText(out, number);
}

struct Rgb {
  uint8_t red, green, blue;
};

// Calendar colours 1..52 (index n - 1).
constexpr Rgb kTimeColors[52] = {
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {252, 232, 131}, {0, 255, 255},
    {255, 0, 255},   {255, 73, 108},  {102, 255, 153}, {116, 235, 252}, {0, 204, 204},
    {204, 0, 204},   {204, 204, 0},   {153, 102, 51},  {204, 153, 102}, {255, 153, 51},
    {204, 0, 102},   {0, 51, 102},    {102, 153, 51},  {255, 204, 204}, {153, 153, 153},
    {255, 255, 255}, {205, 197, 194}, {255, 29, 206},  {230, 168, 215}, {227, 37, 107},
    {253, 215, 228}, {255, 155, 170}, {205, 164, 222}, {146, 110, 174}, {116, 66, 200},
    {93, 118, 203},  {197, 208, 230}, {31, 117, 254},  {6, 49, 179},    {154, 206, 235},
    {28, 169, 201},  {23, 128, 109},  {128, 218, 235}, {14, 250, 220},  {28, 211, 162},
    {28, 172, 120},  {178, 236, 93},  {48, 221, 24},   {255, 255, 153}, {253, 252, 116},
    {255, 207, 72},  {250, 231, 181}, {231, 198, 151}, {239, 205, 184}, {255, 117, 56},
    {253, 188, 180}, {253, 94, 83},
};
// White boxes get a grey outline; every other outline is the fill.
constexpr int kWhite = 21;
constexpr Rgb kWhiteOutline = {153, 153, 153};

void set_rgb(M4Rgb* out, Rgb colour) {
  out->red = colour.red;
  out->green = colour.green;
  out->blue = colour.blue;
}

// Keeps the first n UTF-8 characters of a length-byte string.
void keep_characters(unsigned char* text, int n) {
  char* bytes = reinterpret_cast<char*>(text + 1);
  text[0] = static_cast<unsigned char>(utf8_left(bytes, text[0], n, bytes, text[0]));
}

}  // namespace

void SetDateNameStrings(void (*text)(unsigned char* out, int number)) { g_nameText = text; }

int GetDateNameId(int calendar, const m4date* date) {
  if (date->year == 0) return 0;
  int w = M4GregorianDayCount(date) % 7;  // 0 Monday: day 1 was a Tuesday
  if (w < 0) w += 7;
  if (calendar == 6) w = w < 5 ? w + 2 : w - 5;
  return w + 1;
}

void CalGetDateName(int calendar, int nameset, const m4date* date, unsigned char* out, bool shorten) {
  out[0] = 0;
  int weekday = GetDateNameId(calendar, date);
  if (weekday == 0) return;
  if (calendar == 6) weekday = weekday + 5 <= 7 ? weekday + 5 : weekday - 2;
  DateNameString(out, (nameset == 6 ? kSecondDayNameString : kDayNameString) + weekday);
  if (shorten) keep_characters(out, 3);
}

void CalGetMonthShortName(const m4date* date, unsigned char* out, bool first) {
  out[0] = 0;
  if (date->month < 1 || date->month > 12) return;
  DateNameString(out, kMonthShortNameString + date->month);
  if (first) keep_characters(out, 1);
}

void SetTimeColors(int n, M4Rgb* fill, M4Rgb* second, M4Rgb* outline) {
  Rgb colour{0, 0, 0}, edge{0, 0, 0};
  if (n >= 1 && n <= 52) {
    colour = kTimeColors[n - 1];
    edge = n == kWhite ? kWhiteOutline : colour;
  }
  set_rgb(fill, colour);
  set_rgb(second, colour);
  set_rgb(outline, edge);
}

M4Rgb GetTimeColor(int n) {
  M4Rgb out{0, 0, 0, 0};
  if (n >= 1 && n <= 52) set_rgb(&out, kTimeColors[n - 1]);
  return out;
}
