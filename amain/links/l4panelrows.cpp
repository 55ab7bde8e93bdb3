#include "links/l4panelrows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/growbytes.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "client/m4outstanding.h"
#include "compiler/q4areacall.h"
#include "compiler/q4callin.h"
#include "forms/g4setlists.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "engine/d4desc.h"
#include "links/l4archive.h"
#include "links/l4reccode.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "records/m4linkwalk.h"
#include "links/l4windowdata.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "records/m4remote.h"
#include "sync/y4syncglue.h"
#include "users/m4session.h"
#include "users/u4curuser.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/q4hash.h"
#include "users/u4viewfilter.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

PanelHooks gPanelHooks;

namespace {

// A length-byte text cut to max bytes, never inside a UTF-8 character.
void SetPText(unsigned char* out, const char* data, int length, int max) {
  int n = length < 0 ? 0 : length;
  if (n > max) {
    n = max;
    while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) n--;
  }
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, data, size_t(n));
}
void SetPText(unsigned char* out, const hstring& text, int max) {
  SetPText(out, text.data() ? text.data() : "", text.length(), max);
}
void SetPText(unsigned char* out, const std::string& text, int max) {
  SetPText(out, text.data(), int(text.size()), max);
}

int32_t Size(const handle_dummy_struct* rows) { return rows ? m4blocksize(rows) : 0; }

void Append(handle_dummy_struct** rows, const void* data, int size) {
  const int32_t at = Size(*rows);
  if (!HM2SetSize(rows, at + size) || !*rows) return;
  std::memcpy(reinterpret_cast<char*>(*rows) + at, data, size_t(size));
}

// The offset of row n, walking from the start; -1 past the end.
int32_t RowOffset(const handle_dummy_struct* rows, int n) {
  const int32_t end = Size(rows);
  int32_t at = 0;
  for (int i = 0; i < n; ++i) {
    if (at + int32_t(sizeof(rm_row)) > end) return -1;
    rm_row r;
    std::memcpy(&r, reinterpret_cast<const char*>(rows) + at, sizeof r);
    at += int32_t(sizeof(rm_row)) + int32_t(sizeof(rm_subrow)) * (r.subRows > 0 ? r.subRows : 0);
  }
  return at + int32_t(sizeof(rm_row)) <= end ? at : -1;
}

// The kind of a row from the register its id names, as this side knows it.
void RecomputeKind(rm_row& row) {
  if (row.heading || row.recid[0] == 0) return;
  FileDesc2* reg = nullptr;
  int32_t company = 0;
  (void)GetRLinkFields(row.recid, &reg, &company);
  const char* name = reg ? GetView2Name(reg) : "";
  row.kind = std::strcmp(name, "ActVc") == 0 ? kRowKindActivity
             : std::strcmp(name, "Attach2Vc") == 0 ? kRowKindAttachment : kRowKindOther;
}

// Rank of a row colour in the record's tint: overdue, then 9, then due
// today.
int TintRank(int32_t colour) { return colour == 19 ? 3 : colour == 9 ? 2 : colour == 7 ? 1 : 0; }

// Field numbers of a register, looked up once per walk (-1: no such field,
// or a field of another type, which the panel reads as missing). The
// fields of an image are then read where they lie, by number.
int PanelTyped(FileDesc2* reg, int n, int want) {
  return n >= 0 && n < reg->fieldCount && BaseType(FileFields(reg)[n].type) == want ? n : -1;
}
template <typename T>
T PanelValue(FileDesc2* reg, const void* image, int n) {
  T value{};
  std::memcpy(&value, static_cast<const char*>(image) + FileFields(reg)[n].fo, sizeof value);
  return value;
}
int16_t LinkTypeAt(const void* link, int32_t fo) {
  int16_t value = 0;
  std::memcpy(&value, static_cast<const char*>(link) + fo, sizeof value);
  return value;
}
const hstring& PanelText(FileDesc2* reg, const void* image, int n) {
  return *reinterpret_cast<const hstring*>(static_cast<const char*>(image) + FileFields(reg)[n].fo);
}


struct ActivityFields {
  FileDesc2* reg = nullptr;
  int okFlag = -1, transDate = -1, startTime = -1, mainPersons = -1, todoFlag = -1, textCode = -1, text = -1;
  int comment = -1;  // "Comment", the text the paste text shows
  void For(FileDesc2* r) {
    if (r == reg) return;
    reg = r;
    comment = PanelTyped(r, RecordFieldNumber(r, "Comment"), M4Str);
    okFlag = PanelTyped(r, RecordFieldNumber(r, "OKFlag"), M4Int);
    transDate = PanelTyped(r, RecordFieldNumber(r, "TransDate"), M4Date);
    startTime = PanelTyped(r, RecordFieldNumber(r, "StartTime"), M4Time);
    mainPersons = PanelTyped(r, RecordFieldNumber(r, "MainPersons"), M4Str);
    todoFlag = PanelTyped(r, RecordFieldNumber(r, "TodoFlag"), M4Int);
    textCode = RecordRowFieldNumber(r, "TextCode");
    text = RecordRowFieldNumber(r, "Text");
  }
};
// The offset in a row of row field n when it is of type want, else -1.
int32_t RowFieldAt(const ArDesc* matrix, int n, int want) {
  if (!matrix || n < 0 || n >= matrix->rowFieldCount) return -1;
  const RowFieldDesc& f = RowFields(matrix)[n];
  return BaseType(f.type) == want ? f.fo : -1;
}

