#include "vm/m4verify.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "builtins/b4table.h"
#include "vm/q4qob.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4opcodes.h"

namespace {

bool refuse(char* why, int room, const char* what, int32_t at, int op = -1) {
  if (why && room > 0) {
    if (op >= 0) {
      const char* name = QslOp(uint8_t(op)).name;
      std::snprintf(why, size_t(room), "%s (%s) at code offset %d", what, name ? name : "no instruction", at);
    } else {
      std::snprintf(why, size_t(room), "%s at code offset %d", what, at);
    }
  }
  return false;
}

// Byte ranges of the code area that hold data: routine entries and the
// kind bytes of events. Sorted, not overlapping.
struct DataRanges {
  std::vector<std::pair<int32_t, int32_t>> ranges;  // [from, to)
  std::vector<int32_t> entries;                     // entry offsets, ascending
  // Routines other than windows: where the first instruction stands (the
  // end of the entry), the offset of the argument list, its count and the
  // result type (0: none); ascending.
  struct Routine {
    int32_t start, args, count, result;
  };
  std::vector<Routine> routines;
};

// The data ranges of a checked body; false when an event table entry lies
// outside the code or two data ranges overlap.
bool data_ranges(const unsigned char* body, int32_t codeEnd, DataRanges* out, char* why, int room) {
  int32_t entry = int32_t(QobBE32(body + 4));
  while (entry != 0) {
    VmRoutineHeader h;
    if (!ReadRoutineEntry(body, codeEnd, entry, &h)) return refuse(why, room, "routine entry out of bounds", entry);
    int64_t end = h.argsOffset;
    if (h.info[1] == kEntryWindow) {
      if (end + 4 > codeEnd) return refuse(why, room, "window tags out of bounds", entry);
      uint32_t tags = QobBE32(body + end);
      end += 4;
      for (uint64_t i = 0; i < tags * 2ull; i++) {
        if (end >= codeEnd || end + 1 + body[end] > codeEnd) return refuse(why, room, "window tags out of bounds", entry);
        end += 1 + body[end];
      }
    } else {
      end += 2 * h.info[0];
      if (end > codeEnd) return refuse(why, room, "argument list out of bounds", entry);
      out->routines.push_back({int32_t(end), h.argsOffset, h.info[0], h.info[2]});
    }
    out->ranges.push_back({entry, int32_t(end)});
    out->entries.push_back(entry);
    if (h.next != 0 && h.next <= entry) return refuse(why, room, "next entry out of bounds", entry);
    entry = h.next;
  }
  return true;
}

// Adds the kind bytes of the event table (after the window table: pairs
// of code offsets, the second naming the event's kind byte) to the
// ranges, and the events' starts to eventStarts. tablesEnd (the body's
// size) bounds the reads.
// The window table's positions inside the code go to windowStarts: a
// window's routine may be run from there.
bool event_bytes(const unsigned char* body, int32_t codeEnd, int32_t tablesEnd, DataRanges* out,
                 std::vector<int32_t>* eventStarts, std::vector<int32_t>* windowStarts, char* why, int room) {
  int64_t pos = codeEnd;
  auto in = [&](int64_t at, int64_t n) { return at >= codeEnd && at + n <= tablesEnd; };
  while (in(pos, 4) && QobBE32(body + pos) != 0xFFFFFFFFu) {
    const uint32_t value = QobBE32(body + pos);
    if (value >= 8 && value < uint32_t(codeEnd)) windowStarts->push_back(int32_t(value));
    pos += 4;
    if (!in(pos, 1)) return true;
    pos += 1 + body[pos];
  }
  pos += 4;
  while (in(pos, 8) && QobBE32(body + pos) != 0xFFFFFFFFu) {
    int32_t start = int32_t(QobBE32(body + pos)), kind = int32_t(QobBE32(body + pos + 4));
    if (start < 8 || start >= codeEnd || kind < 8 || kind >= codeEnd)
      return refuse(why, room, "event outside the code", int32_t(pos));
    out->ranges.push_back({kind, kind + 1});
    eventStarts->push_back(start);
    pos += 8;
  }
  return true;
}

// Skips the declaration operands of a variable of type (after its flag
// bytes); false when they run past limit.
bool skip_declaration(const unsigned char* code, int32_t* pos, int32_t limit, uint8_t type, bool trans) {
  auto pstr = [&]() {
    if (*pos >= limit) return false;
    int32_t n = code[*pos];
    if (*pos + 1 + n > limit) return false;
    *pos += 1 + n;
    return true;
  };
  if (trans && !pstr()) return false;
  if (type == STYP_STR) {
    if (*pos + 2 > limit) return false;
    *pos += 2;
  } else if (type == STYP_RECORD || type == STYP_ROW) {
    return pstr();
  }
  return true;
}

bool comparison(uint8_t o) { return (o >= kOpGt && o <= kOpNe) || o == kOpEq; }
bool arithmetic(uint8_t o) { return o == kOpAdd || o == kOpSub || o == kOpMul; }

// The instruction starts of a part, as values: held in locals, they stay
// in registers across the byte stores around them.
struct StartSet {
  const uint64_t* bits;
  int32_t codeEnd;
  StartSet(const QslVerified& v) : bits(v.starts.data()), codeEnd(v.codeEnd) {}  // NOLINT: taken as one
  bool IsStart(int32_t pc) const {
    return pc >= 8 && pc < codeEnd && (bits[size_t(pc) >> 6] >> (pc & 63) & 1) != 0;
  }
};

// The length of a constant push at pc (Byte or Integer), 0 for others.
int32_t const_at(StartSet v, const unsigned char* code, int32_t pc) {
  if (!v.IsStart(pc)) return 0;
  return code[pc] == kOpByte ? 2 : code[pc] == kOpInteger ? 3 : 0;
}

bool op_at(StartSet v, const unsigned char* code, int32_t pc, uint8_t op) {
  return v.IsStart(pc) && code[pc] == op;
}

// The fused instruction that can stand at the start at, or its own opcode.
// Every instruction of a sequence must start where the one before ends.
// The operator instructions fused: the longint and the integer family.
bool family_at(StartSet v, const unsigned char* code, int32_t pc) {
  return op_at(v, code, pc, kOpLongOp) || op_at(v, code, pc, kOpIntOp);
}

bool keyword_at(StartSet v, const unsigned char* code, int32_t pc, uint8_t keyword) {
  return op_at(v, code, pc, kOpKeyword) && code[pc + 1] == keyword;
}

uint8_t fused_at(StartSet v, const unsigned char* code, int32_t at) {
  if (code[at] == kOpPushZero || code[at] == kOpByte || code[at] == kOpInteger) {
    int32_t k = code[at] == kOpPushZero ? 1 : const_at(v, code, at);
    return keyword_at(v, code, at + k, kKwToLong) ? uint8_t(kFuseConstLong) : code[at];
  }
  if (code[at] == kOpInline && code[at + 1] == kInMod && op_at(v, code, at + 2, kOpRealOp) &&
      code[at + 3] == kOpAdd && keyword_at(v, code, at + 4, kKwToLong))
    return kFuseModAddLong;
  if (code[at] == kOpRealOp && arithmetic(code[at + 1]) && keyword_at(v, code, at + 2, kKwToLong))
    return kFuseRealLong;
  if ((code[at] == kOpLongOp || code[at] == kOpIntOp) && arithmetic(code[at + 1]) &&
      op_at(v, code, at + 2, kOpPutVar) && code[at + 3] == (code[at] == kOpLongOp ? STYP_LONGINT : STYP_INT))
    return kFuseOpPut;
  if (code[at] != kOpGetVar) return code[at];
  int32_t p = at + 4;
  if (op_at(v, code, p, kOpPutVar) && code[p + 1] == code[at + 1] &&
      (code[at + 1] == STYP_LONGINT || code[at + 1] == STYP_INT || code[at + 1] == STYP_BOOL))
    return kFuseVarMove;
  if (op_at(v, code, p, kOpGetVar)) {
    int32_t q = p + 4;
    if (const_at(v, code, q) && keyword_at(v, code, q + const_at(v, code, q), kKwToLong)) {
      int32_t m = q + const_at(v, code, q) + 2;
      if (v.IsStart(m) && fused_at(v, code, m) == kFuseModAddLong && op_at(v, code, m + 6, kOpPutVar) &&
          code[m + 7] == STYP_LONGINT)
        return kFuseVarModAddPut;
    }
    if (code[p + 1] == STYP_LONGINT && op_at(v, code, q, kOpPutArrVar) && code[q + 1] == STYP_LONGINT)
      return kFuseArrPutVarVar;
    if (op_at(v, code, q, kOpGetArrVar) && code[q + 1] == STYP_LONGINT && op_at(v, code, q + 4, kOpLongOp) &&
        arithmetic(code[q + 5]) && op_at(v, code, q + 6, kOpPutVar) && code[q + 7] == STYP_LONGINT)
      return kFuseVarArrOpPut;
    if (!family_at(v, code, p + 4)) return kOpGetVar;
    uint8_t o = code[p + 5];
    if (comparison(o) && op_at(v, code, p + 6, kOpGotoIfFalse)) return kFuseVarVarCmpJump;
    if (arithmetic(o)) return kFuseVarVarOp;
    return kOpGetVar;
  }
  if (op_at(v, code, p, kOpGetArrVar) && code[p + 1] == STYP_LONGINT && op_at(v, code, p + 4, kOpGetVar) &&
      op_at(v, code, p + 8, kOpLongOp) && arithmetic(code[p + 9]) && op_at(v, code, p + 10, kOpPutVar) &&
      code[p + 11] == STYP_LONGINT)
    return kFuseArrVarOpPut;
  // The variable as the right operand of the cell below it.
  if (family_at(v, code, p) && arithmetic(code[p + 1])) return kFuseTopVarOp;
  if (op_at(v, code, p, kOpRealOp) && arithmetic(code[p + 1]) && keyword_at(v, code, p + 2, kKwToLong))
    return kFuseTopVarRealLong;
  int32_t k = const_at(v, code, p);
  if (k != 0 && keyword_at(v, code, p + k, kKwToLong) && op_at(v, code, p + k + 2, kOpInline) &&
      code[p + k + 3] == kInMod)
    return kFuseVarConstMod;
  if (k == 0 || !family_at(v, code, p + k)) return kOpGetVar;
  uint8_t o = code[p + k + 1];
  int32_t q = p + k + 2;
  if (comparison(o) && op_at(v, code, q, kOpGotoIfFalse)) return kFuseVarConstCmpJump;
  // A variable stepped in its own family: longint by Longint Operand,
  // integer by Integer Operand.
  uint8_t stepType = code[p + k] == kOpLongOp ? uint8_t(STYP_LONGINT) : uint8_t(STYP_INT);
  if ((o == kOpAdd || o == kOpSub) && op_at(v, code, q, kOpPutVar) && code[at + 1] == stepType &&
      std::equal(code + at + 1, code + at + 4, code + q + 1))
    return kFuseStepVar;
  if (arithmetic(o)) return kFuseVarConstOp;
  return kOpGetVar;
}

// Whether the fused instruction opens with Get Var and carries a decoded
// record.
bool opens_with_var(uint8_t form) {
  switch (form) {
    case kFuseVarVarCmpJump: case kFuseVarConstCmpJump: case kFuseStepVar: case kFuseVarVarOp:
    case kFuseVarConstOp: case kFuseVarModAddPut: case kFuseArrPutVarVar: case kFuseVarArrOpPut:
    case kFuseVarMove: case kFuseArrVarOpPut: case kFuseVarConstMod: case kFuseTopVarOp:
    case kFuseTopVarRealLong:
      return true;
    default:
      return false;
  }
}

QslDecodedVar var_at(const unsigned char* operands) {
  uint8_t t = operands[0];
  bool integer = t == STYP_LONGINT || t == STYP_INT || t == STYP_BOOL;
  return {integer ? t : kDecodedOtherType, operands[1], int8_t(operands[2])};
}

// The constant of the Byte or Integer at pc.
int32_t const_value(const unsigned char* code, int32_t pc) {
  return code[pc] == kOpByte ? int32_t(code[pc + 1]) : int32_t(int16_t(QobBE16(code + pc + 1)));
}

// What a built-in member does to the stack by its declaration rows: the
// fewest cells it takes (aliases sharing the pair count as the one taking
// fewest), and, when every row of the pair agrees, the cells it takes and
// leaves (its arguments, and one for a result). cells is -1 where the
// member is not declared; fixed is false where the rows disagree or the
// member leaves the straight code (return, exit, stop, end of code, window
// resume).
struct BuiltinEffect {
  int16_t cells = -1;
  int16_t pops = 0;
  int8_t pushes = 0;
  bool fixed = false;
};

// The families 0x80 (inline) and 0x82..0x88, by opcode.
int builtin_family_slot(uint8_t op) {
  if (op == kOpInline) return 0;
  if (op >= kOpGeneral1 && op <= kOpBuiltin88) return 1 + (op - kOpGeneral1);
  return -1;
}

const BuiltinEffect& builtin_effect(uint8_t op, uint8_t index) {
  static const std::vector<BuiltinEffect> table = [] {
    std::vector<BuiltinEffect> t(8 * 256);
    for (int r = 0; r < kBuiltinRowCount; r++) {
      const BuiltinRow& row = kBuiltinRows[r];
      const int slot = builtin_family_slot(row.family);
      if (slot < 0) continue;
      int16_t n = 0;
      for (const char* l = row.letters ? row.letters : ""; *l; l++)
        if (*l != '&' && *l != '#' && *l != '$') n++;
      const int8_t result = row.result != STYP_UNK ? 1 : 0;
      BuiltinEffect& e = t[size_t(slot) * 256 + row.index];
      if (e.cells < 0) {
        e = BuiltinEffect{n, n, result, true};
      } else {
        if (n != e.pops || result != e.pushes) e.fixed = false;
        if (n < e.cells) e.cells = n;
      }
    }
    for (uint8_t leaves : {kInReturn, kInExit, kInStop, kInEndOfCode, kInWindowResume}) t[leaves].fixed = false;
    return t;
  }();
  static const BuiltinEffect none{};
  const int slot = builtin_family_slot(op);
  return slot < 0 ? none : table[size_t(slot) * 256 + index];
}

// Where a jump instruction at pc (opcode, 4-byte offset) goes.
int32_t jump_target(const unsigned char* code, int32_t pc) {
  return int32_t(uint32_t(pc + 5) + QobBE32(code + pc + 1));
}

// The cells the instruction at pc takes from and leaves on the stack,
// when they are fixed: the instruction table's; the operators of each
// operand family, as the interpreter runs them; the conversion keywords;
// a built-in by its declaration rows; a Call by the block its routine
// opens with (the arguments go when it returns, the result cell the caller
// made stays). False where the effect varies or the straight code ends
// (leaving a block, a return, the remote and external calls, other
// operators).
bool fixed_effect(const unsigned char* code, int32_t codeEnd, int32_t pc, int* pops, int* pushes) {
  const uint8_t op = code[pc];
  const QslOpInfo& info = QslOp(op);
  if (info.pops >= 0 && info.pushes >= 0) {
    *pops = info.pops;
    *pushes = info.pushes;
    return true;
  }
  if (op >= kOpIntOp && op <= kOpUlong64Op) {
    const uint8_t o = code[pc + 1];
    const bool numeric = op == kOpRealOp || op == kOpValOp || op == kOpLongOp || op == kOpUlong64Op;
    if (comparison(o)) {
      *pops = 2, *pushes = 1;
      return true;
    }
    if (o == kOpAssign) {
      // Reals and vals keep the assigned value; the others drop the top.
      if (op == kOpRealOp || op == kOpValOp) *pops = 2, *pushes = 1;
      else *pops = 1, *pushes = 0;
      return true;
    }
    if (op == kOpIntOp || numeric) {
      if (o == kOpMul || o == kOpDiv || o == kOpAdd || o == kOpSub || (op == kOpIntOp && (o == kOpAnd || o == kOpOr))) {
        *pops = 2, *pushes = 1;
        return true;
      }
      if (o == kOpNeg || (op == kOpIntOp && o == kOpNot)) {
        *pops = 1, *pushes = 1;
        return true;
      }
    }
    if (op == kOpStrOp && o == kOpConcat) {
      *pops = 2, *pushes = 1;
      return true;
    }
    return false;
  }
  if (op == kOpKeyword) {
    const uint8_t k = code[pc + 1];
    if (k < kKwToInt || k > kKwToUlong64) return false;
    *pops = 1, *pushes = 1;
    return true;
  }
  if (builtin_family_slot(op) >= 0) {
    const BuiltinEffect& e = builtin_effect(op, code[pc + 1]);
    if (!e.fixed) return false;
    *pops = e.pops, *pushes = e.pushes;
    return true;
  }
  if (op == kOpCall) {
    // The call's 4-byte target must lie inside the code before it is read.
    if (pc + 5 > codeEnd) return false;
    const int32_t target = jump_target(code, pc);
    if (target < 8 || target + 2 >= codeEnd || code[target] != kOpMakeBlock) return false;
    *pops = code[target + 2], *pushes = 0;
    return true;
  }
  return false;
}

// What the walk does with the count of cells above the block after an
// instruction: go on (check and add), lose it, start it (Make Block), or
// the jumps' and the call's own handling.
enum DepthFlow : uint8_t { kFlowGoOn, kFlowLose, kFlowBlock, kFlowGoto, kFlowGotoIfFalse, kFlowCall };

// One instruction's effect on the count: the cells it must find (fewer is
// refused), what it adds (pushes less pops) and the flow.
struct DepthStep {
  int16_t need;
  int16_t delta;
  DepthFlow flow;
};

// How the walk reads an instruction by its opcode: its whole length when
// every operand has a fixed size (0: the layout is walked letter by
// letter), where its one scope, jump or entry operand stands (0: none),
// and where its depth step lies in the step table (the first operand
// byte, masked, is added: the operators, keywords and built-in indexes
// choose their row's step).
struct OpWalk {
  bool instruction = false;  // the opcode is one
  // Read by the straight walk: a fixed size, no jump or entry operand
  // (whose checks the full walk makes), a scope operand only as the
  // second operand byte (checked there too).
  bool plain = false;
  // A Get Var or Put Var: the walk proves its variable (Proved locals).
  bool var = false;
  // Opens a fused instruction or a fused call, or is a Put Var: looked at
  // by the second pass.
  bool opener = false;
  uint8_t length = 0;
  uint8_t scopeAt = 0;
  uint8_t jumpAt = 0;
  uint8_t entryAt = 0;
  uint16_t stepBase = 0;
  uint8_t stepMask = 0;
};

// The longest fixed-size instruction (bytes).
constexpr int kLongestFixed = 32;

// The rows of steps: one by opcode, then one per opcode that chooses by
// its first operand (the ten operand families, the keyword, eight
// built-in families).
constexpr int kStepRows = 1 + 10 + 1 + 8;

// The straight walk's view of the same tables, packed: by opcode, where
// its step row starts, the mask of the operand byte that chooses in it,
// the length and what the walk notes; by step, the cells it needs, what
// it adds, and whether the straight walk takes it at all (a plain
// instruction of fixed effect whose step fits).
enum : uint8_t { kStraightOpener = 1, kStraightVar = 2, kStraightScoped = 4, kStraightTaken = 8 };
struct StraightOp {
  uint16_t stepBase;
  uint8_t stepMask;
  uint8_t length;
  uint8_t flags;
  uint8_t pad[3];
};
struct StraightStep {
  int16_t need;
  int8_t delta;
  uint8_t ok;
};
// The straight walk's one look-up an instruction: by opcode and first
// operand byte together (opcode * 256 + byte), the length (0: the
// straight walk does not take it), what the walk notes, what it adds and
// the cells it needs. A step that needs more than a byte holds is left to
// the full walk.
struct StraightCell {
  uint8_t length;
  uint8_t flags;
  int8_t delta;
  uint8_t need;
};

struct WalkTables {
  OpWalk ops[256];
  DepthStep steps[kStepRows * 256];
  StraightOp straight[256];
  StraightStep straightSteps[kStepRows * 256];
};

// Built once from the instruction table, the operators of the operand
// families, the keywords and the built-ins' declaration rows, through
// fixed_effect and builtin_effect: the same effects, looked up.
const WalkTables& walk_tables() {
  static const WalkTables tables = [] {
    WalkTables t{};
    size_t rows = 1;
    auto step_of = [](uint8_t op, uint8_t second) {
      const unsigned char code[2] = {op, second};
      int pops = 0, pushes = 0;
      DepthStep s{0, 0, kFlowLose};
      if (builtin_family_slot(op) >= 0) s.need = builtin_effect(op, second).cells;
      if (fixed_effect(code, 2, 0, &pops, &pushes)) s = DepthStep{int16_t(pops), int16_t(pushes - pops), kFlowGoOn};
      return s;
    };
    for (int op = 0; op < 256; op++) {
      const QslOpInfo& info = QslOp(uint8_t(op));
      OpWalk& w = t.ops[op];
      if (!info.name) continue;
      w.instruction = true;
      // Fixed-size layouts with at most one scope, jump and entry operand.
      int length = 1, scopes = 0, jumps = 0, entries = 0;
      for (const char* l = info.layout; *l && length != 0; l++) {
        switch (*l) {
          case 's': if (scopes++ == 0) w.scopeAt = uint8_t(length); length += 1; break;
          case 'o': case 'b': case 't': case 'i': case 'n': case 'k': length += 1; break;
          case 'h': length += 2; break;
          case 'j': case 'c': if (jumps++ == 0) w.jumpAt = uint8_t(length); length += 4; break;
          case 'e': if (entries++ == 0) w.entryAt = uint8_t(length); length += 4; break;
          case 'v': length += 16; break;
          default: length = 0; break;
        }
      }
      if (length == 0 || scopes > 1 || jumps > 1 || entries > 1) w.length = w.scopeAt = w.jumpAt = w.entryAt = 0;
      else w.length = uint8_t(length);
      w.plain = w.length != 0 && w.length <= kLongestFixed && (w.scopeAt == 0 || w.scopeAt == 2) && w.jumpAt == 0 &&
                w.entryAt == 0;
      w.var = op == kOpGetVar || op == kOpPutVar;
      w.opener = op == kOpGetVar || op == kOpPutVar || op == kOpPushZero || op == kOpByte || op == kOpInteger ||
                 op == kOpInline || op == kOpLongOp || op == kOpIntOp || op == kOpRealOp || op == kOpCall ||
                 op == kOpGetField;
      const bool byOperand = (op >= kOpIntOp && op <= kOpUlong64Op) || op == kOpKeyword ||
                             builtin_family_slot(uint8_t(op)) >= 0;
      if (byOperand) {
        if (rows == kStepRows) std::abort();  // the count above is out of date
        w.stepBase = uint16_t(rows * 256);
        w.stepMask = 0xFF;
        for (int second = 0; second < 256; second++) t.steps[rows * 256 + size_t(second)] = step_of(uint8_t(op), uint8_t(second));
        rows++;
        continue;
      }
      w.stepBase = uint16_t(op);
      DepthStep& s = t.steps[size_t(op)];
      if (op == kOpMakeBlock) s = DepthStep{0, 0, kFlowBlock};
      else if (op == kOpGoto || op == kOpGotoIfFalse)
        s = DepthStep{info.pops, int16_t(info.pushes - info.pops), op == kOpGoto ? kFlowGoto : kFlowGotoIfFalse};
      else if (op == kOpCall) s = DepthStep{0, 0, kFlowCall};
      else s = step_of(uint8_t(op), 0);
    }
    for (int op = 0; op < 256; op++) {
      const OpWalk& w = t.ops[op];
      StraightOp& so = t.straight[op];
      so.stepBase = w.stepBase;
      so.stepMask = w.stepMask;
      so.length = w.length;
      so.flags = uint8_t((w.opener ? kStraightOpener : 0) | (w.var ? kStraightVar : 0) |
                         (w.scopeAt != 0 ? kStraightScoped : 0));
      const size_t rowEnd = w.stepMask != 0 ? size_t(w.stepBase) + 256 : size_t(w.stepBase) + 1;
      for (size_t r = w.stepBase; rowEnd <= kStepRows * 256 && r < rowEnd; r++) {
        const DepthStep& step = t.steps[r];
        StraightStep& ss = t.straightSteps[r];
        ss.need = step.need;
        ss.delta = int8_t(step.delta);
        ss.ok = w.instruction && w.plain && step.flow == kFlowGoOn && step.delta == ss.delta;
        // The straight walk takes the opcode with some operand.
        if (ss.ok) so.flags |= kStraightTaken;
      }
    }
    return t;
  }();
  return tables;
}

// The straight walk's cells, built once from walk_tables, in place.
const StraightCell* straight_cells() {
  struct Cells {
    StraightCell cell[256 * 256];
    Cells() {
      const WalkTables& t = walk_tables();
      for (int op = 0; op < 256; op++) {
        const StraightOp& so = t.straight[op];
        for (int second = 0; second < 256; second++) {
          const StraightStep& ss = t.straightSteps[size_t(so.stepBase + (second & so.stepMask))];
          StraightCell& c = cell[op * 256 + second];
          c = StraightCell{0, 0, 0, 0};
          if (!ss.ok || ss.need < 0 || ss.need > 255 || so.length == 0) continue;
          c = StraightCell{so.length, uint8_t(so.flags & (kStraightOpener | kStraightVar | kStraightScoped)), ss.delta,
                           uint8_t(ss.need)};
        }
      }
    }
  };
  static const Cells cells;
  return cells.cell;
}

// Code that takes more cells than the count there: a built-in by its
// declaration rows, any other instruction by its effect.
bool refuse_depth(char* why, int room, int32_t at, uint8_t op) {
  return refuse(why, room, builtin_family_slot(op) >= 0 ? "built-in takes more cells than there are" : "stack underflow",
                at, op);
}

// The record of the Make Block at target when it declares plain numbers
// only (each a longint, integer, boolean or real without array, vector or
// transaction marks), at most kCallCells of them, and an instruction
// starts right after it; false otherwise. bodyWord is left 0.
bool decode_block(const QslVerified& v, const unsigned char* code, int32_t target, QslDecodedCall* out) {
  if (!op_at(v, code, target, kOpMakeBlock)) return false;
  QslDecodedCall c{};
  c.block = target;
  c.scope = code[target + 1];
  c.argc = code[target + 2];
  // The verifying walk checked that the declarations end inside the code.
  int32_t d = target + 3;
  for (; code[d] != 0; d += 4) {
    uint8_t t = code[d];
    bool plain = t == STYP_LONGINT || t == STYP_INT || t == STYP_BOOL || t == STYP_REAL;
    if (!plain || code[d + 1] || code[d + 2] || code[d + 3] || c.cells == kCallCells) return false;
    c.types[c.cells++] = t;
  }
  c.body = d + 1;
  if (!v.IsStart(c.body)) return false;
  // The argument types the block takes as proved, beside the record that
  // the call reads anyway; where they do not fit, or one among them is
  // not checked (the record's are compared all), the block's are read.
  if (const uint8_t* args = v.BlockArgs(target)) {
    int n = args[0];
    while (n > 0 && args[n] == 0) n--;
    const bool gap = std::find(args + 1, args + 1 + n, uint8_t(0)) != args + 1 + n;
    if (c.cells + n <= kCallCells && !gap) {
      for (int k = 1; k <= n; k++) c.types[c.cells + k - 1] = args[k];
      c.checks = uint8_t(n);
    } else {
      c.checks = kCallChecksAtBlock;
    }
  }
  *out = c;
  return true;
}

// The record of the Call at at when its target's Make Block has one
// (decode_block) and an instruction starts right after the call; false
// otherwise, and the call runs as its own instruction.
bool decode_call(const QslVerified& v, const unsigned char* code, int32_t at, QslDecodedCall* out) {
  // The caller goes on after the call without looking its place up.
  if (!v.IsStart(at + 5)) return false;
  return decode_block(v, code, jump_target(code, at), out);
}

// The record of the fused instruction form at at (opens_with_var), from
// the sequence fused_at chose there; operand offsets as that sequence lays
// them out.
QslDecoded decode_fused(const QslVerified& v, const unsigned char* code, int32_t at, uint8_t form) {
  QslDecoded d{};
  d.branch = -1;
  d.var[0] = var_at(code + at + 1);
  int32_t next = at;  // the offset after the sequence
  int32_t o = 0;  // the operator instruction, when there is one
  switch (form) {
    case kFuseVarVarCmpJump:
      d.var[1] = var_at(code + at + 5);
      o = at + 8;
      d.branch = jump_target(code, at + 10);
      next = at + 15;
      break;
    case kFuseVarConstCmpJump:
      d.k = int16_t(const_value(code, at + 4));
      o = at + 4 + const_at(v, code, at + 4);
      d.branch = jump_target(code, o + 2);
      next = o + 7;
      break;
    case kFuseStepVar:
      d.k = int16_t(const_value(code, at + 4));
      o = at + 4 + const_at(v, code, at + 4);
      // Adding -k wraps as subtracting k does, at 16 and at 32 bits.
      d.step = code[o + 1] == kOpSub ? -int32_t(d.k) : int32_t(d.k);
      next = o + 6;
      break;
    case kFuseVarVarOp:
      d.var[1] = var_at(code + at + 5);
      o = at + 8;
      next = at + 10;
      break;
    case kFuseVarConstOp:
      d.k = int16_t(const_value(code, at + 4));
      o = at + 4 + const_at(v, code, at + 4);
      next = o + 2;
      break;
    case kFuseVarModAddPut: {
      d.var[1] = var_at(code + at + 5);
      d.k = int16_t(const_value(code, at + 8));
      int32_t keyword = at + 8 + const_at(v, code, at + 8);
      d.var[2] = var_at(code + keyword + 9);
      next = keyword + 12;
      break;
    }
    case kFuseArrPutVarVar:
      d.var[1] = var_at(code + at + 5);
      d.var[2] = var_at(code + at + 9);
      next = at + 12;
      break;
    case kFuseVarArrOpPut:
    case kFuseArrVarOpPut:
      d.var[1] = var_at(code + at + 5);
      d.var[2] = var_at(code + at + 9);
      o = at + 12;
      next = at + 18;
      break;
    case kFuseVarMove:
      d.var[1] = var_at(code + at + 5);
      next = at + 8;
      break;
    case kFuseTopVarOp:
      o = at + 4;
      next = at + 6;
      break;
    case kFuseTopVarRealLong:
      o = at + 4;
      next = at + 8;
      break;
    case kFuseVarConstMod:
      // Get Var, the constant, Keyword (2 bytes), Builtin Inline (2 bytes).
      d.k = int16_t(const_value(code, at + 4));
      next = at + 4 + const_at(v, code, at + 4) + 4;
      break;
    default:
      break;
  }
  if (o) {
    d.family = code[o];
    d.op = code[o + 1];
    if (comparison(d.op)) d.truth = QslTruthRow(d.op);
  }
  d.length = uint8_t(next - at);
  d.follow = op_at(v, code, next, kOpGoto) ? jump_target(code, next) : -1;
  // The forms that can store their result straight into the variable of
  // a Put Var that follows: that Put Var decoded here, with the Goto after
  // it, when its type is the result's (the operator's family; longint for
  // the forms that make a longint).
  const bool longResult = form == kFuseVarConstMod || form == kFuseTopVarRealLong;
  if (form == kFuseVarVarOp || form == kFuseVarConstOp || form == kFuseTopVarOp || longResult) {
    const uint8_t want = longResult || d.family == kOpLongOp ? STYP_LONGINT : STYP_INT;
    if (op_at(v, code, next, kOpPutVar) && code[next + 1] == want) {
      d.put = 1;
      d.var[2] = var_at(code + next + 1);
      d.follow = op_at(v, code, next + 4, kOpGoto) ? jump_target(code, next + 4) : -1;
    }
  }
  return d;
}

// ---- Proved locals ----
//
// The innermost block at each Get Var and Put Var: the offset of the Make
// Block that opened it and the count of cells above it, where one and the
// same pair holds on every way in (the code before, each jump that lands
// there). The verifying walk follows it beside its own count: the block
// stays as it is along code of fixed effect, so only the instructions the
// walk takes one by one change it (a Make Block opens one; a call of a
// routine that opens with its block keeps the caller's, its arguments
// gone; any other call, an instruction whose effect varies, data or an
// event start end what is known; a Goto leaves code that only jumps
// reach). A forward jump hands its fact to its target before the walk gets there, where it meets the
// fact the code before hands on. Code reached only by a backward jump
// (a FOR loop's step) is walked again afterwards from each target whose
// fact a backward jump lowered, until the facts at the Get Vars and Put
// Vars it meets stay as they were. Nothing is known where code is entered
// from outside (events, window positions, call targets, the first
// instruction after a routine entry or any data).

// A fact: the block's offset in the high half, the count in the low one.
using Fact = int64_t;
constexpr Fact kFactTop = -2;   // no way in found (yet)
constexpr Fact kFactNone = -1;  // nothing known
// Counts at and above this are not followed.
constexpr int64_t kFactDepthCap = int64_t(1) << 24;
inline Fact meet(Fact a, Fact b) { return a == kFactTop ? b : b == kFactTop ? a : a == b ? a : kFactNone; }
inline Fact fact_of(int32_t block, int64_t depth) { return Fact(block) << 32 | depth; }
// The block of a fact, -1 for none.
inline int32_t fact_block(Fact f) { return f >= 0 ? int32_t(f >> 32) : -1; }

// The walks again after the first may step over at most this many times
// the instructions (code built so that each backward jump lowers one fact
// at a time); past it nothing is proved: loading stays linear.
constexpr int64_t kFactRewalks = 4;

// A place where ways in by jump (or from outside) land: the meet of
// what the jumps bring, and what the code before hands on.
struct Landing {
  int32_t at;
  Fact jumpsIn, fallIn;
};

// Where the walk's block changes: from first on, the block second.
struct BlockChange {
  int32_t first, second;
};

// What the walk keeps for the proof, the thread's between parts.
struct ProofTables {
  // What forward jumps bring to places the walk has not reached, by
  // place, the farthest first (most jumps go to the nearest).
  std::vector<std::pair<int32_t, Fact>> pending;
  std::vector<Landing> landings;  // the walk's, ascending
  // Targets of backward jumps only, where their facts change what the
  // code before hands on; ascending.
  std::vector<Landing> late;
  // By the index of a start in the list of openers: the fact a walk again
  // found there, where overridden has its bit (read at Get Var, Put Var
  // and Get Field starts). Elsewhere the first walk's fact is its block where it last
  // changed and the count the known table keeps (FirstFact).
  std::unique_ptr<Fact[]> openerFacts;
  size_t openerFactRoom = 0;
  std::vector<uint64_t> overridden;
  const uint8_t* known = nullptr;
  // Where the walk's block changes: from the offset on, the block (or
  // kFactNone, kFactTop); ascending.
  std::unique_ptr<BlockChange[]> changes;
  size_t changeRoom = 0, changeCount = 0;
  std::vector<std::pair<int32_t, Fact>> backHands;  // targets of backward jumps and calls, what each brings
  std::vector<int32_t> again;                       // targets to walk again from
  // One bit per code offset: the Get Var or Put Var starting there names
  // a proved local by the fact there (the first walk's, or the one a walk
  // again found).
  std::vector<uint64_t> proved;
  bool Proved(int32_t at) const { return (proved[size_t(at) >> 6] >> (at & 63) & 1) != 0; }

