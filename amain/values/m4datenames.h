// Weekday numbers, day and month names from the language strings, and the
// fixed palette of calendar colours.
#pragma once

#include <cstdint>

struct m4date;

// The colour record of the drawing layer: red, green, blue 0..255 and a
// fourth value that is not read.
// LOCAL STUB: the drawing layer owns this record; move it to its header
// when that exists and include it here.
struct M4Rgb {
  int32_t red;
  int32_t green;
  int32_t blue;
  int32_t extra;
};

// Language string numbers of the names: day names (Monday = 1), day names
// of the second name set, short month names (January = 1).
constexpr int kDayNameString = 2792;
constexpr int kSecondDayNameString = 22912;
constexpr int kMonthShortNameString = 2870;

// The language strings the names are read from (the user-interface
// strings by number: a length-byte text of at most 255 bytes, empty when
// there is none), registered at start-up before any thread asks for a
// name; until then every name reads as empty.
void SetDateNameStrings(void (*text)(unsigned char* out, int number));

// The weekday of the date: 1 Monday .. 7 Sunday, or with calendar 6
// (Hijri) 1 Saturday .. 7 Friday; 0 for a blank date.
int GetDateNameId(int calendar, const m4date* date);
// out (length-byte) = the weekday name of the date from name set 6 (the
// second set) or any other (the first); its first 3 characters when
// shorten is set. Empty for a blank date.
void CalGetDateName(int calendar, int nameset, const m4date* date, unsigned char* out, bool shorten);
// out (length-byte) = the short name of the date's month number as stored,
// whatever the user's calendar; its first character when first is set.
// Empty for a month outside 1..12.
void CalGetMonthShortName(const m4date* date, unsigned char* out, bool first);

// fill and second get calendar colour n (1..52), outline its outline
// colour (grey for the white colour 21); all three are zero for any other
// n. The fourth value of each is left as it was.
void SetTimeColors(int n, M4Rgb* fill, M4Rgb* second, M4Rgb* outline);
// Calendar colour n; zero outside 1..52.
M4Rgb GetTimeColor(int n);
