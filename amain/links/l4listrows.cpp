#include "links/l4listrows.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <mutex>
#include <memory>
#include <set>
#include <utility>

#include "accounting/a4dispnr.h"
#include "links/l4mailbox.h"
#include "links/l4readflag.h"
#include "accounting/a4listhooks.h"
#include "vm/m4areas.h"
#include "engine/d4thread.h"
#include "net/s4send.h"
#include "net/s4workq.h"
#include "wire/c4reqheader.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "client/m4switch.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4key.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "links/l4panelrows.h"
#include "values/m4datetext.h"
#include "links/l4windowdata.h"
#include "records/m4convert.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4userimage.h"
#include "users/u4viewfilter.h"
#include "values/m4date.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

void Log(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// Logs a refusal once per session (and once per kind of refusal).
void LogRefusalOnce(const std::string& text) {
  static std::mutex mutex;
  static std::set<std::pair<int32_t, std::string>> logged;
  const int32_t session = SlotSessionId(GetThreadSlotno());
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!logged.insert({session, text}).second) return;
  }
  Log(text.c_str());
}

// The register a list names: "SubscribedConferencesVc" stands for the mail.
FileDesc2* ListRegister(const char* name) {
  if (std::strcmp(name, "SubscribedConferencesVc") == 0) return NameToVc(gdefsp, "MailVc");
  return NameToVc(gdefsp, name);
}

// A zero-filled image of the register, freed with what it owns.
class ListImage {
 public:
  explicit ListImage(FileDesc2* reg) : reg_(reg) {
    h_ = static_cast<M4Handle>(m4malloc(reg->recLength > 0 ? reg->recLength : 8));
    std::memset(h_, 0, size_t(reg->recLength > 0 ? reg->recLength : 8));
  }
  ~ListImage() { DisposePost(reg_, &h_); }
  ListImage(const ListImage&) = delete;
  ListImage& operator=(const ListImage&) = delete;
  void* get() { return h_; }

 private:
  FileDesc2* reg_;
  M4Handle h_ = nullptr;
};

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Text(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

// "*" matches any run of characters; everything else itself.
bool PatternMatch(const char* pattern, const char* text) {
  if (*pattern == 0) return *text == 0;
  if (*pattern == '*') {
    for (const char* t = text;; t++) {
      if (PatternMatch(pattern + 1, t)) return true;
      if (*t == 0) return false;
    }
  }
  return *text && *pattern == *text && PatternMatch(pattern + 1, text + 1);
}

// std::toupper of every byte, taken once: a filter upper-cases each field
// of every record it passes over.
const unsigned char* UpperTable() {
  static const auto table = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; c++) t[size_t(c)] = static_cast<unsigned char>(std::toupper(c));
    return t;
  }();
  return table.data();
}

// Whether the text at i, each byte upper-cased through the table, begins
// with the upper-case term (the first byte already known to match).
bool RestMatches(const char* text, size_t i, const std::string& upper, const unsigned char* toUpper) {
  const size_t n = upper.size();
  size_t k = 1;
  while (k < n && toUpper[static_cast<unsigned char>(text[i + k])] == static_cast<unsigned char>(upper[k])) k++;
  return k == n;
}

// Whether the text, each byte upper-cased through the table as it is
// compared, holds the upper-case term (no copy of the text is made). The
// places where the term can start are found sixteen bytes at a time when
// at most two bytes upper-case to the term's first (a letter and its small
// form, nearly always).
bool HoldsUpper(const char* text, size_t length, const FilterTerm& term, const unsigned char* toUpper) {
  const std::string& upper = term.upper;
  const size_t n = upper.size();
  if (n == 0) return true;
  if (!text || n > length) return false;
  const size_t starts = length - n + 1;  // the places a match can begin
  size_t i = 0;
#if defined(__SSE2__)
  if (term.leads > 0 && length >= 16) {
    const __m128i a = _mm_set1_epi8(char(term.lead[0]));
    const __m128i b = _mm_set1_epi8(char(term.lead[term.leads - 1]));
    for (;; i += 16) {
      // The last block is loaded ending at the text's end; the places it
      // shares with the block before are masked off.
      const size_t at = i + 16 <= length ? i : length - 16;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b))));
      mask &= ~0u << (i - at);
      while (mask) {
        const size_t place = at + size_t(__builtin_ctz(mask));
        if (place >= starts) return false;
        if (RestMatches(text, place, upper, toUpper)) return true;
        mask &= mask - 1;
      }
      if (at + 16 >= length) return false;
    }
  }
#endif
  const unsigned char first = static_cast<unsigned char>(upper[0]);
  for (; i < starts; i++)
    if (toUpper[static_cast<unsigned char>(text[i])] == first && RestMatches(text, i, upper, toUpper)) return true;
  return false;
}