struct MailFields {
  FileDesc2* reg = nullptr;
  int header = -1, math = -1, transDate = -1, transTime = -1, rowTyp = -1, addrCode = -1, mailbox = -1;
  // Where "RowTyp", "AddrCode" and "Mailbox" lie in a row, when the rows
  // are read where they lie in the image (rowsInPlace): an ordinary matrix
  // (one row type) whose fields the panel reads are of the types it reads
  // them as; otherwise each row is read through a copy.
  bool rowsInPlace = false;
  int32_t rowTypFo = -1, addrCodeFo = -1, mailboxFo = -1;
  void For(FileDesc2* r) {
    if (r == reg) return;
    reg = r;
    header = PanelTyped(r, RecordFieldNumber(r, "Header"), M4Str);
    math = RecordFieldNumber(r, "Math");
    transDate = PanelTyped(r, RecordFieldNumber(r, "TransDate"), M4Date);
    transTime = PanelTyped(r, RecordFieldNumber(r, "TransTime"), M4Time);
    rowTyp = RecordRowFieldNumber(r, "RowTyp");
    addrCode = RecordRowFieldNumber(r, "AddrCode");
    mailbox = RecordRowFieldNumber(r, "Mailbox");
    const ArDesc* matrix = FileMatrix(r);
    rowTypFo = RowFieldAt(matrix, rowTyp, M4Int);
    addrCodeFo = RowFieldAt(matrix, addrCode, M4Str);
    mailboxFo = RowFieldAt(matrix, mailbox, M4Long);
    rowsInPlace = matrix && matrix->rowTypes < 2 && rowTypFo >= 0 && (addrCode < 0 || addrCodeFo >= 0) &&
                  (mailbox < 0 || mailboxFo >= 0);
  }
};

// What one walk over a record's links gathers; each part is asked for on
// its own. The activity rows (link order) are appended to *rows; tint is
// the most urgent colour among them; the flags are those of ordinary links
// (to an attachment or a note: linked, to anything but an activity: other
// link); comments and descriptions are the mails linked with kinds 1 and 2
// (link order).
struct PanelWalk {
  handle_dummy_struct** rows = nullptr;
  bool noPasteText = true;
  bool wantTint = false;
  int32_t tint = 0;
  bool wantFlags = false;
  uint8_t linked = 0, otherLink = 0;
  std::vector<rwd_entry>* comments = nullptr;
  std::vector<rwd_entry>* descriptions = nullptr;
  int tintRank = 0;
  ActivityFields act;
  MailFields mail;
  // The links' "Comment" text field (-1: none).
  int linkComment = -1;
  // The company date of the company whose records are read (todayOf).
  int32_t todayOf = -1;
  m4date today{};
  // The rows gathered, appended to *rows at the end of the walk in one
  // piece (rows and sub-rows back to back, as in the buffer). Each row and
  // sub-row is built in place from its own cleared value, so the buffer
  // clears nothing.
  GrowBytes rowBytes;
  // The paste text of the last activity row (its room kept for the next).
  std::string paste;
  // The activity register's title as last asked, with the languages it
  // was asked in: it is asked again only when one of them changed since
  // (a routine the walk runs may switch the thread's language).
  struct Title {
    bool known = false;
    const LangStructType* langs[3] = {};
    std::string text;
  } title;
};

// The activity register's title in the thread's languages, from walk w
// while they are those it was last asked in.
const std::string& ActivityTitle(PanelWalk& w) {
  static const std::string kRegister = "ActVc";
  const LangStructType* langs[3] = {GetThreadLangStruct(), GetThreadCurLangStruct(),
                                    gbasep ? gdefsp->mainLangStruct : nullptr};
  PanelWalk::Title& t = w.title;
  if (!t.known || !std::equal(langs, langs + 3, t.langs)) {
    t.text = FindNameFromVc(kRegister);
    std::copy(langs, langs + 3, t.langs);
    t.known = true;
  }
  return t.text;
}

