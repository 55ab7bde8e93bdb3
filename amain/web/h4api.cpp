#include "web/h4api.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/wordbytes.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4key.h"
#include "engine/d4record.h"
#include "engine/d4thread.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "users/u4pwhash.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4locks.h"
#include "vm/m4rectable.h"
#include "records/m4record.h"
#include "records/m4blocksecrets.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "users/u4login.h"
#include "sync/y4synchelp.h"
#include "users/u4viewfilter.h"
#include "vm/m4remote.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4treat.h"
#include "web/h4weblogin.h"
#include "controls/w4matrix.h"
#include "defs/d8controls.h"
#include "lists/u4fieldhooks.h"
#include "defs/d8usererr.h"
#include "records/m4setvalues.h"
#include "web/h4reportform.h"
#include "impex/i4fixedformat.h"
#include "records/m4fielderr.h"
#include "records/m4convert.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "values/m4date.h"

namespace {

constexpr const char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>";
constexpr const char kSystemVersion[] = "8.5.32.1027";
// "The record is in use by ", followed by the holder's sign.
constexpr int kMsgRecordInUse = 1520;

std::string ApiText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }
std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Printable ASCII without markup characters is its own encoding.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 32; c <= 126; c++) plain[c] = c != '"' && c != '&' && c != '\'' && c != '<' && c != '>';
  }
};
constexpr PlainBytes kPlainBytes;

bool PlainXml(const char* text, size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  const bool* plain = kPlainBytes.plain;
  size_t i = 0;
  // Four bytes to a test: one branch for their four look-ups.
  for (; i + 4 <= n; i += 4)
    if (!(plain[b[i]] & plain[b[i + 1]] & plain[b[i + 2]] & plain[b[i + 3]])) return false;
  for (; i < n; i++)
    if (!plain[b[i]]) return false;
  return true;
}

std::string Xml(const std::string& s) {
  if (PlainXml(s.data(), s.size())) return s;
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  h.xmlencode();
  return ApiText(h);
}

std::string UrlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The reply's XML with the indentation of the web output writers: an
// opening tag at level n starts a line with n blanks, a closing tag after
// other content goes on a line of its own, text lines end their line.
// The text is written into a buffer that grows by doubling and is cut to
// the written length when taken: a line of a listing is written with one
// check of the room left instead of an append per piece.
class XmlOut {
 public:
  void Open(const std::string& text) {
    if (level_ < 1) {
      if (lastWasTag_) Put("\r\n", 2);
    } else {
      Indent();
    }
    level_++;
    line_ = false;
    lastWasTag_ = true;
    Put(text.data(), text.size());
  }
  void Close(const std::string& text) {
    if (level_ > 0) level_--;
    if (line_) Indent();
    line_ = true;
    lastWasTag_ = true;
    Put(text.data(), text.size());
  }
  void Line(const std::string& text) {
    StartLine();
    Put(text.data(), text.size());
  }
  // A line of an element with a text: the tags as given, the value
  // escaped as it is appended.
  void Field(const std::string& open, const char* value, size_t n, const std::string& close) {
    const bool indent = lastWasTag_;
    if (indent) line_ = true;
    lastWasTag_ = true;
    const size_t lead = indent ? 2 + size_t(level_) : 0;
    const bool plain = PlainXml(value, n);
    char* at = Grow(lead + open.size() + (plain ? n : 0) + close.size());
    if (indent) {
      PutIndent(at);
      at += lead;
    }
    wordbytes::copy_short(at, open.data(), open.size());
    at += open.size();
    if (!plain) {
      // The escaped text goes between the tags: the closing tag's room is
      // given back and written after it.
      used_ -= close.size();
      const std::string escaped = Xml(std::string(value, n));
      Put(escaped.data(), escaped.size());
      Put(close.data(), close.size());
      return;
    }
    wordbytes::copy_short(at, value, n);
    wordbytes::copy_short(at + n, close.data(), close.size());
  }
  void Error(const std::string& text) {
    Line("<error>");
    Line(text);
    Line("</error>");
  }
  // "<name" then each attribute (values escaped), then ">".
  static std::string Element(const char* name, const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string text = std::string("<") + name + " ";
    for (const auto& [key, value] : attributes) text += " " + key + "=\"" + Xml(value) + "\"";
    return text + ">";
  }
  // Another writer's text, as it stands, after this one's.
  void Append(const XmlOut& other) { Put(other.buf_.get(), other.used_); }
  // Room for n more bytes, taken at once.
  void Reserve(size_t n) {
    if (used_ + n + kSlack > cap_) Room(used_ + n + kSlack);
  }
  // The text written so far.
  std::string Text() const { return used_ > 0 ? std::string(buf_.get(), used_) : std::string(); }

 private:
  // Bytes past the written text the buffer always has: an indent is
  // written as one word of sixteen bytes, of which the line keeps its own.
  static constexpr size_t kSlack = 16;
  // Room for n more bytes at the end of the text; the caller writes them.
  char* Grow(size_t n) {
    if (used_ + n + kSlack > cap_) {
      const size_t twice = cap_ * 2;
      const size_t least = used_ + n + kSlack + 256;
      Room(twice > least ? twice : least);
    }
    char* at = buf_.get() + used_;
    used_ += n;
    return at;
  }
  // A buffer of size bytes holding the text written so far. The new room
  // is left as it comes: every byte of it is written before it is read, so
  // clearing it (as a string's resize does) would be work for nothing.
  void Room(size_t size) {
    std::unique_ptr<char[]> bigger(new char[size]);
    if (used_ > 0) std::memcpy(bigger.get(), buf_.get(), used_);
    buf_ = std::move(bigger);
    cap_ = size;
  }
  void Put(const char* text, size_t n) {
    if (n > 0) std::memcpy(Grow(n), text, n);
  }
  // A line end and the level's blanks at at, where Grow gave room for
  // them (and the slack behind).
  void PutIndent(char* at) {
    static constexpr char kIndent[16] = {'\r', '\n', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ',  ' ',  ' ', ' ', ' ', ' ', ' ', ' '};
    if (level_ <= 14) {
      std::memcpy(at, kIndent, 16);
      return;
    }
    at[0] = '\r';
    at[1] = '\n';
    std::memset(at + 2, ' ', size_t(level_));
  }
  void Indent() { PutIndent(Grow(2 + size_t(level_))); }
  void StartLine() {
    if (lastWasTag_) {
      Indent();
      line_ = true;
    }
    lastWasTag_ = true;
  }
  std::unique_ptr<char[]> buf_;  // the text in its first used_ bytes
  size_t cap_ = 0;
  size_t used_ = 0;
  int level_ = 0;
  bool line_ = false;
  bool lastWasTag_ = false;
};

struct ApiArgs {
  std::string text;  // query and form text
  std::string Get(const std::string& name) const { return GetCodeArgumentText(text, name); }
  // The arguments in order, names as written and values decoded.
  std::vector<std::pair<std::string, std::string>> All() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const http_argument& a : GetHTTPArguments(text)) out.emplace_back(UrlDecode(ApiText(a.name)), UrlDecode(ApiText(a.value)));
    return out;
  }
};

