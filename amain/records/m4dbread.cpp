#include "records/m4dbread.h"
#include "engine/d4thread.h"
#include "records/m4rechtml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8dict.h"
#include "engine/d4cache.h"
#include "engine/d4index.h"
#include "engine/d4key.h"
#include "engine/d4pack.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4byteturn.h"
#include "engine/d4slots.h"
#include "engine/d4types.h"
#include "engine/d4version.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4mainkey.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "records/m4shared.h"
#include "records/m4rechooks.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

int16_t Company(const FileDesc2* reg) { return int16_t(ActualFileCompany(reg, GetThreadCompno())); }

// A script run on a session's word (a remote call a client made) reads
// nothing of a register closed to that session's user: the server's own
// reads pass every access check.
//
// Set while the session's limited access is asked about a record: what
// that question reads (the ends of a link) is the server's own reading.
thread_local bool t_rightsQuestion = false;

bool SessionReadRefused(const FileDesc2* reg) {
  const m4_slot_id slot = GetThreadRightsSlot();
  if (!reg || slot == BlankSlotId() || t_rightsQuestion) return false;
  if (!gRecordsHooks.slotRefusesRegister(slot, reg->cname, 0)) return false;
  NoteThreadRightsRefusal();
  return true;
}

// Whether such a run must not see the record the image holds: the
// session's user is limited to his own records (or his group's) and this
// is another's. The run reads past it as the session's lists do.
bool SessionHides(FileDesc2* reg, void* image) {
  const m4_slot_id slot = GetThreadRightsSlot();
  if (!reg || !image || slot == BlankSlotId() || t_rightsQuestion) return false;
  t_rightsQuestion = true;
  const bool hidden = gRecordsHooks.slotHidesRecord(slot, reg, image);
  t_rightsQuestion = false;
  return hidden;
}

// A read that found a record the run must not see finds none: the image
// blank, no record id, no position.
bool NotFound(FileDesc2* reg, void* image, int32_t* recid = nullptr, int32_t* position = nullptr) {
  RecordClear(reg, image);
  if (recid) *recid = -1;
  if (position) *position = 0;
  return false;
}

// A read of one record that found one the run must not see: not found.
bool VisibleOrBlank(FileDesc2* reg, void* image, bool found, int32_t* recid = nullptr, int32_t* position = nullptr) {
  if (!found || !SessionHides(reg, image)) return found;
  return NotFound(reg, image, recid, position);
}

// A read in key order (keyText) that landed on a record the run must not
// see at the logical position: steps on in the direction to the next one
// it may see, reading by logical position. False with the image blank
// when none is left.
bool StepPastHidden(FileDesc2* reg, const char* keyText, int dir, void* image, int32_t* recid, int32_t* position,
                    m4sequence* seq) {
  int32_t at = *position, id = *recid;
  m4sequence s = seq ? *seq : 0;
  bool found = false;
  do {
    at += dir;
    found = at >= 1 && D4RecordReadLogicalNr(reg, keyText, at, image, &id, Company(reg), &s, false, false, nullptr);
  } while (found && SessionHides(reg, image));
  if (!found) {
    if (seq) *seq = 0;
    return NotFound(reg, image, recid, position);
  }
  *recid = id;
  *position = at;
  if (seq) *seq = s;
  return true;
}

// A first read by key (match, in the direction dir) that landed on a
// record the run must not see: an exact or partial match finds none, the
// nearest steps on to the next record it may see.
bool PastHiddenFirst(FileDesc2* reg, const char* keyText, int match, int dir, void* image, int32_t* recid,
                     int32_t* position, m4sequence* seq) {
  if (match != kIxNearest) return NotFound(reg, image, recid, position);
  return StepPastHidden(reg, keyText, dir, image, recid, position, seq);
}

// A key name cut to 255 characters, as a C string.
struct KeyText {
  char text[256];
  explicit KeyText(const char* name) {
    size_t n = name ? std::strlen(name) : 0;
    if (n > 255) n = 255;
    if (n) std::memcpy(text, name, n);
    text[n] = 0;
  }
};

const char* KeyOrMain(const FileDesc2* reg, const char* keyName) {
  return keyName && *keyName ? keyName : MainKeyName(reg);
}

template <typename T>
void Put(T* out, T value) {
  if (out) *out = value;
}

