// The one instruction table of the script byte code: every opcode with its
// number, name, operand layout and stack effect. The compiler emits the
// names below, the load-time verifier (vm/m4verify) decodes by the
// layouts, the interpreter dispatches on the numbers and the error texts
// and dumps print the names. Everything that needs the list is generated
// from QSL_OPCODES, never kept in step by hand.
//
// Instruction format: one opcode byte, then its operands in the order of
// the layout string; 16- and 32-bit operands big-endian. Layout letters:
//   o  u8 operator (kOperator)          b  u8 plain byte
//   t  u8 type code                     s  u8 scope slot (1..kFrameScopes-1)
//   i  i8 variable index in its scope   h  i16
//   n  u8 built-in index                k  u8 keyword (kKeyword)
//   j  i32 jump, relative to the end of the operand, onto an instruction
//   c  i32 call, the same, onto the first instruction of a routine body
//   e  u32 offset of a routine entry of the same part
//   p  Pascal string: u8 n, n bytes     l  u16 n, n bytes
//   v  16 bytes of an m4val
//   d  declarations of Make Block: repeated u8 type (0 ends), u8 array,
//      u8 vector, u8 transaction flag, then the declaration operands
//   m  the declaration operands of Make Var: u8 type, then theirs
// Declaration operands by type: a transaction variable first has its
// Pascal name; then STRING has an i16 length, RECORD and ROW a Pascal
// register or block name, other types nothing.
//
// Stack effect: cells popped and pushed; kVaries where the operator,
// built-in or callee decides.
//
// The numbers are frozen: objects store them. A number not in the table
// is refused by the verifier.
#pragma once

#include <cstdint>

constexpr int8_t kVaries = -1;

//  X(enum name, number, name, operand layout, pops, pushes)
#define QSL_OPCODES(X)                                                   \
  X(kOpIntOp, 2, "Integer Operand", "o", kVaries, 1)                     \
  X(kOpRealOp, 3, "Real Operand", "o", kVaries, 1)                       \
  X(kOpStrOp, 4, "String Operand", "o", kVaries, kVaries)                \
  X(kOpValOp, 5, "Val Operand", "o", kVaries, 1)                         \
  X(kOpDateOp, 6, "Date Operand", "o", kVaries, 1)                       \
  X(kOpLongOp, 7, "Longint Operand", "o", kVaries, 1)                    \
  X(kOpTimeOp, 8, "Time Operand", "o", kVaries, 1)                       \
  X(kOpUuidOp, 9, "Uuid Operand", "o", kVaries, 1)                       \
  X(kOpDurationOp, 10, "Duration Operand", "o", kVaries, 1)              \
  X(kOpUlong64Op, 11, "Ulong64 Operand", "o", kVaries, 1)                \
  X(kOpString, 32, "String", "p", 0, 1)                                  \
  X(kOpByte, 33, "Byte", "b", 0, 1)                                      \
  X(kOpInteger, 34, "Integer", "h", 0, 1)                                \
  X(kOpPushZero, 35, "Push Zero", "", 0, 1)                              \
  X(kOpVal, 36, "Val", "v", 0, 1)                                        \
  X(kOpLongString, 37, "Long String", "l", 0, 1)                         \
  X(kOpGetVar, 64, "Get Var", "tsi", 0, 1)                               \
  X(kOpGetField, 65, "Get Field", "tsih", 0, 1)                          \
  X(kOpRefVar, 66, "Ref Var", "bsi", 0, 1)                               \
  X(kOpGetArrVar, 67, "Get Arr. Var", "tsi", 1, 1)                       \
  X(kOpGetTransVar, 68, "Get Trans. Var", "ptpb", 0, 1)                  \
  X(kOpRefField, 69, "Ref Field", "bsih", 0, 1)                          \
  X(kOpGetPart, 70, "Get Part", "tsib", 0, 1)                            \
  X(kOpPutPart, 71, "Put Part", "tsib", 1, 0)                            \
  X(kOpRefTransVar, 72, "Ref Trans. Var", "pbpb", 0, 1)                  \
  X(kOpGetVecVar, 73, "Get Vec. Var", "tsi", 1, 1)                       \
  X(kOpPutVecVar, 74, "Put Vec. Var", "tsi", 2, 0)                       \
  X(kOpPutVar, 80, "Put Var", "tsi", 1, 0)                               \
  X(kOpStoreVar, 81, "Store Var", "tsi", kVaries, kVaries)               \
  X(kOpPutField, 82, "Put Field", "tsih", 1, 0)                          \
  X(kOpPutArrVar, 83, "Put Arr. Var", "tsi", 2, 0)                       \
  X(kOpPutTransVar, 84, "Put Trans. Var", "tp", 1, 0)                    \
  X(kOpMakeBlock, 96, "Make Block", "sbd", 0, kVaries)                   \
  X(kOpMakeVar, 97, "Make Var", "m", 0, 1)                               \
  X(kOpPopNull, 102, "Pop Null", "", 1, 0)                               \
  X(kOpDupTos, 103, "Dup Tos", "", 1, 2)                                 \
  X(kOpInline, 128, "Builtin Inline", "n", kVaries, kVaries)             \
  X(kOpBuiltin81, 129, "Builtin Function 0x81", "b", 0, 0)               \
  X(kOpGeneral1, 130, "Builtin General", "n", kVaries, kVaries)          \
  X(kOpBuiltin83, 131, "Builtin Function 0x83", "n", kVaries, kVaries)   \
  X(kOpBuiltin84, 132, "Builtin Function 0x84", "n", kVaries, kVaries)   \
  X(kOpBuiltin85, 133, "Builtin Function 0x85", "n", kVaries, kVaries)   \
  X(kOpBuiltin86, 134, "Builtin Function 0x86", "n", kVaries, kVaries)   \
  X(kOpGeneral2, 135, "Builtin General 2", "n", kVaries, kVaries)        \
  X(kOpBuiltin88, 136, "Builtin Function 0x88", "n", kVaries, kVaries)   \
  X(kOpKeyword, 160, "Keyword", "k", kVaries, kVaries)                   \
  X(kOpCall, 163, "Call", "c", kVaries, kVaries)                         \
  X(kOpCallExternal, 164, "Call External", "bbbp", kVaries, kVaries)     \
  X(kOpGoto, 165, "Goto", "j", 0, 0)                                     \
  X(kOpCallRemote, 166, "Call Remote", "be", kVaries, kVaries)           \
  X(kOpQueueCall, 167, "Queue Call", "bbe", kVaries, kVaries)            \
  X(kOpAsyncCallRemote, 168, "Async Call Remote", "be", kVaries, kVaries) \
  X(kOpAsyncCallToClient, 169, "Async Call To Client", "be", kVaries, kVaries) \
  X(kOpThreadCallRemote, 170, "Thread Call Remote", "be", kVaries, kVaries) \
  X(kOpGotoIfFalse, 171, "Goto If False", "j", 1, 0)                     \
  X(kOpCallService, 172, "Call Service", "e", kVaries, kVaries)          \
  X(kOpCallCloud, 173, "Call Cloud", "e", kVaries, kVaries)              \
  X(kOpAsyncCallToAllClients, 174, "Async Call To All Clients", "be", kVaries, kVaries) \
  X(kOpAsyncCallRemote2, 175, "Async Call Remote 2", "be", kVaries, kVaries) \
  X(kOpAsyncCallToClient2, 176, "Async Call To Client 2", "be", kVaries, kVaries) \
  X(kOpCallService2, 177, "Call Service 2", "e", kVaries, kVaries)       \
  X(kOpAsyncCallRemoteOnThread, 178, "Async Call Remote On Thread", "be", kVaries, kVaries) \
  X(kOpAsyncCallOnThread, 179, "Async Call On Thread", "be", kVaries, kVaries) \
  X(kOpCallCloudAsync, 180, "Call Cloud Async", "e", kVaries, kVaries)   \
  X(kOpCallServiceAsync, 181, "Call Service Async", "e", kVaries, kVaries) \
  X(kOpCallCloudPartner, 182, "Call Cloud Partner", "e", kVaries, kVaries) \
  X(kOpCallServiceAsync2, 183, "Call Service Async 2", "e", kVaries, kVaries) \
  X(kOpCallCloudURL, 184, "Call Cloud URL", "e", kVaries, kVaries)