// Where a field's text is made when it is not read in place.
struct FieldScratch {
  hstring whole;
  unsigned char text[256];
  char digits[16];
};

// A field's value as the API writes it: a text field's bytes from whole,
// a register's string and whole-number fields as the field holds them,
// any other's from text (as a length-byte string), marks as "1" or "0".
std::string_view FieldBytes(FileDesc2* reg, BlockDesc* blk, bool isRow, const void* image, int n, int type,
                            FieldScratch& scratch) {
  if (!isRow && reg && type == M4TextField) {
    F3Get(reg, image, n, scratch.whole, 0);
    return std::string_view(scratch.whole.data() ? scratch.whole.data() : "", size_t(scratch.whole.length()));
  }
  if (!isRow && reg && n >= 0 && n < reg->fieldCount) {
    const FieldDesc& f = FileFields(reg)[n];
    std::string_view view;
    if (M4DTextView(static_cast<const char*>(image) + f.fo, M4Type(f.type), short(f.length), scratch.digits, &view))
      return view;
  }
  unsigned char* text = scratch.text;
  text[0] = 0;
  GetRecordAccess()->GetText(reg, blk, isRow, image, n, text);
  if (type == M4Mark) return text[0] != 0 && text[1] == 18 ? "1" : "0";
  return std::string_view(reinterpret_cast<const char*>(text + 1), text[0]);
}

std::string FieldValue(FileDesc2* reg, BlockDesc* blk, bool isRow, const void* image, int n, int type) {
  FieldScratch scratch;
  return std::string(FieldBytes(reg, blk, isRow, image, n, type, scratch));
}

// "<name>" and "</name>" as the formatted writers place them.
void WebApiOpenCTag(XmlOut& x, const char* name) { x.Open("<" + std::string(name) + ">"); }
void WebApiCloseCTag(XmlOut& x, const char* name) { x.Close("</" + std::string(name) + ">"); }

// Appends the version attribute every data element carries.
void WebApiAddAttributeSystemVersion(std::vector<std::pair<std::string, std::string>>& attributes) {
  attributes.emplace_back("systemversion", kSystemVersion);
}

void WebApiOutField(XmlOut& x, const std::string& name, const std::string& value) {
  x.Field("<" + name + ">", value.data(), value.size(), "</" + name + ">");
}

// A field a reply writes: its number, type and place in the image, and its
// element's tags.
struct FieldOut {
  int number;
  int type;
  int fo;
  std::string open, close;
};

// The fields of a record, or of its rows, that a reply writes: those the
// fields argument names (all when it is empty) that are no secret. Chosen
// once for all the records of a listing.
struct RecordOut {
  std::string open, close;  // the register's element
  std::vector<FieldOut> fields;
  std::vector<FieldOut> rowFields;
  const ArDesc* layout = nullptr;  // the rows' layout when rows are written
};

FieldOut MakeFieldOut(int number, int type, int fo, const std::string& name) {
  return FieldOut{number, type, fo, "<" + name + ">", "</" + name + ">"};
}

std::vector<FieldOut> RowFieldsOut(const ArDesc* layout, const std::string& fields) {
  std::vector<FieldOut> out;
  const RowFieldDesc* rf = RowFields(layout);
  for (int i = 0; i < layout->rowFieldCount; i++) {
    const std::string name = PText(rf[i].name);
    if (FieldInList(fields, name) && !WebSecretField(name)) out.push_back(MakeFieldOut(i, rf[i].type, rf[i].fo, name));
  }
  return out;
}

RecordOut PlanRecordOut(FileDesc2* reg, const std::string& fields, bool withRows) {
  RecordOut plan;
  plan.open = "<" + std::string(reg->cname) + ">";
  plan.close = "</" + std::string(reg->cname) + ">";
  const FieldDesc* f = FileFields(reg);
  for (int i = 0; i < reg->fieldCount; i++) {
    const std::string name = PText(f[i].name);
    if (FieldInList(fields, name) && !WebSecretField(name)) plan.fields.push_back(MakeFieldOut(i, f[i].type, f[i].fo, name));
  }
  if (const ArDesc* layout = FileMatrix(reg); withRows && layout) {
    plan.layout = layout;
    plan.rowFields = RowFieldsOut(layout, fields);
  }
  return plan;
}

void OutFields(XmlOut& x, FileDesc2* reg, BlockDesc* blk, bool isRow, const void* image,
               const std::vector<FieldOut>& fields, bool includeDefaults) {
  FieldScratch scratch;
  for (const FieldOut& f : fields) {
    const char* at = static_cast<const char*>(image) + f.fo;
    if (!includeDefaults && M4DIsDefault(at, f.type)) continue;
    const std::string_view value = FieldBytes(reg, blk, isRow, image, f.number, f.type, scratch);
    x.Field(f.open, value.data(), value.size(), f.close);
  }
}

void WebApiOutRow(XmlOut& x, FileDesc2* reg, BlockDesc* blk, const std::vector<FieldOut>& fields, const row& r,
                  int number, bool includeDefaults) {
  x.Open("<row rownumber=\"" + std::to_string(number) + "\">");
  OutFields(x, reg, blk, true, r.get_dpr(), fields, includeDefaults);
  x.Close("</row>");
}

void WebApiOutRecord(XmlOut& x, const record& rec, const RecordOut& plan, bool includeDefaults) {
  FileDesc2* reg = rec.get_fnr();
  x.Open(plan.open);
  OutFields(x, reg, nullptr, false, rec.get_const_dpr(), plan.fields, includeDefaults);
  if (plan.layout) {
    WebApiOpenCTag(x, "rows");
    row r(reg);
    const int n = rec.count_rows();
    for (int i = 0; i < n; i++) {
      rec.get_row(i, r);
      WebApiOutRow(x, reg, nullptr, plan.rowFields, r, i, includeDefaults);
    }
    WebApiCloseCTag(x, "rows");
  }
  x.Close(plan.close);
}

// The main key as link text: each segment's value as text, URL-encoded,
// joined by "/".
std::string KeyText(const record& rec) {
  hstring text;
  rec.get_rlink_in_text(text);
  return ApiText(text);
}

