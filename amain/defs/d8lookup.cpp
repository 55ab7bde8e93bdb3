#include "defs/d8lookup.h"

#include <bit>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4crash.h"
#include "base/m4fatal.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/stringhash.h"
#include "defs/d8defsenv.h"

namespace {

// Register and block names compared without regard to case, once they
// differ exactly: plain ASCII names here, others through the case tables.
// Out of line, so that the exact comparison in front of it stays small.
[[gnu::noinline]] bool CNameEqualsNoCaseSlow(const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) {
      hstring h;
      h.copyc(a);
      return h.ueqc(b);
    }
    const int ux = x >= 'a' && x <= 'z' ? x - 32 : x, uy = y >= 'a' && y <= 'z' ? y - 32 : y;
    if (ux != uy) return false;
    if (x == 0) return true;
  }
}

// Names are mostly asked for as they were declared.
inline bool CNameEqualsNoCase(const char* a, const char* b) {
  return std::strcmp(a, b) == 0 || CNameEqualsNoCaseSlow(a, b);
}

bool PEquals(const unsigned char* a, const unsigned char* b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }

bool PEqualsC(const unsigned char* p, const char* c) {
  const size_t n = std::strlen(c);
  return p[0] == n && std::memcmp(p + 1, c, n) == 0;
}

bool PEqualsH(const unsigned char* p, const hstring& h) {
  return p[0] == h.length() && (h.length() == 0 || std::memcmp(p + 1, h.data(), size_t(h.length())) == 0);
}

template <typename Pred>
int FindField(const FieldDesc* fields, int count, Pred pred) {
  if (!fields) return -1;
  for (int i = 0; i < count; ++i)
    if (pred(fields[i])) return i;
  return -1;
}

template <typename Pred>
int FindRowField(const ArDesc* a, Pred pred) {
  if (!a) return -1;
  const RowFieldDesc* rows = RowFields(a);
  for (int i = 0; i < a->rowFieldCount; ++i)
    if (pred(rows[i])) return i;
  return -1;
}

int FieldCount(const FileDesc2* d) { return d ? d->fieldCount : 0; }
const FieldDesc* Fields(const FileDesc2* d) { return d ? FileFields(d) : nullptr; }
const ArDesc* Matrix(const FileDesc2* d) { return d ? FileMatrix(d) : nullptr; }
const ArDesc* Matrix(const BlockDesc* b) { return b ? BlockMatrix(b) : nullptr; }

// The script call stack and a backtrace, as the not-found look-ups log them.
void LogNotFound(const char* text) {
  LogCText(text, kVerbSilent, nullptr);
  OSBacktrace(text);
}

// The fatal stop of a field name not found, with the name as its value.
[[noreturn]] void FieldNotFound(const char* text, const char* name) {
  char line[256];
  M4DiagnosticLine(text, name, true, line);
  M4FatalLine(line);
}

[[noreturn]] void FieldNotFound(const char* text, const hstring& name) {
  char line[256];
  M4DiagnosticLine(text, "", true, line);
  const int n = int(std::strlen(line));
  name.tocstr(line + n, 255 - n);
  M4FatalLine(line);
}

DictLookupHooks g_hooks;

FileDesc2* FindInBucket(const char* name) {
  for (FileDesc2* p = RegisterBucket(name)->load(std::memory_order_acquire); p; p = p->next)
    if (CNameEqualsNoCase(p->cname, name)) return p;
  return nullptr;
}

}  // namespace

void SetDictLookupHooks(const DictLookupHooks& hooks) { g_hooks = hooks; }

void DictError(const char* text) {
  if (g_hooks.error) g_hooks.error(text);
  else LogCText(text, kVerbSilent, nullptr);
}

void DictError(const hstring& text) {
  DictError(std::string(text.data() ? text.data() : "", size_t(text.length())).c_str());
}

void DictFaultTrace(glExecType* exec, const char* text) {
  if (exec && g_hooks.callStack) g_hooks.callStack(exec, text);
  else LogCText(text, kVerbSilent, nullptr);
}

// ---------------------------------------------------------------------------
// Registers and blocks