// A stored-order copy of the image without its handle fields, freed with
// the object. A search only reads the key's fields from it, so the copy
// of a register that is not simple owns nothing: the image's bytes as they
// are, its texts read where the image keeps them (the image outlives the
// copy and does not change meanwhile), freed as plain bytes. A simple
// register's search fills the image it is given: that copy is a whole one.
//
// The copy's bytes are the thread's kept buffer (a search per write, the
// existence test, allocates nothing); a copy made while another lives,
// or one larger than the buffer keeps, takes bytes of its own.
class SearchCopy {
 public:
  SearchCopy(FileDesc2* reg, const void* image) : reg_(reg), owns_(reg->simple != 0) {
    Kept& k = kept();
    const size_t length = size_t(reg->recLength > 0 ? reg->recLength : 0);
    if (!k.busy && length > 0 && length <= kKeptBytes) {
      k.busy = true;
      if (k.bytes.size() < length) k.bytes.resize(length);
      data_ = k.bytes.data();
      leased_ = true;
    } else {
      data_ = static_cast<char*>(m4malloc(reg->recLength));
    }
    if (owns_) {
      std::memset(data_, 0, size_t(reg->recLength));
      CopyPostWithoutHandles(reg, image, data_);
    } else {
      std::memcpy(data_, image, size_t(reg->recLength));
      const FieldDesc* fields = FileFields(reg);
      for (int i = 0; fields && i < reg->fieldCount; ++i)
        if (IsHandleType(fields[i].type) && fields[i].type != M4PackedMatrix) SetSlot(data_ + fields[i].fo, nullptr);
    }
    Do_ByteTurnPost(reg, data_, kTurnToStored);
  }
  ~SearchCopy() {
    if (owns_) D4ClearImage(reg_, data_);
    if (leased_)
      kept().busy = false;
    else
      m4free(data_);
  }
  SearchCopy(const SearchCopy&) = delete;
  SearchCopy& operator=(const SearchCopy&) = delete;
  void* get() { return data_; }

 private:
  static constexpr size_t kKeptBytes = 64 * 1024;
  struct Kept {
    bool busy = false;
    std::vector<char> bytes;
  };
  static Kept& kept() {
    thread_local Kept k;
    return k;
  }
  FileDesc2* reg_;
  bool owns_;
  bool leased_ = false;
  char* data_;
};

// The reply of the first-reads: result, position, record id, [sequence],
// record.
bool ClientReadFirst(int16_t type, FileDesc2* reg, const char* keyName, void* image, int segments, int match,
                     int32_t* recid, int32_t* position, uint64_t* seq) {
  bool result = false;
  const bool withKey = type == mpReadFirstCKey || type == mpReadLastCKey;
  const bool withSeq = type == mpReadFirstCKey;
  const bool ok = ClientRequest(
      type, reg,
      [&](m4area* a) {
        if (withKey) ROSendCStr(a, keyName ? keyName : "");
        ROSendInt(a, int16_t(segments));
        ROSendBool(a, uint8_t(match));
        ROSendPost(a, reg, image);
      },
      [&](mem_reader& r) {
        result = r.get_int() & 0xFF;
        Put(position, r.get_long());
        Put(recid, r.get_long());
        if (withSeq) Put<uint64_t>(seq, r.get_seqnr());
        r.get_post(reg, image, 1);
      });
  if (!ok) {
    RecordClear(reg, image);
    return false;
  }
  return result;
}

bool ReadFirstOrLast(FileDesc2* reg, const char* keyName, void* image, int segments, int match, int dir,
                     int32_t* recid, int32_t* position) {
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  KeyText key(keyName);
  int32_t id = -1, pos = 0;
  bool found = D4RecordReadFirst(reg, key.text, image, int16_t(segments), match, dir, &id, &pos, nullptr,
                                 Company(reg));
  if (found && SessionHides(reg, image)) found = PastHiddenFirst(reg, key.text, match, dir, image, &id, &pos, nullptr);
  Put(recid, id);
  Put(position, pos);
  return found;
}

bool ReadLogicalSeen(FileDesc2* reg, const char* keyName, int32_t logical, void* image, int32_t* recid,
                     uint64_t* seq, bool tolerant, bool* damaged, handle_dummy_struct** html) {
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  if (damaged) *damaged = false;
  if (logical < 0) return false;
  KeyText key(KeyOrMain(reg, keyName));
  int32_t id = -1;
  m4sequence s = 0;
  bool found;
  if (html)
    found = D4RecordReadLogicalNrWithHtml(reg, key.text, logical, image, &id, Company(reg), &s, false, tolerant,
                                          html);
  else
    found = D4RecordReadLogicalNr(reg, key.text, logical, image, &id, Company(reg), &s, false, tolerant, damaged);
  Put(recid, id);
  Put<uint64_t>(seq, s);
  return found;
}

// A read by logical position: a record the run must not see is not there.
bool ReadLogical(FileDesc2* reg, const char* keyName, int32_t logical, void* image, int32_t* recid,
                 uint64_t* seq, bool tolerant, bool* damaged, handle_dummy_struct** html) {
  int32_t id = -1;
  const bool found = ReadLogicalSeen(reg, keyName, logical, image, &id, seq, tolerant, damaged, html);
  if (found && SessionHides(reg, image)) {
    Put<uint64_t>(seq, 0);
    return NotFound(reg, image, recid);
  }
  Put(recid, id);
  return found;
}

// One step of a key-order loop. Locally the engine's loop cursor goes on
// from the record read last, found again by key and record id when the
// index changed; a remote register reads the next logical number.
// One step of a key-order loop on a local register whose view is open:
// past the end the position is left one beyond, as the loops always left it.
bool LocalLoopStep(FileDesc2* reg, const char* key, int dir, int32_t* position, void* image, int32_t* id,
                   int16_t company, m4sequence* seq, bool tolerant, bool* damaged) {
  const int32_t from = *position;
  const bool found = D4RecordLoopStep(reg, key, dir, position, image, id, company, seq, tolerant, damaged);
  if (!found) *position = from + dir;
  return found;
}

