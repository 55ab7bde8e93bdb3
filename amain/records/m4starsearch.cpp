#include "records/m4starsearch.h"

#include <cstring>

#include "base/m4lang.h"
#include "base/utf8.h"
#include "defs/d8dict.h"
#include "engine/d4types.h"
#include "base/m4thread.h"
#include "defs/d8keys.h"
#include "engine/d4record.h"
#include "records/m4convert.h"
#include "records/m4dbseams.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4dbread.h"
#include "records/m4remote.h"
#include "records/m4shared.h"
#include "records/m4rechooks.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// One UTF-8 character of s (n bytes) at byte i: its code point and length.
// A byte below 0x80 is its own character, the common case.
inline int Char(const unsigned char* s, int i, int n, int32_t* c) {
  if (s[i] < 0x80) {
    *c = s[i];
    return 1;
  }
  return get_utf8_ch(reinterpret_cast<const char*>(s + i), *c, n - i);
}

// Equal characters, or equal after upper-casing.
inline bool SameLetter(int32_t a, int32_t b) { return a == b || UpperUcChar(a) == UpperUcChar(b); }

// Matches pat[p..pn) against txt[t..tn) (0-based byte positions).
bool Match(const unsigned char* pat, int pn, const unsigned char* txt, int tn, int p, int t) {
  int starP = -1;  // pattern position after the last "*" run, -1 none
  int starT = 0;   // text position that run's current try starts at
  for (;;) {
    if (p < pn) {
      int32_t pc = 0;
      const int plen = Char(pat, p, pn, &pc);
      if (pc == '*') {
        // A "*" that ends the pattern accepts whatever text follows.
        if (p + plen >= pn) return true;
        p += plen;
        // Further "*" and "?" right after it consume nothing.
        while (p < pn && (pat[p] == '*' || pat[p] == '?')) {
          if (p + 1 >= pn && pat[p] == '*') return true;
          ++p;
        }
        starP = p;
        starT = t;
        continue;
      }
      if (t < tn) {
        int32_t tc = 0;
        const int tlen = Char(txt, t, tn, &tc);
        if (pc == '?' || SameLetter(pc, tc)) {
          p += plen;
          t += tlen;
          continue;
        }
      }
      // "?" or a letter past the end of the text, or a letter that differs:
      // fall back to the last "*".
    } else if (t >= tn) {
      return true;
    }
    if (starP < 0 || starT >= tn) return false;
    int32_t skipped = 0;
    starT += Char(txt, starT, tn, &skipped);
    p = starP;
    t = starT;
  }
}

// The text a record is tested by: the display text of the field, or for
// "IntYc" the display number. False when the field gives no text.
bool TestedText(const FileDesc2* reg, const FieldDesc& field, M4Type type, const void* image, unsigned char* out) {
  out[0] = 0;
  const void* value = static_cast<const char*>(image) + field.fo;
  if (field.name[0] == 5 && std::memcmp(field.name + 1, "IntYc", 5) == 0) {
    if (std::strcmp(reg->cname, "TRVc") == 0) return gRecordsHooks.transactionText(reg, image, out);
    if (std::strcmp(reg->cname, "LiqInfoVc") == 0) return gRecordsHooks.liquidityText(reg, image, out);
    return false;
  }
  M4DToStr(value, type, 0, out, 0);
  return true;
}

}  // namespace

bool StarMatch2(const unsigned char* pattern, const unsigned char* text, int p, int t) {
  if (p < 1) p = 1;
  if (t < 1) t = 1;
  return Match(pattern + 1, pattern[0], text + 1, text[0], p - 1, t - 1 < text[0] ? t - 1 : text[0]);
}

bool StarMatch(const unsigned char* pattern, const unsigned char* text) {
  return Match(pattern + 1, pattern[0], text + 1, text[0], 0, 0);
}

bool Do_StarSearch(FileDesc2* reg, const char* keyName, void* image, const unsigned char* pattern, int32_t fieldNr,
                   int16_t fieldType, int32_t* position, int32_t* recid, bool skip) {
  *position = -1;
  if (!reg || fieldNr < 0 || fieldNr >= reg->fieldCount || !FileFields(reg)) return false;
  const FieldDesc& field = FileFields(reg)[fieldNr];
  // A type of another base would read the field's bytes in a layout they
  // do not have.
  const M4Type type = BaseType(fieldType) == BaseType(field.type) ? M4Type(fieldType) : M4Type(field.type);
  if (!keyName || !*keyName) keyName = MainKeyName(reg);
  // The start comes from the request: another company's record is no start
  // here (its image would go back with the answer).
  if (!RecordIdOfThreadCompany(reg, *recid)) {
    RecordClear(reg, image);
    return false;
  }
  if (!m4_ReadPostIDNr(reg, *recid, image)) return false;
  // The key-order loop: its first step finds the start record by its key
  // value, every later one steps the engine's loop cursor and reads only
  // the tested field; a record that matches is then read whole. The
  // display numbers of "IntYc" are made from the whole record.
  const bool wholeRecords = field.name[0] == 5 && std::memcmp(field.name + 1, "IntYc", 5) == 0;
  int32_t id = *recid;
  int32_t logical = -1;
  unsigned char text[256];
  if (!m4_LoopCKeyID(reg, keyName, image, 0, true, &id, &logical, nullptr)) return false;
  *position = logical;
  *recid = id;
  if (!skip && TestedText(reg, field, type, image, text) && StarMatch(pattern, text)) return true;
  if (wholeRecords) {
    while (m4_LoopCKeyID(reg, keyName, image, 0, true, &id, &logical, nullptr)) {
      *position = logical;
      *recid = id;
      if (TestedText(reg, field, type, image, text) && StarMatch(pattern, text)) return true;
    }
    return false;
  }
  CheckThatFideIsOpen(reg);
  char key[256];
  std::strncpy(key, keyName, 255);
  key[255] = 0;
  const int16_t company = int16_t(ActualFileCompany(reg, GetThreadCompno()));
  for (;;) {
    ReadCntUpdate();
    if (!D4RecordLoopStepField(reg, key, 1, &logical, image, &id, company, fieldNr)) {
      // The image holds the last record read, whole, as the walk ends.
      (void)m4_ReadPostIDNr(reg, *recid, image);
      return false;
    }
    *position = logical;
    *recid = id;
    if (TestedText(reg, field, type, image, text) && StarMatch(pattern, text))
      return m4_ReadPostIDNr(reg, id, image);
  }
}

bool m4_StarSearch(FileDesc2* reg, const char* keyName, void* image, const unsigned char* pattern, int32_t fieldNr,
                   int16_t fieldType, int32_t* position, int32_t* recid, bool skip) {
  if (!IsRemoteRegister(reg))
    return Do_StarSearch(reg, keyName, image, pattern, fieldNr, fieldType, position, recid, skip);
  bool result = false;
  *position = -1;
  const bool ok = ClientRequest(
      mpStarSearch, reg,
      [&](m4area* a) {
        ROSendCStr(a, keyName ? keyName : "");
        ROSendStrp(a, pattern);
        ROSendLong(a, fieldNr);
        ROSendInt(a, fieldType);
        ROSendRecid(a, *recid);
        ROSendBool(a, skip);
      },
      [&](mem_reader& r) {
        result = r.get_int() & 0xFF;
        *position = r.get_long();
        *recid = r.get_long();
        r.get_post(reg, image, 1);
      });
  return ok && result;
}