namespace {

// A name not declared as it stands: the mail register's other name, or an
// alias the thread's scripts declared.
[[gnu::noinline]] FileDesc2* NameToVcOther(const char* name) {
  if (std::strcmp(name, "SubscribedConferencesVc") == 0) return gdefsp->dbc.MailVc;
  // A name the thread's scripts declared with REGISTERALIAS.
  std::string target;
  if (g_hooks.registerAlias && g_hooks.registerAlias(GetThreadExec(), name, &target) && name[0]) {
    if (FileDesc2* found = FindInBucket(target.c_str())) return found;
  }
  return nullptr;
}

}  // namespace

FileDesc2* NameToVc(m4defsenv*, const char* name) {
  if (!name) return nullptr;
  if (name[0]) {
    if (FileDesc2* found = FindInBucket(name)) return found;
  }
  return NameToVcOther(name);
}

FileDesc2* NameToVc(m4defsenv* env, const hstring& name) {
  char c[257];
  name.tocstr(c, 256);
  return NameToVc(env, c);
}

FileDesc2* TagToVc(const hstring& tag) {
  auto* found = static_cast<FileDesc2*>(gbasep->tagHash->find_utag(tag));
  if (!found) found = static_cast<FileDesc2*>(gbasep->viewNameHash->find_utag(tag));
  if (!found) {
    if (tag.eqc("ConfVc4")) found = gdefsp->dbc.ConfVc;
    else if (tag.eqc("mail2")) found = gdefsp->dbc.MailVc;
    else if (tag.eqc("mailread2")) found = gdefsp->dbc.MailReadVc;
    else if (tag.eqc("artikel3")) found = gdefsp->dbc.INVc;
  }
  if (!found) {
    hstring rest = tag;
    while (!found && rest.length() > 0 && rest.last_char() >= '0' && rest.last_char() <= '9') {
      rest.cut_right(1);
      found = static_cast<FileDesc2*>(gbasep->viewNameHash->find_utag(rest));
    }
  }
  return found ? NameToVc(gdefsp, found->cname) : nullptr;
}

FileDesc2* TagToVc(const char* tag) {
  hstring h;
  h.copyc(tag ? tag : "");
  return TagToVc(h);
}

BlockDesc* NameToBlock(const char* name) {
  if (!name) return nullptr;
  for (BlockDesc* p = BlockBucket(name)->load(std::memory_order_acquire); p; p = p->next)
    if (CNameEqualsNoCase(p->cname, name)) return p;
  return nullptr;
}

BlockDesc* NameToBlock(const hstring& name) {
  char c[256];
  name.tocstr(c, 255);
  return NameToBlock(c);
}

BlockDesc* TagToBlock(const hstring& tag) {
  auto* found = static_cast<BlockDesc*>(gbasep->blockTagHash->find_utag(tag));
  return found ? NameToBlock(found->cname) : nullptr;
}

FieldDesc* GetBlpFdp(const BlockDesc* block) { return block ? BlockFields(block) : nullptr; }

// ---------------------------------------------------------------------------
// Field numbers

int RecordFieldNumber(const FileDesc2* desc, const char* name) {
  // The name's length once, then the length byte and the first letter
  // before any comparison of the rest: most fields differ there.
  const size_t n = std::strlen(name);
  if (n == 0 || n > 255)
    return FindField(Fields(desc), FieldCount(desc), [&](const FieldDesc& f) { return PEqualsC(f.name, name); });
  // The length byte and the first letter as one 16-bit word.
  static_assert(std::endian::native == std::endian::little);
  const uint16_t head = uint16_t(n | static_cast<unsigned char>(name[0]) << 8);
  return FindField(Fields(desc), FieldCount(desc), [&](const FieldDesc& f) {
    uint16_t h;
    std::memcpy(&h, f.name, 2);
    return h == head && std::memcmp(f.name + 2, name + 1, n - 1) == 0;
  });
}

int F5FieldNumber(const FileDesc2* desc, const char* name) { return RecordFieldNumber(desc, name); }

int F5FieldNumber(const FileDesc2* desc, const hstring& name) {
  return FindField(Fields(desc), FieldCount(desc), [&](const FieldDesc& f) { return PEqualsH(f.name, name); });
}

int F4FieldNumber(const FileDesc2* desc, const char* name, unsigned char fatal) {
  const int n = RecordFieldNumber(desc, name);
  if (n >= 0) return n;
  LogNotFound("Field name not found in F4FieldNumber 1");
  if (fatal) FieldNotFound("Field name not found in F4FieldNumber 1", name);
  return -1;
}

