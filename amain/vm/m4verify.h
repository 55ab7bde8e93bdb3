// Load-time verification of script code parts.
//
// A code part comes from an object file, an evaluated text or a script
// file: outside input. QslVerifyCode walks the part's code area once
// (linear in its size), decodes every instruction by the instruction
// table (vm/m4opcodes.h), and refuses the part when
//   - a byte where an instruction should start is no opcode,
//   - an operand (or a declaration list, or a string) runs past the code
//     area or into a routine entry,
//   - a scope operand lies outside 1..kFrameScopes-1,
//   - a jump or call lands outside the code area or inside an instruction
//     or a routine entry,
//   - an entry operand names no routine entry of the part,
//   - an event of the part's event table starts inside an instruction,
//   - code after a Make Block takes more cells from the stack than it has
//     put there, or reaches one place with different counts of cells by
//     different ways (a jump and the code before its target, or two
//     jumps). The count is carried through operators, built-ins (their
//     declaration rows), script calls (the arguments their routine's
//     block takes) and along jumps; it is lost at an instruction whose
//     effect varies (a remote or external call, leaving a block) and
//     after a Goto until a jump with a known count lands. Events start
//     with an unknown count.
// Routine entries lying in the code (vm/m4opcodes.h, compiler/q4qob.h)
// are stepped over as data.
//
// A verified part is registered by its body address; the interpreter runs
// registered parts without checking operands (vm/m4interp.cpp), and falls
// back to the checked loop for anything else, or when a position handed
// to it from outside is not an instruction start of the part.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <vector>

// Fused instructions: numbers that no opcode uses, written only into a
// verified part's dispatch bytes, never into objects. Each stands for the
// sequence named, whose operands it reads where they stand in the code,
// and gives the same result, errors and stack as that sequence: when its
// operands are not the plain numbers it expects, the sequence's first
// instruction runs as usual. A const is a Byte or an Integer; an operand
// is a Longint Operand or an Integer Operand.
enum kFusedOp : uint8_t {
  kFuseVarVarCmpJump = 12,    // Get Var, Get Var, operand (comparison), Goto If False
  kFuseVarConstCmpJump = 13,  // Get Var, const, operand (comparison), Goto If False
  kFuseStepVar = 14,          // Get Var v, const, operand (+ or -) of v's family, Put Var v
  kFuseVarVarOp = 15,         // Get Var, Get Var, operand (+ - *)
  kFuseVarConstOp = 16,       // Get Var, const, operand (+ - *)
  kFuseConstLong = 17,        // Push Zero or const, Keyword (to longint)
  kFuseModAddLong = 18,       // Builtin Inline (mod), Real Operand (+), Keyword (to longint)
  // Whole statements on longint variables; each also takes a Goto that
  // follows at once, as the loops end.
  kFuseVarModAddPut = 19,     // Get Var t, Get Var x, const, Keyword (to longint), then the
                              // three of kFuseModAddLong, Put Var (longint): v = t + mod(x, k)
  kFuseArrPutVarVar = 20,     // Get Var i, Get Var v (longint), Put Arr. Var (longint): a[i] = v
  kFuseVarArrOpPut = 21,      // Get Var t, Get Var i, Get Arr. Var (longint), Longint Operand
                              // (+ - *), Put Var (longint): v = t op a[i]
  kFuseVarMove = 22,          // Get Var x, Put Var y of the same integer type: y = x
  kFuseOpPut = 23,            // Longint Operand (+ - *), Put Var (longint), or Integer Operand
                              // (+ - *), Put Var (integer): the two top cells into a variable
  kFuseArrVarOpPut = 24,      // Get Var i, Get Arr. Var (longint), Get Var t, Longint Operand
                              // (+ - *), Put Var (longint): v = a[i] op t
  kFuseCallBlock = 25,        // Call of a routine whose body opens with a Make Block of plain
                              // numbers only, and that Make Block: the frame laid out at once
  kFuseRealLong = 26,         // Real Operand (+ - *), Keyword (to longint): a longint sum,
                              // difference or product of two numbers (mixed longint and real
                              // arithmetic, as t + mod(i, k) compiles)
  kFuseVarConstMod = 27,      // Get Var x, const, Keyword (to longint), Builtin Inline (mod):
                              // mod(x, k) as a longint, stored straight into the longint
                              // variable of a Put Var that follows
  kFuseTopVarOp = 28,         // Get Var y, Longint or Integer Operand (+ - *): the cell on top
                              // op y, stored straight into the variable of its family of a
                              // Put Var that follows
  kFuseTopVarRealLong = 29,   // Get Var y, Real Operand (+ - *), Keyword (to longint): the
                              // integer on top op y as kFuseRealLong computes it, stored
                              // straight into the longint variable of a Put Var that follows
  // A Get Var or Put Var of a proved local (QslDecodedVar): the cell read
  // or written without the bound and type checks. The operands stay in
  // the code.
  kFuseGetLocal = 30,
  kFusePutLocal = 31,
  // A register group (QslRegOp): a statement or a loop test whose every
  // variable is a proved longint local, run as register operations on the
  // cells' values. The three bytes after its start hold the index of its
  // first operation in QslVerified::regOps.
  kFuseRegGroup = 38,
  // Make Var of a plain number (a call's result cell), then the
  // kFuseVarConstOp or kFuseVarVarOp whose result is pushed (the call's
  // argument): the two cells made at once. The Make Var is two bytes, so
  // the record is the one of the sequence after it.
  kFuseMakeVarArg = 39,
};