// Whether a key text has no more segments than the main key has fields: a
// text with more ("A/B" for a key of one field, its "/" not encoded) names
// no record, where the segments left over would be dropped and the record
// of the first ones read or changed.
bool KeyTextFits(const KeyDesc* key, const std::string& text) {
  return key && std::count(text.begin(), text.end(), '/') < key->segCount;
}

void SetKeyText(record& rec, const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  rec.set_text_rlink_fields(h);
}

int64_t DatabaseSequence() {
  DataBaseVersionType* v = GetThreadDV();
  return v ? int64_t(D4HdrSequence(v)) : 0;
}

// A field's value as set from text into an image, compared as the key
// loop compares (texts without regard to letter case).
int CompareField(FileDesc2* reg, const void* a, const void* b, int n) {
  const std::string x = FieldValue(reg, nullptr, false, a, n, FileFields(reg)[n].type);
  const std::string y = FieldValue(reg, nullptr, false, b, n, FileFields(reg)[n].type);
  const int type = FileFields(reg)[n].type;
  if (type == M4Str || type == M4TextField) return strcasecmp(x.c_str(), y.c_str());
  // Numbers and dates: compare their stored bytes through the text form
  // when that is numeric, else as text.
  char* endX = nullptr;
  char* endY = nullptr;
  const double dx = std::strtod(x.c_str(), &endX);
  const double dy = std::strtod(y.c_str(), &endY);
  if (!x.empty() && !y.empty() && *endX == 0 && *endY == 0) return dx < dy ? -1 : dx > dy ? 1 : 0;
  if (x.empty() || y.empty()) return x.empty() ? (y.empty() ? 0 : -1) : 1;
  return std::strcmp(x.c_str(), y.c_str());
}

// The login's level for the register, as the interface reads it: a
// session without an access record (a database without users) has full
// access, level 1; a level a stored row gives is taken as it stands.
int ApiRegisterLevel(m4_slot_id slot, FileDesc2* reg) {
  if (!SlotAccess(slot)) return 1;
  return SlotRegisterLevel(slot, reg->cname);
}

// Reading and writing a register both need level 1, 2 or 3: 4 and 5
// refuse, as does a level of 0 or above 5 that a row gives.
bool ApiLevelAllows(int level) { return level >= 1 && level <= 3; }

int Refuse(XmlOut& x, bool basic, bool withDeclaration) {
  if (basic) return 401;
  if (withDeclaration) x.Line(kDeclaration);
  x.Error("not authorized to read this resource");
  return 403;
}

