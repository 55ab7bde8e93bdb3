// User-interface languages: which of the loaded languages a user may
// choose (by the current company's country and the product build), the
// language menu, the key command that cycles through them, the switch of
// the running program, the stored choice, and the language and country
// parameters of web links. Main thread only.
#pragma once

#include <cstdint>

class hstring;
struct glExecType;

// The main language of a country text (a VAT-law code; unknown texts
// count as law 0); code is left as given for countries without one, and
// emptied for a few.
void GetMainLanguageForCountry(hstring& code, hstring& country);
// Whether the language may be chosen for the country text.
bool IsSupportedLanguageForCountry(hstring& code, hstring& country);
// Whether the language may be chosen in the current company.
bool IsSupportedLanguageForCurCountry(char* code);
// Iterates the choosable languages: cursor -1 starts; true with the code
// and its display name (string set 344, else the code); false with the
// cursor back at -1 at the end.
bool NextAvailableLanguage(int& cursor, hstring& code, hstring& name);
// Defines numbered menu 8 with one item per choosable language (only when
// there is one).
void BuildLanguageMenu();
// Chooses the language of item (0 the first); past the end nothing.
void DoLanguageMenu(short wn, short item);
// The key command: the next choosable language after the current
// position (wrapping once), stored as the user's choice; the switch runs
// in every case.
void ToggleLanguage(int wn);
// Switches the running program to the execution context's language (null:
// the thread's): tables, window definitions, open windows, the server
// session; wn the window the change was made from, or 0.
void DoToggleLanguage(short wn, glExecType* exec = nullptr);
// Stores the code as "Language" of "UserLanguageBlock". Only the codes of
// value set 619 (three letters when the definitions hold no such set) are
// stored; anything else stores "ENG" and logs the refused code.
void SaveClientLangCode(const char* code);
// The toggle position (an index into the language tables).
int LanguageTogglePosition();
// Appends "prog_lang=" code and the "cc=" and "lc=" pair of the language
// mode (the language state's mode; 0: derived from the code) to the query part of a link; query
// holds at least 256 bytes and stays a C text of at most 255.
void SetupCountryAndLangVars(char* query, char* code, short mode);

// What the start-up layer supplies (set at start-up; harmless defaults
// without it: no VAT law, every country text law 0, the code written into
// the thread's language state).
struct LanguageSeams {
  int16_t (*vatLaw)() = nullptr;
  int16_t (*vatLawForCode)(const hstring& code) = nullptr;
  bool (*setCurrentLanguage)(const char* code, bool fetch) = nullptr;
};
void SetLanguageSeams(const LanguageSeams& seams);
LanguageSeams GetLanguageSeams();