// A variable operand decoded: its type, scope and slot (the cell's offset
// from its block marker). A type other than longint, integer or boolean is
// kept as kDecodedOtherType, which no cell has, so that the interpreter's
// one compare of the cell's type against it also says the type is one of
// those.
//
// A proved local: the walk showed that on every way to the instruction
// the innermost block of the running frame is one Make Block of this
// part, opened in the scope named, whose declaration number slot is a
// plain variable of the operand's integer type, and that the cells of
// that block are still on the stack (the count of cells above it never
// went below zero). That cell is then marker + slot and holds the type:
// stores keep a cell's type (a store of another type is an error), and
// only a Make Block makes such a cell. An argument (a slot below the
// marker) is proved the same way when the block opens a routine whose
// entry declares it as that integer type by value, and so is the result
// cell below the arguments when the entry declares an integer result (the
// cell a caller makes before the arguments); their types are checked
// once, when the block is made (QslVerified::argTypes), and a frame whose
// arguments or result cell differ runs in the checked loop, which reports
// them as before. The scope byte carries kProvedLocal then; a frame entered from outside at a place whose proof
// rests on code before it runs in the checked loop (QslVerified::EntrySafe).
constexpr uint8_t kDecodedOtherType = 0xFF;
constexpr uint8_t kProvedLocal = 0x80;
struct QslDecodedVar {
  uint8_t type;
  uint8_t scope;  // the scope slot, with kProvedLocal added when proved
  int8_t slot;
};