  void Reset(int32_t codeEnd) {
    pending.clear();
    landings.clear();
    late.clear();
    // Room only (read where written): a first part's load does not clear
    // what it may never touch.
    if (openerFactRoom < size_t(codeEnd)) {
      openerFactRoom = size_t(codeEnd);
      openerFacts = std::make_unique_for_overwrite<Fact[]>(openerFactRoom);
    }
    // At most two changes per instruction (where jumps land and after
    // it), one per data range and event start: each takes a byte at least.
    if (changeRoom < 2 * size_t(codeEnd) + 8) {
      changeRoom = 2 * size_t(codeEnd) + 8;
      changes = std::make_unique_for_overwrite<BlockChange[]>(changeRoom);
    }
    backHands.clear();
    again.clear();
    proved.assign(size_t(codeEnd) / 64 + 1, 0);
  }
  // A forward jump's fact for target.
  void HandAhead(int32_t target, Fact f) {
    if (pending.empty() || pending.back().first > target) {
      pending.push_back({target, f});
      return;
    }
    size_t i = pending.size();
    while (i > 0 && pending[i - 1].first < target) i--;
    if (i > 0 && pending[i - 1].first == target) pending[i - 1].second = meet(pending[i - 1].second, f);
    else pending.insert(pending.begin() + ptrdiff_t(i), {target, f});
  }
  // What the forward jumps brought to at, where the walk arrives.
  Fact Arrive(int32_t at) {
    while (!pending.empty() && pending.back().first < at) pending.pop_back();
    if (pending.empty() || pending.back().first != at) return kFactTop;
    const Fact f = pending.back().second;
    pending.pop_back();
    return f;
  }
  static Landing* FindIn(std::vector<Landing>& list, int32_t at) {
    auto it = std::lower_bound(list.begin(), list.end(), at, [](const Landing& l, int32_t x) { return l.at < x; });
    return it != list.end() && it->at == at ? &*it : nullptr;
  }
  Landing* Find(int32_t at) {
    Landing* l = FindIn(landings, at);
    return l ? l : FindIn(late, at);
  }
  // The first walk's fact at the start at from its block there (the
  // change at or before it, from change on, which the call moves on) and
  // the count the known table keeps (none past it).
  Fact FirstFact(int32_t at, size_t* change) const {
    while (*change + 1 < changeCount && changes[*change + 1].first <= at) ++*change;
    const int32_t b = changes[*change].second;
    const int k = known[at];
    return b < 0 ? Fact(b) : k != 0 && k != 255 ? fact_of(b, k - 1) : kFactNone;
  }
  size_t ChangeBefore(int32_t at) const {
    const BlockChange* first = changes.get();
    auto before = [](int32_t x, const BlockChange& c) { return x < c.first; };
    return size_t(std::upper_bound(first, first + changeCount, at, before) - first) - 1;
  }
  Fact FactAt(size_t opener, int32_t at) const {
    if (overridden[opener >> 6] >> (opener & 63) & 1) return openerFacts[opener];
    size_t change = ChangeBefore(at);
    return FirstFact(at, &change);
  }
  void SetFact(size_t opener, Fact f) {
    overridden[opener >> 6] |= uint64_t(1) << (opener & 63);
    openerFacts[opener] = f;
  }
  // A backward target that had none: what the code before hands on is no
  // longer known there after walks again, so nothing is taken as known.
  Landing* Add(int32_t at) {
    auto it = std::lower_bound(late.begin(), late.end(), at, [](const Landing& l, int32_t x) { return l.at < x; });
    return &*late.insert(it, Landing{at, kFactTop, kFactNone});
  }
};

ProofTables& proof_tables() {
  static thread_local ProofTables t;
  return t;
}

// Walks the code again from each target in t.again until the facts at
// the Get Vars and Put Vars it meets stay as they were; every target of a
// jump is a landing. openers: the starts that carry a fact, ascending.
// False when the budget ran out (then nothing may be taken as proved).
bool walk_again(const QslVerified& v, const unsigned char* body, const DataRanges& data, const int32_t* openers,
                size_t openerCount, ProofTables& t) {
  const WalkTables& tables = walk_tables();
  const int32_t codeEnd = v.codeEnd;
  int64_t budget = int64_t(v.instructions) * kFactRewalks + 64;
  while (!t.again.empty()) {
    const int32_t from = t.again.back();
    t.again.pop_back();
    const Landing* start = t.Find(from);
    if (!start) return false;
    Fact flow = start->fallIn;
    bool first = true;
    int32_t prev = -1;
    size_t range = size_t(std::upper_bound(data.ranges.begin(), data.ranges.end(),
                                           std::pair<int32_t, int32_t>(from, INT32_MAX)) -
                          data.ranges.begin());
    size_t opener = size_t(std::lower_bound(openers, openers + openerCount, from) - openers);
    bool done = false;
    for (size_t word = size_t(from) >> 6; word < v.starts.size() && !done; word++) {
      uint64_t bits = v.starts[word];
      if (word == size_t(from) >> 6) bits &= ~uint64_t(0) << (from & 63);
      for (; bits != 0; bits &= bits - 1) {
        const int32_t at = int32_t(word * 64 + size_t(__builtin_ctzll(bits)));
        if (prev >= 0) {
          // Data between the two: the code before does not run into this.
          while (range < data.ranges.size() && data.ranges[range].first < at) {
            if (data.ranges[range].first > prev) flow = kFactNone;
            range++;
          }
        }
        Fact in = flow;
        if (Landing* l = t.Find(at)) {
          if (!first) l->fallIn = flow;
          in = meet(flow, l->jumpsIn);
        }
        first = false;
        const uint8_t op = body[at];
        // (A Get Field may open a register group, whose block its fact gives.)
        if (op == kOpGetVar || op == kOpPutVar || op == kOpGetField) {
          while (opener < openerCount && openers[opener] < at) opener++;
          // The same fact as the walk before: what follows is as it found.
          if (in == t.FactAt(opener, at)) {
            done = true;
            break;
          }
          t.SetFact(opener, in);
        }
        if (--budget < 0) return false;
        prev = at;
        const OpWalk& w = tables.ops[op];
        const uint8_t second = w.stepMask != 0 && at + 1 < codeEnd ? body[at + 1] : 0;
        const DepthStep& step = tables.steps[size_t(w.stepBase + (second & w.stepMask))];
        // The fact after the instruction's effect on the count: none where
        // it would take cells from below the count or the count grows past
        // the cap.
        Fact out = in == kFactTop ? kFactTop : kFactNone;
        if (in >= 0) {
          const int64_t depth = in & 0xFFFFFFFF;
          if (depth >= step.need && depth + step.delta >= 0 && depth + step.delta < kFactDepthCap)
            out = fact_of(fact_block(in), depth + step.delta);
        }
        switch (step.flow) {
          case kFlowGoOn: flow = out; break;
          case kFlowBlock: flow = fact_of(at, 0); break;
          case kFlowGoto:
          case kFlowGotoIfFalse: {
            const int32_t target = jump_target(body, at);
            Landing* there = t.Find(target);
            if (!there) there = t.Add(target);
            const Fact met = meet(there->jumpsIn, out);
            if (met != there->jumpsIn) {
              // Walked again only where the fact there changes.
              if (meet(there->fallIn, met) != meet(there->fallIn, there->jumpsIn)) t.again.push_back(target);
              there->jumpsIn = met;
            }
            flow = step.flow == kFlowGoto ? kFactTop : out;
            break;
          }
          case kFlowCall: {
            // As the first walk: the block stays where the routine's
            // arguments are known (its target was handed none).
            const int32_t target = jump_target(body, at);
            const int pops = target >= 8 && target + 2 < codeEnd && body[target] == kOpMakeBlock ? body[target + 2] : -1;
            flow = in == kFactTop ? kFactTop : kFactNone;
            if (in >= 0 && pops >= 0 && (in & 0xFFFFFFFF) >= pops) flow = fact_of(fact_block(in), (in & 0xFFFFFFFF) - pops);
            break;
          }
          default: flow = kFactNone; break;
        }
      }
    }
  }
  return true;
}

struct BlockDecls;
inline bool proved_local(const QslVerified& v, const unsigned char* body, int32_t codeEnd, int32_t block,
                         const QslDecodedVar& x, BlockDecls* decls);
int block_args(const unsigned char* body, const DataRanges& data, int32_t block, uint8_t* types);

// The declarations of one Make Block by slot, read once for the many
// variables of its routine.
struct BlockDecls {
  int32_t block = -1;
  uint8_t scope = 0;  // 0 (no scope) while no block is read
  int count = 0;
  // By the slot's byte (1..127 the declarations, 255 down to 128 the
  // arguments -1, -2, ...): the integer type a variable of that slot must
  // name to be proved, 0 where none is (slot 0, no plain integer
  // variable, an argument its block does not check).
  uint8_t bySlot[256];
  uint8_t longArrays[128];  // 1 where it is an array of longints
  uint8_t records[128];     // 1 where it is a record (no array, vector or transaction)
};

bool plain_integer_type(uint8_t t) { return t == STYP_LONGINT || t == STYP_INT || t == STYP_BOOL; }

// The argument types of the block at block when it opens a routine
// (the first instruction after the routine's entry, with the entry's
// argument count): each declared integer by value, else 0; returns how
// many slots below the marker it gives. A routine whose entry declares an
// integer result has its result cell, the slot below its arguments, given
// that type too: the caller makes that cell before the arguments, and the
// block checks it with them, so that the routine's store of its result is
// a proved one.
int block_args(const unsigned char* body, const DataRanges& data, int32_t block, uint8_t* types) {
  auto it = std::lower_bound(data.routines.begin(), data.routines.end(), block,
                             [](const DataRanges::Routine& r, int32_t at) { return r.start < at; });
  if (it == data.routines.end() || it->start != block || it->count != body[block + 2]) return 0;
  const int n = it->count;
  for (int k = 1; k <= n; k++) {
    const unsigned char* d = body + it->args + 2 * (n - k);
    types[k - 1] = d[1] == 0 && plain_integer_type(d[0]) ? d[0] : 0;
  }
  // The slots below the marker the proof reads are -1 .. -128.
  if (n < 128 && plain_integer_type(uint8_t(it->result))) {
    types[n] = uint8_t(it->result);
    return n + 1;
  }
  return n;
}

// Reads the declarations of the Make Block at block into decls; its
// arguments as v.argTypes holds them.
__attribute__((noinline)) void read_decls(const QslVerified& v, const unsigned char* body, int32_t codeEnd,
                                          int32_t block, BlockDecls* decls) {
  decls->block = block;
  std::memset(decls->bySlot, 0, sizeof decls->bySlot);
  const uint8_t* args = v.BlockArgs(block);
  const int argc = args ? std::min<int>(args[0], 128) : 0;
  for (int k = 0; k < argc; k++) decls->bySlot[255 - k] = args[1 + k];
  decls->scope = body[block + 1];
  decls->count = 0;
  // The walk checked that the declarations end inside the code.
  int32_t d = block + 3;
  while (body[d] != 0 && decls->count < 127) {
    const uint8_t type = body[d];
    const bool trans = body[d + 3] != 0;
    const bool plain = body[d + 1] == 0 && body[d + 2] == 0 && !trans && plain_integer_type(type);
    decls->longArrays[decls->count] = type == STYP_LONGINT && body[d + 1] != 0 && body[d + 2] == 0 && !trans;
    decls->records[decls->count] = type == STYP_RECORD && body[d + 1] == 0 && body[d + 2] == 0 && !trans;
    decls->bySlot[++decls->count] = plain ? type : 0;
    d += 4;
    if (!skip_declaration(body, &d, codeEnd, type, trans)) break;
  }
}

// Whether a variable of type (its operand byte), scope and slot is a
// proved local where the block of decls is innermost (vm/m4verify.h). An
// argument only where its block checks the types when made (v.argTypes).
inline bool proved_in(const BlockDecls& decls, uint8_t type, uint8_t scope, uint8_t slot) {
  return scope == decls.scope && decls.bySlot[slot] == type && type != 0;
}

// The same for a decoded variable where the block at block is innermost.
inline bool proved_local(const QslVerified& v, const unsigned char* body, int32_t codeEnd, int32_t block,
                         const QslDecodedVar& x, BlockDecls* decls) {
  if (block < 0) return false;
  if (decls->block != block) [[unlikely]] read_decls(v, body, codeEnd, block, decls);
  return proved_in(*decls, x.type, x.scope, uint8_t(x.slot));
}

// Where the straight walk stands: the next start, the count, the openers
// listed.
struct StraightWalk {
  int32_t p;
  int64_t d;
  size_t o;
};

// The straight walk (QslVerifyCode): plain instructions of fixed effect
// from s.p, while no jump lands on them (known 0) and they start before
// end, where every operand lies inside the code. Each gets its start bit,
// its count in known (plus one; 0 from kKnownDepths on), its place in
// openers when it opens a fused form, and, when a Get Var or Put Var,
// its proof by decls (the block innermost all along). It stops before
// anything else, which the full walk takes. A function of its own, so
// that its few values stay in registers.
constexpr int64_t kKnownDepths = 254;
// The eight bytes at p as a number, the first byte lowest.
inline uint64_t bytes_at(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
// A landing at s.p (the full walk met its ways in and kept its count in
// known) is taken as its first instruction.
__attribute__((noinline)) StraightWalk straight_walk(const unsigned char* body, int32_t end, uint8_t* known,
                                                     uint64_t* starts, uint64_t* provedBits, int32_t* openers,
                                                     const BlockDecls& decls, StraightWalk s, bool landing) {
  const StraightCell* const cells = straight_cells();
  int32_t p = s.p;
  int64_t d = s.d;
  size_t o = s.o;
  // The landing's count is the walk's own: known is 0 there for the loop.
  const int32_t first = p;
  const uint8_t keep = p < end ? known[size_t(p)] : 0;
  if (landing && p < end) known[size_t(p)] = 0;
  // The opcode and first operand byte of the next instruction are taken
  // from the eight bytes read at the one before when they lie among them
  // (p < end leaves kLongestFixed bytes of code after p).
  if (p < end) {
    uint64_t bytes = bytes_at(body + p);
    uint32_t head = uint32_t(bytes);
    // The start bits of the word the walk is in, kept here and written
    // when it moves on to the next.
    size_t word = size_t(p) >> 6;
    uint64_t bits = 0;
    for (;;) {
      // The opcode in the high byte, its first operand byte in the low.
      const StraightCell w = cells[__builtin_bswap16(uint16_t(head))];
      if (w.length == 0 || known[size_t(p)] != 0 || d < w.need) break;
      if (w.flags & (kStraightScoped | kStraightVar)) {
        // A scope out of range: the full walk names it.
        const uint8_t scope = uint8_t(bytes >> 16);
        if (uint8_t(scope - 1) >= kFrameScopes - 1) break;
        if ((w.flags & kStraightVar) && d < kKnownDepths &&
            proved_in(decls, uint8_t(bytes >> 8), scope, uint8_t(bytes >> 24)))
          provedBits[size_t(p) >> 6] |= uint64_t(1) << (p & 63);
      }
      known[size_t(p)] = uint8_t(d < kKnownDepths ? d + 1 : 0);
      if (size_t(p) >> 6 != word) {
        starts[word] |= bits;
        word = size_t(p) >> 6;
        bits = 0;
      }
      bits |= uint64_t(1) << (p & 63);
      openers[o] = p;
      o += w.flags & kStraightOpener;
      d += w.delta;
      const int len = w.length;
      p += len;
      if (p >= end) break;
      head = len <= 6 ? uint32_t(bytes >> (8 * len)) : uint32_t(body[p]) | uint32_t(body[p + 1]) << 8;
      bytes = bytes_at(body + p);
    }
    starts[word] |= bits;
  }
  if (landing && p == first) known[size_t(p)] = keep;  // not taken
  return {p, d, o};
}

// ---- Register groups ----

// The byte offset of a proved local's value from its block's marker.
int16_t frame_offset(int8_t slot) {
  return int16_t(int32_t(slot) * int32_t(sizeof(stack_atom)) + int32_t(offsetof(stack_atom, lval)));
}

// The register groups' operations as they are built: a block of the
// thread's, handed over to the part once done (QslVerified::regOps),
// shrunk to its count in place rather than copied; the next part's block
// starts with room for as many as the last part took, and some. Appending is
// inline, growing seldom.
struct OpList {
  QslRegOp* ops = nullptr;
  size_t count = 0, room = 0;
  size_t last = 0;  // the count the last part handed over
  OpList() = default;
  OpList(const OpList&) = delete;
  OpList& operator=(const OpList&) = delete;
  ~OpList() { std::free(ops); }
  size_t size() const { return count; }
  QslRegOp& operator[](size_t i) { return ops[i]; }
  void push_back(const QslRegOp& o) {
    if (count == room) Grow(count + 1);
    ops[count++] = o;
  }
  // Room for n more past count.
  void Reserve(size_t n) {
    if (room - count < n) Grow(count + n);
  }
  __attribute__((noinline)) void Grow(size_t need) {
    // (A group is built with room for its longest past the count: the
    // last part's count and a margin keep a part as large from growing.)
    const size_t fresh = std::max<size_t>({need, 2 * room, last + last / 8 + 64, 1024});
    void* more = std::realloc(ops, fresh * sizeof(QslRegOp));
    if (!more) throw std::bad_alloc();
    ops = static_cast<QslRegOp*>(more);
    room = fresh;
  }
  // Hands the operations over to run, the block shrunk to their count.
  void HandOver(QslRegOpRun* run) {
    QslRegOp* kept = nullptr;
    if (count != 0) {
      void* shrunk = std::realloc(ops, count * sizeof(QslRegOp));
      kept = shrunk ? static_cast<QslRegOp*>(shrunk) : ops;
    } else {
      std::free(ops);
    }
    run->Adopt(kept, count);
    last = count;
    ops = nullptr;
    count = room = 0;
  }
};

// Builds the register group that starts with the Get Var at at (vm/m4verify.h)
// into list; false, with it as it was, where the run from at is no
// such group. proved(p, &slot, kGroupVar) says whether the Get Var or Put
// Var at p names a proved longint local of the block at (in at's scope),
// and its slot; it is asked in order of p. proved(p, &slot, kGroupArray)
// says the same of the Get Arr. Var or Put Arr. Var at p and a longint
// array declared in that block, proved(p, &slot, kGroupRecord) of the Get
// Field or Put Field at p and a record declared there.
enum GroupOperand : uint8_t { kGroupVar, kGroupArray, kGroupRecord };
template <typename Proved>
bool build_group(const QslVerified& v, OpList& list, const unsigned char* body, int32_t at, Proved&& proved,
                 int32_t* end, size_t* openersIn) {
  const StartSet sv(v);
  const WalkTables& tables = walk_tables();
  size_t openersSeen = 0;  // the instructions of the run that open a fused form (OpWalk::opener)
  // Four bytes, the offset first: an entry is written and read whole, as
  // one word.
  struct Entry {
    int16_t off;
    uint8_t kind;
    // The cell the instructions would push there is a longint (a Put
    // Field stores only that without a conversion).
    bool longint;
  };
  static_assert(sizeof(Entry) == 4);
  Entry stack[kRegTemps];
  int depth = 0;
  // The operations are made in place past the list's count, which takes
  // them only when the group is whole: at most kRegTemps of them (a longer
  // run is no group), a move and a way record.
  list.Reserve(kRegTemps + 2);
  QslRegOp* const ops = list.ops + list.count;
  size_t n = 0;
  const uint8_t scope = body[at + 2];
  int count = 0;
  int32_t next = -1, alt = -1;
  bool elements = false;  // an array element is read or written
  auto fail = [&] {
    return false;
  };
  auto push = [&](uint8_t kind, int16_t off, bool longint) __attribute__((always_inline)) {
    if (depth == kRegTemps) return false;
    stack[depth++] = {off, kind, longint};
    return true;
  };
  // An operation on the two top entries, its result a temporary where the
  // lower one stood. Each operation gets its form (QslRegForm) as it is
  // made; a store that takes the last result straight into a variable
  // turns that form's result kind to a frame cell (the form's lowest bit).
  auto binary = [&](uint8_t code) __attribute__((always_inline)) {
    if (depth < 2) return false;
    QslRegOp o{};
    const Entry& a = stack[depth - 2];
    const Entry& b = stack[depth - 1];
    o.code = QslRegForm(code, a.kind, b.kind, kRegTemp);
    o.a = a.off;
    o.b = b.off;
    depth--;
    o.d = int16_t(4 * (depth - 1));
    stack[depth - 1] = {o.d, kRegTemp, code != kRegMod};
    if (n == kRegTemps) return false;
    ops[n++] = o;
    return true;
  };
  int32_t p = at;
  const uint64_t* const startBits = sv.bits;
  for (;;) {
    // Each instruction of the run starts where the one before ends (no
    // data range or operand lies in between).
    if (p >= sv.codeEnd || (startBits[size_t(p) >> 6] >> (p & 63) & 1) == 0 || count > 200) return fail();
    const uint8_t op = body[p];
    int8_t slot;
    count++;
    openersSeen += tables.ops[op].opener;
    switch (op) {
      case kOpGetVar:
        if (!proved(p, &slot, kGroupVar) || !push(kRegFrame, frame_offset(slot), true)) return fail();
        p += 4;
        continue;
      case kOpByte:
      case kOpInteger:
      case kOpPushZero:
        // A Byte (0..255) or an Integer: 16 bits, the operand itself.
        if (!push(kRegConst, op == kOpPushZero ? int16_t(0) : int16_t(const_value(body, p)), false)) return fail();
        p += op == kOpByte ? 2 : op == kOpInteger ? 3 : 1;
        continue;
      case kOpKeyword:
        // Every entry is an integer already: its value stays.
        if (body[p + 1] != kKwToLong || depth < 1) return fail();
        stack[depth - 1].longint = true;
        p += 2;
        continue;
      case kOpInline:
        if (body[p + 1] != kInMod || !binary(kRegMod)) return fail();
        p += 2;
        continue;
      case kOpRealOp: {
        const uint8_t o = body[p + 1];
        if (!arithmetic(o) || !keyword_at(sv, body, p + 2, kKwToLong)) return fail();
        if (!binary(o == kOpAdd ? kRegSatAdd : o == kOpSub ? kRegSatSub : kRegSatMul)) return fail();
        count++;
        p += 4;
        continue;
      }
      case kOpLongOp: {
        const uint8_t o = body[p + 1];
        if (arithmetic(o)) {
          if (!binary(o == kOpAdd ? kRegAdd : o == kOpSub ? kRegSub : kRegMul)) return fail();
          p += 2;
          continue;
        }
        // The loop's test: the two entries compared, nothing left below.
        // Element reads stay out of tests (their way record holds the
        // statement's start, where a test keeps its other way).
        if (!comparison(o) || !op_at(sv, body, p + 2, kOpGotoIfFalse)) return fail();
        if (depth != 2 || elements || !binary(kRegCmp)) return fail();
        ops[n - 1].truth = QslTruthRow(o);
        count++;
        next = p + 7;
        alt = jump_target(body, p + 2);
        break;
      }
      case kOpPutVar: {
        if (depth != 1 || !proved(p, &slot, kGroupVar)) return fail();
        const Entry& e = stack[0];
        QslRegOp* last = n > 0 ? &ops[n - 1] : nullptr;
        static_assert(kRegFrame == 0 && kRegTemp == 1, "a form's lowest bit is its result's kind");
        if (last && e.kind == kRegTemp && (last->code & 1) == kRegTemp && last->d == e.off) {
          // The value the last operation made goes straight into the variable.
          last->code = uint8_t(last->code - kRegTemp + kRegFrame);
          last->d = frame_offset(slot);
        } else {
          // (b unused: read as 0)
          QslRegOp o{};
          o.code = QslRegForm(kRegMove, e.kind, kRegConst, kRegFrame);
          o.a = e.off;
          o.d = frame_offset(slot);
          ops[n++] = o;
        }
        p += 4;
        next = p;
        break;
      }
      case kOpGetArrVar: {
        // The element at the index on top; the array's cell, by its offset
        // from the marker, is the operation's constant.
        if (body[p + 1] != STYP_LONGINT || depth < 1 || n == kRegTemps || !proved(p, &slot, kGroupArray))
          return fail();
        Entry& e = stack[depth - 1];
        QslRegOp o{};
        o.code = QslRegForm(kRegElemGet, e.kind, kRegConst, kRegTemp);
        o.a = e.off;
        o.b = int16_t(int32_t(slot) * int32_t(sizeof(stack_atom)));
        o.d = int16_t(4 * (depth - 1));
        e = {o.d, kRegTemp, true};
        ops[n++] = o;
        elements = true;
        p += 4;
        continue;
      }
      case kOpPutArrVar: {
        // The value on top into the element at the index below it: the
        // statement's end.
        if (body[p + 1] != STYP_LONGINT || depth != 2 || n == kRegTemps || !proved(p, &slot, kGroupArray))
          return fail();
        QslRegOp o{};
        o.code = QslRegForm(kRegElemPut, stack[0].kind, stack[1].kind, kRegFrame);
        o.a = stack[0].off;
        o.b = stack[1].off;
        o.d = int16_t(int32_t(slot) * int32_t(sizeof(stack_atom)));
        ops[n++] = o;
        elements = true;
        p += 4;
        next = p;
        break;
      }
      case kOpGetField: {
        // A longint field of a record local: the record's cell by its offset
        // from the marker and the field's number are the operation's
        // constants. Fields are taken like array elements (elements).
        if (body[p + 1] != STYP_LONGINT || depth == kRegTemps || n == kRegTemps || !proved(p, &slot, kGroupRecord))
          return fail();
        QslRegOp o{};
        o.code = QslRegForm(kRegFieldGet, kRegConst, kRegConst, kRegTemp);
        o.a = int16_t(int32_t(slot) * int32_t(sizeof(stack_atom)));
        o.b = int16_t(QobBE16(body + p + 4));
        o.d = int16_t(4 * depth);
        stack[depth++] = {o.d, kRegTemp, true};
        ops[n++] = o;
        elements = true;
        p += 6;
        continue;
      }
      case kOpPutField: {
        // The longint on top into a longint field of a record local: the
        // statement's end.
        if (body[p + 1] != STYP_LONGINT || depth != 1 || !stack[0].longint || n == kRegTemps ||
            !proved(p, &slot, kGroupRecord))
          return fail();
        QslRegOp o{};
        o.code = QslRegForm(kRegFieldPut, stack[0].kind, kRegConst, kRegFrame);
        o.a = stack[0].off;
        o.b = int16_t(QobBE16(body + p + 4));
        o.d = int16_t(int32_t(slot) * int32_t(sizeof(stack_atom)));
        ops[n++] = o;
        elements = true;
        p += 6;
        next = p;
        break;
      }
      default:
        return fail();
    }
    break;
  }
  if (n == 0) return fail();
  *end = next;
  *openersIn = openersSeen;
  // A Goto right after is taken with the group (after a comparison only
  // when it holds: a failing one gives that instruction back).
  QslRegOp& tail = ops[n - 1];
  if (next < sv.codeEnd && op_at(sv, body, next, kOpGoto)) {
    next = jump_target(body, next);
    count++;
    if (tail.code / (kRegForms / kRegCodes) == kRegCmp) tail.refund = 1;  // a comparison (no step joined yet)
  }
  tail.last = 1;
  tail.next = ~next;
  QslRegOp& head = ops[0];
  head.scope = scope;
  head.count = uint8_t(count);
  // The way record keeps the instructions the statement stands for; a
  // statement with array elements keeps its start where a test keeps its
  // other way: an element outside its array, or one that the array must
  // grow for beyond its end, gives the statement back to its
  // instructions, run one by one from its start.
  const QslRegWay ways{next, elements ? at : ~alt, alt, count};
  QslRegOp way{};
  std::memcpy(&way, &ways, sizeof way);
  ops[n++] = way;
  list.count += n;
  return true;
}

// Lays out the register groups of v, their indexes written into the
// dispatch bytes after their starts; a group's way on that starts another
// group goes to it directly.
// starts: each group's start and its first operation as built, ascending.
// The number of the group that starts at at (its start holds it until
// the layout is done), SIZE_MAX where none does.
size_t group_number_at(const uint8_t* ops, int32_t codeEnd, int32_t at) {
  if (at < 0 || at >= codeEnd || ops[size_t(at)] != kFuseRegGroup) return SIZE_MAX;
  const uint8_t* w = ops + at;
  return size_t(w[1]) | size_t(w[2]) << 8 | size_t(w[3]) << 16;
}
size_t group_number_at(const QslVerified& v, int32_t at) { return group_number_at(v.ops.data(), v.codeEnd, at); }
// A comparison or a step and its test.
bool is_cmp(const QslRegOp& o) {
  return o.code >= QslRegForm(kRegCmp, 0, 0, 0) && o.code < QslRegForm(kRegStepCmp + 1, 0, 0, 0);
}

// After the group just built (number g, from first): where its way on goes
// back to an earlier group of the same block (a loop's body to its step,
// the step to its test, the last statement of a WHILE to its test), a copy
// of that group's operations (with the copy it took in turn) follows, so
// that a loop's body, step and test run as one group.
void take_back_copy(const QslVerified& v, OpList& list, const std::vector<std::pair<int32_t, int32_t>>& groups,
                    size_t first) {
  const size_t g = groups.size() - 1;
  QslRegOp& tail = list[list.size() - 2];
  if (is_cmp(tail)) return;
  const size_t h = group_number_at(v, ~tail.next);
  if (h >= g) return;
  const size_t from = size_t(groups[h].second), to = size_t(groups[h + 1].second);
  if (list[from].scope != list[first].scope || list[first].count + list[from].count > 255) return;
  tail.last = 2;
  list[first].count = uint8_t(list[first].count + list[from].count);
  const size_t copy = list.size();
  for (size_t k = from; k < to; k++) {
    const QslRegOp o = list[k];
    list.push_back(o);
  }
  list[copy].count = 0;
}

// Lays out the register groups of v (starts: each group's start and its
// first operation, ascending), their indexes written into the dispatch
// bytes after their starts: a group whose way on starts the group laid
// out right after it runs on into it (straight code, up to 255
// instructions), and a way on that starts another group of the same block
// goes to it directly.
void lay_out_groups(QslVerified& v, OpList& list, std::vector<std::pair<int32_t, int32_t>>& starts) {
  // The dispatch bytes, held in a local: the byte stores below would
  // otherwise make the compiler read the vector's pointer again.
  uint8_t* const dispatch = v.ops.data();
  const int32_t codeEnd = v.codeEnd;
  // The operations and their count, held in locals too: the stores into
  // them would otherwise make the compiler read the list's pointer and
  // size again at every step. (Nothing is added to the list here.)
  QslRegOp* const ops = list.ops;
  const size_t size = list.size();
  auto group_at = [dispatch, codeEnd](int32_t at) { return group_number_at(dispatch, codeEnd, at); };
  const size_t groups = starts.size();
  auto end_of = [&](size_t g) { return g + 1 < groups ? size_t(starts[g + 1].second) : size; };
  // Instructions of each group with those it runs on into, from the last
  // group back: a group's own count is read before it is written.
  int after = 0;  // the group after g's, with those it runs on into
  for (size_t g = groups; g-- > 0;) {
    QslRegOp& head = ops[size_t(starts[g].second)];
    int total = head.count;
    QslRegOp& tail = ops[end_of(g) - 2];
    if (g + 1 < groups && !is_cmp(tail) && group_at(~tail.next) == g + 1 &&
        ops[size_t(starts[g + 1].second)].scope == head.scope && total + after <= 255) {
      tail.last = 2;
      total += after;
    }
    head.count = uint8_t(total);
    after = total;
  }
  // Only to a group of the same block: the running group's marker holds
  // for it.
  auto resolve = [&](int32_t way, uint8_t scope) {
    const size_t to = group_at(~way);
    if (to == SIZE_MAX || ops[size_t(starts[to].second)].scope != scope) return way;
    return starts[to].second;
  };
  // One pass over the operations: each way on resolved, and a step whose
  // group goes on past its way record to a comparison of the local
  // stepped made one with that comparison, with the comparison's ways (the
  // comparison stays where groups are entered at it). The step is met
  // first; the comparison right after its way record, resolved, then
  // joins it.
  const uint8_t cmpBase = QslRegForm(kRegCmp, 0, 0, 0);
  uint8_t scope = 0;
  size_t runOn = SIZE_MAX;  // the last operation met whose group goes on past its way record
  for (size_t i = 0; i < size; i++) {
    QslRegOp& c = ops[i];
    if (c.count) scope = c.scope;  // a group's first operation
    if (c.last == 0) continue;
    const size_t step = runOn;
    runOn = c.last == 2 ? i : SIZE_MAX;
    if (c.last == 1) {
      c.next = resolve(c.next, scope);
      if (is_cmp(c)) {
        QslRegWay way = QslRegWayAfter(&c);
        way.alt = resolve(way.alt, scope);
        std::memcpy(&ops[i + 1], &way, sizeof way);
      }
    }
    i++;  // the way record
    if (step == SIZE_MAX || step + 2 != i - 1) continue;
    const QslRegOp o = ops[step];
    const bool add = o.code == QslRegForm(kRegAdd, kRegFrame, kRegConst, kRegFrame);
    const bool sub = o.code == QslRegForm(kRegSub, kRegFrame, kRegConst, kRegFrame) && o.b != INT16_MIN;
    if (!(add || sub) || o.a != o.d || c.code < cmpBase || c.code >= cmpBase + 18 || c.a != o.d ||
        (c.code - cmpBase) / 6 != kRegFrame)
      continue;
    const uint8_t otherKind = uint8_t((c.code - cmpBase) / 2 % 3);
    if (otherKind == kRegFrame && c.b == o.d) continue;  // compared with itself: read before the step
    QslRegOp f = c;
    f.code = QslRegForm(kRegStepCmp, otherKind, kRegConst, kRegFrame);
    f.a = c.b;
    f.b = sub ? int16_t(-o.b) : o.b;
    f.d = o.d;
    f.count = o.count;
    f.scope = o.scope;
    QslRegWay way = QslRegWayAfter(&c);
    way.count += QslRegWayAfter(&ops[step]).count;  // both statements' instructions
    ops[step] = f;
    std::memcpy(&ops[step + 1], &way, sizeof way);  // the comparison's ways
  }
  for (auto [at, first] : starts)
    for (int b = 1; b <= 3; b++) dispatch[size_t(at + b)] = uint8_t(uint32_t(first) >> (8 * (b - 1)));
}

// The instruction start before at (at least 8); -1 when none.
int32_t start_before(const QslVerified& v, int32_t at) {
  for (int32_t p = at - 1; p >= 8; p--)
    if (v.IsStart(p)) return p;
  return -1;
}

// Whether the cells a fused call's block checks (call.checks types after
// the cells' in call.types, slots -1, -2, ..) are proved by the code right
// before the Call at at: a straight run, in which no jump lands and no
// frame is entered after its first instruction, of instructions that each
// push one cell of a type known whatever way they take (a run-time error
// ends the run instead): constants (integers), conversions to longint,
// longint arithmetic, Get Vars of proved longint or integer locals and
// Make Vars of plain integers (a result cell).
// The walk goes back from the call, counting the cells that later
// instructions of the run took as operands, until every checked slot has
// the instruction that made it. Anything else: not proved, and the call
// keeps its check.
bool args_proved_before(const QslVerified& v, const unsigned char* body, int32_t at, const QslDecodedCall& call,
                        const ProofTables& facts) {
  if (call.checks == 0 || call.checks == kCallChecksAtBlock || v.anyEntrySafe) return false;
  // A way in other than from the instruction before: a jump or call
  // lands there, or a frame may be entered there from outside.
  auto lands = [&](int32_t p) {
    auto in = [p](const std::vector<Landing>& list) {
      auto it = std::lower_bound(list.begin(), list.end(), p, [](const Landing& l, int32_t x) { return l.at < x; });
      return it != list.end() && it->at == p;
    };
    auto back = std::lower_bound(facts.backHands.begin(), facts.backHands.end(), p,
                                 [](const std::pair<int32_t, Fact>& h, int32_t x) { return h.first < x; });
    return in(facts.landings) || in(facts.late) || (back != facts.backHands.end() && back->first == p) ||
           v.EntrySafe(p);
  };
  if (lands(at)) return false;
  const uint8_t* want = call.types + call.cells;
  int slot = 0;     // the checked slot the next cell made belongs to (0: -1)
  int operands = 0; // cells that instructions after it took
  for (int32_t p = start_before(v, at); p >= 8; p = start_before(v, p)) {
    uint8_t type = 0;
    int pops = 0;
    switch (body[p]) {
      case kOpPushZero: case kOpByte: case kOpInteger: type = STYP_INT; break;
      // A result cell made fresh, of its own type.
      case kOpMakeVar: if (plain_integer_type(body[p + 1])) type = body[p + 1]; break;
      case kOpKeyword: if (body[p + 1] == kKwToLong) { type = STYP_LONGINT; pops = 1; } break;
      case kOpLongOp: if (arithmetic(body[p + 1])) { type = STYP_LONGINT; pops = 2; } break;
      case kOpGetVar:
        if (facts.Proved(p) && (body[p + 1] == STYP_LONGINT || body[p + 1] == STYP_INT)) type = body[p + 1];
        break;
      default: break;
    }
    if (type == 0) return false;
    if (operands > 0) {
      operands--;
    } else {
      if (want[slot] != 0 && want[slot] != type) return false;
      if (++slot == call.checks) return true;
    }
    operands += pops;
    // The run's earlier instructions: none may be a landing after its first.
    if (lands(p)) return false;
  }
  return false;
}

// The dispatch bytes of the openers (ascending starts) of v: the fused
// forms with their records (their variables proved by the facts kept by
// opener), the fused calls, the register groups and the proved Get Vars
// and Put Vars by the walk's proof (facts null: nothing proved). A function
// of its own, so that the walk above stays small enough for its helpers to
// be inlined.
__attribute__((noinline)) void translate(QslVerified& v, const unsigned char* body, const int32_t* openers,
                                         size_t openerCount, const ProofTables* facts, int32_t calls) {
  const int32_t codeEnd = v.codeEnd;
  uint8_t* const ops = v.ops.data();
  int32_t fused = 0;
  BlockDecls decls;
  size_t change = 0;  // moves on with the openers
  // The block innermost at the opener, found once for its variables.
  size_t blockOf = SIZE_MAX;
  int32_t block = -1;
  // Marks x proved where the block innermost at the opener makes it so.
  auto prove = [&](size_t opener, QslDecodedVar* x) __attribute__((always_inline)) {
    if (!facts || x->slot == 0 || x->type == kDecodedOtherType) return false;
    if (blockOf != opener) {
      blockOf = opener;
      block = fact_block(facts->overridden[opener >> 6] >> (opener & 63) & 1
                             ? facts->openerFacts[opener]
                             : facts->FirstFact(openers[opener], &change));
    }
    if (block < 0) return false;
    if (!proved_local(v, body, codeEnd, block, *x, &decls)) return false;
    x->scope |= kProvedLocal;
    return true;
  };
  // One walk over the starts that can open a fused form: each fused
  // instruction that opens with Get Var gets its record at once, the
  // record's index in the three bytes after its start (no start lies
  // there, so later rounds do not overwrite them). Past 2^24 records a
  // sequence runs unfused.
  // The records and the groups' operations are made in the thread's
  // working lists, whose room stays from part to part, and copied out at
  // their size once done: how many of each a part takes is known only
  // then. They grow as needed, which after the first parts they seldom
  // do.
  static thread_local std::vector<QslDecoded> workDecoded;
  static thread_local OpList workOps;
  OpList& list = workOps;
  list.count = 0;
  v.decoded.swap(workDecoded);
  v.decoded.clear();
  v.calls.reserve(size_t(calls));
  // (start, first operation); the thread's, kept between parts
  static thread_local std::vector<std::pair<int32_t, int32_t>> groups;
  groups.clear();
  // Where each record's sequence starts; the thread's, kept between parts
  // like the lists above, so that a part's records cost no allocation of
  // their own.
  static thread_local std::vector<int32_t> decodedAt;
  decodedAt.clear();
  for (size_t i = 0; i < openerCount; i++) {
    const int32_t at = openers[i];
    if (facts && (body[at] == kOpGetVar || body[at] == kOpGetField) && body[at + 1] == STYP_LONGINT &&
        list.size() < size_t(1) << 24) {
      // A register group from here: its Get Vars and Put Vars proved by
      // the walk.
      const uint8_t scope = body[at + 2];
      int32_t groupBlock = INT32_MIN;  // the block innermost at the start, found for arrays
      // The Get Vars and Put Vars inside (each proved) run proved where a
      // jump lands among them or the group does not run whole: marked as
      // the group is built (where it is none, the openers among them are
      // each given their form below).
      int32_t marked = 0;
      auto proved = [&](int32_t p, int8_t* slot, GroupOperand kind) __attribute__((always_inline)) {
        if (kind != kGroupVar) [[unlikely]] {
          // The group runs straight from its start, whose block (proved
          // there, and for every variable since) holds. The cell's type is
          // checked where the element or field is taken.
          const QslDecodedVar x = var_at(body + p + 1);
          if (groupBlock == INT32_MIN) groupBlock = fact_block(facts->FactAt(i, at));
          const int32_t b = groupBlock;
          if (x.type != STYP_LONGINT || x.scope != scope || b < 0 || x.slot <= 0) return false;
          if (decls.block != b) read_decls(v, body, codeEnd, b, &decls);
          if (x.scope != decls.scope || x.slot > decls.count) return false;
          if (!(kind == kGroupArray ? decls.longArrays : decls.records)[x.slot - 1]) return false;
          *slot = x.slot;
          return true;
        }
        if (!facts->Proved(p) || body[p + 1] != STYP_LONGINT || body[p + 2] != scope) return false;
        *slot = int8_t(body[p + 3]);
        ops[size_t(p)] = body[p] == kOpGetVar ? uint8_t(kFuseGetLocal) : uint8_t(kFusePutLocal);
        marked++;
        return true;
      };
      const size_t first = list.size();
      int32_t end = at;
      size_t openersIn = 0;
      if (build_group(v, list, body, at, proved, &end, &openersIn)) {
        // Its number in the dispatch bytes until the layout (lay_out_groups).
        const uint32_t number = uint32_t(groups.size());
        ops[size_t(at)] = kFuseRegGroup;
        ops[size_t(at) + 1] = uint8_t(number);
        ops[size_t(at) + 2] = uint8_t(number >> 8);
        ops[size_t(at) + 3] = uint8_t(number >> 16);
        groups.push_back({at, int32_t(first)});
        take_back_copy(v, list, groups, first);
        fused += marked;  // the start's own mark gave way to the group's
        // Past the openers the group stands for (each start before its end).
        i += openersIn - 1;
        continue;
      }
    }
    // A Put Var opens no fused form: only its proof is looked at.
    uint8_t form = body[at] == kOpPutVar ? uint8_t(kOpPutVar) : fused_at(v, body, at);
    QslDecodedCall call;
    if (form == kOpCall && v.calls.size() < size_t(1) << 24 && decode_call(v, body, at, &call)) {
      if (facts && args_proved_before(v, body, at, call, *facts)) call.checks = 0;
      size_t index = v.calls.size();
      v.calls.push_back(call);
      for (int b = 1; b <= 3; b++) ops[size_t(at + b)] = uint8_t(index >> (8 * (b - 1)));
      form = kFuseCallBlock;
    } else if (opens_with_var(form)) {
      size_t index = v.decoded.size();
      if (index < size_t(1) << 24) {
        QslDecoded d = decode_fused(v, body, at, form);
        // The sequence runs straight from at: the block innermost there
        // is innermost for each of its variables.
        for (QslDecodedVar& x : d.var) prove(i, &x);
        v.decoded.push_back(d);
        decodedAt.push_back(at);
        for (int b = 1; b <= 3; b++) ops[size_t(at + b)] = uint8_t(index >> (8 * (b - 1)));
      } else {
        form = body[at];
      }
    }
    if ((form == kOpGetVar || form == kOpPutVar) && facts && facts->Proved(at))
      form = form == kOpGetVar ? uint8_t(kFuseGetLocal) : uint8_t(kFusePutLocal);
    ops[size_t(at)] = form;
    if (form != body[at]) fused++;
  }
  if (!groups.empty()) lay_out_groups(v, list, groups);
  // A result cell made right before a pushed argument (every call with a
  // result and a computed argument): the Make Var of a plain number, two
  // bytes long, whose next start carries the sequence's record.
  for (size_t r = 0; r < v.decoded.size(); r++) {
    const int32_t at = decodedAt[r], make = at - 2;
    const uint8_t form = ops[size_t(at)];
    if ((form != kFuseVarConstOp && form != kFuseVarVarOp) || v.decoded[r].put || !v.IsStart(make) ||
        ops[size_t(make)] != kOpMakeVar)
      continue;
    const uint8_t t = body[make + 1];
    if (t != STYP_LONGINT && t != STYP_INT && t != STYP_BOOL && t != STYP_REAL) continue;
    ops[size_t(make)] = kFuseMakeVarArg;
    fused++;
  }
  {
    list.HandOver(&v.regOps);
    std::vector<QslDecoded> keptDecoded(v.decoded.begin(), v.decoded.end());
    v.decoded.swap(keptDecoded);
    workDecoded.swap(keptDecoded);
  }
  // With every dispatch byte in place: the words where the records'
  // sequences go on.
  auto word_at = [ops](int32_t at) {
    const uint8_t* w = ops + at;
    return uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
  };
  for (QslDecodedCall& c : v.calls) c.bodyWord = word_at(c.body);
  for (size_t r = 0; r < v.decoded.size(); r++) {
    QslDecoded& d = v.decoded[r];
    const int32_t at = decodedAt[r];
    if (d.follow >= 0) d.followWord = word_at(d.follow);
    const int32_t next = at + d.length + (d.put ? 4 : 0);
    if (next <= codeEnd) d.nextWord = word_at(next);
  }
  v.fused += fused;
}

}  // namespace

static_assert(QslOp(kFuseVarVarCmpJump).name == nullptr && QslOp(kFuseVarConstCmpJump).name == nullptr &&
                  QslOp(kFuseStepVar).name == nullptr && QslOp(kFuseVarVarOp).name == nullptr &&
                  QslOp(kFuseVarConstOp).name == nullptr && QslOp(kFuseConstLong).name == nullptr &&
                  QslOp(kFuseModAddLong).name == nullptr && QslOp(kFuseVarModAddPut).name == nullptr &&
                  QslOp(kFuseArrPutVarVar).name == nullptr && QslOp(kFuseVarArrOpPut).name == nullptr &&
                  QslOp(kFuseVarMove).name == nullptr && QslOp(kFuseOpPut).name == nullptr &&
                  QslOp(kFuseArrVarOpPut).name == nullptr && QslOp(kFuseCallBlock).name == nullptr &&
                  QslOp(kFuseRealLong).name == nullptr && QslOp(kFuseVarConstMod).name == nullptr &&
                  QslOp(kFuseTopVarOp).name == nullptr && QslOp(kFuseTopVarRealLong).name == nullptr &&
                  QslOp(kFuseGetLocal).name == nullptr && QslOp(kFusePutLocal).name == nullptr &&
                  QslOp(kFuseRegGroup).name == nullptr && QslOp(kFuseMakeVarArg).name == nullptr,
              "fused instructions take numbers no opcode uses");
static_assert(QslTruthRow(kOpGt) == 4 && QslTruthRow(kOpGe) == 6 && QslTruthRow(kOpLt) == 1 &&
                  QslTruthRow(kOpLe) == 3 && QslTruthRow(kOpNe) == 5 && QslTruthRow(kOpEq) == 2,
              "truth rows by operator");

bool QslVerifyCode(const unsigned char* body, int32_t size, QslVerified* out, char* why, int room) {
  if (!body || size < 8) return refuse(why, room, "code area too short", 0);
  const int32_t codeEnd = QobTablesOffset(body);
  if (codeEnd < 8 || codeEnd > size) return refuse(why, room, "tables offset out of bounds", 0);
  DataRanges data;
  if (!data_ranges(body, codeEnd, &data, why, room)) return false;
  std::vector<int32_t> eventStarts, windowStarts;
  if (!event_bytes(body, codeEnd, size, &data, &eventStarts, &windowStarts, why, room)) return false;
  // (Most come in order: the entries' chain runs forward.)
  if (!std::is_sorted(data.ranges.begin(), data.ranges.end())) std::sort(data.ranges.begin(), data.ranges.end());
  for (size_t i = 1; i < data.ranges.size(); i++)
    if (data.ranges[i].first < data.ranges[i - 1].second)
      return refuse(why, room, "routine entries overlap", data.ranges[i].first);

  QslVerified v;
  v.body = body;
  v.codeEnd = codeEnd;
  v.starts.assign(size_t(codeEnd) / 64 + 1, 0);
  v.instructions = 0;
  v.fused = 0;
  struct Jump {
    int32_t at, target;
    uint8_t op;
  };
  // The walk's lists, kept by the thread between parts (emptied here).
  static thread_local std::vector<Jump> jumps;
  jumps.clear();
  // Calls made with a known count of cells above the block: the called
  // routine's Make Block must not take more.
  struct KnownCall {
    int32_t at, target;
    int64_t depth;
  };
  static thread_local std::vector<KnownCall> knownCalls;
  knownCalls.clear();
  static thread_local std::vector<std::pair<int32_t, int32_t>> entryRefs;  // instruction, entry offset
  entryRefs.clear();
  // The starts of the instructions that can open a fused form, in order
  // (the second pass looks only at them). Room for one per code byte, so
  // that the straight walk writes each without a test.
  static thread_local std::unique_ptr<int32_t[]> openerList;
  static thread_local size_t openerRoom = 0;
  if (openerRoom < size_t(codeEnd)) {
    openerRoom = size_t(codeEnd);
    openerList = std::make_unique_for_overwrite<int32_t[]>(openerRoom);
  }
  int32_t* const openers = openerList.get();
  size_t openerCount = 0;
  size_t next = 0;  // the next data range
  int32_t pos = 8;
  int32_t calls = 0;    // bounds the call records
  // The cells above the innermost block, followed through the code:
  // known from a Make Block on, and carried along jumps. Where jumps meet
  // (a jump's target, reached also by the code before it or by another
  // jump) the count must be the same on every way in, else the code
  // leaves cells behind or takes cells it never put there. The count is
  // lost at an instruction whose effect varies, and after a Goto until a
  // jump with a known count lands. Code that takes more cells than there
  // are would take the block's own. An unknown count is kept as a number
  // so large that the steps added to it on the way (each below 2^15, at
  // most one per code byte) leave it above kUnknownFloor and no
  // instruction's need is above it.
  constexpr int64_t kDepthUnknown = int64_t(1) << 50, kUnknownFloor = int64_t(1) << 49;
  int64_t depth = kDepthUnknown;
  // The count expected at each place, plus one (0: none known; counts
  // from kKnownDepths on are not kept): written by a forward jump with a
  // known count at its target, and by the walk at each start it passes
  // with one. Where jumps meet, the counts are compared; a backward jump
  // is checked against its target once the walk is done. kKnownLanding
  // marks a place that a way in by jump (or from outside) reaches with no
  // count: the straight walk stops there too, so that the proof meets the
  // facts.
  // The table is the thread's, kept between parts.
  constexpr uint8_t kKnownLanding = 255;
  static thread_local std::vector<uint8_t> knownTable;
  knownTable.assign(size_t(codeEnd), 0);
  uint8_t* const known = knownTable.data();
  uint64_t* const starts = v.starts.data();
  struct BackJump {
    int32_t at, target;
    uint8_t op;
    int32_t depth;
  };
  static thread_local std::vector<BackJump> backJumps;
  backJumps.clear();
  // Events are entered from outside, with a stack of their own.
  std::sort(eventStarts.begin(), eventStarts.end());
  size_t nextEvent = 0;
  int32_t nextEventAt = eventStarts.empty() ? INT32_MAX : eventStarts[0];
  const WalkTables& tables = walk_tables();
  // The proof (Proved locals, above): the block innermost where the walk
  // stands (a Make Block's offset, or kFactNone, kFactTop) beside the
  // count. entrySafe marks the places where a frame is entered from
  // outside (the first start, after each routine entry or other data,
  // events, window positions), where nothing is known, and every Make
  // Block; a frame entered anywhere else runs checked.
  ProofTables& proof = proof_tables();
  proof.Reset(codeEnd);
  // With out, the walk proves each Get Var and Put Var by the fact where
  // it stands (proof.proved; a walk again corrects the few it changes):
  // the declarations of the block innermost there, read once per block,
  // say by slot which integer type a proved variable names. The argument
  // types each Make Block checks are laid down as the walk passes it, in
  // the dispatch bytes after its start (QslVerified::BlockArgs; 0: none;
  // past 2^24 bytes of them, none, and no argument is proved).
  const bool proving = out != nullptr;
  BlockDecls walkDecls;
  static const BlockDecls noDecls{};
  if (proving) {
    v.ops.reserve(size_t(codeEnd) + 4);
    v.ops.assign(body, body + codeEnd);
    v.ops.resize(size_t(codeEnd) + 4, 0);
    v.argTypes.assign(1, 0);
  }
  uint64_t* const provedBits = proof.proved.data();
  v.entrySafe.clear();
  v.anyEntrySafe = false;
  auto mark_safe = [&v](int32_t at) { v.entrySafe.push_back(at); };
  int32_t blk = int32_t(kFactNone);
  BlockChange* const changes = proof.changes.get();
  size_t changeCount = 0;
  changes[changeCount++] = {0, blk};
  auto set_blk = [&](int32_t from, int32_t b) {
    if (b == blk) return;
    blk = b;
    changes[changeCount++] = {from, b};
  };
  // The declarations by which the variables are proved where blk is
  // innermost.
  auto decls_now = [&]() __attribute__((always_inline)) -> const BlockDecls& {
    if (blk < 0) return noDecls;
    if (walkDecls.block != blk) [[unlikely]] read_decls(v, body, codeEnd, blk, &walkDecls);
    return walkDecls;
  };
  // The fact where the walk stands.
  auto fact_now = [&]() -> Fact {
    return blk >= 0 ? (depth < kFactDepthCap ? fact_of(blk, depth) : kFactNone) : Fact(blk);
  };
  // The fact a jump at at brings to target: met there when the walk gets
  // there, or after the walk for a backward one. A fact whose count the
  // known table cannot keep goes as none.
  auto hand = [&](int32_t at, int32_t target, Fact f) {
    if (target <= at) {
      proof.backHands.push_back({target, f});
      return;
    }
    proof.HandAhead(target, f);
    if (known[size_t(target)] == 0) known[size_t(target)] = kKnownLanding;
  };
  auto hand_now = [&]() -> Fact {
    return blk >= 0 ? (depth < kKnownDepths ? fact_of(blk, depth) : kFactNone) : Fact(blk);
  };
  // Window positions and events are entered from outside: nothing known.
  for (const std::vector<int32_t>* outside : {&windowStarts, &eventStarts}) {
    for (int32_t at : *outside) {
      proof.HandAhead(at, kFactNone);
      if (known[size_t(at)] == 0) known[size_t(at)] = kKnownLanding;
      mark_safe(at);
    }
  }
  mark_safe(pos);
  while (pos < codeEnd) {
    // The straight walk: plain instructions of fixed effect, with no jump
    // landing on them, far enough from the next data range, event start
    // and the end of the code that their operands are all inside. It
    // stops before anything else, which the full walk below takes.
    // (Not called where it would stop at once: a landing, or an opcode it
    // never takes.)
    if (known[size_t(pos)] == 0 && (tables.straight[body[pos]].flags & kStraightTaken)) {
      int64_t edge = codeEnd;
      if (next < data.ranges.size()) edge = std::min<int64_t>(edge, data.ranges[next].first);
      edge = std::min<int64_t>(edge, nextEventAt);
      const int32_t straightEnd = int32_t(edge - kLongestFixed);
      StraightWalk s{pos, depth, openerCount};
      if (pos < straightEnd) {
        // No landing on the way: the block stays.
        s = straight_walk(body, straightEnd, known, starts, provedBits, openers, proving ? decls_now() : noDecls, s,
                          false);
        pos = s.p;
        depth = s.d;
        openerCount = s.o;
      }
      if (pos >= codeEnd) break;
    }
    if (next < data.ranges.size() && pos == data.ranges[next].first) {
      pos = data.ranges[next].second;
      next++;
      depth = kDepthUnknown;
      set_blk(pos, int32_t(kFactNone));
      mark_safe(pos);
      continue;
    }
    // Instructions end before the next data range.
    int32_t limit = next < data.ranges.size() ? data.ranges[next].first : codeEnd;
    const int32_t at = pos;
    const uint8_t op = body[pos++];
    if (at >= nextEventAt) {
      while (nextEvent < eventStarts.size() && eventStarts[nextEvent] <= at) {
        if (eventStarts[nextEvent] == at) {
          depth = kDepthUnknown;
          set_blk(at, int32_t(kFactNone));
        }
        nextEvent++;
      }
      nextEventAt = nextEvent < eventStarts.size() ? eventStarts[nextEvent] : INT32_MAX;
    }
    if (const int expected = known[size_t(at)]; expected != 0) {
      // A way in by jump lands here (only those mark a place ahead of the
      // walk): its fact meets the one the code before hands on.
      const Fact fall = fact_now(), jumpsIn = proof.Arrive(at);
      proof.landings.push_back({at, jumpsIn, fall});
      const Fact in = meet(fall, jumpsIn);
      if (expected != kKnownLanding) {
        if (depth >= kUnknownFloor) depth = expected - 1;
        else if (depth != expected - 1) return refuse(why, room, "stack depth differs where jumps meet", at, op);
      } else if (depth < kKnownDepths) {
        known[size_t(at)] = uint8_t(depth + 1);
      }
      set_blk(at, in < 0 ? int32_t(in) : (in & 0xFFFFFFFF) == depth ? fact_block(in) : int32_t(kFactNone));
      // Its ways met, a plain instruction here and the run after it go
      // the straight way, where the count is kept (the known table holds
      // it as the straight walk would write it).
      if (depth < kKnownDepths && (tables.straight[op].flags & kStraightTaken)) {
        int64_t edge = codeEnd;
        if (next < data.ranges.size()) edge = std::min<int64_t>(edge, data.ranges[next].first);
        edge = std::min<int64_t>(edge, nextEventAt);
        const int32_t straightEnd = int32_t(edge - kLongestFixed);
        if (at < straightEnd) {
          const StraightWalk s = straight_walk(body, straightEnd, known, starts, provedBits, openers,
                                               proving ? decls_now() : noDecls, StraightWalk{at, depth, openerCount},
                                               true);
          if (s.p != at) {
            pos = s.p;
            depth = s.d;
            openerCount = s.o;
            continue;
          }
        }
      }
    } else if (depth < kKnownDepths) {
      known[size_t(at)] = uint8_t(depth + 1);
    }
    const OpWalk& w = tables.ops[op];
    if (!w.instruction) return refuse(why, room, "unknown instruction", at, op);
    starts[size_t(at) >> 6] |= uint64_t(1) << (at & 63);
    // The count must be kept here for the fact to hold (a landing's too).
    if (w.var && proving && blk >= 0 && known[size_t(at)] != 0 && known[size_t(at)] != kKnownLanding &&
        at + 4 <= limit && proved_in(decls_now(), body[at + 1], body[at + 2], body[at + 3]))
      provedBits[size_t(at) >> 6] |= uint64_t(1) << (at & 63);
    openers[openerCount] = at;
    openerCount += w.opener;
    calls += op == kOpCall;
    // Fixed-size instructions whose operands are all in order are read at
    // once; any other (or one found wrong) is walked letter by letter,
    // which names the fault.
    const char* layout = "";
    if (w.length != 0 && at + w.length <= limit) {
      bool ok = w.scopeAt == 0 || (body[at + w.scopeAt] >= 1 && body[at + w.scopeAt] < kFrameScopes);
      int64_t target = 0;
      if (w.jumpAt != 0) {
        target = int64_t(at + w.jumpAt + 4) + int32_t(QobBE32(body + at + w.jumpAt));
        ok = ok && target >= 8 && target < codeEnd;
      }
      if (ok) {
        if (w.jumpAt != 0) jumps.push_back({at, int32_t(target), op});
        if (w.entryAt != 0) entryRefs.push_back({at, int32_t(QobBE32(body + at + w.entryAt))});
        // By cases, so that the next start follows the predicted branch
        // rather than waiting for the table read.
        switch (w.length) {
          case 1: pos = at + 1; break;
          case 2: pos = at + 2; break;
          case 3: pos = at + 3; break;
          case 4: pos = at + 4; break;
          case 5: pos = at + 5; break;
          case 6: pos = at + 6; break;
          case 7: pos = at + 7; break;
          default: pos = at + w.length; break;
        }
      } else {
        layout = QslOp(op).layout;
      }
    } else {
      layout = QslOp(op).layout;
    }
    for (const char* l = layout; *l; l++) {
      auto need = [&](int32_t n) { return pos <= limit - n; };
      switch (*l) {
        case 's':
          if (!need(1)) return refuse(why, room, "operand past the code", at, op);
          if (body[pos] < 1 || body[pos] >= kFrameScopes) return refuse(why, room, "scope out of range", at, op);
          pos++;
          break;
        case 'o': case 'b': case 't': case 'i': case 'n': case 'k':
          // Any operator byte: an unknown operator does nothing.
          if (!need(1)) return refuse(why, room, "operand past the code", at, op);
          pos++;
          break;
        case 'h':
          if (!need(2)) return refuse(why, room, "operand past the code", at, op);
          pos += 2;
          break;
        case 'j': case 'c': {
          if (!need(4)) return refuse(why, room, "operand past the code", at, op);
          int32_t off = int32_t(QobBE32(body + pos));
          pos += 4;
          int64_t target = int64_t(pos) + off;
          if (target < 8 || target >= codeEnd) return refuse(why, room, "jump outside the code", at, op);
          jumps.push_back({at, int32_t(target), op});
          break;
        }
        case 'e':
          if (!need(4)) return refuse(why, room, "operand past the code", at, op);
          entryRefs.push_back({at, int32_t(QobBE32(body + pos))});
          pos += 4;
          break;
        case 'p':
          if (!need(1) || !need(1 + body[pos])) return refuse(why, room, "string past the code", at, op);
          pos += 1 + body[pos];
          break;
        case 'l': {
          if (!need(2)) return refuse(why, room, "string past the code", at, op);
          int32_t n = QobBE16(body + pos);
          if (!need(2 + n)) return refuse(why, room, "string past the code", at, op);
          pos += 2 + n;
          break;
        }
        case 'v':
          if (!need(16)) return refuse(why, room, "operand past the code", at, op);
          pos += 16;
          break;
        case 'm':
          if (!need(1)) return refuse(why, room, "operand past the code", at, op);
          pos++;
          if (!skip_declaration(body, &pos, limit, body[pos - 1], false))
            return refuse(why, room, "declaration past the code", at, op);
          break;
        case 'd':
          // Bounded by limit: every round consumes at least one byte.
          for (;;) {
            if (!need(1)) return refuse(why, room, "declarations past the code", at, op);
            uint8_t type = body[pos++];
            if (type == 0) break;
            if (!need(3)) return refuse(why, room, "declarations past the code", at, op);
            bool trans = body[pos + 2] != 0;
            pos += 3;
            if (!skip_declaration(body, &pos, limit, type, trans))
              return refuse(why, room, "declarations past the code", at, op);
          }
          break;
        default:
          return refuse(why, room, "unknown operand layout", at, op);
      }
    }
    const uint8_t second = pos > at + 1 ? body[at + 1] : 0;
    const DepthStep& step = tables.steps[size_t(w.stepBase + (second & w.stepMask))];
    if (step.flow == kFlowGoOn) {
      // The common case: an instruction of fixed effect that goes on.
      if (depth < step.need) return refuse_depth(why, room, at, op);
      depth += step.delta;
    } else if (step.flow == kFlowBlock) {
      depth = 0;
      set_blk(pos, at);
      mark_safe(at);
      if (proving) {
        uint8_t types[256];
        const int n = block_args(body, data, at, types);
        size_t index = 0;
        if (n > 0 && v.argTypes.size() + size_t(n) < size_t(1) << 24) {
          index = v.argTypes.size();
          v.argTypes.push_back(uint8_t(n));
          v.argTypes.insert(v.argTypes.end(), types, types + n);
        }
        for (int b = 1; b <= 3; b++) v.ops[size_t(at + b)] = uint8_t(index >> (8 * (b - 1)));
      }
    } else if (depth >= kUnknownFloor) {
      depth = kDepthUnknown;
      // With no count nothing is known of a block either.
      const Fact f = blk >= 0 ? kFactNone : Fact(blk);
      if (step.flow != kFlowLose) hand(at, jump_target(body, at), step.flow == kFlowCall ? kFactNone : f);
      if (step.flow == kFlowGoto) set_blk(pos, int32_t(kFactTop));
      else if (step.flow != kFlowGotoIfFalse) set_blk(pos, int32_t(kFactNone));
    } else if (step.flow == kFlowCall) {
      // The arguments its routine's block declares (checked against the
      // count once every start is known).
      const int32_t target = jump_target(body, at);
      knownCalls.push_back({at, target, depth});
      const int pops = target >= 8 && target + 2 < codeEnd && body[target] == kOpMakeBlock ? body[target + 2] : -1;
      // The callee starts with nothing known. Its return pops its block
      // and arguments: the caller's block is innermost again, as before
      // the call. The interpreter holds the caller to that: a return that
      // pops any other marker leaves the frame to run checked (vm/m4exec.h,
      // CallFrame::entrySerial).
      hand(at, target, kFactNone);
      if (pops < 0 || pops > depth) {
        depth = kDepthUnknown;
        set_blk(pos, int32_t(kFactNone));
      } else {
        depth -= pops;
      }
    } else {
      // A built-in takes at least its declared arguments.
      if (depth < step.need) return refuse_depth(why, room, at, op);
      depth += step.delta;
      if (step.flow == kFlowLose) {
        depth = kDepthUnknown;
        set_blk(pos, int32_t(kFactNone));
      } else {
        // Goto and Goto If False carry the count to their target.
        const int32_t target = jump_target(body, at);
        if (target <= at) {
          backJumps.push_back({at, target, op, int32_t(depth)});
        } else if (depth < kKnownDepths) {
          // Targets that are no instruction start are refused below.
          uint8_t& expected = known[size_t(target)];
          if (expected == 0 || expected == kKnownLanding) expected = uint8_t(depth + 1);
          else if (expected != depth + 1) return refuse(why, room, "stack depth differs where jumps meet", at, op);
        }
        hand(at, target, hand_now());
        // What follows a Goto is reached by jumps only.
        if (step.flow == kFlowGoto) {
          depth = kDepthUnknown;
          set_blk(pos, int32_t(kFactTop));
        }
      }
    }
  }
  // Every start decoded is an instruction.
  int32_t instructions = 0;
  for (uint64_t word : v.starts) {
    // The bits set, counted in place.
    word = word - (word >> 1 & 0x5555555555555555ull);
    word = (word & 0x3333333333333333ull) + (word >> 2 & 0x3333333333333333ull);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    instructions += int32_t((word * 0x0101010101010101ull) >> 56);
  }
  v.instructions = instructions;
  for (const BackJump& j : backJumps) {
    const int there = known[size_t(j.target)];
    if (there != 0 && there != kKnownLanding && j.depth < kKnownDepths && there != j.depth + 1)
      return refuse(why, room, "stack depth differs where jumps meet", j.at, j.op);
  }
  for (const Jump& j : jumps)
    if (!v.IsStart(j.target)) return refuse(why, room, "jump into an instruction", j.at, j.op);
  for (const KnownCall& c : knownCalls)
    if (op_at(v, body, c.target, kOpMakeBlock) && body[c.target + 2] > c.depth)
      return refuse(why, room, "call takes more cells than there are", c.at, kOpCall);
  for (const auto& [at, entry] : entryRefs)
    if (!std::binary_search(data.entries.begin(), data.entries.end(), entry))
      return refuse(why, room, "call of no routine entry", at, body[at]);
  for (int32_t start : eventStarts)
    if (!v.IsStart(start)) return refuse(why, room, "event starts inside an instruction", start);
  if (out) {
    // The dispatch bytes: the code's own, with the fused instructions
    // where their sequences stand, and four bytes of padding so that the
    // interpreter can load four bytes at any start and at the code's end.
    // (Copied before the walk, which lays down the Make Blocks' argument
    // types there.)
    v.fused = 0;
    // The backward jumps bring their facts after the walk. A target the
    // walk saw no jump arrive at gets what the code before handed on there
    // from where the walk's block changed and the count kept there; the
    // code is walked again from each target whose fact they lowered.
    // By place, in one pass over the landings and the changes. A target
    // the walk made no landing for keeps what the code before handed on
    // when the jumps bring as much (a WHILE loop's head): walks again can
    // only lower that.
    // (Mostly in order already: loops follow one another.)
    auto byTarget = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(proof.backHands.begin(), proof.backHands.end(), byTarget))
      std::sort(proof.backHands.begin(), proof.backHands.end(), byTarget);
    proof.known = known;
    proof.changeCount = changeCount;
    proof.overridden.assign(openerCount / 64 + 1, 0);
    size_t landing = 0, change = 0;
    bool settled = true;
    for (size_t i = 0; i < proof.backHands.size();) {
      const int32_t target = proof.backHands[i].first;
      Fact hands = kFactTop;
      for (; i < proof.backHands.size() && proof.backHands[i].first == target; i++)
        hands = meet(hands, proof.backHands[i].second);
      while (landing < proof.landings.size() && proof.landings[landing].at < target) landing++;
      Landing* there = landing < proof.landings.size() && proof.landings[landing].at == target
                           ? &proof.landings[landing] : nullptr;
      if (!there) {
        const Fact fall = proof.FirstFact(target, &change);
        if (meet(fall, hands) == fall) continue;
        proof.late.push_back({target, hands, fall});
        proof.again.push_back(target);
        continue;
      }
      const Fact met = meet(there->jumpsIn, hands);
      if (met == there->jumpsIn) continue;
      // Walked again only where the fact there changes.
      if (meet(there->fallIn, met) != meet(there->fallIn, there->jumpsIn)) proof.again.push_back(target);
      there->jumpsIn = met;
    }
    settled = settled && walk_again(v, body, data, openers, openerCount, proof);
    // Nothing proved past the budget: every start may be entered.
    if (!settled) v.anyEntrySafe = true;
    if (!std::is_sorted(v.entrySafe.begin(), v.entrySafe.end())) std::sort(v.entrySafe.begin(), v.entrySafe.end());
    v.entrySafe.erase(std::unique(v.entrySafe.begin(), v.entrySafe.end()), v.entrySafe.end());
    v.entrySafe.shrink_to_fit();
    // The Get Vars and Put Vars whose fact a walk again changed are proved
    // again by it.
    if (settled) {
      BlockDecls decls;
      for (size_t word = 0; word < proof.overridden.size(); word++) {
        for (uint64_t bits = proof.overridden[word]; bits != 0; bits &= bits - 1) {
          const size_t i = word * 64 + size_t(__builtin_ctzll(bits));
          const int32_t at = openers[i];
          if (body[at] == kOpGetField) continue;  // no variable of its own to prove
          const uint64_t bit = uint64_t(1) << (at & 63);
          uint64_t& provedWord = proof.proved[size_t(at) >> 6];
          provedWord &= ~bit;
          if (proved_local(v, body, codeEnd, fact_block(proof.openerFacts[i]), var_at(body + at + 1), &decls))
            provedWord |= bit;
        }
      }
    }
    translate(v, body, openers, openerCount, settled ? &proof : nullptr, calls);
    *out = std::move(v);
  }
  return true;
}

