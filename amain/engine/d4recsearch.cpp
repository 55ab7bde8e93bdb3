// Record search, reading in key order and counting.
#include <cstring>
#include <string>

#include "engine/d4damage.h"
#include "engine/d4desc.h"
#include "engine/d4ixdump.h"
#include "engine/d4ixops.h"
#include "engine/d4key.h"
#include "engine/d4recint.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "engine/d4byteturn.h"

using namespace d4rec;

namespace {

DataBaseVersionType* TV() {
  DataBaseVersionType* v = D4Thread().dv;
  return v ? v : D4E().MasterDVp;
}

// The key of a key text (its name up to ':'), matched exactly. An unknown
// key name arrives in requests: it is logged ("Error in key") and the
// operation fails instead of ending the program.
KeyDesc* KeyOf(FileDesc2* fd, const char* keyText, bool logUnknown) {
  KeyDesc* kd = nullptr;
  if (GetCurKeyKdp(fd, keyText, &kd, false, false)) return kd;
  if (logUnknown) {
    std::string line = std::string("Error in key ") + fd->cname + ":" + keyText;
    LogCText(line.c_str(), kVerbosity(3), nullptr);
  }
  return nullptr;
}

// The index name and key of the key texts this thread's reads named last.
// A loop names its key at every step, and reads by key name theirs again
// and again; a register's descriptor, once
// published, is neither changed nor freed (a changed register gets a new
// descriptor at another address), so what a descriptor, company and key
// text gave once they give again.
struct KeyMemo {
  const FileDesc2* fd = nullptr;
  int16_t company = 0;
  char text[48] = {};
  unsigned char name[kMaxFullKeyName + 1] = {};
  KeyDesc* kd = nullptr;
};
constexpr int kKeyMemos = 4;  // loops nested this deep keep theirs
thread_local KeyMemo tKeyMemos[kKeyMemos];
thread_local int tKeyMemoNext = 0;

// The full index name (into name) and the key of a key text; false when
// the key is unknown (logged with logUnknown) or its name too long.
bool KeyByText(FileDesc2* fd, const char* keyText, int16_t company, bool logUnknown, unsigned char* name,
               KeyDesc** kd) {
  // A memo's text is shorter than its room, so a text equal to it is one
  // a memo keeps: the text is measured only when no memo holds it.
  for (KeyMemo& m : tKeyMemos) {
    if (m.fd == fd && m.company == company && std::strcmp(m.text, keyText) == 0) {
      std::memcpy(name, m.name, size_t(m.name[0]) + 1);
      *kd = m.kd;
      return true;
    }
  }
  const size_t length = std::strlen(keyText);
  const bool kept = length < sizeof tKeyMemos[0].text;
  if (!GetFullCKey(fd, keyText, name, company)) return false;
  *kd = KeyOf(fd, keyText, logUnknown);
  if (!*kd) return false;
  if (kept) {
    KeyMemo& m = tKeyMemos[tKeyMemoNext];
    tKeyMemoNext = (tKeyMemoNext + 1) % kKeyMemos;
    m.fd = fd;
    m.company = company;
    std::memcpy(m.text, keyText, length + 1);
    std::memcpy(m.name, name, size_t(name[0]) + 1);
    m.kd = *kd;
  }
  return true;
}

// Searches the index with a key (keyLength 0: built from the image).
bool Search(FileDesc2* fd, const char* keyText, const void* key, int keyLength, void* image, int16_t segments,
            int match, int dir, int32_t* recid, int32_t* position, int16_t company, DataBaseVersionType* v) {
  unsigned char name[kMaxFullKeyName + 1];
  KeyDesc* kd = nullptr;
  if (!KeyByText(fd, keyText, company, true, name, &kd)) return false;
  int32_t id = -1, logical = 0;
  bool ok = D4IndexSearch(fd, name, kd, key, segments, match, dir, &id, &logical, image, keyLength, company, v);
  if (recid) *recid = id;
  if (position) *position = logical;
  return ok && id >= 0;
}

}  // namespace

bool D4RecordSearch(FileDesc2* fd, const char* keyText, void* image, int16_t segments, int match, int dir,
                    int32_t* recid, int32_t* position, int16_t company) {
  LocalGuard(fd, "D4RecordSearch");
  return Search(fd, keyText, image, 0, image, segments, match, dir, recid, position, company, TV());
}

bool D4RecordReadFirst(FileDesc2* fd, const char* keyText, void* image, int16_t segments, int match, int dir,
                       int32_t* recid, int32_t* position, m4sequence* seq, int16_t company) {
  LocalGuard(fd, "D4RecordReadFirst");
  Do_ByteTurnPost(fd, image, kTurnToStored);
  int32_t id = -1;
  bool ok = Search(fd, keyText, image, 0, image, segments, match, dir, &id, position, company, TV());
  if (!fd->simple) {
    if (recid) *recid = id;
    if (ok) ok = D4RecordReadRecid(fd, id, image, seq, false, false);
  } else if (recid) {
    *recid = id;
  }
  Do_ByteTurnPost(fd, image, kTurnToHost);
  return ok;
}

bool D4RecordSearchSequence(FileDesc2* fd, const char* keyText, m4sequence seq, void* image, int16_t segments,
                            int match, int dir, int32_t* recid, int32_t* position, int16_t company,
                            DataBaseVersionType* v) {
  LocalGuard(fd, "D4RecordSearchSequence");
  uint8_t key[16];
  int n = BuildSequenceKey(key, seq);
  return Search(fd, keyText, key, n, image, segments, match, dir, recid, position, company, v ? v : TV());
}

