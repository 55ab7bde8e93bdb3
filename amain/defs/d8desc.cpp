#include "defs/d8desc.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"

namespace {

// Base type and image length of every type 0..62.
struct TypeInfo {
  int8_t base;
  int8_t length;
  int8_t align;
};
constexpr TypeInfo kTypes[kM4TypeCount] = {
    {0, 0, 2},   {1, 16, 8},  {2, 16, 4},  {3, 0, 2},   {4, 0, 2},   {5, 4, 4},   {6, 8, 4},   {7, 16, 4},
    {2, 16, 4},  {2, 16, 4},  {10, 2, 2},  {11, 0, 2},  {12, 0, 2},  {13, 0, 2},  {2, 16, 4},  {2, 16, 4},
    {2, 16, 4},  {1, 16, 8},  {10, 2, 2},  {5, 4, 4},   {2, 16, 4},  {2, 16, 4},  {1, 16, 2},  {2, 16, 4},
    {5, 4, 4},   {1, 16, 8},  {26, 0, 2},  {1, 16, 8},  {28, 0, 2},  {2, 16, 4},  {10, 2, 2},  {31, 8, 8},
    {32, 8, 8},  {1, 16, 2},  {2, 16, 4},  {2, 16, 4},  {2, 16, 4},  {2, 16, 2},  {38, 0, 2},  {1, 16, 8},
    {40, 8, 8},  {41, 8, 8},  {1, 16, 8},  {43, 4, 4},  {43, 4, 4},  {45, 8, 8},  {1, 16, 8},  {1, 16, 8},
    {48, 0, 2},  {2, 16, 4},  {50, 20, 4}, {51, 12, 4}, {52, 6, 2},  {1, 16, 8},  {2, 16, 4},  {10, 2, 2},
    {56, 8, 8},  {57, 8, 8},  {1, 16, 8},  {59, 8, 8},  {1, 16, 8},  {1, 16, 8},  {1, 16, 8},
};

void SetP(unsigned char* dst, int cap, const char* s) {
  size_t n = std::strlen(s);
  if (n > size_t(cap - 1)) n = size_t(cap - 1);
  dst[0] = uint8_t(n);
  std::memcpy(dst + 1, s, n);
}

int Align(int at, int type) {
  int a = type >= 0 && type < kM4TypeCount ? kTypes[type].align : 2;
  return (at + a - 1) / a * a;
}

struct KeyBuild {
  KeyDesc head;
  std::vector<KeySegDesc> segs;
};

struct RegBuild {
  FileDesc2 fd;
  std::vector<FieldDesc> fields;
  bool hasMatrix = false;
  ArDesc ar;
  std::vector<ArFieldDesc> rowFields;
  int rowEnd = 0;      // running end of row kind 1
  int kindEnd = 0;     // running end of the other kinds
  std::vector<KeyBuild> keys;
  int end = 0;
};
RegBuild* gBuild = nullptr;

}  // namespace

int BaseType(int type) { return type >= 0 && type < kM4TypeCount ? kTypes[type].base : type; }
int DataM4MaxLength(int type) {
  int b = BaseType(type);
  return b >= 1 && b < kM4TypeCount ? kTypes[b].length : 0;
}
bool IsHandleType(int type) {
  return type == kM4Matrix || type == kM4StatMat || type == kM4TextField || type == kM4Blob ||
         type == kM4Pict || type == kM4Softvars || type == kM4PackedMatrix;
}

FieldDesc* D8Fields(FileDesc2* fd) {
  return reinterpret_cast<FieldDesc*>(reinterpret_cast<char*>(fd) + fd->fieldTableOff);
}
ArDesc* D8Matrix(FileDesc2* fd) {
  return fd->matrixOff < 0 ? nullptr : reinterpret_cast<ArDesc*>(reinterpret_cast<char*>(fd) + fd->matrixOff);
}
ArFieldDesc* D8RowFields(ArDesc* ad) {
  return reinterpret_cast<ArFieldDesc*>(reinterpret_cast<char*>(ad) + ad->headerSize);
}
KeyDesc* D8FirstKey(FileDesc2* fd) {
  if (fd->lastKey < 0) return nullptr;
  return reinterpret_cast<KeyDesc*>(reinterpret_cast<char*>(fd) + fd->fieldTableOff + fd->fieldTableSize);
}
KeyDesc* D8NextKey(FileDesc2* fd, KeyDesc* kd) {
  char* next = reinterpret_cast<char*>(kd) + kd->segStart + kd->segCount * int(sizeof(KeySegDesc));
  if (next >= reinterpret_cast<char*>(fd) + fd->totalSize) return nullptr;
  return reinterpret_cast<KeyDesc*>(next);
}
KeySegDesc* GetKeySegDesc(KeyDesc* kd, int n) {
  if (n < 1) n = 1;
  return reinterpret_cast<KeySegDesc*>(reinterpret_cast<char*>(kd) + kd->segStart) + (n - 1);
}
FieldDesc* D8FieldAt(FileDesc2* fd, int32_t fo) {
  FieldDesc* f = D8Fields(fd);
  for (int i = 0; i < fd->fieldCount; i++)
    if (f[i].fo == fo && f[i].type != kM4Dummy) return &f[i];
  return nullptr;
}

