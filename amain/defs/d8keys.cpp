#include "defs/d8keys.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "defs/d8build.h"
#include "defs/d8build_int.h"
#include "files/f4log.h"
#include "defs/d8lookup.h"
#include "engine/d4fatal.h"

namespace {

bool NameEqualsNoCase(const unsigned char* pname, const char* text) {
  hstring a;
  a.copyp(reinterpret_cast<const char*>(pname));
  return a.ueqc(text);
}

KeyDesc* KeyAt(D8BuildState& s, int pos) { return reinterpret_cast<KeyDesc*>(s.keyWork.data() + pos); }

// Calls f(key position) for every key in the work area.
template <typename F>
void ForEachWorkKey(D8BuildState& s, F f) {
  int pos = 0;
  for (int i = 0; i <= s.curVc->lastKey && pos < int(s.keyWork.size()); ++i) {
    const int size = KeySize(KeyAt(s, pos));
    if (!f(pos)) return;
    pos += size;
  }
}

template <typename T>
void Append(D8BuildState& s, const T& item) {
  const auto* p = reinterpret_cast<const unsigned char*>(&item);
  s.keyWork.insert(s.keyWork.end(), p, p + sizeof item);
}

const FieldDesc* WorkFieldNumber(const D8BuildState& s, const char* name, int* number) {
  for (size_t i = 0; i < s.fieldWork.size(); ++i)
    if (PNameIs(s.fieldWork[i].name, name)) {
      *number = int(i);
      return &s.fieldWork[i];
    }
  return nullptr;
}

const RowFieldDesc* MatrixRowFields(const D8BuildState& s, int* count) {
  if (!s.matrixDone.empty()) {
    const auto* a = reinterpret_cast<const ArDesc*>(s.matrixDone.data());
    *count = a->rowFieldCount;
    return RowFields(a);
  }
  *count = int(s.rowWork.size());
  return s.rowWork.data();
}

}  // namespace

bool WorkKeyExists(const char* name) {
  D8BuildState& s = BuildState();
  bool found = false;
  ForEachWorkKey(s, [&](int pos) {
    found = NameEqualsNoCase(KeyAt(s, pos)->name, name);
    return !found;
  });
  return found;
}

void Key2Begin(const char* name, short isMain, short autoNumber, short unique, short kind, int keyParam) {
  D8BuildState& s = BuildState();
  if (!s.curVc) return;
  if (!name) name = "";
  if (WorkKeyExists(name)) {
    const std::string text = std::string("Key ") + name + " already exists on register " + s.curVc->cname;
    if (DefinitionFaultsAreFatal()) M4Fatal(text.c_str(), nullptr, M4NoType);
    s.curKeyPos = -1;
    return DefinitionFault(text);
  }
  if (s.curVc->lastKey + 1 > kMaxKeys - 1) {
    if (DefinitionFaultsAreFatal()) M4Fatal("Too many keys on", s.curVc->cname, M4CStr);
    s.curKeyPos = -1;
    return DefinitionFault(std::string("Too many keys on ") + s.curVc->cname);
  }
  s.curVc->lastKey++;
  KeyDesc k{};
  CopyToP(k.name, name, kKeyNameMax);
  const int even = (k.name[0] + 1) & ~1;
  k.nameSegStart = k.segStart = int16_t((even + 51) & ~7);
  k.maxKeyLength = kMaxKeyLength;
  k.keyParam = keyParam;
  k.keyFlags = (isMain ? kKeyMain : 0) | (autoNumber ? kKeyAutoNumber : 0) | (unique ? kKeyUnique : 0) |
               ((kind & 3) << kKeyKindShift);
  std::memcpy(k.originTag, s.recordAddTag, sizeof k.originTag);
  s.curKeyPos = int(s.keyWork.size());
  // Only the used bytes of the name lie in the key; the rest up to the
  // name segments is zero.
  const size_t used = offsetof(KeyDesc, name) + 1 + k.name[0];
  s.keyWork.resize(size_t(s.curKeyPos) + size_t(k.nameSegStart), 0);
  std::memcpy(s.keyWork.data() + s.curKeyPos, &k, used);
  if (s.curVc->fieldTableSize == -1) s.curVc->fieldTableSize = int32_t(s.fieldWork.size() * sizeof(FieldDesc));
}