bool D4RecordReadFirstSequence(FileDesc2* fd, const char* keyText, m4sequence seq, void* image, int16_t segments,
                               int match, int dir, int32_t* recid, int32_t* position, m4sequence* seqRead,
                               int16_t company, bool tolerant, bool* damaged) {
  if (damaged) *damaged = false;
  LocalGuard(fd, "D4RecordReadFirst");
  uint8_t key[16];
  int n = BuildSequenceKey(key, seq);
  int32_t id = -1;
  m4sequence got = 0;
  bool ok = Search(fd, keyText, key, n, image, segments, match, dir, &id, position, company, TV());
  if (!fd->simple) {
    if (recid) *recid = id;
    if (ok) {
      ok = D4RecordReadRecid(fd, id, image, &got, false, tolerant);
      if (!ok && tolerant && damaged) {
        *damaged = true;
        ok = true;
      }
    }
  }
  if (ok) Do_ByteTurnPost(fd, image, kTurnToHost);
  if (seqRead) *seqRead = got;
  return ok;
}

bool D4RecordReadLogicalNr(FileDesc2* fd, const char* keyText, int32_t logical, void* image, int32_t* recid,
                           int16_t company, m4sequence* seq, bool, bool tolerant, bool* damaged) {
  if (damaged) *damaged = false;
  LocalGuard(fd, "D4RecordReadLogicalNr");
  unsigned char name[kMaxFullKeyName + 1];
  if (!GetFullCKey(fd, keyText, name, company)) return false;
  KeyDesc* kd = KeyOf(fd, keyText, false);
  if (!kd) return false;
  int32_t id = -1;
  if (!D4IndexLogicalGetRecid(fd, name, kd, logical, &id, image, company, TV(), tolerant)) {
    if (!tolerant) {
      DBDamSoftTrace("D4IndexLogicalGetRecid failed");
      D4LogRecordAndKey(fd, kd);
    }
    return false;
  }
  if (fd->simple) {
    if (id != 0) return false;
  } else {
    if (recid) *recid = id;
    if (id < 0) return false;
    if (!D4RecordReadRecid(fd, id, image, seq, false, tolerant)) {
      if (!(tolerant && damaged)) return false;
      *damaged = true;
    }
  }
  Do_ByteTurnPost(fd, image, kTurnToHost);
  return true;
}

namespace {

// One loop step; fieldNr >= 0 reads that field of the record alone.
bool LoopStep(FileDesc2* fd, const char* keyText, int dir, int32_t* position, void* image, int32_t* recid,
              int16_t company, m4sequence* seq, bool tolerant, bool* damaged, int fieldNr) {
  if (damaged) *damaged = false;
  LocalGuard(fd, "D4RecordReadLogicalNr");
  unsigned char name[kMaxFullKeyName + 1];
  KeyDesc* kd = nullptr;
  if (!KeyByText(fd, keyText, company, false, name, &kd)) return false;
  const int32_t from = recid && *position > 0 ? *recid : -1;
  int32_t id = -1, logical = 0;
  if (!D4IndexLoopStep(fd, name, kd, dir, *position, from, &id, &logical, image, company, TV(), tolerant)) {
    if (!tolerant) {
      DBDamSoftTrace("D4IndexLoopStep failed");
      D4LogRecordAndKey(fd, kd);
    }
    return false;
  }
  if (recid) *recid = id;
  if (id < 0 || (fd->simple && id != 0)) return false;
  *position = logical;
  if (fieldNr >= 0 && !fd->simple) return D4RecordReadRecidField(fd, id, fieldNr, image);
  if (!fd->simple && !D4RecordReadRecid(fd, id, image, seq, false, tolerant)) {
    if (!(tolerant && damaged)) return false;
    *damaged = true;
  }
  Do_ByteTurnPost(fd, image, kTurnToHost);
  return true;
}

}  // namespace

bool D4RecordLoopStep(FileDesc2* fd, const char* keyText, int dir, int32_t* position, void* image, int32_t* recid,
                      int16_t company, m4sequence* seq, bool tolerant, bool* damaged) {
  return LoopStep(fd, keyText, dir, position, image, recid, company, seq, tolerant, damaged, -1);
}

bool D4RecordLoopStepField(FileDesc2* fd, const char* keyText, int dir, int32_t* position, void* image,
                           int32_t* recid, int16_t company, int fieldNr) {
  return LoopStep(fd, keyText, dir, position, image, recid, company, nullptr, false, nullptr, fieldNr);
}

bool D4RecordReadLogicalNrWithHtml(FileDesc2* fd, const char* keyText, int32_t logical, void* image,
                                   int32_t* recid, int16_t company, m4sequence* seq, bool flag, bool tolerant,
                                   handle_dummy_struct** html) {
  (void)html;
  // The HTML body is found through the record links and attachments, which
  // this build does not hold yet: the record is read without one.
  return D4RecordReadLogicalNr(fd, keyText, logical, image, recid, company, seq, flag, tolerant, nullptr);
}

int32_t D4RecordCount(FileDesc2* fd, const char* keyText, int16_t company) {
  LocalGuard(fd, "D4RecordCount");
  unsigned char name[kMaxFullKeyName + 1];
  if (!GetFullCKey(fd, keyText, name, company)) return 0;
  KeyDesc* kd = KeyOf(fd, keyText, false);
  if (!kd) return 0;
  return D4IndexRecCnt(name, kd, company, TV());
}

bool HTMLFlagTest(FileDesc2* fd, const void* image) {
  if (!fd || fd->htmlFlagFo < 0 || !image) return false;
  const uint8_t* p = static_cast<const uint8_t*>(image) + fd->htmlFlagFo;
  return p[0] != 0 || p[1] != 0;
}