// A fused instruction that opens with Get Var, decoded once at load: the
// operands of its whole sequence unpacked, its constant read, its jump
// targets resolved to code offsets, so that the interpreter's fast form
// reads one record instead of the code bytes. Positions stay code offsets.
// A fourth variable (the target of the array statements) is read from
// the code, at the sequence's offset 15, which keeps the record at 32
// bytes: less for a load to write.
struct QslDecoded {
  // The first three variables in the order the sequence names them
  // (kFusedOp).
  QslDecodedVar var[3];
  uint8_t family;  // the operator's instruction: Longint or Integer Operand
  uint8_t op;      // the operator (comparison or arithmetic)
  uint8_t length;  // the sequence's bytes: it ends at its start + length
  int16_t k;       // the constant (a Byte or Integer operand), else 0
  uint8_t truth;   // a comparison's results (QslTruthRow), else 0
  // kFuseVarVarOp, kFuseVarConstOp, kFuseVarConstMod, kFuseTopVarOp and
  // kFuseTopVarRealLong: 1 when a Put Var of the result's type follows the
  // sequence; var[2] is then its variable and follow the Goto after it.
  uint8_t put;
  union {
    int32_t branch;  // where the Goto If False of a comparison goes, else -1
    int32_t step;    // kFuseStepVar: what is added, k or (for a minus) -k
  };
  int32_t follow;  // where a Goto right after the sequence (or its Put Var) goes, else -1
  // The dispatch word (ops) at follow: the dispatch byte there and the
  // three after it, least first; 0 when follow is -1. The interpreter goes
  // on there without reading the dispatch bytes.
  uint32_t followWord;
  // The dispatch word where the code goes on after the sequence (after
  // its Put Var when put is 1) without the Goto.
  uint32_t nextWord;
};
static_assert(sizeof(QslDecoded) == 32);
// The results of a comparison operator by outcome: bit 0 when the left
// operand is less, bit 1 when equal, bit 2 when greater. An operator that
// is no comparison tests equality, as the operand instructions do.
constexpr uint8_t QslTruthRow(uint8_t op) {
  switch (op) {
    case 8: return 4;   // >
    case 9: return 6;   // >=
    case 10: return 1;  // <
    case 11: return 3;  // <=
    case 12: return 5;  // <>
    default: return 2;  // =
  }
}
// Where the fourth variable's operands stand from the sequence's start.
constexpr int32_t kDecodedFourthVar = 15;

// A Call whose target is a Make Block declaring only plain numbers
// (longint, integer, boolean, real: cells that own nothing), decoded once
// at load: the frame the callee opens is known at the call, so the call
// pushes the return frame, the block marker and the declared cells in one
// step and goes on at the callee's first instruction after its block.
struct QslDecodedCall {
  int32_t body;      // the callee's first instruction after its Make Block
  int32_t block;     // that Make Block
  uint8_t scope;     // the Make Block's scope slot
  uint8_t argc;      // its argument count
  uint8_t cells;     // how many cells it declares (at most kCallCells)
  // How many argument (and result cell) types the call checks (the Make Block's own,
  // QslVerified::BlockArgs, to its last one taken as proved), kept in
  // types after the cells' for slots -1, -2, .., each checked; 0: none.
  // kCallChecksAtBlock when they do not fit there or a slot among them is
  // not checked: the block's are read.
  uint8_t checks;
  uint8_t types[16]; // the cells' types, in the order declared, then the checks'
  // The dispatch word at body (QslVerified::ops): the callee's first
  // instruction dispatched without a load that waits for body's.
  uint32_t bodyWord;
};
static_assert(sizeof(QslDecodedCall) == 32);
constexpr int kCallCells = 16;
constexpr uint8_t kCallChecksAtBlock = 0xFF;