enum kOpcode : uint8_t {
#define QSL_OP_ENUM(id, number, name, layout, pops, pushes) id = number,
  QSL_OPCODES(QSL_OP_ENUM)
#undef QSL_OP_ENUM
};

// Operators shared by the operand families (the byte after 2..11). The
// expression compiler's own operator numbers are these; a minus without a
// left operand becomes kOpNeg and "=" inside an expression kOpEq.
enum kOperator : uint8_t {
  kOpMul = 1, kOpDiv = 2, kOpAdd = 3, kOpSub = 4, kOpConcat = 5, kOpAssign = 7, kOpGt = 8, kOpGe = 9,
  kOpLt = 10, kOpLe = 11, kOpNe = 12, kOpNot = 13, kOpAnd = 14, kOpOr = 15, kOpNeg = 17, kOpEq = 18,
};
constexpr int kOperatorLimit = 19;  // operator bytes lie below

// Keywords (the byte after 160): 1 leaves the innermost block, 2..11
// convert the top cell.
enum kKeyword : uint8_t {
  kKwLeaveBlock = 1, kKwToInt = 2, kKwToBool = 3, kKwToReal = 4, kKwToStr = 5, kKwToVal = 6,
  kKwToLong = 7, kKwToDate = 8, kKwToTime = 9, kKwToDuration = 10, kKwToUlong64 = 11,
};

// Inline built-in indexes (the byte after 128).
enum kInline : uint8_t {
  kInReturn = 0, kInMid = 1, kInRight = 2, kInLeft = 3, kInAsc = 4, kInTrue = 5, kInFalse = 7, kInLen = 9,
  kInFirstInRange = 10, kInLastInRange = 11, kInExit = 13, kInStop = 14, kInRound = 21, kInBlank = 28,
  kInNonblank = 29, kInBlankDate = 30, kInNonblankDate = 31, kInBlankTime = 32, kInNonblankTime = 33,
  kInMod = 38, kInEndOfCode = 39, kInChr = 42, kInTestBit = 43, kInSquareRoot = 46, kInPower = 47,
  kInRandom = 48, kInBitAnd = 49, kInWindowResume = 51, kInBitXor = 52, kInUchr = 53,
  kInBlankDuration = 54, kInNonblankDuration = 55, kInBitOr = 56,
};

// One row of the table.
struct QslOpInfo {
  const char* name;    // null: no such opcode
  const char* layout;  // operand letters, see above
  int8_t pops;
  int8_t pushes;
};

namespace qsl_opcodes_detail {
struct Table {
  QslOpInfo rows[256];
  constexpr Table() : rows{} {
#define QSL_OP_ROW(id, number, name, layout, pops, pushes) rows[number] = QslOpInfo{name, layout, pops, pushes};
    QSL_OPCODES(QSL_OP_ROW)
#undef QSL_OP_ROW
  }
};
inline constexpr Table kTable{};
}  // namespace qsl_opcodes_detail

// The row of an opcode byte; its name is null for bytes that are no
// instruction.
constexpr const QslOpInfo& QslOp(uint8_t op) { return qsl_opcodes_detail::kTable.rows[op]; }