void StRc(const char* name, bool simple) {
  delete gBuild;
  gBuild = new RegBuild();
  std::memset(&gBuild->fd, 0, sizeof gBuild->fd);
  std::strncpy(gBuild->fd.cname, name, sizeof gBuild->fd.cname - 1);
  gBuild->fd.simple = simple ? 1 : 0;
  gBuild->fd.flags = 3;
  gBuild->fd.matrixOff = -1;
}

void Rec2Field(const char* name, int type, int length) {
  FieldDesc f;
  std::memset(&f, 0, sizeof f);
  f.type = type;
  f.length = length;
  f.fo = Align(gBuild->end, type);
  gBuild->end = f.fo + DataM4MaxLength(type);
  SetP(f.name, sizeof f.name, name);
  gBuild->fields.push_back(f);
}

void StAr(const char* name, int rowTypes) {
  gBuild->hasMatrix = true;
  std::memset(&gBuild->ar, 0, sizeof gBuild->ar);
  gBuild->ar.rowTypes = int16_t(rowTypes);
  SetP(gBuild->ar.name, sizeof gBuild->ar.name, name);
  gBuild->ar.headerSize = int16_t((sizeof(ArDesc) + 7) / 8 * 8);
  Rec2Field(name, kM4Matrix, 0);
}

void Ar2Field(const char* name, int type, int length, int rowType) {
  ArFieldDesc f;
  std::memset(&f, 0, sizeof f);
  f.rowType = rowType;
  f.type = type;
  f.length = length;
  // Other kinds overlay the row after its kind field.
  if (rowType != 1 && gBuild->kindEnd == 0 && !gBuild->rowFields.empty())
    gBuild->kindEnd = gBuild->rowFields[0].fo + DataM4MaxLength(gBuild->rowFields[0].type);
  int& end = rowType == 1 ? gBuild->rowEnd : gBuild->kindEnd;
  f.fo = Align(end, type);
  end = f.fo + DataM4MaxLength(type);
  SetP(f.name, sizeof f.name, name);
  gBuild->rowFields.push_back(f);
}

void EndAr() {
  gBuild->ar.rowFieldCount = int16_t(gBuild->rowFields.size());
  int len = gBuild->rowEnd > gBuild->kindEnd ? gBuild->rowEnd : gBuild->kindEnd;
  gBuild->ar.rowLength = (len + 7) / 8 * 8;
}

void Key2Begin(const char* name, int32_t flags) {
  KeyBuild k;
  std::memset(&k.head, 0, sizeof k.head);
  k.head.segStart = int16_t((sizeof(KeyDesc) + 7) / 8 * 8);
  k.head.nameSegStart = k.head.segStart;
  k.head.maxKeyLength = 504;
  k.head.keyParam = -1;
  k.head.keyFlags = flags;
  SetP(k.head.name, sizeof k.head.name, name);
  gBuild->keys.push_back(k);
}

void Key2Seg(const char* fieldName) {
  KeySegDesc s;
  std::memset(&s, 0, sizeof s);
  s.segFo = -1;
  s.segType = kM4Str;
  for (const FieldDesc& f : gBuild->fields) {
    if (f.name[0] == std::strlen(fieldName) && std::memcmp(f.name + 1, fieldName, f.name[0]) == 0) {
      s.segFo = f.fo;
      s.segType = f.type;
      s.segLength = int16_t(DataM4MaxLength(f.type));
    }
  }
  KeyBuild& k = gBuild->keys.back();
  k.segs.push_back(s);
  k.head.segCount = int16_t(k.segs.size());
}

FileDesc2* EndRc() {
  RegBuild& b = *gBuild;
  std::string buf(sizeof(FileDesc2), '\0');
  auto put = [&](const void* p, size_t n) {
    if (n) buf.append(static_cast<const char*>(p), n);
  };
  auto pad8 = [&] { buf.resize((buf.size() + 7) / 8 * 8, '\0'); };
  pad8();
  FileDesc2 fd = b.fd;
  fd.recLength = (b.end + 7) / 8 * 8;
  if (b.hasMatrix) {
    fd.matrixOff = int32_t(buf.size());
    std::string ar(size_t(b.ar.headerSize), '\0');
    std::memcpy(ar.data(), &b.ar, sizeof b.ar);
    buf += ar;
    put(b.rowFields.data(), b.rowFields.size() * sizeof(ArFieldDesc));
    pad8();
  }
  fd.fieldTableOff = int32_t(buf.size());
  fd.fieldCount = int16_t(b.fields.size());
  put(b.fields.data(), b.fields.size() * sizeof(FieldDesc));
  pad8();
  fd.fieldTableSize = int32_t(buf.size()) - fd.fieldTableOff;
  fd.lastKey = int16_t(int(b.keys.size()) - 1);
  for (const KeyBuild& k : b.keys) {
    std::string kb(size_t(k.head.segStart), '\0');
    std::memcpy(kb.data(), &k.head, sizeof k.head);
    buf += kb;
    put(k.segs.data(), k.segs.size() * sizeof(KeySegDesc));
  }
  for (const FieldDesc& f : b.fields)
    if (IsHandleType(f.type)) fd.hasHandleFields = 1;
  fd.totalSize = int32_t(buf.size());
  std::memcpy(buf.data(), &fd, sizeof fd);
  void* mem = std::malloc(buf.size());
  std::memcpy(mem, buf.data(), buf.size());
  delete gBuild;
  gBuild = nullptr;
  return static_cast<FileDesc2*>(mem);
}