bool LoopStep(FileDesc2* reg, const char* keyName, int dir, void* image, int32_t* recid, int32_t* position,
              uint64_t* seq, bool tolerant, bool* damaged) {
  if (IsRemoteRegister(reg)) {
    *position += dir;
    if (*position < 1) return false;
    return m4_ReadPostLogicalNr(reg, keyName, *position, image, recid, seq, tolerant, damaged);
  }
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  KeyText key(KeyOrMain(reg, keyName));
  // The id read last tells the engine the loop's own cursor from others at
  // the same position.
  int32_t id = recid ? *recid : -1;
  m4sequence s = 0;
  bool found = LocalLoopStep(reg, key.text, dir, position, image, &id, Company(reg), &s, tolerant, damaged);
  // A run on a session's word loops past the records it must not see; a
  // loop that ends past one keeps nothing of it.
  bool skipped = false;
  while (found && SessionHides(reg, image)) {
    skipped = true;
    found = LocalLoopStep(reg, key.text, dir, position, image, &id, Company(reg), &s, tolerant, damaged);
  }
  if (!found && skipped) RecordClear(reg, image);
  Put(recid, id);
  Put<uint64_t>(seq, s);
  return found;
}

// Next and previous, local path.
bool Step(FileDesc2* reg, void* image, const char* keyName, int direction, handle_dummy_struct** html) {
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  const char* key = KeyOrMain(reg, keyName);
  int32_t p = 0;
  m4_ReadFirstLPCKey(reg, key, image, 0, kIxNearest, nullptr, &p, nullptr);
  const int32_t first = direction > 0 ? p + 1 : (p - 1 < 1 ? 1 : p - 1);
  for (int32_t n : {first, p, int32_t(1)}) {
    if (html && IsLoadedHandle(*html)) {
      m4free(*html);
      *html = nullptr;
    }
    int32_t id = -1, at = n;
    if (ReadLogicalSeen(reg, key, n, image, &id, nullptr, false, nullptr, html)) {
      if (!SessionHides(reg, image)) return true;
      if (html && IsLoadedHandle(*html)) {
        m4free(*html);
        *html = nullptr;
      }
      KeyText text(key);
      return StepPastHidden(reg, text.text, direction > 0 ? 1 : -1, image, &id, &at, nullptr);
    }
  }
  RecordClear(reg, image);
  return false;
}

// Next and previous, client path: requests 7, 8, 142, 143. False when the
// request failed or the record came back blank (an empty register).
bool ClientStep(int16_t type, FileDesc2* reg, void* image, const char* keyName, handle_dummy_struct** html) {
  bool blank = true;
  const bool ok = ClientRequest(
      type, reg,
      [&](m4area* a) {
        ROSendPost(a, reg, image);
        ROSendCStr(a, keyName ? keyName : "");
      },
      [&](mem_reader& r) {
        blank = ReplyRecordIsBlank(r);
        r.get_post(reg, image, 1);
        if (html) r.get_handle(html, nullptr);
      });
  if (!ok) RecordClear(reg, image);
  return ok && !blank;
}

bool BrowseRead(FileDesc2* reg, int32_t recid, void* image, uint64_t* seq, record_window_data* rwd) {
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  const bool read = Do_ReadPostIDNr(reg, recid, image, seq);
  // Read marks only for a record that was read.
  if (read && gRecordsHooks.registerTracksReadFlag(reg)) {
    record rec(reg, image, nullptr);
    gRecordsHooks.setReadFlagGeneric(rec, 0);
    rec.abandon();
  }
  if (read) gRecordsHooks.getRecordWindowData(reg, GetThreadCompno(), image, 0, rwd);
  else gRecordsHooks.clearRWD(rwd);
  return read;
}

}  // namespace

const char* MainKeyName(const FileDesc2* reg) {
  char name[kKeyNameMax + 1];
  const KeyDesc* k = GetCMainKey(const_cast<FileDesc2*>(reg), name);
  // Key names in a descriptor are followed by a zero byte.
  return k ? reinterpret_cast<const char*>(k->name + 1) : "";
}

// ---- First and last by key ----

bool Do_ReadFirstCKey(FileDesc2* reg, const char* keyName, void* image, int segments, int match, int32_t* recid,
                      int32_t* position, uint64_t* seq, int company) {
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  KeyText key(keyName);
  int32_t id = -1, pos = 0;
  m4sequence s = 0;
  bool found = D4RecordReadFirst(reg, key.text, image, int16_t(segments), match, 1, &id, &pos, &s, int16_t(company));
  if (found && SessionHides(reg, image)) found = PastHiddenFirst(reg, key.text, match, 1, image, &id, &pos, &s);
  if (!found) RecordClear(reg, image);
  Put(recid, id);
  Put(position, pos);
  Put<uint64_t>(seq, s);
  ReadCntUpdate();
  return found;
}

bool m4_ReadFirstLPMain(FileDesc2* reg, void* image, int segments, int match, int32_t* recid, int32_t* position) {
  if (IsRemoteRegister(reg))
    return ClientReadFirst(mpReadFirstMain, reg, nullptr, image, segments, match, recid, position, nullptr);
  return Do_ReadFirstCKey(reg, MainKeyName(reg), image, segments, match, recid, position, nullptr, Company(reg));
}

