// Record-list rows for a client: the rows of a window of positions in a
// register's key order, straight or through a filtered set, each with its
// record id, row colour and column texts.
//
// Request body (wire writers of wire/c4writers; frozen with the protocol):
//   window (16), list (16), row base (32), tag (16), register (C string,
//   60 kept), first position (32, from 1), count (32; -1 asks for 5),
//   window name (C string, 60 kept), window text (string), key (C string,
//   255 kept), descending (16), filtered (boolean), selection (string),
//   variable pool, column count (16, 0..20), then per column: kind (16),
//   field (32; negative: the routine named next computes the text), name
//   (length-byte string, 40 kept), format (32).
// Reply: window, list, row base, tag (echoed), total (32), per position a
//   row: more (boolean 1), found (boolean; 0 ends the row), record id (32),
//   row colour (16), columns (sized block of one string per column); the
//   list ends with a boolean 0.
// An unknown register, an unreadable variable pool or more than 20
// columns write nothing (logged).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class hstring;
struct FileDesc2;
struct m4area;
struct mem_reader;

// The most rows one request may ask for; a larger count is cut to it.
constexpr int32_t kMaxListRowsPerRequest = 1000;
constexpr int kMaxListColumns = 20;
constexpr int16_t kAppCodeColumn = 28;

struct ListColumn {
  int16_t kind = 0;
  int32_t field = 0;
  std::string routine;
  int32_t format = 0;
};

// Reads a list-rows request and writes its reply (above). *timingName
// receives "register,count,filtered" as the request's timing label.
void Do_RLNewAllRowsServer(m4area* out, mem_reader& in, std::string* timingName);

// The column texts of one record, one string per column, into out.
void RlSendRow(m4area* out, FileDesc2* reg, void* image, const std::vector<ListColumn>& columns,
               const hstring& windowText);

// The text an application-code column shows for a record (kind 28).
// Stand-in until record lists are built: the empty text.
void RLFromAppCode(FileDesc2* reg, void* image, const hstring& windowText, hstring& out);

// The terms of a selection string: words separated by white space or
// quoted strings, each upper-cased.
std::vector<std::string> SelectionTerms(const std::string& selection);
// Whether the record passes one term: some field's text holds the term
// (case ignored); a term with "*" after its first character is a pattern
// ("*" any run of characters) that some field's whole text must match.
bool RecordInFilter(FileDesc2* reg, const void* image, const std::string& term);

// The record ids of a register in a key's order (from the end when
// descending) that pass every term, found as far as asked.
class FilteredSet {
 public:
  FilteredSet(FileDesc2* reg, std::string key, std::vector<std::string> terms, bool descending);
  // Extends the matches until wanted are known or the key is exhausted;
  // the number known.
  int32_t generate_results(int32_t wanted);
  // The p-th match (from 1); -1 when not known.
  int32_t id(int32_t p) const { return p >= 1 && p <= int32_t(ids_.size()) ? ids_[size_t(p - 1)] : -1; }

 private:
  FileDesc2* reg_;
  std::string key_;
  std::vector<std::string> terms_;
  bool descending_;
  int32_t total_ = -1;
  int32_t scanned_ = 0;
  std::vector<int32_t> ids_;
};