namespace {

// Whether an instruction (by its opcode and first operand byte) leaves
// every thread item alone: operators, constants, the number conversions,
// Get Var, Put Var and Make Var of plain numbers, the stack's own moves,
// jumps, and the inline built-ins that only compute (Return among them).
// A Make Block is looked at by its declarations.
bool plain_run_op(uint8_t op, uint8_t second) {
  const bool number = second == STYP_LONGINT || second == STYP_INT || second == STYP_BOOL || second == STYP_REAL;
  switch (op) {
    case kOpIntOp: case kOpRealOp: case kOpLongOp: case kOpByte: case kOpInteger: case kOpPushZero:
    case kOpPopNull: case kOpDupTos: case kOpGoto: case kOpGotoIfFalse: case kOpMakeBlock:
      return true;
    case kOpGetVar: case kOpPutVar: case kOpMakeVar:
      return number;
    case kOpKeyword:
      return second == kKwToInt || second == kKwToBool || second == kKwToReal || second == kKwToLong;
    case kOpInline:
      switch (second) {
        case kInReturn: case kInTrue: case kInFalse: case kInMod: case kInTestBit: case kInBitAnd: case kInBitXor:
        case kInBitOr:
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

}  // namespace

bool QslPlainFrom(const QslVerified& v, int32_t start) {
  constexpr int kMostLooked = 256;
  const unsigned char* const body = v.body;
  const WalkTables& tables = walk_tables();
  int32_t targets[kMostLooked];
  int jumps = 0;
  int32_t p = start;
  for (int n = 0; n < kMostLooked; n++) {
    // The verified walk decoded every byte outside the entries and data:
    // an instruction that is not followed by a start runs into them.
    if (!v.IsStart(p)) return false;
    const uint8_t op = body[p];
    const uint8_t second = p + 1 < v.codeEnd ? body[p + 1] : 0;
    if (!plain_run_op(op, second)) return false;
    int32_t next = p + tables.ops[op].length;
    if (op == kOpMakeVar) {
      next = p + 2;  // a plain number's declaration: its type alone
    } else if (op == kOpMakeBlock) {
      // Plain numbers only, without array, vector or transaction marks
      // (the walk found the declarations end inside the code).
      int32_t d = p + 3;
      for (; body[d] != 0; d += 4) {
        const uint8_t t = body[d];
        const bool number = t == STYP_LONGINT || t == STYP_INT || t == STYP_BOOL || t == STYP_REAL;
        if (!number || body[d + 1] || body[d + 2] || body[d + 3]) return false;
      }
      next = d + 1;
    }
    if (op == kOpGoto || op == kOpGotoIfFalse) targets[jumps++] = jump_target(body, p);
    const bool ends = op == kOpGoto || (op == kOpInline && second == kInReturn);
    if (ends && !v.IsStart(next)) {
      // The routine's code is [start, next): its jumps land inside.
      for (int j = 0; j < jumps; j++)
        if (targets[j] < start || targets[j] >= next) return false;
      return true;
    }
    p = next;
  }
  return false;
}

bool QslDecodeEntryBlock(const QslVerified& v, int32_t start, QslDecodedCall* out) {
  if (!v.IsStart(start) || !decode_block(v, v.body, start, out)) return false;
  const uint8_t* w = v.ops.data() + out->body;
  out->bodyWord = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
  return true;
}

// ---- Registry ----

namespace verify_detail {
std::atomic<uint32_t> g_generation{1};
}  // namespace verify_detail

namespace {

struct Registered {
  std::shared_ptr<const QslVerified> verified;
  int holders;
};

std::shared_mutex g_lock;
std::unordered_map<const unsigned char*, Registered>* g_parts = nullptr;  // guarded by g_lock
using verify_detail::g_generation;

}  // namespace

bool QslAdoptVerified(const unsigned char* body, int32_t size) { return QslAdoptVerified(body, size, nullptr); }

bool QslAdoptVerified(const unsigned char* body, int32_t size, std::shared_ptr<const QslVerified> proved) {
  if (!body || size < 8) return false;
  {
    std::unique_lock lock(g_lock);
    if (!g_parts) g_parts = new std::unordered_map<const unsigned char*, Registered>();
    auto it = g_parts->find(body);
    if (it != g_parts->end()) {
      it->second.holders++;
      return true;
    }
  }
  if (!proved || proved->body != body) {
    char why[160];
    auto v = std::make_shared<QslVerified>();
    if (!QslVerifyCode(body, size, v.get(), why, int(sizeof why))) return false;
    proved = std::move(v);
  }
  std::unique_lock lock(g_lock);
  auto [it, added] = g_parts->try_emplace(body, Registered{std::move(proved), 0});
  it->second.holders++;
  return true;
}

void QslForgetVerified(const unsigned char* body) {
  std::unique_lock lock(g_lock);
  if (!g_parts) return;
  auto it = g_parts->find(body);
  if (it == g_parts->end()) return;
  if (--it->second.holders > 0) return;
  g_parts->erase(it);
  g_generation.fetch_add(1);
}

std::shared_ptr<const QslVerified> QslFindVerified(const unsigned char* body) {
  std::shared_lock lock(g_lock);
  if (!g_parts) return nullptr;
  auto it = g_parts->find(body);
  return it == g_parts->end() ? nullptr : it->second.verified;
}


QslVerifiedScope::QslVerifiedScope(const unsigned char* body, int32_t size)
    : body_(body), ok_(QslAdoptVerified(body, size)) {}

QslVerifiedScope::~QslVerifiedScope() {
  if (ok_) QslForgetVerified(body_);
}