bool m4_ReadFirstLPCKey(FileDesc2* reg, const char* keyName, void* image, int segments, int match,
                        int32_t* recid, int32_t* position, uint64_t* seq) {
  if (IsRemoteRegister(reg))
    return ClientReadFirst(mpReadFirstCKey, reg, keyName, image, segments, match, recid, position, seq);
  return Do_ReadFirstCKey(reg, keyName, image, segments, match, recid, position, seq, Company(reg));
}

bool m4_ReadFirstCKey(FileDesc2* reg, const char* keyName, void* image, int segments, int match) {
  return m4_ReadFirstLPCKey(reg, keyName, image, segments, match, nullptr, nullptr, nullptr);
}

bool m4_ReadLastLPMain(FileDesc2* reg, void* image, int segments, int match, int32_t* recid, int32_t* position) {
  if (IsRemoteRegister(reg))
    return ClientReadFirst(mpReadLastMain, reg, nullptr, image, segments, match, recid, position, nullptr);
  return ReadFirstOrLast(reg, MainKeyName(reg), image, segments, match, -1, recid, position);
}

bool m4_ReadLastCKey(FileDesc2* reg, const char* keyName, void* image, int segments, int match, int32_t* recid,
                     int32_t* position) {
  if (IsRemoteRegister(reg))
    return ClientReadFirst(mpReadLastCKey, reg, keyName, image, segments, match, recid, position, nullptr);
  return ReadFirstOrLast(reg, keyName, image, segments, match, -1, recid, position);
}

bool Do_ReadFirstMainWithHtml(FileDesc2* reg, void* image, int segments, int match, int32_t* recid,
                              int32_t* position, int company, handle_dummy_struct** html) {
  const bool found =
      Do_ReadFirstCKey(reg, MainKeyName(reg), image, segments, match, recid, position, nullptr, company);
  if (found) {
    record rec(reg, image, nullptr);
    GetRecordHTML(rec, html);
    rec.abandon();
  }
  return found;
}

bool m4_ReadFirstLPMainWithHtml(FileDesc2* reg, void* image, int segments, int match, int32_t* recid,
                                int32_t* position, handle_dummy_struct** html) {
  if (IsRemoteRegister(reg)) {
    bool result = false;
    const bool ok = ClientRequest(
        mpReadFirstMainWithHtml, reg,
        [&](m4area* a) {
          ROSendInt(a, int16_t(segments));
          ROSendBool(a, uint8_t(match));
          ROSendPost(a, reg, image);
        },
        [&](mem_reader& r) {
          result = r.get_int() & 0xFF;
          Put(position, r.get_long());
          Put(recid, r.get_long());
          r.get_post(reg, image, 1);
          r.get_handle(html, nullptr);
        });
    if (!ok) RecordClear(reg, image);
    return ok && result;
  }
  return Do_ReadFirstMainWithHtml(reg, image, segments, match, recid, position, Company(reg), html);
}

// ---- Record id, sequence, existence ----

bool RecordIdOfThreadCompany(FileDesc2* reg, int32_t recid) {
  return !reg || IsRemoteRegister(reg) ||
         D4RecordOfCompany(reg, recid, int16_t(ActualFileCompany(reg, GetThreadCompno())));
}

bool Do_ReadPostIDNr(FileDesc2* reg, int32_t recid, void* image, uint64_t* seq) {
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  DataBaseVersionType* v = GetThreadDV();
  if (!v) v = D4E().MasterDVp;
  if (recid < 0 || !D4SegmentExists(v, recid)) {
    RecordClear(reg, image);
    return false;
  }
  DisposePostHandle(reg, image);
  std::memset(image, 0, size_t(reg->recLength));
  m4sequence s = 0;
  const bool read = D4RecordReadRecid(reg, recid, image, &s, false, false);
  if (!read) {
    D4ClearImage(reg, image);
    RecordClear(reg, image);
    return false;
  }
  Do_ByteTurnPost(reg, image, kTurnToHost);
  if (!VisibleOrBlank(reg, image, true)) return false;
  Put<uint64_t>(seq, s);
  return true;
}

namespace {

// The reads by record id in a client: requests 25, 28 and 125 (the browse
// reads add the window data and, 125, the HTML body).
bool ClientById(int16_t type, FileDesc2* reg, int32_t recid, void* image, record_window_data* rwd,
                handle_dummy_struct** html) {
  bool result = false;
  const bool ok = ClientRequest(
      type, reg,
      [&](m4area* a) {
        ROSendRecid(a, recid);
        ROSendInt(a, 0);
        ROSendBool(a, 1);
      },
      [&](mem_reader& r) {
        result = r.get_int() & 0xFF;
        if (type != mpReadPostIDNr) gRecordsHooks.readRWD(r, rwd);
        r.get_post(reg, image, 1);
        if (html) r.get_handle(html, nullptr);
      });
  if (!ok) {
    RecordClear(reg, image);
    if (rwd) gRecordsHooks.clearRWD(rwd);
  }
  return ok && result;
}

}  // namespace

bool m4_ReadPostIDNr(FileDesc2* reg, int32_t recid, void* image) {
  if (IsRemoteRegister(reg)) return ClientById(mpReadPostIDNr, reg, recid, image, nullptr, nullptr);
  return Do_ReadPostIDNr(reg, recid, image, nullptr);
}

