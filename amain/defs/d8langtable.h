// User-interface language tables: one language structure per language
// code, holding the numbered user-interface strings and the dictionary
// terms that the language's definitions write. The table lists the
// structures by code in order of first use; structures are never freed.
//
// Guarding: the table has one mutex, taken for every look-up and append.
// Each structure has a readers/writer guard: SString and DictTerm write
// under it, HSetStr copies a text under it, so no reader copies a text
// that a writer frees.
//
// Codes are at most 7 characters; a longer code is refused (null,
// logged), never cut. A lazily registered language keeps a path of at
// most 255 bytes, a code and a text of at most 5 characters each.
#pragma once

#include <string>
#include <vector>

#include <cstdint>
#include <string>

class hstring;
struct LangStructType;

constexpr int kLangCodeMax = 7;

// The structure of the code. An empty code is the main language's (or
// "ENG"). Not found: created when create, else the fallback language's
// (created). Null for a code over 7 characters. lock is kept for the
// callers' form: the table's mutex is always taken.
LangStructType* FindLangTable(const char* code, bool create, bool lock, bool load);
// Copies string n of the structure into out; false (out unchanged) when the
// structure is null or has no string n.
bool DoSetStr(int n, hstring& out, LangStructType* lang);
// Defines string n in the calling thread's current language structure (the
// main one when the thread has none; "ENG" is created when no language
// exists yet), replacing an older text. Dictionary keys of a text shorter
// than 256 bytes are resolved (ResolveDictKeys).
void SString(int n, const hstring& text);
void SStringc(int n, const char* text);
// Moves on at every text SString defines.
uint64_t LangTextsGeneration();
// Stores a dictionary term of the current language structure (the key
// upper-cased: keys are found whatever their case).
void DictTerm(const hstring& key, const hstring& text);
// The term of the key in the structure; false when none.
bool GetDictTerm(LangStructType* lang, const hstring& key, hstring& out);
// Switches the calling thread's language: its character tables to mode and
// its language structures to the code's (created when create). The first
// switch on the main thread makes it the main language.
void SetLangMode(int mode, const char* code, int unused, bool create);
// Registers a language for loading on first use; false (logged, nothing
// registered) for a path over 255 bytes or a code or text over 5
// characters.
bool AddLanguageLazily(const hstring& path, const hstring& code, const hstring& text);
// The codes of the lazily registered languages, in registration order.
std::vector<std::string> LazyLanguageCodes();
// The codes of every language structure, in order of first use.
std::vector<std::string> LanguageTableCodes();
// The lazily registered path of the structure; empty when none.
void LangLazyPath(LangStructType* lang, hstring& out);
// Runs the language's definitions: the script routine "DoActiveLanguage"
// with its lazy path, code and text (logged when there is no such
// routine); the structure is loaded from then on. FindLangTable with load
// on the main thread runs it for a lazily registered language not loaded
// yet; AddLanguageLazily runs it at once for the first language.
void LoadLanguage(LangStructType* lang);
// Number of LoadLanguage runs so far.
int32_t LoadedLanguageCount();
// Marks every loaded language to be loaded again (a full user-interface
// reload); ReloadLanguages then runs their definitions again.
void ClearAllUIs();
void ReloadLanguages();
// The text with its dictionary keys (a key between two "#") replaced by
// their terms (keys upper-cased; the thread's current structure, the
// thread's, then the main one). A term starting "|C|" goes in as it
// stands without those three characters; else a key written with a
// capital gives the term a capital. An unknown key ends the resolving and
// every "#" is dropped. Only the first 255 bytes are scanned.
void ResolveDictKeys(const hstring& text, hstring& out);
// ResolveDictKeys on a string; the result is cut to 255 bytes.
std::string ResolveDictText(const std::string& text);
// Makes the main language the calling thread's current one.
void ResetDefaultLang();
// After a login: the thread's language structure becomes the one of the
// thread's language code (loaded when needed), and the generated string
// sets are built again. Sessions carry no language of their own here, so
// the code is the thread's current one. A value stack left deeper or
// shallower by the rebuild is logged ("after RebuildLangStruct").
void RebuildLangStruct();
// The code of a structure.
const char* LangCodeOf(const LangStructType* lang);
// Forgets every language (tests): the table empties, the main language and
// the calling thread's structures are cleared; the structures stay
// allocated.
void ResetLanguageTables();
