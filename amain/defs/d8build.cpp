#include "defs/d8build.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <string>

#include "platform/osdialogs.h"
#include "platform/osfiles.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8build_int.h"
#include "defs/d8defsenv.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "engine/d4key.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

bool g_customised = false;
bool g_userRegisters = false;

void Report(const std::string& text) { DictError(text.c_str()); }

// The offset of a new field whose running end is end (the layout rule of
// d8dict.h); the report names the field when the start is odd.
int PlaceField(int end, int type, const char* name) {
  switch (TypeAlignment(type)) {
    case 4:
      return (end + 3) & ~3;
    case 8:
      return (end + 7) & ~7;
    default:
      if (end & 1) {
        Report(std::string("Not 2 byte aligned: ") + name);
        return end + 1;
      }
      return end;
  }
}

int RoundUp8(int n) { return (n + 7) & ~7; }

// The header size of a descriptor, so the areas after it start aligned.
template <typename T>
constexpr int HeaderBytes() {
  return int((sizeof(T) + 7) & ~size_t(7));
}

void ResetRegisterHeader(FileDesc2& d) {
  const uint32_t kept = d.flags;
  std::memset(&d, 0, sizeof d);
  d.signFo = d.modifiedSignFo = d.okByFo = d.transDateFo = d.locationFo = -1;
  d.invalidFo = d.groupFo = d.userFo = d.htmlFlagFo = -1;
  d.fieldTableOff = d.matrixOff = d.fieldTableSize = -1;
  d.lastKey = -1;
  d.nativeHooks[0] = d.nativeHooks[1] = reinterpret_cast<void*>(intptr_t(-1));
  d.impExpLevel = 2;
  d.icon = -1;
  d.flags = kept;
}


const FieldDesc* WorkField(const D8BuildState& s, const char* name) {
  for (const FieldDesc& f : s.fieldWork)
    if (PNameIs(f.name, name)) return &f;
  return nullptr;
}

void SetMarker(const char* name, int32_t FileDesc2::*slot, const char* what) {
  D8BuildState& s = BuildState();
  if (!s.curVc || !name) return;
  if (std::strcmp(name, "-") == 0) {
    (*s.curVc).*slot = -1;
    return;
  }
  const FieldDesc* f = WorkField(s, name);
  if (!f) {
    Report(std::string(what) + " not found: " + name);
    return;
  }
  (*s.curVc).*slot = f->fo;
}

void AddBlockSyncFields(D8BuildState& s) {
  (void)s;
  Rec2Field(nullptr, "ServerSequence", M4ULong64, 0, "", 0);
  Rec2Field(nullptr, "SyncFlags", M4Long, 0, "", 0);
}

}  // namespace

D8BuildState& BuildState() {
  thread_local D8BuildState state;
  return state;
}

DefinitionStateKept::DefinitionStateKept() : saved_(new D8BuildState()) {
  *saved_ = std::move(BuildState());
  BuildState() = D8BuildState();
}

DefinitionStateKept::~DefinitionStateKept() {
  BuildState() = std::move(*saved_);
  delete saved_;
}

void CopyToP(unsigned char* out, const char* text, int max) {
  size_t n = text ? strnlen(text, size_t(max)) : 0;
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, text, n);
}

void CopyToC(char* out, const char* text, int max) {
  size_t n = text ? strnlen(text, size_t(max)) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
}

bool PNameIs(const unsigned char* pname, const char* text) {
  const size_t n = std::strlen(text);
  return pname[0] == n && std::memcmp(pname + 1, text, n) == 0;
}

bool DefinitionFaultsAreFatal() { return !gbasep || !gdefsp->dbOpenedBefore; }

void DefinitionFault(const std::string& text) {
  DictFaultTrace(GetThreadExec(), text.c_str());
}

void SetCustomisedDefinition(bool running) { g_customised = running; }
void SetDefiningUserRegisters(bool running) { g_userRegisters = running; }

// ---------------------------------------------------------------------------
// Registers