// Whether the text of an amount (digits, a minus sign, the decimal and
// thousands characters of the thread's language) can hold the plain term:
// a term with any other character never matches one, so amounts need not
// be written out for it.
bool AmountsCanHold(const std::string& upper, const unsigned char* toUpper) {
  const m4LangState* state = ExecLangState(nullptr);
  const char decimal = char(toUpper[state && state->decimalPt[0] == 1 ? state->decimalPt[1] : '.']);
  const char thousands = char(toUpper[state && state->thousSep[0] ? state->thousSep[1] : 0]);
  for (char c : upper)
    if (!(c >= '0' && c <= '9') && c != '-' && c != '.' && c != decimal && c != thousands) return false;
  return true;
}

// Whether the text of a date (digits and the separator of the thread's
// date look, unless that look writes month names: ThreadDateTextIsDigits)
// can hold the plain term: a term with any other character never matches
// one, so dates need not be written out for it.
bool DatesCanHold(const std::string& upper, const unsigned char* toUpper) {
  char separator = 0;
  if (!ThreadDateTextIsDigits(&separator)) return true;
  separator = char(toUpper[static_cast<unsigned char>(separator)]);
  for (char c : upper)
    if (!(c >= '0' && c <= '9') && c != separator) return false;
  return true;
}

// The fields of the register the term is looked for in, worked out once
// per register: matrices never, amounts and dates only when their texts
// can hold the term, text fields in place unless the term is a pattern.
const std::vector<FilterTerm::Field>& FieldsToSearch(FileDesc2* reg, const FilterTerm& term) {
  if (term.fieldsOf == reg) return term.fields;
  term.fields.clear();
  for (int n = 0; n < reg->fieldCount; n++) {
    const FieldDesc& f = FileFields(reg)[n];
    if (f.type == M4Matrix) continue;
    const M4Type type = M4Type(f.type);
    if ((type == M4Val && !term.amounts) || (type == M4Date && !term.dates)) continue;
    const bool inPlace = !term.star && BaseType(type) == M4Str && type != M4StrSet;
    term.fields.push_back({f.fo, int16_t(f.type), int16_t(f.length), inPlace});
  }
  term.fieldsOf = reg;
  return term.fields;
}

bool RecordMatches(FileDesc2* reg, const void* image, const FilterTerm& term) {
  const std::string& upper = term.upper;
  const bool star = term.star;
  const unsigned char* toUpper = UpperTable();
  // One text and one upper-case copy serve every field in turn.
  hstring text;
  std::string value;
  for (const FilterTerm::Field& f : FieldsToSearch(reg, term)) {
    const char* at = static_cast<const char*>(image) + f.fo;
    if (f.inPlace) {
      // A text field's display text is the text itself: searched in place.
      const hstring* own = reinterpret_cast<const hstring*>(at);
      if (HoldsUpper(own->data(), size_t(std::max(own->length(), 0)), term, toUpper)) return true;
      continue;
    }
    M4DToHStr(at, M4Type(f.type), f.length, text, f.length);
    value.assign(text.data() ? text.data() : "", size_t(std::max(text.length(), 0)));
    for (char& c : value) c = char(toUpper[static_cast<unsigned char>(c)]);
    if (star ? PatternMatch(upper.c_str(), value.c_str()) : value.find(upper) != std::string::npos) return true;
  }
  return false;
}

// A one-character icon cell.
void Icon(hstring& out, int icon) {
  const char c = char(icon);
  out.copy_data(&c, 1);
}

// The field's display text, or empty when the register lacks it.
std::string FieldText(FileDesc2* reg, const void* image, const char* name) {
  const int n = RecordFieldNumber(reg, name);
  if (n < 0) return {};
  const FieldDesc& f = FileFields(reg)[n];
  hstring text;
  M4DToHStr(static_cast<const char*>(image) + f.fo, M4Type(f.type), short(f.length), text, short(f.length));
  return Text(text);
}

bool FieldNamed(FileDesc2* reg, int32_t field, const char* name) {
  return field >= 0 && field < reg->fieldCount && RecordFieldNumber(reg, name) == field;
}

// The "AddrCode" of address row n of a mail, or empty.
std::string AddressOfRow(FileDesc2* reg, void* image, int n) {
  record mail(reg, image, nullptr);
  std::string code;
  if (n < mail.count_rows()) {
    row r(reg);
    mail.get_row(n, r);
    hstring text;
    r.get_string("AddrCode", text);
    code = Text(text);
  }
  mail.abandon();
  return code;
}

// The "AddrCode" of the first To row (rows 1, 2, ... of row type 0), else
// of row 0.
std::string FirstToAddress(FileDesc2* reg, void* image) {
  record mail(reg, image, nullptr);
  const int rows = mail.count_rows();
  std::string code;
  row r(reg);
  for (int n = 1; n < rows && code.empty(); n++) {
    mail.get_row(n, r);
    if (r.field_number("stp") >= 0 && r.get_integer("stp") != 0) continue;
    hstring text;
    r.get_string("AddrCode", text);
    code = Text(text);
  }
  mail.abandon();
  return code.empty() ? AddressOfRow(reg, image, 0) : code;
}