void D8FreeRegister(FileDesc2* fd) { std::free(fd); }

bool M4DIsDefault(int type, const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  switch (BaseType(type)) {
    case kM4Str:
      return static_cast<const hstring*>(p)->length() == 0;
    case kM4Val:
      return b[15] == 0x0B && std::memcmp(b, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15) == 0;
    case kM4Long:
      return b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
    case kM4Date:
      return b[4] == 0 && b[5] == 0;
    case kM4Int:
      return b[0] == 0 && b[1] == 0;
    case kM4Dummy:
      return true;
    case kM4Time:
      return b[0] == 0xFF;
    case kM4Duration:
      return b[0] == 0xFF && b[1] == 0xFF;
    case kM4ULong64:
      return std::memcmp(b, "\0\0\0\0\0\0\0\0", 8) == 0;
    case kM4Matrix: case kM4StatMat: case kM4TextField: case kM4Blob: case kM4Softvars:
    case kM4PackedMatrix: {
      void* h = *static_cast<void* const*>(p);
      return h == nullptr || h == reinterpret_cast<void*>(intptr_t(-1)) || m4blocksize(h) == 0;
    }
    default:
      return false;
  }
}

void M4DSetDefault(int type, void* p) {
  uint8_t* b = static_cast<uint8_t*>(p);
  switch (BaseType(type)) {
    case kM4Str:
      *static_cast<hstring*>(p) = hstring();
      break;
    case kM4Val:
      std::memset(b, 0, 16);
      b[15] = 0x0B;
      break;
    case kM4Long:
      std::memset(b, 0xFF, 4);
      break;
    case kM4Date:
      b[4] = b[5] = 0;
      break;
    case kM4Int:
      b[0] = b[1] = 0;
      break;
    case kM4Time:
      b[0] = 0xFF;
      break;
    case kM4Duration:
      b[0] = b[1] = 0xFF;
      break;
    case kM4ULong64:
      std::memset(b, 0, 8);
      break;
    case kM4StatMat: case kM4TextField: case kM4Blob: case kM4Softvars: case kM4PackedMatrix: {
      void*& h = *static_cast<void**>(p);
      if (h && h != reinterpret_cast<void*>(intptr_t(-1))) m4free(h);
      h = nullptr;
      break;
    }
    default:
      break;
  }
}

namespace {
void ClearFields(int type, void* p) {
  if (BaseType(type) == kM4Str) {
    static_cast<hstring*>(p)->~hstring();
    new (p) hstring();
  } else if (IsHandleType(type) && type != kM4Matrix) {
    M4DSetDefault(type, p);
  }
}
}  // namespace

int D8RowKind(ArDesc* ad, const void* rowImage) {
  if (ad->rowTypes < 2) return 1;
  const uint8_t* row = static_cast<const uint8_t*>(rowImage);
  int be = (row[0] << 8) | row[1];
  if (be == 0) return 0;
  if (be <= ad->rowTypes) return be;
  int le = row[0] | (row[1] << 8);
  if (le >= 1 && le <= ad->rowTypes) return le;
  return -1;
}

void D8ClearRows(ArDesc* ad, void** rows) {
  void* h = *rows;
  if (h && h != reinterpret_cast<void*>(intptr_t(-1))) {
    if (ad && ad->rowLength > 0) {
      int count = m4blocksize(h) / ad->rowLength;
      ArFieldDesc* rf = D8RowFields(ad);
      for (int r = 0; r < count; r++) {
        char* row = static_cast<char*>(h) + r * ad->rowLength;
        int kind = D8RowKind(ad, row);
        for (int i = 0; i < ad->rowFieldCount; i++)
          if (i == 0 || ad->rowTypes < 2 || rf[i].rowType == kind) ClearFields(rf[i].type, row + rf[i].fo);
      }
    }
    m4free(h);
  }
  *rows = nullptr;
}

void D8ClearImage(FileDesc2* fd, void* image) {
  FieldDesc* f = D8Fields(fd);
  char* img = static_cast<char*>(image);
  for (int i = 0; i < fd->fieldCount; i++) {
    if (f[i].type == kM4Matrix) D8ClearRows(D8Matrix(fd), reinterpret_cast<void**>(img + f[i].fo));
    else ClearFields(f[i].type, img + f[i].fo);
  }
  std::memset(image, 0, size_t(fd->recLength));
}