// The paste text of an activity of the thread's company read for its row
// (image, with the fields f found in it) under the link's comment: the
// text and icon AttachPasteStrOf gives for an activity it is handed read,
// without finding the register's kind and its "Comment" field by name at
// every row. The register's title (title) follows the thread's language.
int ActivityPaste(const ActivityFields& f, FileDesc2* reg, const void* image, const hstring& comment,
                  const std::string& title, std::string& out) {
  out.clear();
  const PasteTitleUse use = PasteTitleUseOf(comment, title);
  if (use.showKey) {
    out += title;
    out += ':';
  }
  out += ' ';
  if (f.comment >= 0) {
    const hstring& text = PanelText(reg, image, f.comment);
    if (text.data() && text.length() > 0) out.append(text.data(), size_t(text.length()));
  }
  if (comment.length() > 0 && !use.omitComment) {
    out += ' ';
    out.append(comment.data(), size_t(comment.length()));
  }
  if (out.size() > 255) out.resize(255);
  return 24;
}

// The activity row of a linked activity (image read in its company),
// appended to the walk's row bytes when it gathers rows; false when the
// user may not see it.
bool ActivityRow(PanelWalk& w, const record& link, const hstring& to, bool wholeId, FileDesc2* reg, void* image,
                 int32_t idCompany) {
  static const hstring noComment;
  const hstring& comment = w.linkComment >= 0 ? PanelText(link.get_fnr(), link.get_dpr(), w.linkComment) : noComment;
  if (w.todayOf != GetThreadCompno()) {
    w.todayOf = GetThreadCompno();
    GetCurCompanyDate(&w.today);
  }
  const m4date today = w.today;
  const bool wantRow = w.rows != nullptr;
  std::string& paste = w.paste;
  paste.clear();
  int16_t icon = 0;
  w.act.For(reg);
  const ActivityFields& f = w.act;
  if (!w.noPasteText && wantRow) {
    // The activity was read for the row: its text comes from that image,
    // which holds the key the id gave. Another company's activity (its
    // text begins with the company's name) is written the general way.
    if (idCompany == 0 || idCompany == GetThreadCompno())
      icon = int16_t(ActivityPaste(f, reg, image, comment, ActivityTitle(w), paste));
    else
      icon = int16_t(
          AttachPasteStrOf(reg, static_cast<handle_dummy_struct*>(image), idCompany, comment, paste, image));
  }
  if (TaskManagerAccess(5, reg, image) == 5) return false;
  // The row is built where it lies in the walk's bytes; the row of a
  // tint-only walk lives on the stack.
  rm_row tintOnly;
  void* at = wantRow ? static_cast<void*>(w.rowBytes.grow(sizeof(rm_row))) : static_cast<void*>(&tintOnly);
  rm_row& r = *new (at) rm_row{};
  if (wantRow) {
    SetPText(r.recid, to, 255);
    if (w.noPasteText) SetPText(r.comment, comment, 255);
    else SetPText(r.comment, paste, 255);
    r.icon = icon;
  }
  r.done = f.okFlag >= 0 && PanelValue<int16_t>(reg, image, f.okFlag) != 0;
  if (f.transDate >= 0) r.date = PanelValue<m4date>(reg, image, f.transDate);
  if (f.startTime >= 0) r.time = PanelValue<M4TimeRec>(reg, image, f.startTime);
  else SetM4TimeBlank(&r.time);
  if (wantRow && f.mainPersons >= 0) SetPText(r.persons, PanelText(reg, image, f.mainPersons), 255);
  const int16_t todo = f.todoFlag >= 0 ? PanelValue<int16_t>(reg, image, f.todoFlag) : -1;
  r.colour = ActivityColour(r.done != 0, todo, r.date, today);
  if (TintRank(r.colour) > w.tintRank) {
    w.tintRank = TintRank(r.colour);
    w.tint = r.colour;
  }
  if (!wantRow) return true;
  record act(reg, image, nullptr);
  const int subRows = act.count_rows();
  r.subRows = int16_t(subRows);
  // The row's whole id is the activity's, just unpacked for its read: its
  // kind is known without unpacking it again. A cut id is looked up.
  if (wholeId) r.kind = kRowKindActivity;
  else RecomputeKind(r);
  if (subRows > 0) {
    // r is not used past here: the bytes may move as the sub-rows grow them.
    row mr(reg);
    hstring t;
    for (int i = 0; i < subRows; ++i) {
      act.get_row(i, mr);
      rm_subrow& s = *new (w.rowBytes.grow(sizeof(rm_subrow))) rm_subrow{};
      t.copyc("");
      if (f.textCode >= 0) mr.get_string("TextCode", t);
      SetPText(s.code, t, 10);
      t.copyc("");
      if (f.text >= 0) mr.get_string("Text", t);
      SetPText(s.text, t, 255);
    }
  }
  act.abandon();
  return true;
}

