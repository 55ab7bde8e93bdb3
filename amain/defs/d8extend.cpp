#include "defs/d8extend.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8build.h"
#include "defs/d8build_int.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4fatal.h"

namespace {

// True when the length-byte origin tag equals the (cut) tag.
bool SameTag(const unsigned char* origin, const unsigned char* tag) {
  return origin[0] == tag[0] && std::memcmp(origin + 1, tag + 1, tag[0]) == 0;
}

bool TagApplied(const FileDesc2* reg, const unsigned char* tag) {
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount; i++)
    if (SameTag(fields[i].originTag, tag)) return true;
  if (const ArDesc* matrix = FileMatrix(reg)) {
    const RowFieldDesc* rows = RowFields(matrix);
    for (int i = 0; i < matrix->rowFieldCount; i++)
      if (SameTag(rows[i].originTag, tag)) return true;
  }
  const KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey; ++i, k = NextKey(k))
    if (SameTag(k->originTag, tag)) return true;
  return false;
}

}  // namespace

void RecordAddBegin(const char* vcName, const char* tag) {
  D8BuildState& s = BuildState();
  StartWork(s);
  FileDesc2* reg = NameToVc(gdefsp, vcName ? vcName : "");
  // The tag comes from a script (also a customer's definition): without
  // one the section is refused and logged, and its built-ins do nothing.
  if (!tag || !*tag) {
    M4Trace("RecordAddBegin needs a unique tag", vcName ? vcName : "", M4CStr, 0);
    return;
  }
  if (!reg) return;
  unsigned char cut[kOriginTagMax + 1];
  CopyToP(cut, tag, kOriginTagMax);
  if (TagApplied(reg, cut)) return;
  const char* base = static_cast<const char*>(reg->selfHandle);
  const int total = m4blocksize(reg->selfHandle);
  s.curVc = std::make_unique<FileDesc2>();
  std::memcpy(s.curVc.get(), reg, sizeof(FileDesc2));
  s.curVcEntry = reg;
  const FieldDesc* fields = FileFields(reg);
  s.fieldWork.assign(fields, fields + reg->fieldCount);
  const int keysFrom = reg->fieldTableOff + reg->fieldTableSize;
  if (keysFrom < total) s.keyWork.assign(base + keysFrom, base + total);
  if (reg->matrixOff >= 0) {
    s.matrixDone.assign(base + reg->matrixOff, base + reg->fieldTableOff);
    // The matrix is reopened over a copy of its row fields: ArrayField then
    // appends after the old row length, and EndRecordAdd ends it again.
    const auto* matrix = reinterpret_cast<const ArDesc*>(s.matrixDone.data());
    std::memset(&s.matrixHead, 0, sizeof s.matrixHead);
    std::memcpy(&s.matrixHead, matrix, std::min(sizeof s.matrixHead, size_t(matrix->headerSize)));
    const RowFieldDesc* rows = RowFields(matrix);
    s.rowWork.assign(rows, rows + matrix->rowFieldCount);
    s.matrixOpen = true;
  }
  std::memcpy(s.recordAddTag, cut, sizeof cut);
}

void RecordAddBegin(const hstring& vcName, const hstring& tag) {
  const std::string name(vcName.data() ? vcName.data() : "", size_t(vcName.length()));
  const std::string text(tag.data() ? tag.data() : "", size_t(tag.length()));
  RecordAddBegin(name.c_str(), text.c_str());
}

void EndRecordAdd() {
  D8BuildState& s = BuildState();
  if (!s.curVc) {
    s.recordAddTag[0] = 0;
    return;
  }
  if (s.matrixOpen) EndAr();
  // The sync keys were made when the register was first ended.
  const uint32_t synced = s.curVc->flags & kRegSynced;
  s.curVc->flags &= ~kRegSynced;
  if (FileDesc2* desc = EndRc(gdefsp)) desc->flags |= synced;
  s.recordAddTag[0] = 0;
}