// Register operations. A group stands for a run of instructions that
// starts with a Get Var and ends with a Put Var that leaves the stack as
// the run found it, or with a comparison and its Goto If False (a Goto
// right after either is taken with it), in which every variable is a
// proved longint local (above) of the block innermost at the start, and
// every other instruction is a constant push, a conversion to longint, a
// Longint Operand (+ - * or a comparison), mod, or a Real Operand (+ - *)
// followed by a conversion to longint. The cells the run would push are
// kept as 32-bit values in temporaries instead; each operation reads two
// operands and writes one value, as the instructions compute it: longint
// arithmetic wraps, mod by 0 or -1 gives 0, and the real arithmetic of
// two integers is exact in 64 bits and saturates as the conversion does.
// Where a step (a local plus or minus a constant into itself) goes on to
// a comparison of that local, the layout makes the two one kRegStepCmp.
// A statement may also read elements of a longint array local of the
// block and end in a store into one (Get Arr. Var, Put Arr. Var): the
// array's cell is checked where the element is taken (QslRegWay). In the
// same way it may read longint fields of a record local of the block and
// end in a store into one (Get Field, Put Field of a longint value): the
// record's cell, its register and the field's stored type are checked
// where the field is taken. Such a statement may also open with its Get
// Field.
// A group runs whole or not at all: when the slice has fewer instructions
// left than it stands for, or the stack has no room for kRegTemps cells
// (as many as a group's run pushes at most), its first Get Var runs as
// usual. A group that goes on where another group of the same block
// starts goes on in it directly.
enum kRegCode : uint8_t {
  kRegAdd, kRegSub, kRegMul,        // wrapping 32-bit arithmetic
  kRegSatAdd, kRegSatSub, kRegSatMul,  // exact, saturated to 32 bits
  kRegMod,                          // mod, 0 by 0 or -1
  kRegMove,                         // a
  kRegCmp,                          // the comparison (truth); always a group's last
  // d = d + b (a local stepped by a constant, wrapping), then d compared
  // with a as kRegCmp: a loop's step and its test, where the test's first
  // operand is the local stepped
  kRegStepCmp,
  // d = the element a of the longint array whose cell lies at the
  // constant b from the marker
  kRegElemGet,
  // the element a of the longint array whose cell lies at d from the
  // marker = b (grown by one where a is its end); always a statement's last
  kRegElemPut,
  // d = the longint field number b of the record local whose cell lies at
  // the constant a from the marker
  kRegFieldGet,
  // the longint field number b of the record local whose cell lies at d
  // from the marker = a; always a statement's last
  kRegFieldPut,
  kRegCodes
};
// Where an operand lies: a proved local's cell (its value, from the
// block's marker), a temporary, or the operand itself (a constant).
enum kRegKind : uint8_t { kRegFrame = 0, kRegTemp = 1, kRegConst = 2 };
constexpr int kRegTemps = 16;
// The stack size at most where a group runs: room for kRegTemps cells.
constexpr int32_t kRegStackLimit = 3500 * 48 - 1 - 48 * (kRegTemps - 1);
// The dispatch code of an operation by the kinds of its operands and its
// result (a frame cell or a temporary): each pair has its own form.
constexpr uint8_t QslRegForm(uint8_t code, uint8_t a, uint8_t b, uint8_t d) {
  return uint8_t(code * 18 + a * 6 + b * 2 + d);
}
constexpr int kRegForms = kRegCodes * 18;
static_assert(kRegForms <= 256, "a form is one byte");
struct QslRegOp {
  uint8_t code;   // QslRegForm of its kRegCode and kinds
  // 0: the group's next operation follows; 1: the group ends here, going
  // on at next, and the way record (QslRegWay) follows; 2: the group goes
  // on past the way record that follows (the group laid out there, or a
  // copy of the one it goes on to).
  uint8_t last;
  uint8_t truth;  // kRegCmp, kRegStepCmp: QslTruthRow of the comparison
  uint8_t count;  // on a group's first operation: the instructions it stands for (with its Goto)
  // The operands and the result: byte offsets from the block's marker or
  // in the temporaries, or the constant itself.
  int16_t a, b, d;
  uint8_t scope;   // on a group's first operation: its block's scope
  uint8_t refund;  // kRegCmp, kRegStepCmp: instructions of the count not run when it fails (the Goto taken with it)
  // On the last: where the group goes on (a comparison: when it holds),
  // as the index of another group's first operation, or ~offset in the
  // code.
  int32_t next;
};
static_assert(sizeof(QslRegOp) == 16);
// What a group's last operation needs only when it leaves the groups: the
// code offsets it goes on at, and where a comparison that fails goes (as
// next). Kept in the slot after that operation. A statement that reads or
// writes array elements (never a comparison) keeps its start in alt
// instead: where an element cannot be taken in place (outside its array,
// no array of longints, growth other than by one at the end), the
// statement's instructions run one by one from there, with the
// instructions of the statements not run given back to the slice.
struct QslRegWay {
  int32_t nextPc;
  int32_t alt;
  int32_t altPc;
  int32_t count;  // the instructions of the statement (both, for a step and its test made one)
};
static_assert(sizeof(QslRegWay) == sizeof(QslRegOp));
inline QslRegWay QslRegWayAfter(const QslRegOp* last) {
  QslRegWay w;
  std::memcpy(&w, last + 1, sizeof w);
  return w;
}