int MailRows(FileDesc2* reg, void* image) {
  record mail(reg, image, nullptr);
  const int rows = mail.count_rows();
  mail.abandon();
  return rows;
}

void MailCell(FileDesc2* reg, void* image, int32_t field, hstring& out, bool local) {
  if (FieldNamed(reg, field, "Math2")) {
    if (MailRows(reg, image) == 0) return;
    const std::string first = AddressOfRow(reg, image, 0);
    // The list's own mailbox wrote the mail: show to whom it went.
    if (local ? first == CurSlotMailboxName() : (MailRows(reg, image) > 1 && first == CurSlotMailboxName()))
      out.copyc(("To: " + FirstToAddress(reg, image)).c_str());
    else if (!local)
      out.copyc(first.c_str());
    return;
  }
  if (FieldNamed(reg, field, "Math") && !local) {
    record_window_data rwd;
    GetRecordWindowData(reg, 0, image, 1, &rwd);
    if (rwd.linked) Icon(out, 26);
    return;
  }
  if (FieldNamed(reg, field, "SendFlag")) {
    const std::string sent = FieldText(reg, image, "SendFlag");
    if (sent.empty() || sent == "0") {
      Icon(out, 20);
      return;
    }
    // A sent mail: icon 19 while it is unread for the current mailbox (a
    // local copy also needs the server's list to have called it unread).
    const int32_t mailbox = SlotMailboxNo(GetThreadSlotno());
    record mail(reg, image, nullptr);
    bool unread = false;
    if (!local) {
      unread = mail.field_number("SerNr") >= 0 && TestReadFlag(mail.get_long("SerNr"), mailbox);
    } else {
      LocalMailLayout lay;
      if (GetLocalMailLayout(&lay) && lay.reg == reg) {
        int16_t state = 0;
        std::memcpy(&state, static_cast<const char*>(image) + FileFields(reg)[lay.readState].fo, 2);
        unread = state != 0 && TestLocalReadFlag(mail.get_long(lay.number), mailbox);
      }
    }
    mail.abandon();
    if (unread) Icon(out, 19);
  }
}

}  // namespace

bool ListRoutineRules::allows(const std::string& routine) const {
  return std::find(routines.begin(), routines.end(), routine) != routines.end();
}

ListRoutineRules ListRoutineRulesOf(const char* className) {
  ListRoutineRules rules;
  if (!className || !*className) return rules;
  r3desc* entry = WNameR3desc(className, 1, nullptr, int32_t(GetThreadCompileType()), false, false);
  if (!entry) return rules;
  WindowDefHold(entry);
  if (const uint8_t* block = R3Block(entry)) {
    rules.classDefined = true;
    const int count = WdCnt(block, kR4RecordListColumns);
    for (int i = 0; i < count; i++) {
      const Rlcdesc* c = GetRlcdescp(block, i);
      if (c && c->fieldNumber < 0 && c->pExpression[0])
        rules.routines.emplace_back(reinterpret_cast<const char*>(c->pExpression + 1), c->pExpression[0]);
    }
  }
  WindowDefRelease(entry);
  return rules;
}

void RLFromAppCode(FileDesc2* reg, void* image, int32_t field, hstring& out, const hstring& subset) {
  (void)subset;
  out.copyc("");
  if (!reg || !image) return;
  const char* name = reg->cname;
  if (std::strcmp(name, "TRVc") == 0 || std::strcmp(name, "LiqInfoVc") == 0) {
    unsigned char number[256] = {0};
    const bool made = name[0] == 'T' ? TRExtYc(reg, image, number) : LiqInfoExtYc(reg, image, number);
    if (made) out.copy_data(number + 1, number[0]);
    return;
  }
  if (std::strcmp(name, "MailVc") == 0) return MailCell(reg, image, field, out, false);
  if (std::strcmp(name, "LocalMailVc") == 0) return MailCell(reg, image, field, out, true);
  if (std::strcmp(name, "IVVc") == 0) {
    const std::string kind = FieldText(reg, image, "InvType");
    const int text = kind == "6" ? 1077 : kind == "4" ? 1079 : kind == "3" ? 1078 : 0;
    if (text) HSetStr(out, text);
    return;
  }
  if (std::strcmp(name, "StocksVc") == 0) {
    const std::string change = FieldText(reg, image, "Change");
    Icon(out, !change.empty() && change[0] == '-' ? 27 : 28);
  }
}

void RlFieldToString2(FileDesc2* reg, void* image, int32_t field, int16_t type, int32_t length, int32_t length2,
                      const std::string& routine, hstring& out, VarPool* pool, const ListRoutineRules* rules) {
  (void)type;
  (void)length;
  if (field < 0) {
    out.copyc("");
    if (routine.empty()) return;
    if (rules && !rules->allows(routine)) {
      LogRefusalOnce("Record list: the column routine " + routine.substr(0, 40) +
                     " is not a column of the window definition; not run");
      return;
    }
    ListRoutineText(routine.c_str(), reg, image, out, pool);
    return;
  }
  // A field the register does not have shows an empty text.
  if (field >= reg->fieldCount) {
    out.copyc("");
    return;
  }
  const FieldDesc& f = FileFields(reg)[field];
  // The field's own type: the column's type only describes how it shows
  // (M4DToHStr sets out whole, an empty text first).
  M4DToHStr(static_cast<char*>(image) + f.fo, M4Type(f.type), short(f.length), out,
            short(length2 != 0 ? length2 : f.length));
}

