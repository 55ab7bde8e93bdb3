// The byte-code interpreter: code readers, the slice loop (Interp2), the
// instruction loop (Interp3) and the dispatcher of the less frequent
// instructions (Interp3LessCalledOnes).
//
// Instruction format: one opcode byte, then its operands; 16- and 32-bit
// operands big-endian; jump and call offsets signed 32-bit, relative to
// the end of the 4-byte operand; names as Pascal strings. Every read stays
// inside the running part's code area (offset 8 up to the tables): code
// that reads outside it ends the run with the run-time error "Code out of
// bounds".
//
// Opcodes (frozen: the compiler emits them, objects store them):
//    2 Operand (16-bit integer family)  u8 operator
//    4 Operand (string family)          u8 operator
//   32 string                           u8 n, n bytes
//   33 Byte                             u8
//   34 Integer                          i16
//   35 Push zero
//   37 long string                      u16 n, n bytes
//   64 Get Var                          u8 type, u8 scope, i8 index
//   80 Put Var                          u8 type, u8 scope, i8 index
//   96 Make Block                       u8 scope, u8 argument count,
//                                       declarations (u8 type, 3 flag bytes,
//                                       Make_var operands), 0
//  128 builtin function (inline)        u8 index
//  129 Builtin Function 0x81            u8 (not used)
//  130, 135 builtin function (general)  u8 index
//  131-134, 136 Builtin Function 0x83.. u8 index
//  160 Keyword                          u8 keyword
//  163 Call                             i32 offset
//  164 Call External                    u8 mode, u8, u8 argument count, name
//  165 Goto                             i32 offset
//  166, 168-170, 174-176, 178, 179      u8 call kind, u32 entry offset
//  167 Queue Call                       u8 call mode, u8 queue mode, u32 entry
//  171 Goto if false                    i32 offset
//  172, 173, 177, 180-184 service calls u32 entry offset
#pragma once

#include <cstdint>

#include "values/m4val.h"
#include "vm/m4vars.h"  // Make_var

struct glExecType;
struct m4envtype;
struct stack_atom;

enum kOpcode : uint8_t {
  kOpIntOp = 2,
  kOpStrOp = 4,
  kOpString = 32,
  kOpByte = 33,
  kOpInteger = 34,
  kOpPushZero = 35,
  kOpLongString = 37,
  kOpGetVar = 64,
  kOpPutVar = 80,
  kOpMakeBlock = 96,
  kOpInline = 128,
  kOpBuiltin81 = 129,
  kOpGeneral1 = 130,
  kOpBuiltin83 = 131,
  kOpBuiltin84 = 132,
  kOpBuiltin85 = 133,
  kOpBuiltin86 = 134,
  kOpGeneral2 = 135,
  kOpBuiltin88 = 136,
  kOpKeyword = 160,
  kOpCall = 163,
  kOpCallExternal = 164,
  kOpGoto = 165,
  kOpCallRemote = 166,
  kOpQueueCall = 167,
  kOpAsyncCallRemote = 168,
  kOpAsyncCallToClient = 169,
  kOpThreadCallRemote = 170,
  kOpGotoIfFalse = 171,
  kOpCallService = 172,
  kOpCallCloud = 173,
  kOpAsyncCallToAllClients = 174,
  kOpAsyncCallRemote2 = 175,
  kOpAsyncCallToClient2 = 176,
  kOpCallService2 = 177,
  kOpAsyncCallRemoteOnThread = 178,
  kOpAsyncCallOnThread = 179,
  kOpCallCloudAsync = 180,
  kOpCallServiceAsync = 181,
  kOpCallCloudPartner = 182,
  kOpCallServiceAsync2 = 183,
  kOpCallCloudURL = 184,
};

// Operators shared by the operand families.
enum kOperator : uint8_t {
  kOpMul = 1, kOpDiv = 2, kOpAdd = 3, kOpSub = 4, kOpConcat = 5, kOpAssign = 7, kOpGt = 8, kOpGe = 9,
  kOpLt = 10, kOpLe = 11, kOpNe = 12, kOpNot = 13, kOpAnd = 14, kOpOr = 15, kOpNeg = 17, kOpEq = 18,
};

// Inline built-in indexes (instruction 128).
enum kInline : uint8_t {
  kInReturn = 0, kInMid = 1, kInRight = 2, kInLeft = 3, kInAsc = 4, kInTrue = 5, kInFalse = 7, kInLen = 9,
  kInFirstInRange = 10, kInLastInRange = 11, kInExit = 13, kInStop = 14, kInRound = 21, kInBlank = 28,
  kInNonblank = 29, kInBlankDate = 30, kInNonblankDate = 31, kInBlankTime = 32, kInNonblankTime = 33,
  kInMod = 38, kInEndOfCode = 39, kInChr = 42, kInTestBit = 43, kInSquareRoot = 46, kInPower = 47,
  kInRandom = 48, kInBitAnd = 49, kInWindowResume = 51, kInBitXor = 52, kInUchr = 53,
  kInBlankDuration = 54, kInNonblankDuration = 55, kInBitOr = 56,
};

// Code readers at the context's pc; each advances it. Outside the code
// area: the run-time error, a zero result, and pc left unchanged.
bool GETBYTEf(glExecType* exec, unsigned char* out);
bool GETWORDf(glExecType* exec, short* out);
int GETLONGf(glExecType* exec, int* out);
// dst: 256 bytes.
bool GETPSTR(glExecType* exec, char* dst);
bool GETCSTR(glExecType* exec, char* dst);
bool GET_VAL(glExecType* exec, m4val* out);

// Runs code from startPc of the code part whose body is code, at the code
// level, in slices of budget instructions (a budget below 1 counts as 1),
// until the code ends. Saves and restores the language state, the
// collation override and the code base around the run.
void Interp2(int startPc, const void* code, int level, unsigned char* abortFlag, int budget);
// At most budget instructions; true when execution ended (exit frame,
// stop, end of code, a run-time error, or the dispatcher ended it).
bool Interp3(m4envtype* env, glExecType* exec, int budget, unsigned char* abortFlag);
// One less frequent instruction whose opcode was read; 0 ends execution.
int Interp3LessCalledOnes(m4envtype* env, unsigned char op, glExecType* exec, int budget, unsigned char* abortFlag);

// The cell of variable index of scope s in the current call frame, its
// references followed; null after "GetVarAdr has failed".
stack_atom* VarCell(glExecType* exec, int scope, int index);
