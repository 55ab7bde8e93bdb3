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
#include "defs/d8desc.h"
#include "engine/d4format.h"

// One field of a test register: name, type, declared length.
struct TestField {
  const char* name;
  int type;
  int length;
};

// Declares a register of the fields, and one key per entry of keys (each
// a list of field names; the first key is the main key).
inline FileDesc2* DeclareRegister(const char* name, const std::vector<TestField>& fields,
                                  const std::vector<std::vector<const char*>>& keys = {}, bool simple = false) {
  StRc(name, simple);
  for (const TestField& f : fields) Rec2Field(f.name, f.type, f.length);
  int k = 0;
  for (const auto& segs : keys) {
    std::string keyName = "Key" + std::to_string(k);
    Key2Begin(keyName.c_str(), k == 0 ? kKeyMain | kKeyUnique : 0);
    for (const char* s : segs) Key2Seg(s);
    k++;
  }
  return EndRc();
}

// Owns a declared register; declare it before the images laid out by it.
struct TestReg {
  FileDesc2* fd;
  explicit TestReg(FileDesc2* reg) : fd(reg) {}
  ~TestReg() { D8FreeRegister(fd); }
  TestReg(const TestReg&) = delete;
  operator FileDesc2*() const { return fd; }
  FileDesc2* operator->() const { return fd; }
};

// A zeroed record image of a register that frees what it holds.
struct TestImage {
  FileDesc2* fd;
  std::vector<uint8_t> bytes;
  explicit TestImage(FileDesc2* reg) : fd(reg), bytes(size_t(reg->recLength) + 8, 0) {}
  ~TestImage() { D8ClearImage(fd, bytes.data()); }
  TestImage(const TestImage&) = delete;
  uint8_t* at(int field) { return bytes.data() + D8Fields(fd)[field].fo; }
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
    FieldDesc* f = D8Fields(fd);
    for (int i = 0; i < fd->fieldCount; i++)
      if (f[i].type != kM4Matrix) M4DSetDefault(f[i].type, at(i));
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
