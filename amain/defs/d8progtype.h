// The installation's program type (its edition), the product code and
// log name it sets, and the edition predicates every layer from the
// dictionary up asks.
#pragma once

#include <string>

// Sets the program type from user-interface text 1800 (empty: 0; 10 is
// stored as 4), the log file name by program type, and the product code
// from user-interface text 2800 when that is not empty.
void SetProgramType();
// The program type before SetProgramType has run.
constexpr int kProgramTypeUnset = 75;
// The installation's program type (edition); kProgramTypeUnset while
// unset, which is logged once for debugging ("ProgramType not set").
int ProgramType();
// The log applications: program types 28 to 31.
bool IsLogApp();
// The product code begins with "VantorelCRM", or the program type is 11,
// 18, 40, 43, 44 or 45.
bool IsKorvelheimCRM();
// The named feature states "HasVantorelCRM" and "HasModCRM".
bool HasVantorelCRM();
bool HasModCRM();
// The product code and the default log file name that SetProgramType set.
std::string ProductCode();
std::string ProgramLogName();
// True for the tool product (program type 35) or in a tool run.
bool IsToolProduct();
// True for the bookkeeping editions (program types 20 to 27).
bool IsQuilo();
// out (64 bytes) = the product's short name for the program type, or "".
void CurrentProgramName(char* out);
// The same for any program type.
void ProgramShortName(int type, char* out);
// The same as a constant string ("" for a type without a name).
const char* ProgramShortNameText(int type);

// flag when the program type is 7, 8 or 13, else !flag.
bool IsOstrel2(bool flag);
// flag when the program type is 4, 9 or 16, or for the bookkeeping
// editions; else !flag.
bool IsOstrel1(bool flag);
// Whether this installation runs the maker's own mail service.
bool WeAreTarnoMail();