int WebApiGetRegister(XmlOut& x, FileDesc2* reg, const ApiArgs& args, bool basic, m4_slot_id slot) {
  if (!ApiLevelAllows(ApiRegisterLevel(slot, reg))) return Refuse(x, basic, false);
  x.Line(kDeclaration);
  const std::string fields = args.Get("fields");
  const ArDesc* layout = FileMatrix(reg);
  bool withRows = false;
  if (layout) {
    withRows = fields.empty();
    const RowFieldDesc* rf = RowFields(layout);
    for (int i = 0; !withRows && i < layout->rowFieldCount; i++) withRows = FieldInList(fields, PText(rf[i].name));
  }
  const bool synced = (reg->flags & kRegHasSyncIndex) != 0;
  const std::string updatesAfter = args.Get("updates_after");
  const std::string deletesAfter = args.Get("deletes_after");
  const long limit = std::atol(args.Get("limit").c_str());
  if (!updatesAfter.empty()) {
    if (!synced) {
      x.Error("updates_after not supported for this register");
      return 204;
    }
    const uint64_t start = std::strtoull(updatesAfter.substr(0, 255).c_str(), nullptr, 10) + 1;
    XmlOut inner;
    int64_t last = int64_t(start);
    record rec(reg);
    int32_t recid = -1, position = -1;
    bool damaged = false;
    long written = 0;
    bool cont = true;
    const RecordOut plan = PlanRecordOut(reg, fields, withRows);
    while (m4_LoopSequence(reg, start, rec.get_dpr(), 0, cont, &recid, &position, true, &damaged)) {
      cont = true;
      if (limit >= 1 && written >= limit) break;
      // A record the login's limited access hides is left out.
      if (!SessionMaySeeRecord(reg, rec.get_dpr())) continue;
      WebApiOutRecord(inner, rec, plan, true);
      written++;
      last = int64_t(D4RecordGetSequence(reg, recid));
    }
    x.Open(XmlOut::Element("data", {{"register", reg->cname}, {"sequence", std::to_string(last)},
                                    {"systemversion", kSystemVersion}}));
    x.Append(inner);
    x.Close("</data>");
    return 200;
  }
  if (!deletesAfter.empty()) {
    if (!synced) {
      x.Error("deletes_after not supported for this register");
      return 204;
    }
    const int64_t start = int64_t(std::strtoull(deletesAfter.substr(0, 255).c_str(), nullptr, 10)) + 1;
    int64_t last = start;
    XmlOut inner;
    FileDesc2* hist = NameToVc(gdefsp, "UUIDHistoryVc");
    const std::string element = std::string(reg->cname) + "_delete";
    if (hist && hist->recLength > 0) {
      record h(hist);
      SetFieldText(h, "VcName", reg->cname);
      h.set_integer("Op", 2);
      hstring seq;
      seq.copyc(std::to_string(start).c_str());
      hstring seqName;
      seqName.copyc("HistSeqNo");
      F3Set(hist, h.get_dpr(), seqName, seq);
      int32_t position = -1, positionRecid = -1;
      long written = 0;
      bool cont = true;
      while (m4_LoopCKey(hist, "OpSeqNo", h.get_dpr(), 3, cont, &position, &positionRecid)) {
        if (FieldText(h, "VcName") != reg->cname || h.get_integer("Op") != 2) break;
        if (limit >= 1 && written >= limit) break;
        // A delete of a record the login's limited access hides is left
        // out, as the record was from every listing.
        if (RemovalHiddenFromSession(reg, h)) continue;
        unsigned char text[256] = {};
        F3Get(hist, h.get_dpr(), "ForUUID", text, 0);
        inner.Open("<" + element + ">");
        WebApiOutField(inner, "UUID", PText(text));
        inner.Close("</" + element + ">");
        F3Get(hist, h.get_dpr(), "HistSeqNo", text, 0);
        last = std::atoll(PText(text).c_str());
        written++;
      }
    }
    x.Open(XmlOut::Element("data", {{"register", reg->cname}, {"sequence", std::to_string(last)},
                                    {"systemversion", kSystemVersion}}));
    x.Append(inner);
    x.Close("</data>");
    return 200;
  }
  // Key listing: filters, sort with range, offset and limit.
  record from(reg), to(reg), loop(reg), end(reg);
  std::vector<int> filtered;
  const FieldDesc* f = FileFields(reg);
  // A filter argument's name starts so: without one, no field is asked.
  const bool anyFilter = strcasestr(args.text.c_str(), "filter.") != nullptr;
  for (int i = 0; anyFilter && i < reg->fieldCount; i++) {
    // A secret is no filter: ranges over it would tell its value.
    if (WebSecretField(PText(f[i].name))) continue;
    const std::string value = args.Get("filter." + PText(f[i].name));
    if (value.empty()) continue;
    filtered.push_back(i);
    const size_t colon = value.find(':');
    hstring a, b;
    const std::string lo = colon == std::string::npos ? value : value.substr(0, colon);
    const std::string hi = colon == std::string::npos ? value : value.substr(colon + 1);
    a.copy_data(lo.data(), int(lo.size()));
    b.copy_data(hi.data(), int(hi.size()));
    F3Set(reg, from.get_dpr(), i, a);
    F3Set(reg, to.get_dpr(), i, b);
  }
  const std::string sort = UrlDecode(args.Get("sort"));
  const std::string range = UrlDecode(args.Get("range"));
  std::string keyName;
  int sortField = -1;
  int match = 0;
  std::string rangeStart, rangeEnd;
  if (!sort.empty()) {
    hstring sortName;
    sortName.copy_data(sort.data(), int(sort.size()));
    FieldDesc* sf = WebSecretField(sort) ? nullptr : FieldFdesc(reg, sortName);
    if (!sf) {
      x.Error("the sort field does not exist");
      return 422;
    }
    sortField = FnFromFo(reg, sf->fo);
    const KeyDesc* key = FirstKey(reg);
    for (int k = 0; key && k <= reg->lastKey; k++, key = NextKey(key)) {
      if (key->segCount < 1 || KeySegs(key)[0].segFo != sf->fo) continue;
      const std::string name = PText(key->name);
      if (keyName.empty()) keyName = name;
      if (name == sort) {
        keyName = name;
        break;
      }
    }
    if (keyName.empty()) {
      x.Error("the sort field can not be sorted on");
      return 422;
    }
    const size_t colon = range.find(':');
    rangeStart = colon == std::string::npos ? range : range.substr(0, colon);
    rangeEnd = colon == std::string::npos ? range : range.substr(colon + 1);
    hstring a, b;
    a.copy_data(rangeStart.data(), int(rangeStart.size()));
    b.copy_data(rangeEnd.data(), int(rangeEnd.size()));
    F3Set(reg, loop.get_dpr(), sortField, a);
    F3Set(reg, end.get_dpr(), sortField, b);
    match = 1;
  } else if (!range.empty()) {
    x.Error("can not use range without sort");
    return 422;
  }
  long offset = std::atol(args.Get("offset").c_str());
  std::vector<std::pair<std::string, std::string>> attributes = {{"register", reg->cname},
                                                                  {"sequence", std::to_string(DatabaseSequence())}};
  if (sortField >= 0) {
    attributes.emplace_back("sort", PText(f[sortField].name));
    attributes.emplace_back("key", keyName);
  }
  if (!range.empty())
    attributes.emplace_back("range", FieldValue(reg, nullptr, false, loop.get_dpr(), sortField, f[sortField].type) + ":" +
                                         FieldValue(reg, nullptr, false, end.get_dpr(), sortField, f[sortField].type));
  WebApiAddAttributeSystemVersion(attributes);
  x.Open(XmlOut::Element("data", attributes));
  long written = 0;
  (void)match;
  const RecordOut plan = PlanRecordOut(reg, fields, withRows);
  if (limit > 0 && !withRows) {
    // Room for the records asked for, about a line of text per field: the
    // reply grows in place instead of by copies.
    size_t perRecord = plan.open.size() + plan.close.size() + 8;
    for (const FieldOut& f : plan.fields) perRecord += f.open.size() + f.close.size() + 24;
    x.Reserve(perRecord * size_t(limit < 1000 ? limit : 1000));
  }
  KeyLoop walk(reg, keyName.empty() ? nullptr : keyName.c_str());
  while (walk.next(loop.get_dpr(), 0)) {
    if (sortField >= 0 && !rangeEnd.empty() && CompareField(reg, loop.get_dpr(), end.get_dpr(), sortField) > 0) break;
    bool keep = true;
    for (int n : filtered) {
      if (CompareField(reg, loop.get_dpr(), from.get_dpr(), n) < 0 ||
          CompareField(reg, loop.get_dpr(), to.get_dpr(), n) > 0)
        keep = false;
    }
    // A record the login's limited access hides is no match.
    if (!keep || !SessionMaySeeRecord(reg, loop.get_dpr())) continue;
    if (offset > 0) {
      offset--;
      continue;
    }
    WebApiOutRecord(x, loop, plan, true);
    // A full listing reads no further record.
    if (limit > 0 && ++written >= limit) break;
  }
  x.Close("</data>");
  return 200;
}

// A settings block is only read here. A login that may read it is told
// the method is not allowed (asking it to log in again would read as a
// wrong password); one that may not is refused as a read is.
int RefuseBlockWrite(XmlOut& x, BlockDesc* blk, bool basic, m4_slot_id slot) {
  if (SlotBlockAccess(slot, blk->cname) >= kAccessNone) return Refuse(x, basic, false);
  x.Error("the method is not allowed");
  return 405;
}

int GetBlock(XmlOut& x, BlockDesc* blk, const ApiArgs& args, bool basic, m4_slot_id slot) {
  // Blocks hold secrets (mail and key passwords): they follow the
  // login's block access.
  if (SlotBlockAccess(slot, blk->cname) >= kAccessNone) return Refuse(x, basic, false);
  block b(blk, true);
  x.Line(kDeclaration);
  const std::string fields = args.Get("fields");
  x.Open("<data>");
  x.Open("<" + std::string(blk->cname) + ">");
  int status = 200;
  const RecordAccess* access = GetRecordAccess();
  if (blk->kind == 1) {
    const FieldDesc* f = BlockFields(blk);
    void* image = BlockLoad(blk);
    for (int i = 0; image && i < blk->fieldCount; i++) {
      const std::string name = PText(f[i].name);
      // The settings that never leave the server (the master login's
      // checksum, the company enquiry key) go by their block's own list.
      if (!FieldInList(fields, name) || WebSecretField(name) || IsBlockSecretField(blk, name.c_str())) continue;
      unsigned char text[256] = {};
      access->GetText(nullptr, blk, false, image, i, text);
      std::string value = PText(text);
      if (f[i].type == M4Mark) value = !value.empty() && value[0] == 18 ? "1" : "0";
      WebApiOutField(x, name, value);
    }
    if (image) BlockUnload(blk);
  } else if (blk->kind == 0) {
    if (const ArDesc* layout = BlockMatrix(blk)) {
      WebApiOpenCTag(x, "rows");
      row r(blk);
      std::vector<FieldOut> rowFields = RowFieldsOut(layout, fields);
      const RowFieldDesc* rf = RowFields(layout);
      std::erase_if(rowFields,
                    [&](const FieldOut& f) { return IsBlockSecretField(blk, PText(rf[f.number].name).c_str()); });
      const int n = b.count_rows();
      for (int i = 0; i < n; i++) {
        b.get_row(i, r);
        WebApiOutRow(x, nullptr, blk, rowFields, r, i, true);
      }
      WebApiCloseCTag(x, "rows");
    }
  } else {
    x.Error("block type can not be processed");
    status = 422;
  }
  x.Close("</" + std::string(blk->cname) + ">");
  x.Close("</data>");
  return status;
}