// The register operations of one part, in one block of their own: the
// load builds them in place and hands the block over at its count (the
// block shrunk to it, not copied).
class QslRegOpRun {
 public:
  QslRegOpRun() = default;
  QslRegOpRun(QslRegOpRun&& o) noexcept : ops_(o.ops_), size_(o.size_) { o.ops_ = nullptr, o.size_ = 0; }
  QslRegOpRun& operator=(QslRegOpRun&& o) noexcept {
    if (this != &o) {
      std::free(ops_);
      ops_ = o.ops_, size_ = o.size_;
      o.ops_ = nullptr, o.size_ = 0;
    }
    return *this;
  }
  QslRegOpRun(const QslRegOpRun&) = delete;
  QslRegOpRun& operator=(const QslRegOpRun&) = delete;
  ~QslRegOpRun() { std::free(ops_); }
  const QslRegOp* data() const { return ops_; }
  size_t size() const { return size_; }
  size_t capacity() const { return size_; }
  bool empty() const { return size_ == 0; }
  const QslRegOp& operator[](size_t i) const { return ops_[i]; }
  const QslRegOp* begin() const { return ops_; }
  const QslRegOp* end() const { return ops_ + size_; }
  // Takes the block ops (from std::malloc or std::realloc, null when size
  // is 0) holding size operations.
  void Adopt(QslRegOp* ops, size_t size) {
    std::free(ops_);
    ops_ = ops, size_ = size;
  }

 private:
  QslRegOp* ops_ = nullptr;
  size_t size_ = 0;
};

// The outcome for one part: where its instructions start, and what the
// interpreter dispatches on at each start.
struct QslVerified {
  const unsigned char* body;
  int32_t codeEnd;
  std::vector<uint64_t> starts;  // one bit per code offset
  // Per code offset: at an instruction start its opcode or the fused
  // instruction that begins there. A fused instruction that opens with
  // Get Var keeps in the three bytes after its start (inside that Get
  // Var's operands, where no instruction starts) the index of its record
  // in decoded, least byte first. Elsewhere the code's own bytes. Four
  // zero bytes follow the code's end.
  std::vector<uint8_t> ops;
  std::vector<QslDecoded> decoded;
  // The records of the fused calls (kFuseCallBlock), whose index stands in
  // the three dispatch bytes after the call's start in the same way.
  std::vector<QslDecodedCall> calls;
  // The places where the instruction starting there may be the first of
  // a frame entered from outside (a call-in, a window or event start):
  // nothing proved after it rests on what ran before it. Ascending; with
  // anyEntrySafe (nothing proved in the part) every start is one.
  std::vector<int32_t> entrySafe;
  bool anyEntrySafe = false;
  // The argument types a routine's Make Block takes as proved: at the
  // index its three dispatch bytes after its start hold (0: none), the
  // count n of slots below the marker (the arguments, and the result cell
  // below them when the routine declares an integer result), then for
  // slots -1 .. -n the type each must have (0: not taken as proved).
  std::vector<uint8_t> argTypes;
  // The register groups' operations (kFuseRegGroup), each group's in a row.
  QslRegOpRun regOps;
  int32_t instructions;          // how many were decoded
  int32_t fused;                 // how many starts carry a fused instruction