namespace {

bool ReadSequence(int16_t type, FileDesc2* reg, void* image, int segments, int match, int dir, int32_t* recid,
                  int32_t* position, uint64_t* seq, uint64_t start, bool tolerant, bool* damaged) {
  if (IsRemoteRegister(reg)) {
    bool result = false;
    const bool ok = ClientRequest(
        type, reg,
        [&](m4area* a) {
          ROSendInt(a, int16_t(segments));
          ROSendBool(a, uint8_t(match));
          ROSendSeqnr(a, start);
        },
        [&](mem_reader& r) {
          result = r.get_int() & 0xFF;
          Put(position, r.get_long());
          Put(recid, r.get_long());
          Put<uint64_t>(seq, r.get_seqnr());
          r.get_post(reg, image, 1);
        });
    if (!ok) RecordClear(reg, image);
    return ok && result;
  }
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  int32_t id = -1, pos = 0;
  m4sequence s = 0;
  bool hurt = false;
  const bool found = D4RecordReadFirstSequence(reg, "SyncIndex", start, image, int16_t(segments), match, dir, &id,
                                               &pos, &s, Company(reg), tolerant, &hurt);
  if (damaged && tolerant) *damaged = hurt;
  const bool seen = VisibleOrBlank(reg, image, found, &id, &pos);
  Put(recid, id);
  Put(position, pos);
  Put<uint64_t>(seq, seen ? s : 0);
  if (!seen) RecordClear(reg, image);
  return seen;
}

}  // namespace

bool m4_ReadFirstSequence(FileDesc2* reg, void* image, int segments, int match, int32_t* recid,
                          int32_t* position, uint64_t* seq, uint64_t start, bool tolerant, bool* damaged) {
  return ReadSequence(mpReadFirstSequence, reg, image, segments, match, 1, recid, position, seq, start, tolerant,
                      damaged);
}

bool m4_ReadLastSequence(FileDesc2* reg, void* image, int, int match, int32_t* recid, int32_t* position,
                         uint64_t* seq, uint64_t start) {
  return ReadSequence(mpReadLastSequence, reg, image, 1, match, -1, recid, position, seq, start, false, nullptr);
}

bool m4_ReadLastSequence(record& rec, int match, int32_t* recid, int32_t* position, uint64_t* seq,
                         uint64_t start) {
  return m4_ReadLastSequence(rec.get_fnr(), rec.get_dpr(), 1, match, recid, position, seq, start);
}

bool Do_Record2Exists(FileDesc2* reg, const void* image, int32_t* recid) {
  const int16_t company = Company(reg);
  if (SessionReadRefused(reg)) return false;
  CheckThatFideIsOpen(reg);
  int32_t id = -1, pos = 0;
  bool found;
  {
    SearchCopy copy(reg, image);
    found = D4RecordSearch(reg, MainKeyName(reg), copy.get(), 0, kIxExact, 1, &id, &pos, company);
  }
  if (!found && (reg->flags & kRegSynced)) {
    const int32_t mainId = id;
    const KeyDesc* k = FirstKey(reg);
    for (int i = 0; k && i <= reg->lastKey && !found; ++i, k = NextKey(k)) {
      if (!(k->keyFlags & kKeyUnique)) continue;
      SearchCopy copy(reg, image);
      int32_t other = -1;
      if (D4RecordSearch(reg, reinterpret_cast<const char*>(k->name + 1), copy.get(), 0, kIxExact, 1, &other,
                         &pos, company) &&
          other != mainId) {
        found = true;
        id = other;
      }
    }
  }
  Put(recid, found ? id : -1);
  return found;
}

bool Record2Exists(FileDesc2* reg, const void* image, int32_t* recid) {
  if (IsRemoteRegister(reg)) {
    bool result = false;
    int32_t id = -1;
    const bool ok = ClientRequest(
        mpRecordExists, reg, [&](m4area* a) { ROSendPost(a, reg, const_cast<void*>(image)); },
        [&](mem_reader& r) {
          result = r.get_int() & 0xFF;
          id = r.get_long();
        });
    Put(recid, ok ? id : -1);
    return ok && result;
  }
  return Do_Record2Exists(reg, image, recid);
}

bool RecordExists(FileDesc2* reg, const void* image) { return Record2Exists(reg, image, nullptr); }

// ---- Logical numbers and loops ----

bool m4_ReadPostLogicalNr(FileDesc2* reg, const char* keyName, int32_t logical, void* image, int32_t* recid,
                          uint64_t* seq, bool tolerant, bool* damaged) {
  if (IsRemoteRegister(reg)) {
    bool result = false;
    const bool ok = ClientRequest(
        mpSRPosition, reg,
        [&](m4area* a) {
          ROSendLong(a, logical);
          ROSendCStr(a, keyName ? keyName : "");
        },
        [&](mem_reader& r) {
          result = r.get_int() & 0xFF;
          Put(recid, r.get_long());
          Put<uint64_t>(seq, r.get_seqnr());
          r.get_post(reg, image, 1);
        });
    if (!ok) RecordClear(reg, image);
    return ok && result;
  }
  return ReadLogical(reg, keyName, logical, image, recid, seq, tolerant, damaged, nullptr);
}