// One record by the main key in the path: the data element with it, or
// 404 when there is none.
int WebApiGetRecord(XmlOut& x, FileDesc2* reg, const std::string& keyText, const ApiArgs& args, bool basic,
                    m4_slot_id slot) {
  if (!ApiLevelAllows(ApiRegisterLevel(slot, reg))) return Refuse(x, basic, false);
  record rec(reg);
  SetKeyText(rec, keyText);
  const KeyDesc* key = FirstKey(reg);
  // A record the login's limited access hides is as one that is not.
  if (!KeyTextFits(key, keyText) || !m4_ReadFirstLPMain(reg, rec.get_dpr(), key->segCount, kIxExact, nullptr, nullptr) ||
      !SessionMaySeeRecord(reg, rec.get_dpr())) {
    x.Error("the resource was not found");
    return 404;
  }
  x.Line(kDeclaration);
  const std::string fields = args.Get("fields");
  const ArDesc* layout = FileMatrix(reg);
  bool withRows = false;
  if (layout) {
    withRows = fields.empty();
    const RowFieldDesc* rf = RowFields(layout);
    for (int i = 0; !withRows && i < layout->rowFieldCount; i++) withRows = FieldInList(fields, PText(rf[i].name));
  }
  x.Open(XmlOut::Element("data", {{"register", reg->cname}, {"sequence", std::to_string(DatabaseSequence())},
                                  {"systemversion", kSystemVersion}}));
  WebApiOutRecord(x, rec, PlanRecordOut(reg, fields, withRows), true);
  x.Close("</data>");
  return 200;
}

// Whether text is a whole number from lo to hi: an optional sign, then
// digits only.
bool WholeNumberIn(const std::string& text, long long lo, long long hi) {
  size_t at = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (at >= text.size() || text.size() > 20) return false;
  for (size_t i = at; i < text.size(); i++)
    if (text[i] < '0' || text[i] > '9') return false;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  return errno == 0 && n >= lo && n <= hi;
}

// Whether text is a decimal number: an optional sign, digits, and a point
// with digits after it; no more digits than a stored value keeps.
bool DecimalNumber(const std::string& text, bool allowNegative) {
  size_t at = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (at == 1 && text[0] == '-' && !allowNegative) return false;
  int digits = 0;
  bool point = false, after = false;
  for (size_t i = at; i < text.size(); i++) {
    if (text[i] == '.' && !point) {
      point = true;
    } else if (text[i] >= '0' && text[i] <= '9') {
      digits++;
      if (point) after = true;
    } else {
      return false;
    }
  }
  return digits > 0 && digits <= 18 && (!point || after);
}

// Whether text is a date of the fixed form year-month-day that exists.
bool FixedFormDate(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int year = std::atoi(text.substr(0, 4).c_str()), month = std::atoi(text.substr(5, 2).c_str()),
            day = std::atoi(text.substr(8, 2).c_str());
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= M4DaysInMonth(year, month);
}

// Whether text is a time of day: hours:minutes, with :seconds or not.
bool TimeOfDay(const std::string& text) {
  if ((text.size() != 5 && text.size() != 8) || text[2] != ':' || (text.size() == 8 && text[5] != ':')) return false;
  for (size_t i = 0; i < text.size(); i++)
    if (i % 3 != 2 && (text[i] < '0' || text[i] > '9')) return false;
  const int h = std::atoi(text.substr(0, 2).c_str()), m = std::atoi(text.substr(3, 2).c_str()),
            sec = text.size() == 8 ? std::atoi(text.substr(6, 2).c_str()) : 0;
  return h <= 23 && m <= 59 && sec <= 59;
}

// Why a value does not fit a field of the type and declared length as
// the API writes it; empty when it fits. Texts are checked by storing them
// through probe (into a scratch image) and reading them back: what the
// field cannot hold whole comes back cut.
std::string ValueFault(int type, int length, const std::string& value,
                       const std::function<std::string(const std::string&)>& probe) {
  if (value.empty()) return std::string();  // a blank value clears the field
  switch (type) {
    case M4Int: case M4Set: case M4Image:
      return WholeNumberIn(value, -32768, 32767) ? std::string() : "not a whole number from -32768 to 32767";
    case M4Mark:
      return value == "0" || value == "1" ? std::string() : "not 0 or 1";
    case M4Long: case M4NLong:
      return WholeNumberIn(value, INT32_MIN, INT32_MAX) ? std::string()
                                                        : "not a whole number from -2147483648 to 2147483647";
    case M4ULong64:
      return value.size() <= 19 && value[0] != '-' && WholeNumberIn(value, 0, INT64_MAX) ? std::string()
                                                                                        : "not a whole number of at most 19 digits";
    case M4Date: case M4longDate:
      return FixedFormDate(value) ? std::string() : "not a date of the form year-month-day";
    case M4Time: case M4STime:
      return TimeOfDay(value) ? std::string() : "not a time of the form hours:minutes[:seconds]";
    case M4Matrix: case M4StatMat: case M4PackedMatrix: case M4Blob: case M4Pict: case M4Softvars:
    case M4Dummy: case M4Label: case M4Chk: case M4Rad: case M4Bool: case M4xxx1: case M4String:
      return "a field the API does not write";
    default:
      break;
  }
  if (BaseType(type) == M4Val)
    return DecimalNumber(value, type != M4UVal && type != M4UPrcnt) ? std::string() : "not a number";
  // A text the field cuts comes back shorter (one it only writes in its
  // own letters, as upper case, comes back as long).
  if (BaseType(type) == M4Str && probe(value).size() < value.size())
    return "longer than the " + std::to_string(length) + " characters the field holds";
  return std::string();
}

