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
//   list ends with a boolean 0. A record the session's limited access hides
//   (UserCanViewRecord) is sent by key as a slot that is not found, and is
//   no row of a filtered list.
// An unknown register, a key that is not one of the register's, an
// unreadable variable pool or more than 20 columns write nothing (logged).
//
// The routines a request names run only as the window definitions allow:
// a column routine when the definition of the named window class has a
// calculated column of that routine, the row colour ("<class>RowColor")
// when the class has a definition. Otherwise the cell is empty, the
// colour 0, and the refusal logged once per session.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/growbytes.h"
#include "base/hstring.h"

class hstring;
struct FileDesc2;
struct m4area;
struct mem_reader;

// The most rows one request may ask for; a larger count is cut to it.
constexpr int32_t kMaxListRowsPerRequest = 1000;
constexpr int kMaxListColumns = 20;
constexpr int16_t kAppCodeColumn = 28;

struct VarPool;
struct Rlcdesc;

// One column of the rows a record list sends: its kind, field, the
// routine that calculates it, and its format.
struct ListRowColumn {
  int16_t kind = 0;
  int32_t field = 0;
  std::string routine;
  int32_t format = 0;
};

// The routines a request may run: those the window definition of its
// class names. Without rules (null) every named routine runs (lists made
// from the program's own window definitions).
struct ListRoutineRules {
  bool classDefined = false;            // the row colour may run
  std::vector<std::string> routines;    // calculated columns of the class
  bool allows(const std::string& routine) const;
};
// The rules of a window class from its definition.
ListRoutineRules ListRoutineRulesOf(const char* className);

// Reads a list-rows request and writes its reply (above). *timingName
// receives "register,count,filtered" as the request's timing label.
void Do_RLNewAllRowsServer(m4area* out, mem_reader& in, std::string* timingName);

// Where a list-rows request runs: with the browse-filtering switch on it is
// a script-thread job of kind 18, which answers the request itself.
struct ListRowsJob {
  std::string body;      // the request body, read from its start
  int32_t slot = -1;
  int16_t company = 0;
  int32_t session = 0;   // the reply goes only to this session's socket
  int32_t counter = 0;
  int32_t requestId = -1;
};
// Queues the job (taking it over); the job runs Do_RLNewAllRowsServer on a
// script thread working for the slot and sends its reply.
void QueueListRowsJob(ListRowsJob* job);
// Waits at most ms until every queued list-rows job has run (tests).
bool WaitListRowsJobs(int ms);

// One row slot: boolean 1, ok; when ok the record id, the colour of the
// class's row-colour routine and the block of cell texts.
void RlSendRowReply(m4area* out, bool ok, int32_t recid, const char* className, FileDesc2* reg, void* image,
                    const std::vector<ListRowColumn>& columns, const hstring& subset, VarPool* pool,
                    const ListRoutineRules* rules = nullptr);

// The column texts of one record, one string per column, into out. A
// column of kind 28 is computed (RLFromAppCode) and sent whole; any other
// text is cut to 255 bytes, and the register's invalid flag gets its
// marker (empty for "0", else the first byte 0x01).
void RlSendRow(m4area* out, FileDesc2* reg, void* image, const std::vector<ListRowColumn>& columns,
               const hstring& subset, VarPool* pool = nullptr, const ListRoutineRules* rules = nullptr);

// The cells of the rows of one fetch or reply, as RlSendRow writes them:
// what each column's cell is made from (a text field in place, a number,
// a computed cell, the general display text) is worked out once, for
// every row of the register the writer is made for.
class RowCellWriter {
 public:
  RowCellWriter(FileDesc2* reg, const std::vector<ListRowColumn>& columns, const hstring& subset,
                VarPool* pool = nullptr, const ListRoutineRules* rules = nullptr);
  RowCellWriter(const RowCellWriter&) = delete;
  RowCellWriter& operator=(const RowCellWriter&) = delete;
  // One record's cells appended to out.
  void write(GrowBytes& out, void* image);

 private:
  enum How : int8_t { kGeneral, kText, kNumber, kAppCode, kBlank };
  struct Cell {
    How how = kGeneral;
    int16_t type = 0;  // the field's (text and number cells)
    short length = 0;  // the field's
    short format = 0;  // a number's text length: the column's format, else the field's length
    int32_t fo = 0;    // the field's offset in the image
  };
  FileDesc2* reg_;
  const std::vector<ListRowColumn>& columns_;
  const hstring& subset_;
  VarPool* pool_;
  const ListRoutineRules* rules_;
  std::vector<Cell> plan_;
  hstring text_;  // a computed or general cell's text, kept from cell to cell
};