bool m4_ReadLogicalLPCKey(FileDesc2* reg, const char* keyName, int32_t logical, void* image, int32_t* recid,
                          uint64_t* seq, bool tolerant, bool* damaged) {
  return m4_ReadPostLogicalNr(reg, keyName, logical, image, recid, seq, tolerant, damaged);
}

bool m4_ReadLogicalCKey(FileDesc2* reg, const char* keyName, int32_t logical, void* image) {
  return m4_ReadPostLogicalNr(reg, keyName, logical, image, nullptr, nullptr, false, nullptr);
}

bool m4_ReadLogicalMain(FileDesc2* reg, int32_t logical, void* image) {
  return m4_ReadPostLogicalNr(reg, MainKeyName(reg), logical, image, nullptr, nullptr, false, nullptr);
}

bool Do_ReadLogicalOnlyHeader(FileDesc2* reg, const char* keyName, int32_t logical, void* image,
                              int32_t* recid) {
  return ReadLogical(reg, keyName, logical, image, recid, nullptr, false, nullptr, nullptr);
}

LogicalWalk::LogicalWalk(FileDesc2* reg, const char* keyName) : reg_(reg) {
  const KeyText key(KeyOrMain(reg, keyName));
  std::memcpy(key_, key.text, sizeof key_);
}

bool LogicalWalk::read(int32_t logical, void* image, int32_t* recid, uint64_t* seq) {
  int32_t id = -1;
  bool found = false;
  const int dir = logical - last_;
  if (last_ > 0 && (dir == 1 || dir == -1)) {
    int32_t position = last_;
    id = lastId_;
    // A step follows a read that found its record, by position first: the
    // register is bound and the thread's view open.
    if (remote_) {
      found = LoopStep(reg_, key_, dir, image, &id, &position, seq, false, nullptr);
    } else {
      m4sequence s = 0;
      found = LocalLoopStep(reg_, key_, dir, &position, image, &id, company_, &s, false, nullptr);
      Put<uint64_t>(seq, s);
    }
    found = found && position == logical;
  }
  if (!found) {
    found = m4_ReadPostLogicalNr(reg_, key_, logical, image, &id, seq, false, nullptr);
    // The read by position has opened the thread's view: later steps go
    // straight to the engine.
    if (!bound_) {
      bound_ = true;
      remote_ = IsRemoteRegister(reg_);
      company_ = Company(reg_);
    }
  }
  last_ = found ? logical : -1;
  lastId_ = id;
  Put(recid, id);
  return found;
}

bool m4_LoopCKeyID(FileDesc2* reg, const char* keyName, void* image, int segments, bool cont, int32_t* recid,
                   int32_t* position, uint64_t* seq) {
  if (!cont) return false;
  const char* key = KeyOrMain(reg, keyName);
  if (*position < 0) return m4_ReadFirstLPCKey(reg, key, image, segments, kIxNearest, recid, position, seq);
  ReadCntUpdate();
  return LoopStep(reg, key, 1, image, recid, position, seq, false, nullptr);
}

bool m4_LoopCKey(FileDesc2* reg, const char* keyName, void* image, int segments, bool cont, int32_t* position,
                 int32_t* recid) {
  return m4_LoopCKeyID(reg, keyName, image, segments, cont, recid, position, nullptr);
}

bool m4_LoopMain(FileDesc2* reg, void* image, int segments, bool cont, int32_t* position, int32_t* recid) {
  return m4_LoopCKeyID(reg, nullptr, image, segments, cont, recid, position, nullptr);
}

KeyLoop::KeyLoop(FileDesc2* reg, const char* keyName) : reg_(reg) {
  const KeyText key(KeyOrMain(reg, keyName));
  std::memcpy(key_, key.text, sizeof key_);
}

bool KeyLoop::next(void* image, int segments) {
  if (position_ < 0) {
    // The first read binds the register and opens the thread's view.
    remote_ = IsRemoteRegister(reg_);
    company_ = Company(reg_);
    return m4_ReadFirstLPCKey(reg_, key_, image, segments, kIxNearest, &recid_, &position_, nullptr);
  }
  if (remote_) return m4_LoopCKeyID(reg_, key_, image, segments, true, &recid_, &position_, nullptr);
  ReadCntUpdate();
  m4sequence s = 0;
  return LocalLoopStep(reg_, key_, 1, &position_, image, &recid_, company_, &s, false, nullptr);
}

struct KeyLookup::Kept {
  uint64_t hash = 0;
  std::string source;
  bool found = false;
  M4Handle image = nullptr;  // the record read, owned (found only)
};

namespace {

// The source's hash: eight bytes at a time, then mixed.
uint64_t SourceHash(const std::string& s) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

}  // namespace

KeyLookup::KeyLookup(FileDesc2* reg, const char* keyName) : reg_(reg) {
  const KeyText key(keyName);
  std::memcpy(key_, key.text, sizeof key_);
  KeyDesc* kd = nullptr;
  if (!reg || !GetCurKeyKdp(reg, key_, &kd, false, false)) return;
  // A kept image owns only its texts (their bytes are counted): a
  // register with matrices or handles is read every time.
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount; ++i) {
    const int type = fields[i].type;
    if (IsHandleType(type)) return;
    const int bytes = BaseType(type) == M4Str ? 0 : ImageLength(type);
    if (BaseType(type) != M4Str && bytes <= 0) return;
    fields_.push_back({fields[i].fo, bytes});
  }
  kd_ = kd;
}

