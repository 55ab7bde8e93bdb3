// Line diff of QSL sources that is blind to what translation and
// reformatting change: every line is first reduced to a cleaned form
// (whitespace around operators normalised, comments dropped, translatable
// string contents erased, the two languages' names and codes unified), the
// cleaned lines are compared, and the differences are printed to stdout as
// chunks in a unified-diff layout with three lines of context.
//
// Cleaned lines are compared by a number given to each distinct line, so a
// comparison costs one integer test; the search for common runs stops after
// a fixed number of comparisons per diff (the best run found so far is
// used, logged), and the range comparison works from an explicit stack, so
// neither unrelated files nor many changes exhaust time or the stack.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One block of a comparison: unchanged (lines of the second file), added
// (only in the second file) or removed (only in the first file); text holds
// the block's source lines, each followed by "\n".
struct delta {
  enum delta_cmd_t : int { kUnchanged = 1, kAdded = 2, kRemoved = 3 };
  delta_cmd_t cmd = kUnchanged;
  std::string text;
};
using delta_list = std::vector<delta>;

// One line of the patch: kind 0 context, 1 added, 2 removed; the positions
// count the lines before it in the second and the first file; the window
// ("window " line) current when it was made, -1, -1 before the first one.
struct patch_line {
  int kind = 0;
  std::string text;
  int pos2 = 0;
  int pos1 = 0;
  std::string window;
  int winPos2 = -1;
  int winPos1 = -1;
};
using patch_list = std::vector<patch_line>;

// One finding of the translation check (a literal left in English, or a
// line marked "//!!TRANSLATE").
struct diff_rep_line {
  std::string text;
  std::string path;
  int32_t line = 0;
  std::string literal;
  std::string sourceLine;
  bool untranslated = false;
};

// What the range comparison hands to the translation check for every run
// of lines it finds unchanged (absent: nothing is marked).
struct diff_marking {
  std::string code2;                        // the translated file's language code
  std::string path2;                        // the translated file's path
  std::map<int, std::string>* map;          // line index -> untranslated literal
  std::vector<diff_rep_line>* findings;
};

// Splits at CR, LF or CRLF (not part of the line); a last line without an
// ending counts; an empty text gives no lines.
std::vector<std::string> SplitStringInLines(std::string_view text);

// "//" ends the line; "/*" ... "*/" goes; a "/*" without a later "*/"
// loses only its "*".
void remove_comments(const std::string& in, std::string& out);
// Rewrites line into its cleaned form (empty language codes: no language
// unification).
void clean_line_for_diff(std::string& line, const std::string& code1, const std::string& long1,
                         const std::string& code2, const std::string& long2);

// Blocks of the count lines from first (command 2: ignore lines become
// unchanged blocks between the added ones); count 0 gives one empty block.
delta_list delta_op_from_stringarr(const std::vector<std::string>& src, const std::vector<std::string>& clean,
                                   int first, int count, delta::delta_cmd_t cmd);

// Range comparison over line arrays (ends inclusive; an empty range ends at
// start - 1) with search limit limit; with marking, every unchanged run is
// handed to the translation check.
delta_list diff(const std::vector<std::string>& srcA, const std::vector<std::string>& cleanA, int a1, int a2,
                const std::vector<std::string>& srcB, const std::vector<std::string>& cleanB, int b1, int b2,
                int limit, diff_marking* marking);
// Both texts split, cleaned and compared whole with limit 31.
delta_list diff(std::string_view first, std::string_view second, const std::string& code1, const std::string& long1,
                const std::string& code2, const std::string& long2);

// Drops empty added and removed blocks and joins neighbouring unchanged
// ones.
void optimize_diff(delta_list& list);
patch_list delta_to_patch(const delta_list& list);

// The chunks of a patch list as diff_files prints them (empty when the list
// is empty).
std::string patch_chunks_text(const patch_list& patch, const std::string& path1, const std::string& path2);

// Reads both files whole, compares them and prints the chunks of their
// differences to stdout. True when they show no difference after cleaning.
bool diff_files(const std::string& path1, const std::string& path2, const std::string& code1,
                const std::string& long1, const std::string& code2, const std::string& long2);

// The second file of the comparison running (empty when none).
std::string DiffSecondPath();

// The comparison budget of one diff call: at most this many line
// comparisons in the searches for common runs.
constexpr int64_t kDiffSearchBudget = 50000000;

// Sets the second file's path while a marking runs (empty: none).
void SetDiffSecondPath(const std::string& path);