void StRc(m4defsenv* env, glExecType*, const char* name, short simple, const char* tag, const char* cvname,
          unsigned char allowRedefine) {
  D8BuildState& s = BuildState();
  StartWork(s);
  if (!name) name = "";
  if (!tag) tag = "";
  if (!cvname) cvname = "";
  FileDesc2* old = NameToVc(env, name);
  uint32_t flags = 0;
  if (old) {
    if (!allowRedefine && !(old->flags & kRegRedefinable)) {
      const std::string text = std::string("redefinition of register ") + name +
                               " is not allowed, please use RecordAddBegin()/EndRecordAdd()";
      if (DefinitionFaultsAreFatal()) {
        Report(text);  // the alert logs the text
        OSM4Exit(false, 1);
      }
      // Logged once, with the call stack, by the fault; the alert adds no
      // line of its own.
      OSSetAlertLoggedByCaller(true);
      Report(text);
      OSSetAlertLoggedByCaller(false);
      return DefinitionFault(text);
    }
    flags = old->flags & (kRegLogFullImages | kRegRedefinable | kRegHasSyncIndex | 0x00FF0000u);
  } else if (g_customised) {
    flags = kRegRedefinable;
  }
  if (std::strlen(name) > size_t(kRegisterNameMax)) return Report("Too long cname");
  if (std::strlen(cvname) > size_t(kRegisterNameMax)) return Report("Too long cvname");
  if (std::strlen(tag) > size_t(kRegisterNameMax)) return Report("Too long tagname");
  s.curVc = std::make_unique<FileDesc2>();
  FileDesc2& d = *s.curVc;
  d.flags = flags | kRegLocal | kRegStored | kRegBit3;
  ResetRegisterHeader(d);
  d.inr = old ? old->inr : 0;
  CopyToC(d.cname, name, kRegisterNameMax);
  CopyToP(d.cvname, cvname, kRegisterNameMax);
  CopyToP(d.tagname, tag, kRegisterNameMax);
  d.simple = simple;
  s.curVcEntry = old;
}

void Rec2Field(m4defsenv*, const char* name, M4Type type, short length, const char* linkVc, int32_t autoNumbering) {
  D8BuildState& s = BuildState();
  if (!s.curVc && !s.curBlock) return;
  if (!name) name = "";
  const int image = ImageLength(type);
  if (WorkField(s, name)) Report(std::string(s.curVc ? "Duplicate record field name: " : "Duplicate block field name: ") + name);
  if (s.curVc && BaseType(type) == M4Str && type != M4StrSet && (length < 1 || length > 255)) {
    const std::string text = std::string("Incorrect record field length: ") + name;
    if (g_userRegisters) LogCText(text.c_str(), kVerbSilent, nullptr);
    else Report(text);
  }
  int32_t& end = s.curVc ? s.curVc->recLength : s.curBlock->length;
  const int fo = PlaceField(end, type, name);
  FieldDesc f{};
  f.type = type;
  f.fo = fo;
  f.length = length;
  f.fieldFlags = autoNumbering ? kAutoNumbering : 0;
  CopyToC(f.linkVc, linkVc, kLinkVcMax);
  CopyToP(f.name, name, kFieldNameMax);
  std::memcpy(f.originTag, s.recordAddTag, sizeof s.recordAddTag);
  s.fieldWork.push_back(f);
  end = fo + image;
  if (s.curBlock) {
    s.curBlock->fieldCount++;
    return;
  }
  FileDesc2& d = *s.curVc;
  d.fieldCount++;
  if (type == M4StatMat) d.hasStatMat = 1;
  if (BaseType(type) == M4Str) {
    if (std::strcmp(name, "Sign") == 0) d.signFo = fo;
    else if (std::strcmp(name, "ModifiedSign") == 0) d.modifiedSignFo = fo;
    else if (std::strcmp(name, "OKBy") == 0) d.okByFo = fo;
  }
  if (IsHandleType(type)) d.hasHandleFields = 1;
}