// A write of a login of limited access that would store a record it may
// not see (under another owner) is refused, naming the owner field; true
// when it was.
bool RefuseAnotherOwner(XmlOut& x, record& rec) {
  FileDesc2* reg = rec.get_fnr();
  if (!LimitedWriteRefused(reg, rec.get_dpr(), true)) return false;
  const FieldDesc* owner = reg->userFo >= 0 ? FieldFoDesc(reg, reg->userFo) : nullptr;
  if (!owner && reg->groupFo >= 0) owner = FieldFoDesc(reg, reg->groupFo);
  x.Open(XmlOut::Element("error", {{"description", "the record would belong to another user"},
                                   {"row", "-1"},
                                   {"field", owner ? PText(owner->name) : std::string()}}));
  x.Close("</error>");
  return true;
}

// The reply of a write: the saved record, or the error of the save.
void WriteReply(XmlOut& x, const record& rec, int16_t error, bool saved, const CollectedUserError& messages) {
  FileDesc2* reg = rec.get_fnr();
  // Messages the hooks and checks raised, in order.
  for (const CollectedMessage& m : messages.messages) {
    x.Open(XmlOut::Element("message", {{"description", UserErrorText(m.number, m.text.c_str())}}));
    x.Close("</message>");
  }
  if (saved) {
    x.Open(XmlOut::Element("data", {{"register", reg->cname},
                                    {"sequence", std::to_string(DatabaseSequence())},
                                    {"url", "/api/" + std::to_string(GetThreadCompno()) + "/" + reg->cname + "/" +
                                                KeyText(rec)},
                                    {"systemversion", kSystemVersion}}));
    WebApiOutRecord(x, rec, PlanRecordOut(reg, "", true), false);
    x.Close("</data>");
  } else {
    // The message the save was refused with (the check's, the duplicate
    // test's), else the save's own error code; the field it points at.
    const int32_t number = messages.number > 0 ? messages.number : error;
    const FieldErrorLocation& at = ThreadFieldError();
    x.Open(XmlOut::Element("error", {{"code", std::to_string(number)},
                                     {"description", number > 0 ? UserErrorText(number, "") : "the record was not saved"},
                                     {"row", std::to_string(at.row)},
                                     {"field", std::to_string(at.field)}}));
    x.Close("</error>");
  }
}

int Write(XmlOut& x, FileDesc2* reg, const std::string& keyText, const std::string& method, const ApiArgs& args,
          bool basic, m4_slot_id slot) {
  // A write also keeps what the level lets the user do in his windows and
  // over the client connection: at 2 he only reads, at 3 he adds records
  // but changes none that is stored.
  const int level = ApiRegisterLevel(slot, reg);
  if (!ApiLevelAllows(level) || !(method == "POST" ? AccessLevelAllowsInsert(level) : AccessLevelAllowsChange(level)))
    return Refuse(x, basic, false);
  x.Line(kDeclaration);
  int16_t error = -1;
  // Messages raised while the record is edited and saved are collected
  // for the reply instead of being shown.
  UserErrorCollection collection;
  // A record that was not saved is answered as such (422), never as
  // success.
  ThreadFieldError() = FieldErrorLocation{};
  // A value that does not fit its field is refused before anything is
  // stored or any hook runs.
  const WebApiEditFault fault = WebApiCheckEdits(reg, args.text);
  if (!fault.reason.empty()) {
    x.Open(XmlOut::Element("error", {{"description", fault.reason}, {"row", std::to_string(fault.row)},
                                     {"field", fault.field}}));
    x.Close("</error>");
    return 422;
  }
  if (method == "POST") {
    // A new record starts as the register's new records do (its defaults
    // hook numbers and dates it), then takes the request's values.
    record rec(reg);
    RecordNew(rec);
    WebApiApplyEdits(rec, args.text);
    if (RefuseAnotherOwner(x, rec)) return 422;
    int32_t recid = -1;
    const bool saved = m4_InsertPost1(reg, rec.get_dpr(), &recid, &error, -1);
    WriteReply(x, rec, error, saved, collection.collected());
    return saved ? 200 : 422;
  }
  record old(reg), changed(reg);
  SetKeyText(old, keyText);
  const KeyDesc* key = FirstKey(reg);
  if (keyText.empty() || !KeyTextFits(key, keyText) ||
      !m4_ReadFirstLPMain(reg, old.get_dpr(), key->segCount, kIxExact, nullptr, nullptr) ||
      !SessionMaySeeRecord(reg, old.get_dpr())) {
    x.Error("the resource was not found");
    return 404;
  }
  // A record a user holds in a window for his change stays his until he
  // stores or leaves it: the write would free his lock, and his change
  // would meet a record changed under it. The reply names the holder in
  // the text a second user of the desktop is told.
  hstring holder;
  if (IsPostLocked(reg, old.get_dpr(), holder)) {
    x.Open(XmlOut::Element("error", {{"code", std::to_string(kMsgRecordInUse)},
                                     {"description", UserErrorText(kMsgRecordInUse, ApiText(holder).c_str())},
                                     {"row", "-1"},
                                     {"field", "-1"}}));
    x.Close("</error>");
    return 409;
  }
  changed.copy(old);
  WebApiApplyEdits(changed, args.text);
  if (RefuseAnotherOwner(x, changed)) return 422;
  const bool saved = m4_UpdatePostID4(reg, changed.get_dpr(), old.get_dpr(), &error, -1);
  WriteReply(x, changed, error, saved, collection.collected());
  return saved ? 200 : 422;
}

}  // namespace

bool WebSecretField(const std::string& name) {
  static const char* const kSecretParts[] = {"passw", "pwhash", "pwsalt", "secret", "privatekey", "apikey"};
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* part : kSecretParts)
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

bool FieldInList(const std::string& fields, const std::string& name) {
  if (fields.empty()) return true;
  size_t from = 0;
  while (from <= fields.size()) {
    size_t end = fields.find(',', from);
    if (end == std::string::npos) end = fields.size();
    if (end - from == name.size() && strncasecmp(fields.c_str() + from, name.c_str(), name.size()) == 0) return true;
    from = end + 1;
  }
  return false;
}