int F4FieldNumber(const FileDesc2* desc, const hstring& name, unsigned char fatal) {
  const int n = F5FieldNumber(desc, name);
  if (n >= 0 || !fatal) return n;
  LogNotFound("Field name not found in F4FieldNumber 2");
  FieldNotFound("Field name not found in F4FieldNumber 2", name);
}

int RecordRowFieldNumber(const FileDesc2* desc, const char* name) {
  return FindRowField(Matrix(desc), [&](const RowFieldDesc& f) { return PEqualsC(f.name, name); });
}

int F4RowFieldNumber(const FileDesc2* desc, const char* name, unsigned char fatal) {
  const int n = RecordRowFieldNumber(desc, name);
  if (n < 0 && fatal) FieldNotFound("Field name not found in F4RowFieldNumber", name);
  return n;
}

int F4RowFieldNumber(const FileDesc2* desc, const hstring& name, unsigned char fatal) {
  const int n = FindRowField(Matrix(desc), [&](const RowFieldDesc& f) { return PEqualsH(f.name, name); });
  if (n < 0 && fatal) FieldNotFound("Field name not found in F4RowFieldNumber", name);
  return n;
}

int BlockFieldNumber(const BlockDesc* block, const char* name) {
  return FindField(block ? BlockFields(block) : nullptr, block ? block->fieldCount : 0,
                   [&](const FieldDesc& f) { return PEqualsC(f.name, name); });
}

int B5FieldNumber(const BlockDesc* block, const char* name) { return BlockFieldNumber(block, name); }

int B4FieldNumber(const BlockDesc* block, const char* name) {
  const int n = BlockFieldNumber(block, name);
  if (n < 0) FieldNotFound("Field name not found in B4FieldNumber", name);
  return n;
}

int BlockRowFieldNumber(const BlockDesc* block, const char* name) {
  return FindRowField(Matrix(block), [&](const RowFieldDesc& f) { return PEqualsC(f.name, name); });
}

// ---------------------------------------------------------------------------
// Field descriptors

FieldDesc* FieldFoDesc(const FileDesc2* desc, int fo) {
  const int n = FindField(Fields(desc), FieldCount(desc),
                          [&](const FieldDesc& f) { return f.fo == fo && f.type != M4Dummy; });
  return n < 0 ? nullptr : FileFields(desc) + n;
}

int FieldOffset(const FileDesc2* desc, const char* name) {
  const FieldDesc* f = FieldNameDescC(desc, name);
  return f ? f->fo : -1;
}

FieldDesc* FieldNameDesc(const FileDesc2* desc, const unsigned char* pname) {
  const int n = FindField(Fields(desc), FieldCount(desc), [&](const FieldDesc& f) { return PEquals(f.name, pname); });
  return n < 0 ? nullptr : FileFields(desc) + n;
}

FieldDesc* FieldNameDescC(const FileDesc2* desc, const char* name) {
  const int n = RecordFieldNumber(desc, name);
  return n < 0 ? nullptr : FileFields(desc) + n;
}

RowFieldDesc* RowFieldNameDesc(const FileDesc2* desc, const unsigned char* pname) {
  const int n = FindRowField(Matrix(desc), [&](const RowFieldDesc& f) { return PEquals(f.name, pname); });
  return n < 0 ? nullptr : RowFields(FileMatrix(desc)) + n;
}

RowFieldDesc* RowFieldFoDesc(const FileDesc2* desc, short rowType, int fo) {
  const ArDesc* a = Matrix(desc);
  const int wanted = a && a->rowTypes < 2 ? 1 : rowType;
  const int n = FindRowField(
      a, [&](const RowFieldDesc& f) { return f.fo == fo && f.type != M4Dummy && f.rowType == wanted; });
  return n < 0 ? nullptr : RowFields(a) + n;
}

FieldDesc* BlockFieldFoDesc(const BlockDesc* block, int fo) {
  if (!block) return nullptr;
  const int n = FindField(BlockFields(block), block->fieldCount,
                          [&](const FieldDesc& f) { return f.fo == fo && f.type != M4Dummy; });
  return n < 0 ? nullptr : BlockFields(block) + n;
}

RowFieldDesc* BlockRowFieldFoDesc(const BlockDesc* block, short, int fo) {
  const ArDesc* a = Matrix(block);
  const int n = FindRowField(a, [&](const RowFieldDesc& f) { return f.fo == fo && f.type != M4Dummy; });
  return n < 0 ? nullptr : RowFields(a) + n;
}