// The note entry of a linked mail (image read in its company).
void NoteEntry(PanelWalk& w, FileDesc2* reg, void* image, int32_t recordId, std::vector<rwd_entry>& out) {
  w.mail.For(reg);
  const MailFields& f = w.mail;
  record mail(reg, image, nullptr);
  rwd_entry e{};
  e.mailbox = 0;
  if (f.rowTyp >= 0 && f.rowsInPlace) {
    // The first row of "RowTyp" 1, its fields read where they lie.
    const int n = mail.count_rows();
    for (int i = 0; i < n; ++i) {
      const char* at = static_cast<const char*>(MatRowRef(reg, image, i, nullptr));
      if (!at) break;
      int16_t rowTyp = 0;
      std::memcpy(&rowTyp, at + f.rowTypFo, sizeof rowTyp);
      if (rowTyp != 1) continue;
      if (f.addrCode >= 0) e.addrCode = *reinterpret_cast<const hstring*>(at + f.addrCodeFo);
      if (f.mailbox >= 0) std::memcpy(&e.mailbox, at + f.mailboxFo, sizeof e.mailbox);
      break;
    }
  } else if (f.rowTyp >= 0) {
    const int n = mail.count_rows();
    if (n > 0) {
      row r(reg);
      for (int i = 0; i < n; ++i) {
        mail.get_row(i, r);
        if (r.get_integer("RowTyp") != 1) continue;
        if (f.addrCode >= 0) r.get_string("AddrCode", e.addrCode);
        if (f.mailbox >= 0) e.mailbox = r.get_long("Mailbox");
        break;
      }
    }
  }
  if (f.header >= 0) e.header = PanelText(reg, image, f.header);
  if (f.math >= 0) mail.get_textfield("Math", e.text);
  if (f.transDate >= 0) e.date = PanelValue<m4date>(reg, image, f.transDate);
  else ClearDate(&e.date);
  if (f.transTime >= 0) e.time = PanelValue<M4TimeRec>(reg, image, f.transTime);
  else SetM4TimeBlank(&e.time);
  e.recid = recordId;
  mail.abandon();
  out.push_back(std::move(e));
}

// One walk over the links from the record named by recid, reading each
// linked record at most once and only when a part asked for needs it
// (activities for rows and tint, mails of kinds 1 and 2 for the notes).
// A linked record is read in its own company; the thread's company is
// restored after each link and the language state after the walk.
void WalkPanel(const hstring& recid, PanelWalk& w) {
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links || recid.length() <= 0 || !FieldNameDescC(links, "FromRecidStr")) return;
  const bool wantRows = w.rows || w.wantTint;
  const bool wantNotes = w.comments || w.descriptions;
  // Room for a panel's usual rows at once (kept for the next walk).
  if (w.rows) w.rowBytes.reserve(32 * sizeof(rm_row));
  const FieldDesc* typeField = FieldNameDescC(links, "LinkType");
  const bool typeIsInt = typeField && BaseType(typeField->type) == M4Int;
  const LinkTypeReader linkType(links);
  w.linkComment = PanelTyped(links, RecordFieldNumber(links, "Comment"), M4Str);
  // The kind of the last target register, told by its view name: links
  // from one record mostly lead to a few registers in turn.
  FileDesc2* kindOf = nullptr;
  bool isActivity = false, isMail = false, isAttachOrNote = false;
  m4LangState language{};
  SaveLanguageState(&language);
  // One image for the walk's records: the targets mostly name a few
  // registers in turn.
  RecordIdImage targets;
  const m4_slot_id slot = GetThreadSlotno();
  const bool limited = slot >= 0 && SlotLimitedAccess(slot) != 0;
  ForEachLinkFrom(recid, [&](record& link, hstring& to) {
    // The target is unpacked once, with its key image, for its kind and
    // for the read of its record.
    FileDesc2* reg = nullptr;
    handle_dummy_struct* image = nullptr;
    int32_t company = 0;
    if (!targets.unpack(to, &reg, &image, &company)) reg = nullptr;
    // A record of a register closed to the session is no part of the
    // panel: its row would tell it.
    if (RegisterClosedToSession(reg)) return true;
    // Nor is a record the session's limited access hides: its row, note or
    // link flag would tell of it.
    if (limited && RecordIdHidden(to)) return true;
    if (reg != kindOf || !reg) {
      kindOf = reg;
      const char* name = reg ? GetView2Name(reg) : "";
      isActivity = std::strcmp(name, "ActVc") == 0;
      isMail = std::strcmp(name, "MailVc") == 0;
      isAttachOrNote = std::strcmp(name, "Attach2Vc") == 0 || std::strcmp(name, "NotepadVc") == 0;
    }
    if (w.wantFlags && !isActivity) {
      const int16_t type = !typeField ? 0
                           : typeIsInt ? LinkTypeAt(link.get_const_dpr(), typeField->fo)
                                       : link.get_integer("LinkType");
      if (type == 0) {
        if (isAttachOrNote) w.linked = 1;
        else w.otherLink = 1;
      }
    }
    std::vector<rwd_entry>* notes = nullptr;
    if (wantNotes && isMail) {
      const int kind = linkType(link.get_dpr());
      notes = kind == 1 ? w.comments : kind == 2 ? w.descriptions : nullptr;
    }
    if (!(wantRows && isActivity) && !notes) return true;
    // A row's id is the link's first 255 bytes.
    const bool wholeId = to.length() <= 255;
    if (!wholeId) to.copy_data(to.data(), 255);
    const int16_t former = int16_t(GetThreadCompno());
    const bool switched = company > 0 && company != former;
    if (switched) SetTempCompNr(int16_t(company));
    int32_t recordId = -1;
    if (reg && image && m4_ReadFirstLPMain(reg, image, 0, kIxExact, &recordId, nullptr)) {
      if (notes) NoteEntry(w, reg, image, recordId, *notes);
      else ActivityRow(w, link, to, wholeId, reg, image, company);
    }
    if (switched) SetTempCompNr(former);
    return true;
  });
  RestoreLanguageState(&language, false);
  if (w.rows && w.rowBytes.size() > 0) {
    // Rows for an empty buffer are its whole bytes, copied once.
    if (!*w.rows) *w.rows = M4HandleFromMem(w.rowBytes.data(), int(w.rowBytes.size()));
    else Append(w.rows, w.rowBytes.data(), int(w.rowBytes.size()));
  }
  w.rowBytes.clear();
}