KeyLookup::~KeyLookup() { forget(); }

void KeyLookup::forget() {
  for (Kept*& k : slots_) {
    if (!k) continue;
    if (k->image) DisposePost(reg_, &k->image);
    delete k;
    k = nullptr;
  }
  bytes_ = 0;
  count_ = 0;
}

KeyLookup::Kept* KeyLookup::find(uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
    Kept* k = slots_[at];
    if (!k) return nullptr;
    if (k->hash == hash && k->source == probe_) return k;
  }
}

void KeyLookup::keep(Kept* k) {
  // At most half the slots are taken, so that every search meets an
  // empty one soon.
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<Kept*> old(std::max<size_t>(64, 2 * slots_.size()), nullptr);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (Kept* o : old) {
      if (!o) continue;
      size_t at = size_t(o->hash) & mask;
      while (slots_[at]) at = (at + 1) & mask;
      slots_[at] = o;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t at = size_t(k->hash) & mask;
  while (slots_[at]) at = (at + 1) & mask;
  slots_[at] = k;
  count_++;
}

// The kept record into the image, field by field: a text takes the bytes
// into the room the image's text has (no block freed and made again).
void KeyLookup::give(const Kept& k, void* image) const {
  const char* from = reinterpret_cast<const char*>(k.image);
  char* to = static_cast<char*>(image);
  for (const Field& f : fields_) {
    if (f.bytes) std::memcpy(to + f.fo, from + f.fo, size_t(f.bytes));
    else *reinterpret_cast<hstring*>(to + f.fo) = *reinterpret_cast<const hstring*>(from + f.fo);
  }
}

// The values the key is built from, as bytes: the search's segment count
// and match, then every segment's text (its length first) or its field's
// image bytes. Equal sources give equal keys, so equal results while the
// database stands. False for a key a plain field does not hold.
bool KeyLookup::sourceOf(const void* image, int segments, int match, std::string* out) const {
  out->clear();
  const int head[2] = {segments, match};
  out->append(reinterpret_cast<const char*>(head), sizeof head);
  for (int j = 0; j < kd_->segCount; ++j) {
    const KeySeg& sd = KeySegs(kd_)[j];
    if (sd.segFo < 0 || IsHandleType(sd.segType)) return false;
    const void* at = GetKeySegmentAddr(reg_, kd_->name, j, image, sd.segFo);
    if (!at) return false;
    if (BaseType(sd.segType) == M4Str) {
      const hstring& text = *static_cast<const hstring*>(at);
      const int32_t n = text.length();
      out->append(reinterpret_cast<const char*>(&n), sizeof n);
      if (n > 0) out->append(text.data(), size_t(n));
      continue;
    }
    const int n = ImageLength(sd.segType);
    if (n <= 0) return false;
    out->append(static_cast<const char*>(at), size_t(n));
  }
  return true;
}

KeyLookup::State KeyLookup::now() const {
  State s;
  DataBaseVersionType* v = GetThreadDV();
  if (!v) v = D4E().MasterDVp;
  if (!v) return s;
  s.version = v;
  s.serial = v->serial;
  s.sequence = uint64_t(D4HdrSequence(v));
  s.sectors = D4SectorChangeCount();
  s.company = Company(reg_);
  return s;
}

bool KeyLookup::read(void* image, int segments, int match) {
  if (reg_ && !bound_) {
    bound_ = true;
    remote_ = IsRemoteRegister(reg_);
  }
  if (!reg_ || !kd_ || remote_) return m4_ReadFirstCKey(reg_, key_, image, segments, match);
  // Opens the thread's view first: the state compared is the one read.
  if (SessionReadRefused(reg_)) return false;
  CheckThatFideIsOpen(reg_);
  const State before = now();
  // A run on a session's word reads what that session may see: the kept
  // answers were read for whoever asked before.
  if (!before.version || GetThreadRightsSlot() != BlankSlotId() || !sourceOf(image, segments, match, &probe_))
    return Do_ReadFirstCKey(reg_, key_, image, segments, match, nullptr, nullptr, nullptr, before.company);
  if (!(before == state_)) {
    forget();
    state_ = before;
  }
  const uint64_t hash = SourceHash(probe_);
  if (const Kept* k = find(hash)) {
    ReadCntUpdate();
    if (k->found) give(*k, image);
    else RecordClear(reg_, image);
    return k->found;
  }
  const bool found = Do_ReadFirstCKey(reg_, key_, image, segments, match, nullptr, nullptr, nullptr, before.company);
  if (!(now() == before)) return found;
  size_t bytes = 2 * probe_.size() + sizeof(Kept) + 64;
  auto k = std::make_unique<Kept>();
  k->hash = hash;
  k->source = probe_;
  k->found = found;
  if (found) {
    bytes += size_t(reg_->recLength);
    for (const Field& f : fields_)
      if (!f.bytes) bytes += size_t(reinterpret_cast<const hstring*>(static_cast<const char*>(image) + f.fo)->length());
  }
  if (count_ >= kMaxKept || bytes_ + bytes > kMaxBytes) forget();
  if (found) {
    k->image = static_cast<M4Handle>(m4malloc(reg_->recLength));
    std::memset(k->image, 0, size_t(reg_->recLength));
    CopyPost(reg_, image, k->image);
  }
  keep(k.release());
  bytes_ += bytes;
  return found;
}

bool m4_LoopBackCKey(FileDesc2* reg, const char* keyName, void* image, int16_t segments, bool cont,
                     int32_t* position, int32_t* recid) {
  if (!cont) return false;
  const char* key = KeyOrMain(reg, keyName);
  if (*position < 0) return m4_ReadLastCKey(reg, key, image, segments, kIxNearest, recid, position);
  ReadCntUpdate();
  return LoopStep(reg, key, -1, image, recid, position, nullptr, false, nullptr);
}

bool m4_LoopSequence(FileDesc2* reg, uint64_t start, void* image, int segments, bool cont, int32_t* recid,
                     int32_t* position, bool tolerant, bool* damaged) {
  if (!cont) return false;
  if (*position < 0)
    return m4_ReadFirstSequence(reg, image, segments, kIxNearest, recid, position, nullptr, start, tolerant,
                                damaged);
  return LoopStep(reg, "SyncIndex", 1, image, recid, position, nullptr, tolerant, damaged);
}

bool m4_LoopSequence(record& rec, uint64_t start, int32_t* recid, int32_t* position, bool tolerant,
                     bool* damaged) {
  return m4_LoopSequence(rec.get_fnr(), start, rec.get_dpr(), 1, true, recid, position, tolerant, damaged);
}

bool m4_LoopIndex(unsigned char* name, int32_t* position) {
  if (*position < 0) return ReadFirstIndex(name, position);
  ++*position;
  return ReadLogicalIndex(name, *position);
}

bool SimpleFile(const FileDesc2* reg) { return reg && reg->simple != 0; }

// ---- Next, previous, browse reads ----

bool m4_NextPost(FileDesc2* reg, void* image, const char* keyName) {
  if (IsRemoteRegister(reg)) return ClientStep(mpNextPost, reg, image, keyName, nullptr);
  return Step(reg, image, keyName, 1, nullptr);
}

bool m4_PreviousPost(FileDesc2* reg, void* image, const char* keyName) {
  if (IsRemoteRegister(reg)) return ClientStep(mpPreviousPost, reg, image, keyName, nullptr);
  return Step(reg, image, keyName, -1, nullptr);
}

bool m4_NextPostWithHtml(FileDesc2* reg, void* image, const char* keyName, handle_dummy_struct** html) {
  if (IsRemoteRegister(reg)) return ClientStep(mpNextPostWithHtml, reg, image, keyName, html);
  return Step(reg, image, keyName, 1, html);
}

bool m4_PreviousPostWithHtml(FileDesc2* reg, void* image, const char* keyName, handle_dummy_struct** html) {
  if (IsRemoteRegister(reg)) return ClientStep(mpPreviousPostWithHtml, reg, image, keyName, html);
  return Step(reg, image, keyName, -1, html);
}

bool Do_BrowseReadPostIDNr(FileDesc2* reg, int32_t recid, void* image, uint64_t* seq, record_window_data* rwd) {
  return BrowseRead(reg, recid, image, seq, rwd);
}

bool Do_BrowseReadPostWithHtmlIDNr(FileDesc2* reg, int32_t recid, void* image, uint64_t* seq,
                                   record_window_data* rwd, handle_dummy_struct** html) {
  const bool read = BrowseRead(reg, recid, image, seq, rwd);
  record rec(reg, image, nullptr);
  GetRecordHTML(rec, html);
  rec.abandon();
  return read;
}


bool m4_BrowseReadPostIDNr(FileDesc2* reg, int32_t recid, void* image, record_window_data* rwd) {
  if (IsRemoteRegister(reg)) return ClientById(mpBrowseReadPostIDNr, reg, recid, image, rwd, nullptr);
  return BrowseRead(reg, recid, image, nullptr, rwd);
}

bool m4_BrowseReadPostWithHtmlIDNr(FileDesc2* reg, int32_t recid, void* image, record_window_data* rwd,
                                   handle_dummy_struct** html) {
  if (IsRemoteRegister(reg)) return ClientById(mpBrowseReadPostWithHtmlIDNr, reg, recid, image, rwd, html);
  return Do_BrowseReadPostWithHtmlIDNr(reg, recid, image, nullptr, rwd, html);
}

bool Do_ReadMlistRow(FileDesc2* reg, int32_t row, void* image, const char* keyName, int32_t* recid,
                     bool reverse) {
  if (reverse) row = ViewCKeySize(reg, keyName) - row + 1;
  Dispose2PostHandle(reg, image);
  return m4_ReadLogicalLPCKey(reg, KeyOrMain(reg, keyName), row, image, recid, nullptr, false, nullptr);
}


int32_t NextSerialNumber(FileDesc2* reg) {
  record last(reg);
  if (!MainKeyKdp(reg)) return 1;
  last.set_long("SerNr", INT32_MAX);
  if (!m4_ReadLastLPMain(reg, last.get_dpr(), 0, kIxNearest, nullptr, nullptr)) return 1;
  return last.get_long("SerNr") + 1;
}