void RlFieldToString(FileDesc2* reg, const Rlcdesc* column, void* image, int32_t length, int32_t length2,
                     hstring& out, VarPool* pool) {
  if (!column) {
    out.copyc("");
    return;
  }
  const std::string routine(reinterpret_cast<const char*>(column->pExpression + 1), column->pExpression[0]);
  RlFieldToString2(reg, image, column->fieldNumber, column->type, length, length2, routine, out, pool);
}

namespace {

// One cell as the message string writer writes it: the 4-byte big-endian
// length, the bytes, a zero byte after an odd length.
inline void PutCell(GrowBytes& out, const char* bytes, int32_t n) {
  if (n < 0) n = 0;
  uint8_t* p = out.grow(4 + size_t(n) + size_t(n & 1));
  p[0] = uint8_t(uint32_t(n) >> 24);
  p[1] = uint8_t(uint32_t(n) >> 16);
  p[2] = uint8_t(uint32_t(n) >> 8);
  p[3] = uint8_t(n);
  if (n > 0) std::memcpy(p + 4, bytes, size_t(n));
  if (n & 1) p[4 + n] = 0;
}

// A cell made the general way: a routine's text, or a field's display
// text cut to 255 bytes (the invalid flag marked); text is the caller's
// room for it (kept from cell to cell).
void SendGeneralCell(GrowBytes& out, FileDesc2* reg, void* image, const ListRowColumn& c, VarPool* pool,
                     const ListRoutineRules* rules, hstring& text) {
  RlFieldToString2(reg, image, c.field, c.kind, c.format, c.format, c.routine, text, pool, rules);
  if (text.length() > 255) text.cut_right(text.length() - 255);
  if (c.field >= 0 && c.field < reg->fieldCount && reg->invalidFo >= 0 &&
      FileFields(reg)[c.field].fo == reg->invalidFo) {
    // The invalid flag: nothing for "0", else marked by the byte 1.
    if (text.length() == 1 && text.data()[0] == '0') {
      text.copyc("");
    } else if (text.length() > 0) {
      std::string t(text.data(), size_t(text.length()));
      t[0] = 1;
      text.copy_data(t.data(), int(t.size()));
    }
  }
  PutCell(out, text.data(), text.length());
}

}  // namespace

namespace {

// Whether field n of the register is a password that never leaves the
// server (users/u4userimage.h).
bool SecretField(const FileDesc2* reg, int n) {
  const unsigned char* name = FileFields(reg)[n].name;
  return SecretRecordField(reg, std::string(reinterpret_cast<const char*>(name + 1), name[0]).c_str());
}

}  // namespace

RowCellWriter::RowCellWriter(FileDesc2* reg, const std::vector<ListRowColumn>& columns, const hstring& subset,
                             VarPool* pool, const ListRoutineRules* rules)
    : reg_(reg), columns_(columns), subset_(subset), pool_(pool), rules_(rules) {
  plan_.reserve(columns.size());
  for (const ListRowColumn& c : columns) {
    Cell cell;
    if (c.kind == kAppCodeColumn) {
      cell.how = kAppCode;
    } else if (c.field >= 0 && c.field < reg->fieldCount && SecretField(reg, c.field)) {
      // A password never leaves the server, as a column of a list either.
      cell.how = kBlank;
    } else if (c.field >= 0 && c.field < reg->fieldCount) {
      const FieldDesc& f = FileFields(reg)[c.field];
      const M4Type type = M4Type(f.type);
      cell.fo = f.fo;
      cell.type = type;
      cell.length = short(f.length);
      cell.format = short(c.format != 0 ? c.format : f.length);
      // A text field's cell is the text itself (its display text, as
      // RlFieldToString2 makes it), unless it is the invalid flag; an
      // amount's or an integer's is written straight into a length-byte
      // text, the same bytes as the string form gives (an amount's text is
      // the cell of most lists, and the string form copies it twice).
      if (f.fo != reg->invalidFo && BaseType(type) == M4Str && type != M4StrSet)
        cell.how = kText;
      else if (f.fo != reg->invalidFo && (type == M4Val || type == M4Long || type == M4NLong || type == M4Int) &&
               BaseType(type) == type)
        cell.how = kNumber;
    }
    plan_.push_back(cell);
  }
}