// One cell's text: a calculated column (field below 0) is the text its
// routine returns (empty without the routine, or when the rules refuse
// it); a field is its display text with the second length when not 0,
// else the field's own. The pool is current while a routine runs.
void RlFieldToString2(FileDesc2* reg, void* image, int32_t field, int16_t type, int32_t length, int32_t length2,
                      const std::string& routine, hstring& out, VarPool* pool,
                      const ListRoutineRules* rules = nullptr);
// The same for a column of a window definition.
void RlFieldToString(FileDesc2* reg, const Rlcdesc* column, void* image, int32_t length, int32_t length2,
                     hstring& out, VarPool* pool);

// The text a column of kind 28 shows for a record: the display number of
// "TRVc" and "LiqInfoVc"; for "MailVc" the address cell ("Math2"), the
// attachment icon ("Math") and the sent/unread icon ("SendFlag"); for
// "LocalMailVc" the address and sent icons; the kind of an "IVVc"
// invoice; the direction icon of "StocksVc". Icons are one character whose
// code is the icon's number. subset: the list's subset text (a mail
// list's mailbox number). Empty for anything else.
void RLFromAppCode(FileDesc2* reg, void* image, int32_t field, hstring& out, const hstring& subset);

// The terms of a selection string: words separated by white space or
// quoted strings, each upper-cased.
std::vector<std::string> SelectionTerms(const std::string& selection);
// Whether the record passes one term: some field's text holds the term
// (case ignored); a term with "*" after its first character is a pattern
// ("*" any run of characters) that some field's whole text must match.
bool RecordInFilter(FileDesc2* reg, const void* image, const std::string& term);
// A term prepared once for the many records a filter tests: upper-cased,
// whether it is a pattern (only with patterns), and whether the texts of
// amounts and dates in the thread's language state can hold it (when not,
// they are not written out for it). The bytes that upper-case to the
// term's first (leads of them, 1 or 2; 0 when there are more) let a
// text's possible starts be found quickly.
struct FilterTerm {
  std::string upper;
  bool star = false;
  bool amounts = true;
  bool dates = true;
  unsigned char lead[2] = {0, 0};
  int leads = 0;
  // The fields of the register last searched (fieldsOf) that the term is
  // looked for in, filled at that register's first record.
  struct Field {
    int32_t fo;
    int16_t type;
    int16_t length;
    bool inPlace;  // a text searched where the image keeps it
  };
  mutable const FileDesc2* fieldsOf = nullptr;
  mutable std::vector<Field> fields;
};
FilterTerm PrepareFilterTerm(const std::string& term, bool patterns = true);
std::vector<FilterTerm> PrepareFilterTerms(const std::vector<std::string>& terms);
bool RecordInFilter(FileDesc2* reg, const void* image, const FilterTerm& term);

// The most conferences a subscription set follows; further subscription
// rows are left out (logged).
constexpr int kMaxSetSubscriptions = 100;

// The record ids a filtered list shows: the records of a register in a
// key's order (from the end when descending) that pass every word of the
// filter, or (generate_results2) the mails of the user's subscribed
// conferences merged by date and time; in both, only records the thread's
// session may see. Made, filled and read under the filtered-set mutex
// (FilteredSetMutex) within one fetch.
class FilteredSet {
 public:
  FilteredSet(FileDesc2* reg, std::string key, std::string filter, bool descending);
  void set_logpos(int32_t n) { logpos_ = n; }
  // Fills while fewer than logical position + n ids are known; the total
  // to report: the ids found, plus 5 when more may follow.
  int32_t generate_results(int32_t n);
  // The same, handing each id found to found with its position (from 1)
  // and the record as read, so that the rows shown need not be read again.
  int32_t generate_results(int32_t n, const std::function<void(int32_t position, int32_t recid, void* image)>& found);
  int32_t generate_results2(int32_t n);
  // The next mail of the conference merge into image, its id in *recid;
  // false when every conference is exhausted.
  bool get_next_mail(void* image, int32_t* recid);
  // The p-th id (from 1); -1 when not known.
  int32_t id(int32_t p) const { return p >= 1 && p <= int32_t(ids_.size()) ? ids_[size_t(p - 1)] : -1; }
  int32_t count() const { return int32_t(ids_.size()); }
  int subscriptions() const { return int(subs_.size()); }

 private:
  struct Subscription {
    int32_t conference;
    int32_t position;  // -1 exhausted
    int32_t stamp[7];  // date and time of the mail at the position
  };
  bool ReadConferenceMail(Subscription& s, int32_t position, void* image, int32_t* recid);
  FileDesc2* reg_;
  std::string key_;
  std::string filter_;
  bool descending_;
  int32_t logpos_ = 0;
  int32_t next_ = 1;
  std::vector<int32_t> ids_;
  std::vector<Subscription> subs_;
};

// A new, empty set; the caller deletes it.
FilteredSet* GetFilteredSet(FileDesc2* reg, const std::string& key, const std::string& filter, bool descending);
// The one mutex of the process that filtered sets are made and read under.
std::mutex& FilteredSetMutex();