namespace {

// The record window definition of a register: its name without the last
// two characters, then "DClass".
const uint8_t* RecordWindowDef(const FileDesc2* reg) {
  std::string name = reg->cname;
  if (name.size() >= 2) name.resize(name.size() - 2);
  name += "DClass";
  return WNameR4Desc(name.c_str(), 0);
}

// Control number (0-based) of the first control, or matrix column, bound to
// the field offset; -1 when none.
int ControlOfField(const uint8_t* def, int fieldOffset, bool matrixColumn) {
  if (!def) return -1;
  const uint8_t* first = matrixColumn ? WebWdMtcp(def) : WebWdCrcp(def);
  const int count = WdCnt(def, matrixColumn ? kR4MatrixColumns : kR4Controls);
  for (int i = 0; first && i < count; i++) {
    const Cdesc* c = matrixColumn ? GetMcdescp(def, i) : DoGetCdescp(first, i, count);
    if (c && c->fieldOffset == fieldOffset) return i;
  }
  return -1;
}

// Runs the after-edit hook of field fn of the record window with the
// record in the web API's record slot (window 4242).
void RunAfterEditHook(record& rec, int fn) {
  SetPseudoWindowRecord(rec.get_fnr(), rec.get_dpr());
  int changed = 1;
  DoEditFieldAfter(kPseudoWindow, fn, &changed);
  SetPseudoWindowRecord(nullptr, nullptr);
}

}  // namespace

WebApiEditFault WebApiCheckEdits(FileDesc2* reg, const std::string& arguments) {
  WebApiEditFault fault;
  if (!reg) return fault;
  ApiArgs args{arguments};
  const RecordAccess* access = GetRecordAccess();
  record probe(reg);
  row probeRow(reg);
  auto refuse = [&fault](const std::string& field, int rowNumber, const std::string& reason) {
    fault.field = field;
    fault.row = rowNumber;
    fault.reason = reason;
  };
  for (const auto& [name, value] : args.All()) {
    if (name.rfind("set_field.", 0) == 0) {
      const std::string field = name.substr(10);
      // A name the request made up is no fault of the program: looked up
      // without the log's backtrace, which a client could repeat at will.
      const int n = RecordFieldNumber(reg, field.c_str());
      // A secret field is not there for the API: no reply shows it, and a
      // write would set a password or a hash past its own handling.
      if (n < 0 || n >= reg->fieldCount || WebSecretField(field)) {
        refuse(field, -1, "no such field");
        break;
      }
      const FieldDesc& f = FileFields(reg)[n];
      const std::string why = ValueFault(f.type, f.length, value, [&](const std::string& text) {
        hstring h;
        h.copy_data(text.data(), int(text.size()));
        F3Set(reg, probe.get_dpr(), n, h);
        return FieldValue(reg, nullptr, false, probe.get_dpr(), n, f.type);
      });
      if (!why.empty()) {
        refuse(field, -1, why);
        break;
      }
    } else if (name.rfind("set_row_field.", 0) == 0) {
      const std::string rest = name.substr(14);
      const size_t dot = rest.find('.');
      const std::string field = dot == std::string::npos ? rest : rest.substr(dot + 1);
      const ArDesc* layout = FileMatrix(reg);
      const int n = layout && dot != std::string::npos ? F4RowFieldNumber(reg, field.c_str(), 0) : -1;
      if (n < 0 || n >= layout->rowFieldCount || WebSecretField(field)) {
        refuse(field, -1, "no such row field");
        break;
      }
      const std::string number = rest.substr(0, dot);
      // Rows past a sane bound would only grow the record.
      if (!WholeNumberIn(number, 0, kWebApiMaxRow)) {
        refuse(field, -1, "not a row number from 0 to " + std::to_string(kWebApiMaxRow));
        break;
      }
      const RowFieldDesc* rd = F4RowFieldDesc(reg, n);
      const std::string why = ValueFault(rd ? rd->type : M4Str, rd ? rd->length : 0, value, [&](const std::string& text) {
        hstring h;
        h.copy_data(text.data(), int(text.size()));
        access->SetText(reg, nullptr, true, probeRow.get_dpr(), n, h);
        unsigned char back[256] = {};
        access->GetText(reg, nullptr, true, probeRow.get_dpr(), n, back);
        return PText(back);
      });
      if (!why.empty()) {
        refuse(field, std::atoi(number.c_str()), why);
        break;
      }
    }
  }
  return fault;
}

void WebApiApplyEdits(record& rec, const std::string& arguments) {
  FileDesc2* reg = rec.get_fnr();
  if (!reg) return;
  ApiArgs args{arguments};
  const RecordAccess* access = GetRecordAccess();
  const uint8_t* def = RecordWindowDef(reg);
  for (const auto& [name, value] : args.All()) {
    hstring text;
    text.copy_data(value.data(), int(value.size()));
    if (name.rfind("set_field.", 0) == 0) {
      const int n = RecordFieldNumber(reg, name.substr(10).c_str());
      if (n < 0 || n >= reg->fieldCount) continue;
      if (FieldValue(reg, nullptr, false, rec.get_dpr(), n, FileFields(reg)[n].type) == value) continue;
      F3Set(reg, rec.get_dpr(), n, text);
      const int control = ControlOfField(def, FileFields(reg)[n].fo, false);
      if (control >= 0) RunAfterEditHook(rec, control + 1);
    } else if (name.rfind("set_row_field.", 0) == 0) {
      const std::string rest = name.substr(14);
      const size_t dot = rest.find('.');
      if (dot == std::string::npos) continue;
      const ArDesc* layout = FileMatrix(reg);
      const int n = layout ? F4RowFieldNumber(reg, rest.substr(dot + 1).c_str(), 0) : -1;
      if (n < 0 || n >= layout->rowFieldCount) continue;
      const long number = std::atol(rest.substr(0, dot).c_str());
      if (number < 0 || number > kWebApiMaxRow) continue;
      row r(reg);
      if (number < rec.count_rows()) rec.get_row(int(number), r);
      else r.clear(1);
      unsigned char old[256] = {};
      access->GetText(reg, nullptr, true, r.get_dpr(), n, old);
      if (PText(old) == value) continue;
      access->SetText(reg, nullptr, true, r.get_dpr(), n, text);
      rec.put_row(int(number), r);
      const RowFieldDesc* rd = F4RowFieldDesc(reg, n);
      const int column = rd ? ControlOfField(def, rd->fo, true) : -1;
      if (column >= 0) {
        SetPseudoWindowRecord(reg, rec.get_dpr());
        int first = 0, columns = 0;
        MatSize(kPseudoWindow, &first, &columns);
        SetPseudoWindowRecord(nullptr, nullptr);
        RunAfterEditHook(rec, first + columns * int(number) + column);
      }
    }
  }
}