FileDesc2* EndRc(m4defsenv*) {
  D8BuildState& s = BuildState();
  if (!s.curVc) return nullptr;
  FileDesc2& d = *s.curVc;
  if (s.matrixOpen) M4Fatal("EndArray missing", d.cname, M4CStr);
  if (d.flags & kRegSynced) {
    if (!WorkKeyExists("UUID")) {
      Key2Begin("UUID", 0, 0, 1, 0, -1);
      Key2Seg("UUID");
    }
    Key2Begin("SyncIndex", 0, 0, 0, 2, -1);
    Key2Seg("3");
    d.flags |= kRegHasSyncIndex;
  }
  d.recLength = RoundUp8(d.recLength);
  const int header = HeaderBytes<FileDesc2>();
  const int matrixBytes = int(s.matrixDone.size());
  const int fieldBytes = int(s.fieldWork.size() * sizeof(FieldDesc));
  const int keyBytes = int(s.keyWork.size());
  const int total = header + matrixBytes + fieldBytes + keyBytes;
  auto* buffer = static_cast<char*>(m4malloc(total));
  std::memset(buffer, 0, size_t(total));
  d.matrixOff = matrixBytes ? header : -1;
  d.fieldTableOff = header + matrixBytes;
  d.fieldTableSize = fieldBytes;
  d.fieldCount = int16_t(s.fieldWork.size());
  std::memcpy(buffer, &d, sizeof d);
  if (matrixBytes) std::memcpy(buffer + header, s.matrixDone.data(), size_t(matrixBytes));
  if (fieldBytes) std::memcpy(buffer + d.fieldTableOff, s.fieldWork.data(), size_t(fieldBytes));
  if (keyBytes) std::memcpy(buffer + d.fieldTableOff + fieldBytes, s.keyWork.data(), size_t(keyBytes));
  auto* desc = reinterpret_cast<FileDesc2*>(buffer);
  desc->selfHandle = buffer;
  PrepareKeySegmentFallback(desc);
  FileDesc2* replaces = s.curVcEntry;
  StartWork(s);
  DictPublishRegister(desc, replaces);
  s.lastEnded = desc;
  return desc;
}

// ---------------------------------------------------------------------------
// Blocks

void StBl(const char* name, const char* tag, const char* cvname) {
  D8BuildState& s = BuildState();
  StartWork(s);
  if (!name) name = "";
  if (!tag) tag = "";
  if (!cvname) cvname = "";
  if (std::strlen(name) > size_t(kBlockNameMax)) return Report("Too long cname");
  if (std::strlen(cvname) > size_t(kBlockNameMax)) return Report("Too long cvname");
  if (std::strlen(tag) > size_t(kBlockNameMax)) return Report("Too long tagname");
  s.curBlock = std::make_unique<BlockDesc>();
  BlockDesc& b = *s.curBlock;
  b.kind = 1;
  b.fieldTableOff = b.matrixOff = -1;
  b.impExpLevel = 4;
  CopyToC(b.cname, name, kBlockNameMax);
  CopyToP(b.cvname, cvname, kBlockNameMax);
  CopyToP(b.tagname, tag, kBlockNameMax);
}

BlockDesc* EndBl() {
  D8BuildState& s = BuildState();
  if (!s.curBlock) return nullptr;
  BlockDesc& b = *s.curBlock;
  if (s.matrixOpen) M4Fatal("EndArray missing", b.cname, M4CStr);
  b.length = RoundUp8(b.length);
  const int header = HeaderBytes<BlockDesc>();
  const int matrixBytes = int(s.matrixDone.size());
  const int fieldBytes = int(s.fieldWork.size() * sizeof(FieldDesc));
  const int total = header + matrixBytes + fieldBytes;
  auto* blockHandle = static_cast<char*>(m4malloc(total));
  std::memset(blockHandle, 0, size_t(total));
  b.matrixOff = matrixBytes ? header : -1;
  b.fieldTableOff = header + matrixBytes;
  b.fieldCount = int16_t(s.fieldWork.size());
  b.exported = 0;
  b.blockFlags &= ~3;
  std::memcpy(blockHandle, &b, sizeof b);
  if (matrixBytes) std::memcpy(blockHandle + header, s.matrixDone.data(), size_t(matrixBytes));
  if (fieldBytes) std::memcpy(blockHandle + b.fieldTableOff, s.fieldWork.data(), size_t(fieldBytes));
  StartWork(s);
  auto* desc = reinterpret_cast<BlockDesc*>(blockHandle);
  DictPublishBlock(desc);
  return desc;
}

// ---------------------------------------------------------------------------
// Matrices

void StAr(const char* name, short rowTypes) {
  D8BuildState& s = BuildState();
  if (!s.curVc && !s.curBlock) return;
  if (!name) name = "";
  s.curRowType = 1;
  s.typedRowEnd = 0;
  s.rowWork.clear();
  ArDesc& a = s.matrixHead;
  std::memset(&a, 0, sizeof a);
  CopyToP(a.name, name, kMatrixNameMax);
  const int even = (a.name[0] + 1) & ~1;
  a.headerSize = int16_t((even + 19) & ~7);
  a.rowTypes = rowTypes;
  s.matrixOpen = true;
  if (s.curBlock) {
    s.curBlock->kind = 0;
    s.curBlock->length = 0;
  }
}