void RowCellWriter::write(GrowBytes& out, void* image) {
  const char* base = static_cast<const char*>(image);
  for (size_t i = 0; i < plan_.size(); i++) {
    const Cell& cell = plan_[i];
    switch (cell.how) {
      case kText: {
        // Sent from the image where it lies, without a copy, unless cut.
        const hstring& own = *reinterpret_cast<const hstring*>(base + cell.fo);
        if (own.length() <= 255) {
          PutCell(out, own.data(), own.length());
          continue;
        }
        break;
      }
      case kNumber: {
        unsigned char number[256];
        M4To2Str(base + cell.fo, M4Type(cell.type), cell.length, number, cell.format);
        PutCell(out, reinterpret_cast<const char*>(number + 1), number[0]);
        continue;
      }
      case kAppCode:
        RLFromAppCode(reg_, image, columns_[i].field, text_, subset_);
        PutCell(out, text_.data(), text_.length());
        continue;
      case kBlank:
        PutCell(out, nullptr, 0);
        continue;
      case kGeneral:
        break;
    }
    SendGeneralCell(out, reg_, image, columns_[i], pool_, rules_, text_);
  }
}

namespace {

// Whether the class's row colour routine may run; a refusal is logged.
bool RowColourRuns(const char* className, const ListRoutineRules* rules) {
  if (!rules || rules->classDefined) return true;
  if (className && *className)
    LogRefusalOnce(std::string("Record list: ") + className +
                   " has no window definition; its row colour routine is not run");
  return false;
}

// The slots of one reply: the colour decision is taken once, and the
// cells of each row are put together in one area kept for all the rows.
class RowSlotWriter {
 public:
  RowSlotWriter(const char* className, FileDesc2* reg, const std::vector<ListRowColumn>& columns,
                const hstring& subset, VarPool* pool, const ListRoutineRules* rules)
      : className_(className), reg_(reg), pool_(pool), rules_(rules), cellWriter_(reg, columns, subset, pool, rules) {}
  RowSlotWriter(const RowSlotWriter&) = delete;
  RowSlotWriter& operator=(const RowSlotWriter&) = delete;

  void write(m4area* out, bool ok, int32_t recid, void* image) {
    ROSendBool(out, 1);
    ROSendBool(out, ok ? 1 : 0);
    if (!ok) return;
    ROSendRecid(out, recid);
    if (colour_ < 0) colour_ = RowColourRuns(className_, rules_) ? 1 : 0;
    ROSendInt(out, colour_ ? CalcRowColor(className_, reg_, image, pool_) : int16_t(0));
    cells_.clear();
    cellWriter_.write(cells_, image);
    // As an area of the cells is sent: its size (-1 when empty), its bytes
    // (an even count: every cell is).
    if (cells_.size() == 0)
      ROSendLong(out, -1);
    else
      ROSendSzBlock(out, cells_.data(), int32_t(cells_.size()));
  }

 private:
  const char* className_;
  FileDesc2* reg_;
  VarPool* pool_;
  const ListRoutineRules* rules_;
  int colour_ = -1;  // whether the row colour runs, taken at the first row found
  GrowBytes cells_;  // the cells of the row being written, kept for all the rows
  RowCellWriter cellWriter_;
};

}  // namespace

void RlSendRow(m4area* out, FileDesc2* reg, void* image, const std::vector<ListRowColumn>& columns,
               const hstring& subset, VarPool* pool, const ListRoutineRules* rules) {
  GrowBytes cells;
  RowCellWriter(reg, columns, subset, pool, rules).write(cells, image);
  if (cells.size() > 0) ROSendBlock(out, cells.data(), int32_t(cells.size()));
}

void RlSendRowReply(m4area* out, bool ok, int32_t recid, const char* className, FileDesc2* reg, void* image,
                    const std::vector<ListRowColumn>& columns, const hstring& subset, VarPool* pool,
                    const ListRoutineRules* rules) {
  RowSlotWriter(className, reg, columns, subset, pool, rules).write(out, ok, recid, image);
}

std::vector<std::string> SelectionTerms(const std::string& selection) {
  std::vector<std::string> terms;
  size_t i = 0;
  while (i < selection.size()) {
    while (i < selection.size() && std::isspace(static_cast<unsigned char>(selection[i]))) i++;
    if (i >= selection.size()) break;
    std::string term;
    if (selection[i] == '"' || selection[i] == '\'') {
      const size_t end = selection.find(selection[i], i + 1);
      term = selection.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? selection.size() : end + 1;
    } else {
      const size_t start = i;
      while (i < selection.size() && !std::isspace(static_cast<unsigned char>(selection[i]))) i++;
      term = selection.substr(start, i - start);
    }
    if (!term.empty()) terms.push_back(Upper(term));
  }
  return terms;
}

FilterTerm PrepareFilterTerm(const std::string& term, bool patterns) {
  FilterTerm t;
  t.upper = Upper(term);
  t.star = patterns && term.find('*', 1) != std::string::npos;
  const unsigned char* toUpper = UpperTable();
  t.amounts = t.star || AmountsCanHold(t.upper, toUpper);
  t.dates = t.star || DatesCanHold(t.upper, toUpper);
  if (!t.upper.empty()) {
    int leads = 0;
    for (int c = 0; c < 256 && leads <= 2; c++)
      if (toUpper[c] == static_cast<unsigned char>(t.upper[0])) {
        if (leads < 2) t.lead[leads] = static_cast<unsigned char>(c);
        leads++;
      }
    t.leads = leads <= 2 ? leads : 0;
  }
  return t;
}

