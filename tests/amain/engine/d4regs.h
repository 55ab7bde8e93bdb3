// Registers and record images for the storage-engine tests: declared with
// the dictionary's builders, filled in stored byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "engine/d4format.h"
#include "engine/d4pack.h"
#include "records/m4image.h"
#include "startup/m4global.h"

// One field of a test register: name, type, declared length.
struct TestField {
  const char* name;
  int type;
  int length;
};

// Declares a register of the fields through the dictionary's builders, and
// one key per entry of keys (each a list of field names; the first key is
// the main key). A register of the same name declared earlier is replaced.
inline FileDesc2* DeclareRegister(const char* name, const std::vector<TestField>& fields,
                                  const std::vector<std::vector<const char*>>& keys = {}, bool simple = false) {
  StRc(ggp, nullptr, name, simple ? 1 : 0, "", "", 1);
  for (const TestField& f : fields) Rec2Field(ggp, f.name, M4Type(f.type), short(f.length), "", 0);
  int k = 0;
  for (const auto& segs : keys) {
    std::string keyName = "Key" + std::to_string(k);
    if (k == 0) {
      Key2Begin(keyName.c_str(), 1, 0, 1, 0, -1);
    } else {
      Key2Begin(keyName.c_str(), 0, 0, 0, 0, -1);
    }
    for (const char* s : segs) Key2Seg(s);
    k++;
  }
  return EndRc(ggp);
}

// Begins a register whose matrix the test declares itself (StAr, ArField,
// EndAr), ended by EndRegister.
inline void BeginRegister(const char* name) { StRc(ggp, nullptr, name, 0, "", "", 1); }
// The row kind the next row field belongs to.
inline int& TestRowKind() {
  static int kind = 1;
  return kind;
}
// Adds the register's matrix field and begins its matrix, as a definition
// script does (RecordField of type M4Matrix, then ArrayBegin).
inline void BeginMatrix(const char* name, int rowTypes) {
  Rec2Field(ggp, name, M4Matrix, 0, "", 0);
  StAr(name, short(rowTypes));
  TestRowKind() = 1;
}
// Adds a row field of a row kind; kinds above 1 overlay from offset 0 (a
// new kind starts with ArrayRowType, as in a definition script).
inline void ArField(const char* name, int type, int length, int rowType = 1) {
  if (rowType != TestRowKind()) {
    ArrayRowType(short(rowType));
    TestRowKind() = rowType;
  }
  Ar2Field(ggp, name, M4Type(type), short(length), "");
}
// Adds a field to a register begun with BeginRegister.
inline void RecField(const char* name, int type, int length) {
  Rec2Field(ggp, name, M4Type(type), short(length), "", 0);
}
inline FileDesc2* EndRegister() { return EndRc(ggp); }

// A declared register. Published descriptors stay valid for the whole
// run, so there is nothing to free.
struct TestReg {
  FileDesc2* fd;
  explicit TestReg(FileDesc2* reg) : fd(reg) {}
  TestReg(const TestReg&) = delete;
  operator FileDesc2*() const { return fd; }
  FileDesc2* operator->() const { return fd; }
};

// A zeroed record image of a register that frees what it holds.
struct TestImage {
  FileDesc2* fd;
  std::vector<uint8_t> bytes;
  explicit TestImage(FileDesc2* reg) : fd(reg), bytes(size_t(reg->recLength) + 8, 0) {}
  ~TestImage() { D4ClearImage(fd, bytes.data()); }
  TestImage(const TestImage&) = delete;
  uint8_t* at(int field) { return bytes.data() + FileFields(fd)[field].fo; }
  hstring& text(int field) { return *reinterpret_cast<hstring*>(at(field)); }
  void setText(int field, const std::string& s) { text(field).copy_data(s.data(), int(s.size())); }
  void setLong(int field, int32_t v) { D4Put32(at(field), uint32_t(v)); }
  void setInt(int field, int16_t v) { D4Put16(at(field), uint16_t(v)); }
  void setBytes(int field, const std::vector<uint8_t>& b) {
    if (!b.empty()) std::memcpy(at(field), b.data(), b.size());
  }
  void*& handle(int field) { return *reinterpret_cast<void**>(at(field)); }
  void setHandle(int field, const std::vector<uint8_t>& b) {
    handle(field) = m4malloc(int(b.size()));
    if (!b.empty()) std::memcpy(handle(field), b.data(), b.size());
  }
  void defaults() {
    FieldDesc* f = FileFields(fd);
    for (int i = 0; i < fd->fieldCount; i++)
      if (f[i].type != M4Matrix) M4DSetDefault(fd, at(i), f[i].type);
  }
};

inline std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (const char* p = text; *p; p++) {
    int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
    if (d < 0) continue;
    if (hi < 0) {
      hi = d;
    } else {
      out.push_back(uint8_t(hi * 16 + d));
      hi = -1;
    }
  }
  return out;
}