rwd_entry* ToEntries(std::vector<rwd_entry>& found, int32_t* count) {
  *count = int32_t(found.size());
  if (found.empty()) return nullptr;
  rwd_entry* entries = NewRwdEntries(int32_t(found.size()));
  for (size_t i = 0; i < found.size(); ++i) entries[i] = std::move(found[i]);
  return entries;
}

rwd_entry* LoadNotes(const hstring& recid, int kind, int32_t* count) {
  std::vector<rwd_entry> found;
  PanelWalk w;
  (kind == 1 ? w.comments : w.descriptions) = &found;
  WalkPanel(recid, w);
  return ToEntries(found, count);
}

// The window data of FillPanelData, gathered by walk w (which may also
// gather rows).
void GatherPanel(const hstring& id, record_window_data* rwd, bool flagsOnly, PanelWalk& w) {
  std::vector<rwd_entry> comments, descriptions;
  w.wantFlags = true;
  if (!flagsOnly) {
    w.wantTint = true;
    w.comments = &comments;
    w.descriptions = &descriptions;
  }
  WalkPanel(id, w);
  w.comments = w.descriptions = nullptr;
  rwd->linked = w.linked;
  rwd->otherLink = w.otherLink;
  if (flagsOnly) return;
  rwd->tint = w.tint;
  rwd->comments = ToEntries(comments, &rwd->commentCount);
  rwd->descriptions = ToEntries(descriptions, &rwd->descriptionCount);
}

std::mutex g_windowDataMutex;
std::map<int, record_window_data*>& WindowTable() {
  static std::map<int, record_window_data*> table;
  return table;
}

void GetNote(const record_window_data* rwd, bool comments, int n, hstring& user, hstring& header, hstring& text,
             m4date* date, M4TimeRec* time, int32_t* mailbox, int32_t* recordId) {
  const int32_t count = rwd ? (comments ? rwd->commentCount : rwd->descriptionCount) : 0;
  const rwd_entry* entries = rwd ? (comments ? rwd->comments : rwd->descriptions) : nullptr;
  if (n < 0 || n >= count || !entries) {
    // Out of range: every output blank, for descriptions as for comments.
    user.copyc("");
    header.copyc("");
    text.copyc("");
    if (date) ClearDate(date);
    if (time) *time = M4TimeRec{-1, 0, 0, 0};
    if (mailbox) *mailbox = -1;
    if (recordId) *recordId = -1;
    return;
  }
  const rwd_entry& e = entries[n];
  user = e.addrCode;
  header = e.header;
  text = e.text;
  if (date) *date = e.date;
  if (time) *time = e.time;
  if (mailbox) *mailbox = e.mailbox;
  if (recordId) *recordId = e.recid;
}

}  // namespace

int32_t ActivityColour(bool done, int16_t todoFlag, const m4date& date, const m4date& today) {
  if (done) return kRowColorNone;
  if (todoFlag != 0 && todoFlag != 1 && todoFlag != 2 && todoFlag != 6) return kRowColorNone;
  int32_t days = 0;
  DateDiff(&date, &today, &days);
  return days < 0 ? kRowColorOverdue : days == 0 ? kRowColorDueToday : kRowColorNone;
}

void AddRMRow(handle_dummy_struct** rows, const rm_row& row, int32_t kind) {
  rm_row r = row;
  r.kind = kind;
  Append(rows, &r, int(sizeof r));
}

void AddRMRow(handle_dummy_struct** rows, const rm_row& row) {
  rm_row r = row;
  RecomputeKind(r);
  AddRMRow(rows, r, r.kind);
}