std::vector<FilterTerm> PrepareFilterTerms(const std::vector<std::string>& terms) {
  std::vector<FilterTerm> out;
  out.reserve(terms.size());
  for (const std::string& t : terms) out.push_back(PrepareFilterTerm(t));
  return out;
}

bool RecordInFilter(FileDesc2* reg, const void* image, const FilterTerm& term) {
  return RecordMatches(reg, image, term);
}

bool RecordInFilter(FileDesc2* reg, const void* image, const std::string& term) {
  return RecordMatches(reg, image, PrepareFilterTerm(term));
}

FilteredSet::FilteredSet(FileDesc2* reg, std::string key, std::string filter, bool descending)
    : reg_(reg), key_(std::move(key)), filter_(std::move(filter)), descending_(descending) {}

FilteredSet* GetFilteredSet(FileDesc2* reg, const std::string& key, const std::string& filter, bool descending) {
  return new FilteredSet(reg, key, filter, descending);
}

std::mutex& FilteredSetMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

int32_t FilteredSet::generate_results(int32_t n) { return generate_results(n, nullptr); }

int32_t FilteredSet::generate_results(int32_t n,
                                      const std::function<void(int32_t position, int32_t recid, void* image)>& found) {
  const std::vector<FilterTerm> words = PrepareFilterTerms(SelectionTerms(filter_));
  const int32_t size = descending_ ? ViewCKeySize(reg_, key_.c_str()) : 0;
  const int64_t wanted = int64_t(logpos_) + n;
  ListImage image(reg_);
  bool exhausted = false;
  LogicalWalk walk(reg_, key_.c_str());
  while (int64_t(ids_.size()) < wanted) {
    const int32_t position = descending_ ? size - next_ + 1 : next_;
    int32_t recid = -1;
    uint64_t seq = 0;
    if (position < 1 || !walk.read(position, image.get(), &recid, &seq)) {
      exhausted = true;
      break;
    }
    next_++;
    bool pass = true;
    for (const FilterTerm& w : words)
      if (!RecordMatches(reg_, image.get(), w)) {
        pass = false;
        break;
      }
    // A record the session's limited access hides is no row of the set.
    if (!pass || !ViewableRead(reg_, image.get(), true)) continue;
    ids_.push_back(recid);
    if (found) found(int32_t(ids_.size()), recid, image.get());
  }
  return int32_t(ids_.size()) + (exhausted ? 0 : 5);
}

bool FilteredSet::ReadConferenceMail(Subscription& s, int32_t position, void* image, int32_t* recid) {
  const std::string key = "UserTime:" + std::to_string(s.conference);
  uint64_t seq = 0;
  int32_t id = -1;
  if (position < 1 || !m4_ReadLogicalLPCKey(reg_, key.c_str(), position, image, &id, &seq, false, nullptr)) {
    s.position = -1;
    return false;
  }
  record mail(reg_, image, nullptr);
  m4date date{};
  M4TimeRec time{};
  if (RecordFieldNumber(reg_, "TransDate") >= 0) mail.get_date("TransDate", date);
  if (RecordFieldNumber(reg_, "TransTime") >= 0) mail.get_time("TransTime", time);
  mail.abandon();
  s.position = position;
  const int32_t stamp[7] = {date.year, date.month, date.day, time.hour, time.minute, time.second, time.hundredths};
  std::copy(stamp, stamp + 7, s.stamp);
  if (recid) *recid = id;
  return true;
}