int WebApi(const std::string& path, const std::string& method, const std::string& arguments, m4_slot_id slot,
           const WebApiSettings& settings, std::string* body) {
  XmlOut x;
  const bool basic = settings.allowBasic;
  int status = 0;
  const bool loggedIn = slot >= 0 && SlotUsage(slot) == kSlotHttp && !SlotUser(slot).empty();
  if (!loggedIn) {
    status = basic ? 401 : 403;
  } else if (!settings.restApi) {
    x.Error("the resource was not found");
    status = 404;
  } else {
    // "api/" company "/" name ["/" key]
    std::string rest = path.size() > 4 ? path.substr(4) : std::string();
    size_t slash = rest.find('/');
    const std::string code = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    const std::string keyText = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // A company code, else its number (the form the replies' url uses).
    const int company = WebApiCompanyOfCode(code);
    FileDesc2* reg = name.empty() ? nullptr : NameToVc(gdefsp, name.c_str());
    if (reg && reg->recLength <= 0) reg = nullptr;
    BlockDesc* blk = name.empty() || reg ? nullptr : NameToBlock(name.c_str());
    if (company < 1 || (!reg && !blk)) {
      x.Error("the resource was not found");
      status = 404;
    } else if (SlotCompany(slot) > 0 && SlotCompany(slot) != company) {
      // A login is the company's it logged in to: another company has
      // users and access groups of its own, which this login is not.
      status = Refuse(x, basic, false);
    } else {
      const int entryCompany = GetThreadCompno();
      SetThreadCompno(company);
      ApiArgs args{arguments};
      // Values are read and written in the fixed export form (dates
      // year-month-day, "." for decimals), whatever the thread's own.
      FixedExportFormat fixed;
      if (!RecheckSlotLogin(slot)) {
        // The user was closed, removed or given another password since
        // this session logged in: the login no longer holds.
        status = basic ? 401 : 403;
        if (settings.loginGone) *settings.loginGone = true;
      } else if (!SlotUserCanAction(slot, "RestAPI", true)) {
        // The login's access group closes the interface to it: no read
        // and no write, whatever its register levels say.
        x.Error("the resource is not allowed");
        status = 405;
      } else if (method == "GET" && reg && !keyText.empty()) {
        status = WebApiGetRecord(x, reg, keyText, args, basic, slot);
      } else if (method == "GET") {
        status = reg ? WebApiGetRegister(x, reg, args, basic, slot) : GetBlock(x, blk, args, basic, slot);
      } else if (method == "PUT") {
        status = 200;
      } else if ((method == "POST" || method == "PATCH") && settings.foreignBody) {
        x.Error("the request body is not a form (application/x-www-form-urlencoded): nothing was stored");
        status = 415;
      } else if (method == "POST" || method == "PATCH") {
        status = reg ? Write(x, reg, keyText, method, args, basic, slot) : RefuseBlockWrite(x, blk, basic, slot);
      } else {
        x.Error("the method is not allowed");
        status = 405;
      }
      SetThreadCompno(entryCompany);
    }
  }
  if (body) *body = x.Text();
  return status;
}

namespace {

// Whether a Content-Type names a form body (its parameters, such as the
// character set, aside).
bool FormContentType(const std::string& type) {
  static constexpr char kForm[] = "application/x-www-form-urlencoded";
  constexpr size_t n = sizeof kForm - 1;
  if (type.size() < n || strncasecmp(type.c_str(), kForm, n) != 0) return false;
  const size_t rest = type.find_first_not_of(" \t", n);
  return rest == std::string::npos || type[rest] == ';';
}

}  // namespace

void ServeWebApi(socket_ref socket, AnalysedRequest& request, m4_slot_id slot, uint8_t* keepAlive) {
  // The query and the path as sent, not as screened for pages: a value's
  // quote or angle bracket is data here (filters, ranges, keys, values
  // to store), and an entity's "&" would split the argument it is in.
  // The form body as sent: its values are decoded like the query's.
  std::string arguments = UnscreenHttpText(request.arguments);
  if (!request.served.raw_post_data.empty()) arguments += "&" + request.served.raw_post_data.str();
  std::string body;
  int status = 0;
  const std::string method = request.served.method;
  const std::string path = UnscreenHttpText(request.path);
  // The settings are read on the thread that serves the request (in the
  // same script-thread job as a read), and before a write's hold: no
  // database thread may copy the main thread's view while a write holds it.
  // A body without a type is read as a form, as it always was.
  const bool foreignBody = !request.served.raw_post_data.empty() && !request.postContentType.empty() &&
                           !FormContentType(request.postContentType);
  bool loginGone = false;
  auto readSettings = [foreignBody, &loginGone] {
    WebApiSettings settings;
    settings.foreignBody = foreignBody;
    settings.loginGone = &loginGone;
    settings.allowBasic = WebSettingIntHere("ModuleBlock", "AllowBasicHttpAuth") == 1;
    settings.restApi = WebSettingIntHere("ModuleBlock", "RestAPI") != 0;
    return settings;
  };
  if (method != "GET" && IsMainThread()) {
    // Writes are served on the main thread (the intake hands every API
    // method but GET there), one at a time, inside one disk hold.
    const WebApiSettings settings = readSettings();
    const m4_slot_id own = GetThreadSlotno();
    SetThreadSlotno(slot);
    D4DiskHold();
    status = WebApi(path, method, arguments, slot, settings, &body);
    D4DiskFlush();
    SetThreadSlotno(own);
  } else if (method != "GET") {
    status = 405;
    LogCText("An API write off the main thread was refused", kVerbSilent, nullptr);
  } else {
    // Reads run with a database thread's view, for the login's slot.
    RunWebWork([&](glExecType*) {
      const WebApiSettings settings = readSettings();
      const m4_slot_id own = GetThreadSlotno();
      SetThreadSlotno(slot);
      status = WebApi(path, method, arguments, slot, settings, &body);
      SetThreadSlotno(own);
    });
  }
  // A Basic login that no longer holds is made afresh by the next request
  // of the same credentials, against the user's record as it is then: a
  // password moved to another form logs in again, another password not.
  if (loginGone)
    if (m4session* session = GetThreadCurrentWebSession()) SetWebSessionAuth(session, "");
  if (!body.empty()) {
    hstring type;
    type.copyc("text/xml; charset=UTF-8");
    SetThreadHTTPCtType(type);
  }
  // The reply's area is the served request's own (as a page's routine
  // fills it).
  if (m4area* area = ServedReplyArea(socket, nullptr)) AddToM4Area(area, body.data(), int(body.size()));
  HoldNextHeader(socket);
  // The body is compressed on its way out when the client takes gzip, so
  // its length is not known here: such a reply goes chunked.
  WebSendContentType(socket, 4, int64_t(body.size()), keepAlive, status, time(nullptr), true);
}