void Ar2Field(m4defsenv*, const char* name, M4Type type, short length, const char* linkVc) {
  D8BuildState& s = BuildState();
  if (!s.matrixOpen) return;
  if (!name) name = "";
  if (!linkVc) linkVc = "";
  if (std::strlen(linkVc) > size_t(kRowLinkVcMax))
    Report(std::string("Too long register name in array, \"") + linkVc + "\" is longer than 31");
  if (std::strlen(name) > size_t(kFieldNameMax))
    Report(std::string("Too long field name in array, \"") + name + "\" is longer than 31");
  ArDesc& a = s.matrixHead;
  int32_t& rowEnd = s.curRowType == 1 ? a.rowLength : s.typedRowEnd;
  const int start = s.curBlock ? s.curBlock->length : rowEnd;
  const int fo = PlaceField(start, type, name);
  rowEnd = fo + ImageLength(type);
  if (s.curBlock) s.curBlock->length = rowEnd;
  RowFieldDesc f{};
  f.rowType = s.curRowType;
  f.fo = fo;
  f.type = type;
  f.length = length;
  CopyToC(f.linkVc, linkVc, kRowLinkVcMax);
  CopyToP(f.name, name, kFieldNameMax);
  std::memcpy(f.originTag, s.recordAddTag, sizeof s.recordAddTag);
  s.rowWork.push_back(f);
  a.rowFieldCount++;
  if (s.curVc) s.curVc->flags |= kRegMatrixOpen;
}

void ArrayRowType(short rowType) {
  D8BuildState& s = BuildState();
  s.curRowType = rowType;
  s.typedRowEnd = 0;
}

void EndAr() {
  D8BuildState& s = BuildState();
  if (!s.matrixOpen) return;
  ArDesc& a = s.matrixHead;
  a.rowLength = RoundUp8(a.rowLength);
  const size_t head = size_t(a.headerSize);
  const size_t fields = s.rowWork.size() * sizeof(RowFieldDesc);
  s.matrixDone.assign(head + fields, 0);
  std::memcpy(s.matrixDone.data(), &a, std::min(head, sizeof a));
  if (fields) std::memcpy(s.matrixDone.data() + head, s.rowWork.data(), fields);
  s.rowWork.clear();
  s.matrixOpen = false;
  if (s.curVc) s.curVc->flags &= ~kRegMatrixOpen;
}

// ---------------------------------------------------------------------------
// Synchronisation and options

void NewAutosyncHeader(int direction, unsigned char logFullImages) {
  D8BuildState& s = BuildState();
  if (!s.curVc) return;
  Rec2Field(nullptr, "UUID", M4UUID, 0, "", 0);
  Rec2Field(nullptr, "ServerSequence", M4ULong64, 0, "", 0);
  Rec2Field(nullptr, "SyncFlags", M4Long, 0, "", 0);
  s.curVc->flags |= kRegSynced;
  if (logFullImages) s.curVc->flags |= kRegLogFullImages;
  else s.curVc->flags &= ~kRegLogFullImages;
  s.curVc->syncDirection = int16_t(std::strcmp(s.curVc->cname, "UserVc") == 0 ? 1 : direction);
}

void NewAutosyncBlockHeader(int direction, short withFields) {
  D8BuildState& s = BuildState();
  if (!s.curBlock) return;
  if (withFields == 1) AddBlockSyncFields(s);
  s.curBlock->blockFlags |= kBlockSynced;
  s.curBlock->syncDirection = int16_t(direction);
}

void SerialNoBlock(glExecType*, const char* name) {
  D8BuildState& s = BuildState();
  if (s.curVc) CopyToC(s.curVc->serialNoBlock, name, kSerialNoBlockMax);
}

void UsedInC(glExecType*, int number) {
  D8BuildState& s = BuildState();
  if (s.curVc) s.curVc->usedInC = number;
}

void ImpExpLevel(glExecType*, short level) {
  D8BuildState& s = BuildState();
  if (s.curVc) s.curVc->impExpLevel = level;
  else if (s.curBlock) s.curBlock->impExpLevel = level;
}