int32_t FilteredSet::generate_results2(int32_t n) {
  // The user's subscriptions: one entry per row of the "ConfSubVc" record
  // of the user's sign.
  subs_.clear();
  FileDesc2* confSub = NameToVc(gdefsp, "ConfSubVc");
  if (confSub && RecordFieldNumber(confSub, "Sign") >= 0) {
    hstring sign;
    SetUserSignH(sign);
    record sub(confSub);
    sub.set_string("Sign", sign);
    int32_t recid = -1, position = 0;
    if (m4_ReadFirstLPMain(confSub, sub.get_dpr(), 1, kIxExact, &recid, &position)) {
      const int rows = sub.count_rows();
      row r(confSub);
      for (int i = 0; i < rows; i++) {
        if (int(subs_.size()) >= kMaxSetSubscriptions) {
          LogRefusalOnce("Subscribed conferences: only the first " + std::to_string(kMaxSetSubscriptions) +
                         " of " + std::to_string(rows) + " subscriptions are listed");
          break;
        }
        sub.get_row(i, r);
        subs_.push_back({r.get_long("Conference"), -1, {}});
      }
    }
  }
  ListImage image(reg_);
  for (Subscription& s : subs_) {
    const int32_t start = descending_ ? ViewCKeySize(reg_, ("UserTime:" + std::to_string(s.conference)).c_str()) : 1;
    ReadConferenceMail(s, start, image.get(), nullptr);
  }
  std::vector<FilterTerm> words;
  for (size_t i = 0; i < filter_.size();) {
    while (i < filter_.size() && std::strchr(" \t\r\n", filter_[i])) i++;
    const size_t start = i;
    while (i < filter_.size() && !std::strchr(" \t\r\n", filter_[i])) i++;
    if (i > start) words.push_back(PrepareFilterTerm(filter_.substr(start, i - start), false));
  }
  const int64_t wanted = int64_t(logpos_) + n;
  bool exhausted = false;
  while (int64_t(ids_.size()) < wanted) {
    int32_t recid = -1;
    if (!get_next_mail(image.get(), &recid)) {
      exhausted = true;
      break;
    }
    bool keep = true;
    for (const FilterTerm& w : words)
      if (!RecordMatches(reg_, image.get(), w)) {
        keep = false;
        break;
      }
    if (keep && ViewableRead(reg_, image.get(), true)) ids_.push_back(recid);
  }
  return int32_t(ids_.size()) + (exhausted ? 0 : 5);
}

bool FilteredSet::get_next_mail(void* image, int32_t* recid) {
  Subscription* pick = nullptr;
  for (Subscription& s : subs_) {
    if (s.position < 0) continue;
    if (!pick) {
      pick = &s;
      continue;
    }
    const bool earlier = std::lexicographical_compare(s.stamp, s.stamp + 7, pick->stamp, pick->stamp + 7);
    const bool later = std::lexicographical_compare(pick->stamp, pick->stamp + 7, s.stamp, s.stamp + 7);
    if (descending_ ? later : earlier) pick = &s;
  }
  if (!pick) return false;
  const int32_t at = pick->position;
  if (!ReadConferenceMail(*pick, at, image, recid)) return false;
  // Move the conference on; the image keeps the mail taken.
  ListImage next(reg_);
  ReadConferenceMail(*pick, descending_ ? at - 1 : at + 1, next.get(), nullptr);
  return true;
}

void Do_RLNewAllRowsServer(m4area* out, mem_reader& in, std::string* timingName) {
  const int16_t window = in.get_int();
  const int16_t list = in.get_int();
  const int32_t rowBase = in.get_long();
  const int16_t tag = in.get_int();
  char registerName[61];
  in.get_cstring(registerName, 60);
  if (!in.complete()) return;
  FileDesc2* reg = ListRegister(registerName);
  if (!reg) return;
  const bool conferences = std::strcmp(registerName, "SubscribedConferencesVc") == 0;
  const int32_t first = in.get_long();
  int32_t count = in.get_long();
  char windowName[61];
  in.get_cstring(windowName, 60);
  hstring subset;
  in.get_string(subset);
  char key[256];
  in.get_cstring(key, 255);
  const bool descending = in.get_int() != 0;
  const bool filtered = in.get_bool() != 0;
  hstring selection;
  in.get_string(selection);
  if (!in.complete()) return;
  // The key must be one of the register's own (a conference list reads
  // the mail register by its subscriptions, not by the key).
  KeyDesc* kd = nullptr;
  if (key[0] && !conferences && !GetCurKeyKdp(reg, key, &kd, false, false)) {
    LogRefusalOnce(std::string("Do_RLNewAllRowsServer(), ") + registerName + " has no key " + key);
    return;
  }
  VarPool* pool = NewVarPool();
  struct PoolGuard {
    VarPool** p;
    ~PoolGuard() { FreeVarPool(p); }
  } guard{&pool};
  if (!in.get_varpool(pool, 0)) {
    Log("Do_RLNewAllRowsServer(), get varpool failed");
    return;
  }
  const uint16_t columnCount = uint16_t(in.get_int());
  if (columnCount > kMaxListColumns) {
    Log("Do_RLNewAllRowsServer(), rlcs<0 or 20<rlcs");
    return;
  }
  std::vector<ListRowColumn> columns(columnCount);
  for (ListRowColumn& c : columns) {
    c.kind = in.get_int();
    c.field = in.get_long();
    unsigned char name[256];
    in.get_to_pstring(name, 255);
    c.routine.assign(reinterpret_cast<const char*>(name + 1), name[0] > 40 ? 40 : name[0]);
    c.format = in.get_long();
  }
  if (!in.complete()) return;
  if (timingName)
    *timingName = std::string(registerName) + "," + std::to_string(count) + "," + (filtered ? "true" : "false");
  if (count == -1) {
    Log("Do_RLNewAllRowsServer(), nrows==-1");
    count = 5;
  }
  // A client asks for a window of rows, never the whole register.
  if (count < 0) count = 0;
  if (count > kMaxListRowsPerRequest) count = kMaxListRowsPerRequest;
  const ListRoutineRules rules = ListRoutineRulesOf(windowName);
  RowSlotWriter slots(windowName, reg, columns, subset, pool, &rules);
  ListImage image(reg);
  if (!filtered) {
    const int32_t total = ViewCKeySize(reg, key);
    ROSendInt(out, window);
    ROSendInt(out, list);
    ROSendLong(out, rowBase);
    ROSendInt(out, tag);
    ROSendLong(out, total);
    LogicalWalk walk(reg, key);
    for (int32_t i = 0; i < count; i++) {
      const int64_t position = descending ? int64_t(total) + 1 - first - i : int64_t(first) + i;
      int32_t recid = -1;
      uint64_t seq = 0;
      // A record the session's limited access hides is sent as a position
      // that does not read: an empty slot, without its id or cells.
      const bool found = position >= 1 && position <= total &&
                         ViewableRead(reg, image.get(), walk.read(int32_t(position), image.get(), &recid, &seq));
      slots.write(out, found, recid, image.get());
    }
  } else {
    if (IsMainThread()) Log("Filtering records on the main thread!");
    std::lock_guard<std::mutex> lock(FilteredSetMutex());
    std::unique_ptr<FilteredSet> set(GetFilteredSet(reg, key, Text(selection), descending));
    set->set_logpos(first);
    // The rows asked for are written as the set finds them, from the
    // record it has just read, into an area that follows the reply's head.
    const int64_t end = int64_t(first) + count;
    m4area* found = NewM4Area();
    int64_t written = 0;  // positions from 1 written to found
    const int32_t total =
        conferences ? set->generate_results2(count)
                    : set->generate_results(count, [&](int32_t p, int32_t recid, void* record) {
                        if (p < first || p >= end) return;
                        slots.write(found, true, recid, record);
                        written = p;
                      });
    ROSendInt(out, window);
    ROSendInt(out, list);
    ROSendLong(out, rowBase);
    ROSendInt(out, tag);
    ROSendLong(out, total);
    for (int32_t i = 0; i < count; i++) {
      const int64_t p = int64_t(first) + i;
      if (p == 0) {
        slots.write(out, false, -1, image.get());
        continue;
      }
      if (p < 0 || p > set->count()) continue;
      if (p <= written) {
        // The rows the set wrote (in order, with no gap) follow at once.
        if (p == std::max<int64_t>(first, 1)) MergeAreas(out, found);
        continue;
      }
      const int32_t recid = set->id(int32_t(p));
      if (!m4_ReadPostIDNr(reg, recid, image.get())) continue;
      slots.write(out, true, recid, image.get());
    }
    FreeM4Area(found);
  }
  ROSendBool(out, 0);
}

