// Translation checks of QSL source trees: a translated tree beside the
// English one ("english"), same file tree, the language code in a file's
// name where the English name carries "ENG". Finds text literals left in
// English in lines the line diff finds unchanged, marks them with
// " //!!SAMETRANSLATION" when asked, counts them per language, and the
// report "CheckUTRn" ("Translation Progress Check") over a version folder.
#pragma once

#include <string>
#include <vector>

#include "devtools/t4diff.h"

class record;

// The marking hook of the range comparison: for each of count translated
// lines from bStart (opposite English lines from aStart, ignore lines
// skipped), the first literal left equal becomes a finding and a map entry;
// a line marked "//!!TRANSLATE" without one becomes a marker finding.
void check_untranslated_strings(const std::vector<std::string>& srcA, int aStart,
                                const std::vector<std::string>& srcB, int bStart, int count, diff_marking* marking);

// The contents of the n-th (from 0) text literal of a line; empty when none.
std::string get_string_constant2(const std::string& line, int n);

// Marks one translated file; with write, lines holding an untranslated
// literal get " //!!SAMETRANSLATION" (once) and the file is rewritten.
void treat_untranslated_file(const std::string& english, const std::string& translated, const std::string& code1,
                             const std::string& long1, const std::string& code2, const std::string& long2,
                             bool write, std::vector<diff_rep_line>* findings);

// Compares two trees with diff_files (which prints); true when no pair
// differs.
bool diff_with_diffspec(const std::string& folder1, const std::string& code1, const std::string& folder2,
                        const std::string& code2, bool recurse);
void do_treat_ut_with_diffspec(const std::string& folder1, const std::string& code1, const std::string& folder2,
                               const std::string& code2, bool recurse, bool write,
                               std::vector<diff_rep_line>* findings);
void get_translation_counts(const std::string& english, const std::string& code1, const std::string& folder,
                            const std::string& code2, long* total, long* unmarked, long* marked);

// The report over "/Translations/c" + the record's "f1" (the version) for
// the languages of "f3" ("*" or a comma-separated list of folder names).
void CheckUTRn(const record& spec);
// The same over another root folder (the report's root plus the version).
void CheckUTRnIn(const std::string& root, const record& spec);
// Whether a version text may name a folder: only [A-Za-z0-9._-], no "..".
bool TranslationVersionAllowed(const std::string& version);