RowFieldDesc* GetAr2Fdp(const char* name, const FileDesc2* desc, const BlockDesc* block) {
  const ArDesc* a = block && BlockMatrix(block) ? BlockMatrix(block) : Matrix(desc);
  const int n = FindRowField(a, [&](const RowFieldDesc& f) { return PEqualsC(f.name, name); });
  if (n >= 0) return RowFields(a) + n;
  std::string text = std::string("fdp missing ") + name + " ";
  if (block) text += block->cname;
  else if (desc) text += desc->cname;
  DictError(text.c_str());
  return nullptr;
}

// ---------------------------------------------------------------------------
// Field types

int GetRecordFieldType(const FileDesc2* desc, const char* name) {
  const FieldDesc* f = FieldNameDescC(desc, name);
  return f ? f->type : 0;
}

int GetBlockFieldType(const BlockDesc* block, const char* name) {
  const int n = BlockFieldNumber(block, name);
  return n < 0 ? 0 : BlockFields(block)[n].type;
}

int GetRowFieldType(const FileDesc2* desc, const char* name) {
  if (!desc) return 1;
  const RowFieldDesc* f = GetAr2Fdp(name, desc, nullptr);
  return f ? f->type : 0;
}

int GetBlockRowFieldType(const BlockDesc* block, const char* name) {
  if (!block) return 1;
  const int n = BlockRowFieldNumber(block, name);
  return n < 0 ? 0 : RowFields(BlockMatrix(block))[n].type;
}

// ---------------------------------------------------------------------------
// Window class names

namespace {

// True when the name ends in "Vc" in the loose sense the class names use:
// the second-to-last character is 'V' or the last one is 'c'.
bool EndsLikeVc(const char* vc, size_t n) { return n >= 2 && (vc[n - 2] == 'V' || vc[n - 1] == 'c'); }

void ReplaceEnd(const char* vc, size_t n, const char* with, char* out) {
  std::memcpy(out, vc, n - 2);
  std::strcpy(out + n - 2, with);
}

}  // namespace

void GetVcLClass(const char* vc, char* out) {
  const size_t n = std::strlen(vc);
  if (n < 2) out[0] = 0;
  else if (EndsLikeVc(vc, n)) ReplaceEnd(vc, n, "LClass", out);
  else std::strcpy(out, vc);
}

int GetVcSClass(const char* vc, char* out) {
  const size_t n = std::strlen(vc);
  if (!EndsLikeVc(vc, n)) {
    out[0] = 0;
    return 0;
  }
  ReplaceEnd(vc, n, "SClass", out);
  return 1;
}

void GetVcDClass(const char* vc, char* out) {
  const size_t n = std::strlen(vc);
  if (std::strcmp(vc, "UserVc") == 0) std::strcpy(out, "USDClass");
  else if (std::strcmp(vc, "DocVc") == 0) std::strcpy(out, "DocWClass");
  else if (std::strcmp(vc, "ConferenceWClass") == 0) std::strcpy(out, "ConfDClass");
  else if (n < 2) out[0] = 0;
  else ReplaceEnd(vc, n, "DClass", out);
}

int GetFnrDClass(const FileDesc2* desc, char* recordClass, char* vc) {
  if (!desc) return 0;
  std::strcpy(vc, desc->cname);
  GetVcDClass(desc->cname, recordClass);
  return 1;
}

void GetVcFromLClass(const hstring& listClass, hstring& vc) {
  vc.copyc("");
  if (listClass.length() < 6 || !listClass.endueqc("LCLASS")) return;
  vc.copy_data(listClass.data(), listClass.length() - 6);
  vc.catc("Vc");
}

void SetupDBCnames() {
#define M4_FILL_REGISTER_SLOT(name) gdefsp->dbc.name = NameToVc(gdefsp, #name);
#define M4_FILL_BLOCK_SLOT(name) gdefsp->dbc.name = NameToBlock(#name);
  M4_REGISTER_SLOTS(M4_FILL_REGISTER_SLOT)
  M4_BLOCK_SLOTS(M4_FILL_BLOCK_SLOT)
#undef M4_FILL_REGISTER_SLOT
#undef M4_FILL_BLOCK_SLOT
}
