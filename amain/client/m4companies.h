// The company table's names and number and date formats: what other
// threads and the server read of a company without its settings blocks.
//
// Least form until the company list is built: entries kept for the
// program by company number (1..NumberOfCompanies()), filled by
// SetCompanyName and by the records layer's LoadCompanyDateFormat.
#pragma once

#include <cstdint>
#include <string>

// A company's format entry: the date order and flags (16-bit each), then
// one character each for the date separator, the decimal point and the
// thousands separator (a company entry keeps one byte: the records layer
// writes the defaults ".", " " and "/" for anything that is not one ASCII
// character).
struct CompanyFormat {
  int16_t dateOrder = 0;
  int16_t leadingZeroDay = 0;
  int16_t leadingZeroMonth = 0;
  int16_t leadingCentury = 0;
  char dateSep = '/';
  char decimalPt = '.';
  char thousSep = ' ';
};

// The company's name and short name; both empty for a company out of
// range or without names.
void GetCompanyName(int company, std::string* name, std::string* shortName);
void SetCompanyName(int company, const std::string& name, const std::string& shortName);

// The company's format entry (defaults for an unknown company).
CompanyFormat GetCompanyFormat(int company);
void SetCompanyFormat(int company, const CompanyFormat& format);