void Key2Seg(const char* name) {
  D8BuildState& s = BuildState();
  if (!s.curVc || s.curKeyPos < 0) return;
  if (!name) name = "";
  KeySeg seg{};
  bool unresolved = false;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    seg.segFo = -1;
    if (std::strcmp(name, "3") == 0) {
      seg.segType = M4Long;
      seg.segLength = 4;
      s.curVc->hasSeqKey = 1;
    } else if (std::strcmp(name, "2") == 0) {
      seg.segType = M4Str;
      seg.segLength = 62;
    } else {
      unresolved = true;
    }
  } else {
    int number = -1;
    const FieldDesc* f = WorkFieldNumber(s, name, &number);
    if (f) {
      seg.segType = f->type;
      seg.segFo = f->fo;
      seg.segLength = int16_t(DataM4MaxLength2(short(f->type), short(f->length), 0));
      if (number == 0) KeyAt(s, s.curKeyPos)->keyFlags |= kKeyOnFirstField;
    } else {
      unresolved = true;
      if (s.fieldWork.empty()) KeyAt(s, s.curKeyPos)->keyFlags |= kKeyOnFirstField;
    }
  }
  if (unresolved) {
    DictError((std::string("KeySegment not found:  ") + s.curVc->cname + ":" + name).c_str());
    // A type-0 segment would stop the engine at the first store: the key
    // is kept, but as a key without index entries.
    KeyDesc* k = KeyAt(s, s.curKeyPos);
    k->keyFlags = (k->keyFlags & ~kKeyKindMask) | (kKeyKindNoIndex << kKeyKindShift);
  }
  Append(s, seg);
  KeyDesc* k = KeyAt(s, s.curKeyPos);
  k->segCount++;
  k->maxKeyLength = kMaxKeyLength;
}

int MatrixFieldNameToOffset(const char* name, short* typeOut) {
  D8BuildState& s = BuildState();
  int count = 0;
  const RowFieldDesc* fields = MatrixRowFields(s, &count);
  for (int i = 0; i < count; ++i)
    if (PNameIs(fields[i].name, name)) {
      if (typeOut) *typeOut = short(fields[i].type);
      return fields[i].fo;
    }
  DictError((std::string("MatrixField not found: ") + name).c_str());
  if (typeOut) *typeOut = 0;
  return -1;
}

void KeyNameSeg(const char* name, const char* name2, short kind) {
  D8BuildState& s = BuildState();
  if (!s.curVc || s.curKeyPos < 0) return;
  if (!name) name = "";
  if (!name2) name2 = "";
  const bool noSecond = name2[0] == 0 || std::strcmp(name2, "0") == 0;
  struct KeyNameSeg seg{};
  seg.fo2 = -1;
  if (kind == 2) {
    short t1 = 0, t2 = 0;
    seg.fo1 = MatrixFieldNameToOffset(name, &t1);
    seg.type1 = t1;
    if (!noSecond) {
      seg.fo2 = MatrixFieldNameToOffset(name2, &t2);
      seg.type2 = t2;
    }
  } else {
    int number = 0;
    const FieldDesc* f = WorkFieldNumber(s, name, &number);
    if (f) {
      seg.fo1 = f->fo;
      seg.type1 = int16_t(f->type);
    } else {
      seg.fo1 = -1;
      DictError((std::string("FieldName not found: ") + name).c_str());
    }
    if (!noSecond) {
      const FieldDesc* f2 = WorkFieldNumber(s, name2, &number);
      if (f2) {
        seg.fo2 = f2->fo;
        seg.type2 = int16_t(f2->type);
      } else {
        DictError((std::string("FieldName not found: ") + name2).c_str());
      }
    }
  }
  seg.nameSegKind = kind;
  if (kind == 0 && seg.type1 == M4Long) seg.nameSegKind = 1;
  else if (kind == 0 && seg.fo1 >= 0 && BaseType(seg.type1) == M4Int) seg.nameSegKind = 5;
  Append(s, seg);
  KeyDesc* k = KeyAt(s, s.curKeyPos);
  k->nameSegCount++;
  k->segStart = int16_t(k->segStart + sizeof(struct KeyNameSeg));
}

void StoreInBaseKey() {
  D8BuildState& s = BuildState();
  if (!s.curVc || s.curKeyPos < 0) return;
  KeyAt(s, s.curKeyPos)->keyFlags |= kKeyStoreInBase;
}

void SynchronizationIndex() {
  D8BuildState& s = BuildState();
  if (!s.curVc) return;
  Key2Begin("SyncIndex", 0, 0, 0, 2, -1);
  Key2Seg("3");
  s.curVc->flags |= kRegHasSyncIndex;
}

void DisableIndex(const hstring& name) {
  D8BuildState& s = BuildState();
  if (!s.curVc) return;
  int found = -1;
  ForEachWorkKey(s, [&](int pos) {
    const unsigned char* n = KeyAt(s, pos)->name;
    if (name.length() == n[0] && std::memcmp(name.data(), n + 1, n[0]) == 0) found = pos;
    return found < 0;
  });
  if (found < 0) {
    hstring line;
    line.copyc("Cannot find index to disable: ").cat(name);
    LogText(line, kVerbSilent, nullptr);
    return;
  }
  const int size = KeySize(KeyAt(s, found));
  s.keyWork.erase(s.keyWork.begin() + found, s.keyWork.begin() + found + size);
  s.curVc->lastKey--;
  if (s.curKeyPos == found) s.curKeyPos = -1;
  else if (s.curKeyPos > found) s.curKeyPos -= size;
}

bool KeyExists(const FileDesc2* desc, const char* name) {
  if (!desc || desc->lastKey < 0) return false;
  const KeyDesc* k = FirstKey(desc);
  for (int i = 0; i <= desc->lastKey; ++i, k = NextKey(k))
    if (NameEqualsNoCase(k->name, name)) return true;
  return false;
}