void AddRMSubRow(handle_dummy_struct** rows, const rm_subrow& subRow) { Append(rows, &subRow, int(sizeof subRow)); }

int CountRMRows(const handle_dummy_struct* rows) {
  // One pass over the buffer: each row's sub-row count says where the next
  // row starts.
  const int32_t end = Size(rows);
  int n = 0;
  for (int32_t at = 0; at + int32_t(sizeof(rm_row)) <= end; ++n) {
    int16_t subRows = 0;
    std::memcpy(&subRows, reinterpret_cast<const char*>(rows) + at + offsetof(rm_row, subRows), sizeof subRows);
    at += int32_t(sizeof(rm_row)) + int32_t(sizeof(rm_subrow)) * (subRows > 0 ? subRows : 0);
  }
  return n;
}

rm_row* GetRMRowPtr(handle_dummy_struct* rows, int n) {
  const int32_t at = RowOffset(rows, n < 0 ? 0 : n);
  return at < 0 ? nullptr : reinterpret_cast<rm_row*>(reinterpret_cast<char*>(rows) + at);
}

bool GetRMRow(const handle_dummy_struct* rows, int n, rm_row* row) {
  const int32_t at = n < 0 ? -1 : RowOffset(rows, n);
  if (at < 0 || !row) return false;
  std::memcpy(row, reinterpret_cast<const char*>(rows) + at, sizeof *row);
  return true;
}

bool GetRMSubRow(const handle_dummy_struct* rows, int n, int k, rm_subrow* subRow) {
  rm_row r;
  if (!GetRMRow(rows, n, &r) || k < 0 || k >= r.subRows || !subRow) return false;
  const int32_t at = RowOffset(rows, n) + int32_t(sizeof(rm_row)) + int32_t(sizeof(rm_subrow)) * k;
  if (at + int32_t(sizeof(rm_subrow)) > Size(rows)) return false;
  std::memcpy(subRow, reinterpret_cast<const char*>(rows) + at, sizeof *subRow);
  return true;
}

void SetRMRowDisclosed(handle_dummy_struct* rows, int n, bool disclosed) {
  if (n < 0) return;
  if (rm_row* r = GetRMRowPtr(rows, n)) r->disclosed = disclosed ? 1 : 0;
}

namespace {
handle_dummy_struct* ControlRows(int wn, int cn) {
  handle_dummy_struct** rows = gPanelHooks.controlBuffer(wn, cn);
  return rows ? *rows : nullptr;
}
}  // namespace

int CountRMRows(int wn, int cn) { return CountRMRows(ControlRows(wn, cn)); }
bool GetRMRow(int wn, int cn, int n, rm_row* row) { return GetRMRow(ControlRows(wn, cn), n, row); }
bool GetRMSubRow(int wn, int cn, int n, int k, rm_subrow* subRow) {
  return GetRMSubRow(ControlRows(wn, cn), n, k, subRow);
}
void SetRMRowDisclosed(int wn, int cn, int n, bool disclosed) {
  SetRMRowDisclosed(ControlRows(wn, cn), n, disclosed);
}

int16_t TaskManagerAccess(int16_t defaultLevel, FileDesc2* actReg, void* activity) {
  glExecType* exec = GetThreadExec();
  if (!exec) return defaultLevel == 5 ? 0 : defaultLevel;
  const std::string sign = CurrentUserSign();
  hstring persons;
  if (actReg && activity) {
    record act(actReg, activity, nullptr);
    if (act.field_number("MainPersons") >= 0) {
      act.get_string("MainPersons", persons);
      if (persons.length() == 0) {
        // The caller's activity shows the user as its persons.
        persons.copyc(sign.c_str());
        act.set_string("MainPersons", persons);
      }
    }
    act.abandon();
  }
  if (persons.length() == 0) persons.copyc(sign.c_str());
  // Without the routine the default stands: nothing is pushed or run.
  VmRoutine routine{};
  if (!QslRoutine("CheckTodoAcess", &routine, nullptr)) return defaultLevel == 5 ? 0 : defaultLevel;
  const int32_t before = exec->stackSz;
  const int depth = StackDepth(exec);
  Push_bool(0, exec);
  Push_hstr(persons, exec);
  Push_C_record(actReg, activity, exec);
  hstring user;
  Push_hstr(user.copyc(sign.c_str()), exec);
  int16_t level = defaultLevel == 5 ? 0 : defaultLevel;
  if (CallQsl("CheckTodoAcess") && !LastExecQslFailed() && StackDepth(exec) == depth + 1) level = Pop_int(exec);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return level;
}