namespace {

std::mutex g_jobsMutex;
std::condition_variable g_jobsDone;
int g_jobsPending = 0;

void RunListRowsJob(void* data, kTxMessageType) {
  std::unique_ptr<ListRowsJob> job(static_cast<ListRowsJob*>(data));
  // The script threads are database threads: their own descriptor and
  // cache, made on their first job.
  static thread_local bool databaseReady = false;
  if (!databaseReady) {
    SetupDBThread();
    databaseReady = true;
  }
  glExecAreasType* areas = nullptr;
  (void)PrepareThreadQslForNewJob(&areas, job->slot);
  const int savedCompany = GetThreadCompno();
  const m4_slot_id savedSlot = GetThreadSlotno();
  if (job->company > 0) SetThreadCompno(job->company);
  SetThreadSlotno(job->slot);
  mem_reader in;
  in.set(job->body.data(), int32_t(job->body.size()), 0);
  m4area* reply = NewM4Area();
  std::string timing;
  Do_RLNewAllRowsServer(reply, in, &timing);
  // The slot may have passed to another session meanwhile: its socket is
  // then another client's.
  if (SlotSessionId(job->slot) == job->session) {
    InsertM4RpyHeader(reply, "", -1, msgOK);
    (void)SendReplyWithMessageID(SlotSocket(job->slot), reply, job->counter, nullptr, job->requestId);
  } else {
    Log("Record list rows on a script thread: the session ended before the reply, not sent");
  }
  FreeM4Area(reply);
  SetThreadSlotno(savedSlot);
  SetThreadCompno(savedCompany);
  FinishThreadQslJob(&areas);
  std::lock_guard<std::mutex> lock(g_jobsMutex);
  g_jobsPending--;
  g_jobsDone.notify_all();
}

}  // namespace

void QueueListRowsJob(ListRowsJob* job) {
  static std::once_flag once;
  std::call_once(once, [] { SetListRowsJobRunner(RunListRowsJob); });
  {
    std::lock_guard<std::mutex> lock(g_jobsMutex);
    g_jobsPending++;
  }
  QueueQSLToThread(job, kTxMessageType(kQslJobListRows));
}

bool WaitListRowsJobs(int ms) {
  std::unique_lock<std::mutex> lock(g_jobsMutex);
  return g_jobsDone.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_jobsPending == 0; });
}
