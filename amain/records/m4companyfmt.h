// The company's number and date formats, the user-interface language
// chosen after the database opens, and the temporary company switches of
// window handlers.
//
// Format sources (settings blocks; a field a block does not declare reads
// as empty or 0):
//   "SysFormatBlock"     the company's: texts "decimalPt", "thousSep",
//                        "dateSep"; 16-bit "DateOrder", "LeadingZDay",
//                        "LeadingZMonth", "LeadingCentury"
//   "ModuleBlock"        "thousSepf", the thousands-separator switch
//   "ClientFormatBlock"  the machine's: 16-bit "UseClientFormat", then
//                        the same fields as "SysFormatBlock" and "thousSepf"
//   "UserVc"             the user's own when "UserEditCtlf" is nonzero:
//                        "DateSep", "DecimalPt", "ThousandSep",
//                        "DateOrder", "LeadingCentury", "LeadingZDay",
//                        "LeadingZMonth", "thousSepf"
// A separator is the first character of its text, kept whole (a UTF-8
// character of up to three bytes; a longer one gives no separator).
#pragma once

#include <cstdint>
#include <string>

// Fills the calling thread's format from the company's settings, then, when
// a user is logged in to the thread's company, from the machine's settings
// (when switched on) and the user's own; writes the company's own formats
// into its company-table entry unless the company is a client (one byte
// each: ".", " " and "/" stand for an empty or non-ASCII separator).
void LoadCompanyDateFormat();
// Selects the thread's user-interface language: the user's choice
// ("UserLanguageBlock"), else with useMain the company's main language
// ("MainLanguageBlock"); when both are empty, the device's language when
// its language object is installed. Otherwise nothing changes.
void SetMainLanguage(bool useMain);
// Whether a user-interface language code may be stored and used: one of
// the codes of value set 619, or, when the definitions hold no such set,
// three ASCII letters. The stored choice names language objects and
// tables, so nothing else (a "/" or "..") may pass.
bool UILanguageCodeValid(const std::string& code);
// Window handlers: the thread serves the window's company for one action.
// windowCompany is the company the window was opened in. Returns the
// thread's former company, to be passed to ResetTempCompany.
int16_t SetTempCompany(int16_t windowCompany);
void ResetTempCompany(int16_t company);
// Switches the thread fully to company; returns the former one.
int16_t SetTempCompNr(int16_t company);

// The block-change actions of "SysFormatBlock" and "ClientFormatBlock".
struct BlockDesc;
void OnSysFormatBlockChange(const BlockDesc* block, const void* data);
void OnClientFormatBlockChange(const BlockDesc* block, const void* data);
