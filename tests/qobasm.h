// A small assembler for tests: builds code bodies of QOB objects by hand
// (opcodes, operands, routine entries and their chain, blocks) and writes
// real object files through the part-header writer. The compiler does not
// exist yet; these stand in for what it will emit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "vm/q4qob.h"
#include "vm/m4interp.h"

class QobAsm {
 public:
  QobAsm() : code_(8, 0) {}

  int32_t pos() const { return int32_t(code_.size()); }
  QobAsm& u8(int v) {
    code_.push_back(uint8_t(v));
    return *this;
  }
  QobAsm& i16(int v) { return u8(v >> 8).u8(v); }
  QobAsm& i32(int32_t v) { return u8(v >> 24).u8(v >> 16).u8(v >> 8).u8(v); }
  QobAsm& pstr(const std::string& s) {
    u8(int(s.size()));
    code_.insert(code_.end(), s.begin(), s.end());
    return *this;
  }
  QobAsm& bytes(const std::string& s) {
    code_.insert(code_.end(), s.begin(), s.end());
    return *this;
  }

  // Instructions.
  QobAsm& Int(int v) { return u8(kOpInteger).i16(v); }
  QobAsm& Str(const std::string& s) {
    if (s.size() <= 255) return u8(kOpString).pstr(s);
    return u8(kOpLongString).i16(int(s.size())).bytes(s);
  }
  QobAsm& IntOp(int op) { return u8(kOpIntOp).u8(op); }
  QobAsm& StrOp(int op) { return u8(kOpStrOp).u8(op); }
  QobAsm& Inline(int index) { return u8(kOpInline).u8(index); }
  QobAsm& Keyword(int k) { return u8(kOpKeyword).u8(k); }
  QobAsm& GetVar(int type, int scope, int index) { return u8(kOpGetVar).u8(type).u8(scope).u8(index); }
  QobAsm& PutVar(int type, int scope, int index) { return u8(kOpPutVar).u8(type).u8(scope).u8(index); }
  QobAsm& Return() { return Inline(kInReturn); }
  QobAsm& End() { return Inline(kInEndOfCode); }
  // Make Block: declarations are stack types (strings get length 0).
  QobAsm& MakeBlock(int scope, int argc, const std::vector<int>& decls) {
    u8(kOpMakeBlock).u8(scope).u8(argc);
    for (int t : decls) {
      u8(t).u8(0).u8(0).u8(0);
      if (t == 4) i16(0);
    }
    return u8(0);
  }
  // Make Block with declarations written by the caller (Decl and its
  // operands), closed with EndDecls.
  QobAsm& MakeBlockBegin(int scope, int argc) { return u8(kOpMakeBlock).u8(scope).u8(argc); }
  QobAsm& Decl(int type, int array = 0, int vector = 0, int trans = 0) {
    return u8(type).u8(array).u8(vector).u8(trans);
  }
  QobAsm& EndDecls() { return u8(0); }
  // An instruction with a type byte and a variable (scope, index).
  QobAsm& VarOp(int op, int type, int scope, int index) { return u8(op).u8(type).u8(scope).u8(index); }
  // A jump or call whose 32-bit operand is patched by Bind.
  int32_t Jump(int op) {
    u8(op);
    int32_t at = pos();
    i32(0);
    return at;
  }
  // Points the operand at the current position (or target).
  void Bind(int32_t operand, int32_t target = -1) {
    if (target < 0) target = pos();
    put32(operand, target - (operand + 4));
  }
  QobAsm& Call(int32_t target) {
    u8(kOpCall);
    return i32(target - (pos() + 4));
  }
  QobAsm& CallExternal(int mode, int argc, const std::string& name) {
    return u8(kOpCallExternal).u8(mode).u8(0).u8(argc).pstr(name);
  }

  // A routine entry linked at the end of the chain; returns the offset of
  // the routine's first instruction. argTypes: the type codes.
  int32_t Entry(int kind, const std::string& name, const std::vector<int>& argTypes, int result = 0) {
    int32_t at = pos();
    link(at);
    i32(0).i16(0).u8(int(argTypes.size())).u8(kind).u8(result).u8(0).u8(0).u8(0).u8(2).pstr(name);
    for (int t : argTypes) u8(t).u8(0);
    put16(at + 4, pos() - at);
    return pos();
  }
  // A window entry with its tag pairs.
  int32_t Window(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags) {
    int32_t at = pos();
    link(at);
    i32(0).i16(0).u8(0).u8(50).u8(0).u8(0).u8(0).u8(0).u8(2).pstr(name);
    i32(int32_t(tags.size()));
    for (auto& t : tags) pstr(t.first).pstr(t.second);
    return pos();
  }

  // The finished body: tables offset, an empty window table and event
  // table.
  std::string Body() const {
    std::vector<uint8_t> b = code_;
    int32_t tables = int32_t(b.size());
    set32(b, 0, tables - 4);
    for (int i = 0; i < 2; i++)
      for (int k = 0; k < 4; k++) b.push_back(0xFF);
    return std::string(b.begin(), b.end());
  }

  std::vector<uint8_t>& raw() { return code_; }

 private:
  static void set32(std::vector<uint8_t>& b, int32_t at, int32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
  }
  void put32(int32_t at, int32_t v) { set32(code_, at, v); }
  void put16(int32_t at, int v) {
    code_[at] = uint8_t(v >> 8);
    code_[at + 1] = uint8_t(v);
  }
  void link(int32_t at) {
    if (last_ == 0) {
      put32(4, at);
    } else {
      put32(last_, at);
    }
    last_ = at;
  }
  std::vector<uint8_t> code_;
  int32_t last_ = 0;
};

struct QobPart {
  std::string path;
  std::string body;
  int level = 0;
  int type = 0;
};

// A whole object file: each part's header and body, then the end marker.
inline std::string QobFileBytes(const std::vector<QobPart>& parts) {
  hstring out;
  const int16_t date[7] = {2026, 12, 13, 12, 0, 0, -1};
  for (const QobPart& p : parts) {
    AddQobHeaderToHandle2(out, p.path.c_str(), p.type, date, int32_t(p.body.size()), int16_t(p.level), 0);
    out.cat_data(p.body.data(), int(p.body.size()));
  }
  out.cat_data("\xFF\xFF\xFF\xFF", 4);
  return std::string(out.data(), size_t(out.length()));
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}