void Do_FillRMRows(const hstring& recid, handle_dummy_struct** rows, bool noPasteText, record_window_data* rwd,
                   bool wantRwd) {
  PanelWalk w;
  w.rows = rows;
  w.noPasteText = noPasteText;
  if (!wantRwd || !rwd) {
    WalkPanel(recid, w);
    return;
  }
  // The window data belongs to the record as it reads now; when its id as
  // built again is the one given and the record is kept here, the rows,
  // tint, flags and notes come from one walk over its links.
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  const bool read = UnpackRecordIdStrH(recid, &reg, &image, &company) && reg && image &&
                    m4_ReadFirstLPMain(reg, image, 0, kIxExact, nullptr, nullptr);
  hstring id;
  if (read && !IsRemoteRegister(reg) && BuildRecordIdStrH(reg, ActualFileCompany(reg, company), image, id) &&
      id.eq(recid)) {
    ClearRWD(rwd);
    GatherPanel(recid, rwd, false, w);
  } else {
    WalkPanel(recid, w);
    if (read) GetRecordWindowData(reg, company, image, 0, rwd);
  }
  if (reg && image) DisposePost(reg, &image);
}

void FillPanelData(const hstring& id, record_window_data* rwd, bool flagsOnly) {
  PanelWalk w;
  GatherPanel(id, rwd, flagsOnly, w);
}

int32_t Do_GetRMTint(const hstring& recid) {
  PanelWalk w;
  w.wantTint = true;
  WalkPanel(recid, w);
  return w.tint;
}

rwd_entry* LoadComments(const hstring& recid, int32_t* count) { return LoadNotes(recid, 1, count); }
rwd_entry* LoadDescriptions(const hstring& recid, int32_t* count) { return LoadNotes(recid, 2, count); }

record_window_data* WindowRecordData(int wn) {
  std::lock_guard<std::mutex> lock(g_windowDataMutex);
  record_window_data*& slot = WindowTable()[wn];
  if (!slot) slot = new record_window_data;
  return slot;
}

void ForgetWindowRecordData(int wn) {
  std::lock_guard<std::mutex> lock(g_windowDataMutex);
  auto it = WindowTable().find(wn);
  if (it == WindowTable().end()) return;
  delete it->second;
  WindowTable().erase(it);
}

int CountComments(int wn, int) { return WindowRecordData(wn)->commentCount; }
int CountDescriptions(int wn) { return WindowRecordData(wn)->descriptionCount; }

void GetComment(int wn, int n, hstring& user, hstring& header, hstring& text, m4date* date, M4TimeRec* time,
                int32_t* mailbox, int32_t* recordId) {
  GetNote(WindowRecordData(wn), true, n, user, header, text, date, time, mailbox, recordId);
}

void GetDescription(int wn, int n, hstring& user, hstring& header, hstring& text, m4date* date, M4TimeRec* time,
                    int32_t* mailbox, int32_t* recordId) {
  GetNote(WindowRecordData(wn), false, n, user, header, text, date, time, mailbox, recordId);
}

void SendRMRow(m4area* area, const rm_row& row) {
  ROSendBool(area, row.heading);
  ROSendStrp(area, row.recid);
  ROSendStrp(area, row.comment);
  ROSendStrp(area, row.persons);
  ROSendInt(area, row.icon);
  ROSendInt(area, int16_t(row.kind));
  ROSendInt(area, int16_t(row.colour));
  ROSendBool(area, row.done);
  ROSendDate(area, &row.date);
  ROSendTime(area, &row.time);
  ROSendInt(area, row.subRows);
}

void SendRMRows(m4area* area, const handle_dummy_struct* rows) {
  const int n = CountRMRows(rows);
  ROSendLong(area, n);
  for (int i = 0; i < n; ++i) {
    rm_row r;
    if (!GetRMRow(rows, i, &r)) break;
    SendRMRow(area, r);
    for (int k = 0; k < r.subRows; ++k) {
      rm_subrow s;
      if (!GetRMSubRow(rows, i, k, &s)) std::memset(&s, 0, sizeof s);
      ROSendStrp(area, s.code);
      ROSendStrp(area, s.text);
    }
  }
}

void ReceiveRMRow(mem_reader& reader, rm_row* row) {
  std::memset(row, 0, sizeof *row);
  row->heading = reader.get_bool();
  reader.get_to_pstring(row->recid, 255);
  reader.get_to_pstring(row->comment, 255);
  reader.get_to_pstring(row->persons, 255);
  row->icon = reader.get_int();
  row->kind = reader.get_int();
  row->colour = reader.get_int();
  row->done = reader.get_bool();
  reader.get_date(&row->date);
  reader.get_time(&row->time);
  row->subRows = reader.get_int();
  row->disclosed = 0;
}

