#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "builtins/b4rec_int.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "vm/q4callstack.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

RecArg::~RecArg() {
  if (holding_) clear_stack_atom(&held_, STYP_RECORD);
}

bool RecArg::Pop(glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return false;
  stack_atom* cell = Pop_record(&image, &reg, &block, &loop, exec);
  if (!cell || exec->runError) return false;
  if (cell == top) {
    // A record value, not a variable: it stays on the stack; take it off
    // so the arguments below can be popped.
    std::memcpy(static_cast<void*>(&held_), top, sizeof held_);
    PopCell(exec);
    holding_ = true;
    cell = &held_;
  }
  cell_ = cell;
  if (cell->type == STYP_RECORD) loopRecid = LLoopRecid(cell);
  return true;
}

void RecArg::SetLoop(int position, int32_t recid) {
  if (cell_ && cell_->type == STYP_RECORD) SetLLoop(cell_, position, recid);
}

handle_dummy_struct** RecArg::RowSlot() {
  if (!cell_ || cell_->type != STYP_RECORD || !block || reg) return nullptr;
  return reinterpret_cast<handle_dummy_struct**>(&cell_->rec.owned);
}

bool EngineLevelRefused(const char* member) {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) return false;
  static std::mutex mutex;
  static std::set<std::string> logged;
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex);
    first = logged.insert(member).second;
  }
  if (first) {
    const std::string line = std::string(member) + ": the database of a client company is on its server; nothing done";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
  return true;
}

void LogUnknownName(glExecType* exec, const char* member, const char* what, const std::string& name) {
  const std::string line = std::string(member) + ": no " + what + " named \"" + name + "\"";
  if (exec)
    QslCallStack(exec, line.c_str(), false, false);
  else
    LogCText(line.c_str(), kVerbSilent, nullptr);
}

bool RowsFit(int64_t rows, int rowLength, const char* member, int64_t rowNumber) {
  if (rowLength <= 0) return true;
  // Rows handles carry a 32-bit size; leave room for the allocator's head.
  constexpr int64_t kMaxRowsBytes = int64_t(INT_MAX) - 4096;
  if (rows >= 0 && rows <= kMaxRowsBytes / rowLength) return true;
  char line[160];
  std::snprintf(line, sizeof line, "%s: rownr %lld with rows of %d bytes is too large, refused", member,
                static_cast<long long>(rowNumber), rowLength);
  LogCText(line, kVerbSilent, nullptr);
  return false;
}

namespace {

// Field numbers by name, kept per thread in slots chosen by a hash of the
// register and the name: scripts name the same fields again and again, and
// a register's descriptor, once published, is neither changed nor freed (a
// changed register gets a new descriptor), so a descriptor and a name give
// the same number for good. Unknown names are not kept (they are logged).
struct FieldNameMemo {
  const FileDesc2* reg = nullptr;
  uint8_t length = 0;
  char name[31] = {};
  int number = -1;
};
constexpr int kFieldNameMemos = 128;
thread_local FieldNameMemo tFieldNames[kFieldNameMemos];

FieldNameMemo& FieldNameSlot(const FileDesc2* reg, const std::string& name) {
  uint32_t h = 2166136261u ^ uint32_t(reinterpret_cast<uintptr_t>(reg) >> 4);
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return tFieldNames[(h ^ (h >> 15)) % kFieldNameMemos];
}

}  // namespace

int FieldNumberOrMinus(const FileDesc2* reg, const std::string& name) {
  if (!reg) return -1;
  // A name with a zero byte reads as its part before it, as F5FieldNumber
  // takes a C string.
  const bool kept = name.size() < sizeof FieldNameMemo::name && name.find('\0') == std::string::npos;
  if (!kept) return F5FieldNumber(reg, name.c_str());
  FieldNameMemo& m = FieldNameSlot(reg, name);
  if (m.reg == reg && m.length == name.size() && std::memcmp(m.name, name.data(), name.size()) == 0) return m.number;
  const int n = F5FieldNumber(reg, name.c_str());
  if (n >= 0) {
    m.reg = reg;
    m.length = uint8_t(name.size());
    std::memcpy(m.name, name.data(), name.size());
    m.number = n;
  }
  return n;
}

int RowFieldNumberOrMinus(const FileDesc2* reg, const std::string& name) {
  return reg ? RecordRowFieldNumber(reg, name.c_str()) : -1;
}

int BlockFieldNumberOrMinus(const BlockDesc* block, const std::string& name) {
  return block ? B5FieldNumber(block, name.c_str()) : -1;
}

void PushText(const std::string& text, glExecType* exec) { Push_bytes(text.data(), int(text.size()), exec); }