  bool IsStart(int32_t pc) const {
    return pc >= 8 && pc < codeEnd && (starts[size_t(pc) >> 6] >> (pc & 63) & 1) != 0;
  }
  bool EntrySafe(int32_t pc) const {
    return IsStart(pc) && (anyEntrySafe || std::binary_search(entrySafe.begin(), entrySafe.end(), pc));
  }
  // Bytes held beside the code (the records as reserved: one room per
  // Get Var of the part).
  size_t Bytes() const {
    return starts.size() * sizeof(uint64_t) + entrySafe.capacity() * sizeof(int32_t) + ops.size() + decoded.capacity() * sizeof(QslDecoded) +
           calls.capacity() * sizeof(QslDecodedCall) + argTypes.capacity() + regOps.capacity() * sizeof(QslRegOp) +
           sizeof *this;
  }
  // The argument types of the Make Block at block (argTypes), null when it
  // takes none as proved. REQUIRES: a Make Block starts there.
  const uint8_t* BlockArgs(int32_t block) const {
    const uint8_t* p = ops.data() + block;
    const size_t index = size_t(p[1]) | size_t(p[2]) << 8 | size_t(p[3]) << 16;
    return index == 0 ? nullptr : argTypes.data() + index;
  }
  // The decoded record of the fused instruction starting at at, which
  // opens with Get Var (REQUIRES: such a fused instruction starts there).
  const QslDecoded& DecodedAt(int32_t at) const {
    const uint8_t* p = ops.data() + at;
    return decoded[size_t(p[1]) | size_t(p[2]) << 8 | size_t(p[3]) << 16];
  }
};

// Verifies the code area of a body of size bytes whose routine entries
// were checked (QobCheckCodeBody). True with *out filled (out may be
// null); false with the reason and the code offset in why.
[[nodiscard]] bool QslVerifyCode(const unsigned char* body, int32_t size, QslVerified* out, char* why,
                                 int whyRoom);

// Verifies a checked body and registers it for the fast loop. False (and
// nothing registered) when the part does not verify.
bool QslAdoptVerified(const unsigned char* body, int32_t size);
// The same with what the body's check already proved of it (QslVerifyCode
// with out, over this body at this address): registered as it is, without
// a second walk. Null: verified here.
bool QslAdoptVerified(const unsigned char* body, int32_t size, std::shared_ptr<const QslVerified> proved);
// Removes the registration of a body, before its memory goes.
void QslForgetVerified(const unsigned char* body);
// The registration of a body, null when it has none. The record stays
// valid while the caller holds it, even when the body is forgotten.
std::shared_ptr<const QslVerified> QslFindVerified(const unsigned char* body);
namespace verify_detail {
extern std::atomic<uint32_t> g_generation;
}  // namespace verify_detail
// Changes with every registration removed; lets a thread keep the last
// record it found. Read inline: every call-in and call across objects
// reads it.
inline uint32_t QslVerifiedGeneration() { return verify_detail::g_generation.load(std::memory_order_acquire); }

// The record of the Make Block at start of a verified part, laid out as a
// fused call's (QslDecodedCall, bodyWord included) when it declares plain
// numbers only: a native call-in whose routine opens with it makes its
// frame's block from the record. False where start holds no such block.
bool QslDecodeEntryBlock(const QslVerified& v, int32_t start, QslDecodedCall* out);
// Whether the code of v from start, up to the end of its routine, is plain:
// every instruction works on plain numbers and the run's own stacks (no
// built-in but the computing inline ones, no other keyword than the
// number conversions, no call, field or text), its jumps stay inside it,
// and it ends in a Return or a Goto. A run entered there changes no thread
// item (language state, collation, compile items), so that a native
// call-in need not save them around it. Looks at the first 256
// instructions at most: a longer routine is not taken as plain.
// REQUIRES: v verified (its body is mapped).
bool QslPlainFrom(const QslVerified& v, int32_t start);

// Verifies and registers a body for as long as the object lives: code of
// an evaluated text or a script file run once.
class QslVerifiedScope {
 public:
  QslVerifiedScope(const unsigned char* body, int32_t size);
  ~QslVerifiedScope();
  QslVerifiedScope(const QslVerifiedScope&) = delete;
  QslVerifiedScope& operator=(const QslVerifiedScope&) = delete;
  bool ok() const { return ok_; }

 private:
  const unsigned char* body_;
  bool ok_;
};