bool ReceiveRMRows(mem_reader& reader, handle_dummy_struct** rows) {
  if (*rows) m4free(*rows);
  *rows = nullptr;
  const int32_t count = reader.get_long();
  // Every row takes at least 40 bytes on the wire: a count beyond the
  // message is damage, not a reason to loop.
  if (count < 0 || count > (reader.length - reader.pos) / 40 + 1) {
    reader.damage("ReceiveRMRows: more rows than bytes");
    return false;
  }
  for (int32_t i = 0; i < count && reader.complete(); ++i) {
    rm_row r;
    ReceiveRMRow(reader, &r);
    if (r.subRows < 0 || r.subRows > (reader.length - reader.pos) / 8 + 1) {
      reader.damage("ReceiveRMRows: more sub-rows than bytes");
      break;
    }
    AddRMRow(rows, r);
    for (int k = 0; k < r.subRows && reader.complete(); ++k) {
      rm_subrow s{};
      reader.get_to_pstring(s.code, 10);
      reader.get_to_pstring(s.text, 255);
      AddRMSubRow(rows, s);
    }
  }
  if (reader.complete()) return true;
  if (*rows) m4free(*rows);
  *rows = nullptr;
  return false;
}

bool Send_FillRMRows(const hstring& recid, handle_dummy_struct** rows, record_window_data* rwd) {
  m4area* body = NewM4Area();
  ROSendStrm(body, recid);
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpFillRMRows, body, &reply);
  FreeM4Area(body);
  bool ok = false;
  if (status == msgOK && reply) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    if (rwd) ReadRWD(in, rwd);
    else {
      record_window_data skip;
      ReadRWD(in, &skip);
    }
    ok = ReceiveRMRows(in, rows) && in.complete();
  }
  if (!ok && rwd) ClearRWD(rwd);
  if (reply) m4free(reply);
  EndMessage();
  return ok;
}

bool Send_CreateNewActivity(FileDesc2* reg, void* target, int company, void* activity) {
  FileDesc2* acts = NameToVc(gdefsp, "ActVc");
  if (!reg || !target || !acts || !activity) return false;
  bool ok = false;
  // The server knows the target's company by its own number.
  const int serverCompany = ClientServerCompany() > 0 ? ClientServerCompany() : company;
  (void)ClientRequest(
      mpCreateNewActivity, reg,
      [&](m4area* a) {
        ROSendPost(a, reg, target);
        ROSendInt(a, int16_t(serverCompany));
      },
      [&](mem_reader& in) { ok = in.get_post(acts, activity, 1) && in.complete(); });
  return ok;
}

bool GetGlobalUserMainCompany(const std::string& user, std::string& company) {
  RoutineAreaCall call("GetGlobalUserMainCompany", 0);
  if (!call.defined()) return false;
  glExecType* exec = call.exec();
  const int depth = StackDepth(exec);
  hstring h;
  Push_hstr(h.copy_data(company.data(), int(company.size())), exec);
  stack_atom* companyCell = exec->top;
  Push_bool(0, exec);
  hstring u;
  Push_hstr(u.copy_data(user.data(), int(user.size())), exec);
  Push_stackref(companyCell, exec);
  if (!call.Run() || StackDepth(exec) != depth + 2) return false;
  const bool answer = Pop_bool(exec) != 0;
  hstring out;
  Pop_m4str(out, exec);
  company.assign(out.data() ? out.data() : "", size_t(out.length()));
  return answer;
}

bool IsACrmCompanyForUser(const std::string& user, const std::string& company) {
  if (company.empty()) return true;
  RoutineAreaCall call("GetGlobalUserMainCompanies", 0);
  std::string list;
  if (call.defined()) {
    glExecType* exec = call.exec();
    const int depth = StackDepth(exec);
    Push_hstr(hstring(), exec);
    hstring u;
    Push_hstr(u.copy_data(user.data(), int(user.size())), exec);
    if (call.Run() && StackDepth(exec) == depth + 1) {
      hstring out;
      Pop_m4str(out, exec);
      list.assign(out.data() ? out.data() : "", size_t(out.length()));
    }
  }
  return SetInSet(list, company);
}

void GetRecordWindowData(FileDesc2* reg, int company, const void* image, int flagsOnly, record_window_data* rwd) {
  if (!rwd) return;
  ClearRWD(rwd);
  if (!reg || !image) return;
  if (IsRemoteRegister(reg)) {
    // Request 153 at the record's server: the window data, then the flag.
    // The server knows the record's company by its own number.
    const int serverCompany = ClientServerCompany() > 0 ? ClientServerCompany() : company;
    (void)ClientRequest(
        mpRLinkExists, reg,
        [&](m4area* a) {
          ROSendPost(a, reg, const_cast<void*>(image));
          ROSendInt(a, int16_t(serverCompany));
          ROSendBool(a, flagsOnly ? 1 : 0);
        },
        [&](mem_reader& in) { ReadRWD(in, rwd); });
    return;
  }
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  hstring id;
  if (!links || !FieldNameDescC(links, "FromRecidStr") ||
      !BuildRecordIdStrH(reg, ActualFileCompany(reg, company), image, id))
    return;
  FillPanelData(id, rwd, flagsOnly != 0);
}