void SetBlockInServer() {
  D8BuildState& s = BuildState();
  if (s.curBlock) s.curBlock->blockFlags |= kBlockInServer;
}

void SetBlockFlagBits(int32_t bits, bool on) {
  D8BuildState& s = BuildState();
  if (!s.curBlock) return;
  if (on) s.curBlock->blockFlags |= bits;
  else s.curBlock->blockFlags &= ~bits;
}

int32_t BlockBuildFlags() {
  D8BuildState& s = BuildState();
  return s.curBlock ? s.curBlock->blockFlags : 0;
}

void SetBlockForAllCompanies() {
  D8BuildState& s = BuildState();
  if (s.curBlock) s.curBlock->blockFlags |= kBlockForAllCompanies;
}

void RegisterForAllCompanies(unsigned char alwaysGlobal) {
  D8BuildState& s = BuildState();
  if (!s.curVc) return;
  s.curVc->flags |= kRegForAllCompanies;
  if (alwaysGlobal) s.curVc->flags |= kRegAlwaysGlobal;
  else s.curVc->flags &= ~kRegAlwaysGlobal;
}

void VirtualRegister() {
  D8BuildState& s = BuildState();
  if (s.curVc) {
    s.curVc->flags |= kRegVirtual;
    s.curVc->impExpLevel = 0;
  } else if (s.curBlock) {
    s.curBlock->impExpLevel = 0;
  }
}

// ---------------------------------------------------------------------------
// Special fields

void FieldIsTransDate(const char* name) { SetMarker(name, &FileDesc2::transDateFo, "FieldIsTransDate"); }
void FieldIsLocation(const char* name) { SetMarker(name, &FileDesc2::locationFo, "FieldIsLocation"); }
void FieldIsGroup(const char* name) { SetMarker(name, &FileDesc2::groupFo, "FieldIsGroup"); }
void FieldIsOKBy(const char* name) { SetMarker(name, &FileDesc2::okByFo, "FieldIsOKBy"); }
void FieldIsHTMLFlag(const char* name) { SetMarker(name, &FileDesc2::htmlFlagFo, "FieldIsHTMLFlag"); }
void FieldIsInvalid(const char* name) { SetMarker(name, &FileDesc2::invalidFo, "FieldIsInvalid"); }

void FieldIsUser(const char* name) {
  D8BuildState& s = BuildState();
  if (!s.curVc) return;
  if (s.curVc->userFo != -1 && s.recordAddTag[0] == 0) {
    Report(std::string(s.curVc->cname) + ", FieldIsUser already defined: " + (name ? name : ""));
    return;
  }
  SetMarker(name, &FileDesc2::userFo, "FieldIsUser");
}

void ChangeField(const char* name, M4Type type, short length, const char* linkVc) {
  D8BuildState& s = BuildState();
  if (!s.curVc || !name) return;
  for (FieldDesc& f : s.fieldWork) {
    if (!PNameIs(f.name, name)) continue;
    if (BaseType(f.type) != BaseType(type)) return Report(std::string("Cannot change base-type of field: ") + name);
    f.type = type;
    f.length = length;
    CopyToC(f.linkVc, linkVc, kLinkVcMax);
    return;
  }
  Report(std::string("Field not found: ") + name);
}

void ChangeMatrixField(const char* name, M4Type type, short length, const char* linkVc) {
  D8BuildState& s = BuildState();
  if (!s.curVc || !name) return;
  for (RowFieldDesc& f : s.rowWork) {
    if (!PNameIs(f.name, name)) continue;
    if (BaseType(f.type) != BaseType(type))
      return Report(std::string("Cannot change base-type of matrix field: ") + name);
    f.type = type;
    f.length = length;
    CopyToC(f.linkVc, linkVc, kLinkVcMax);
    return;
  }
  Report(std::string("Matrix Field not found: ") + name);
}

void StartWork(D8BuildState& s) {
  s.curVc.reset();
  s.curBlock.reset();
  s.curVcEntry = nullptr;
  s.fieldWork.clear();
  s.keyWork.clear();
  s.curKeyPos = -1;
  s.matrixOpen = false;
  s.rowWork.clear();
  s.matrixDone.clear();
  s.curRowType = 1;
  s.typedRowEnd = 0;
  s.recordAddTag[0] = 0;
}
