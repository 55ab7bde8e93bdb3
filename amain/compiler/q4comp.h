// The compiler context and its symbol table.
//
// Every thread that compiles QSL owns one glCompType (GetThreadComp). It
// holds the whole state of one compilation: the token just read and the
// source cursor (lexer, q4lex.h), the symbol table with its hash and name
// pool, the built-in and operator tables filled by the built-in
// declarations, the value-type and operator stacks of the expression
// compiler (q4expr.h), the statement-compiler tables, the code store and
// the error state (q4diag.h).
//
// Symbol table: symbols are numbered from 0 in order of creation; each
// entry links to the next of its hash chain (2048 chains, -1 ends). Names
// are kept upper-cased in the name pool, each ended by a zero byte. The
// tables grow by doubling; more than kMaxSymbols symbols are refused with
// the compile error "Out of symbol numbers" (the symbol number is 16-bit).
//
// Ice area: an immutable snapshot of the five symbol tables, taken by
// SaveIceArea once the built-ins are declared and copied into a context by
// NewIceAreas before each compilation unit. When none is taken, NewIceAreas
// has the built-in layer declare them (CompilerHooks::declareBuiltins) and
// takes it then: the start-up only drops the snapshot (ClearIceArea) where
// the declarations may have changed. Readers hold the snapshot by
// reference, so retaking it never frees what another thread is copying.
//
// A context is used only by the thread that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "values/m4val.h"
#include "vm/m4atom.h"

struct glExecType;
struct m4envtype;
struct m4LangState;
struct FileDesc2;
struct BlockDesc;

// Symbol classes; the numbers are those of the built-in declarations.
enum SymClass : int16_t {
  SY_TYPESTR = 22,  // an interned argument-type or flag string of a built-in
  SY_FUN = 23,      // value: index in the built-in table
  SY_KEYW = 24,     // value: keyword number
  SY_USER = 25,     // value: statement-scope entry of a variable, routine or label
  SY_OP = 28,       // value: operator number
  SY_UNKNOWN = 29,  // a name seen but not declared
  SY_ENUM = 30,     // value: the integer of an enumeration member or named constant
};

constexpr int kHashBuckets = 2048;
constexpr int kMaxSymbols = 32000;
constexpr int kMaxNameLen = 255;
constexpr int kMaxBuiltins = 1604;
constexpr int kOperatorRows = 23;
// Initial sizes made by the built-in set-up (Bs2_setup).
constexpr int kInitialSymbols = 6000;
constexpr int kInitialNamePool = 40000;

struct SymbolEntry {
  int16_t next;     // next symbol of the hash chain, -1 ends
  int16_t cls;      // SymClass
  int32_t nameOff;  // offset of the upper-cased name in the name pool
  int16_t value;    // meaning by class
  int16_t label;    // 1 for statement labels of the unit
};

// One declared built-in function.
struct BuiltinDecl {
  int16_t family;    // 0x80 .. 0x88, the instruction byte
  int16_t index;     // 0 .. 255
  int16_t argTypes;  // symbol of the type string (stack_type bytes, 0 ends)
  int16_t argFlags;  // symbol of the flags string, -1 when no argument has a flag
  int16_t nameSym;
  uint8_t updating;  // changes the database: only in UPDATING routines
  int32_t result;    // stack_type of the result, 0 for a procedure
  char name[71];
};

// One operator row, indexed by operator number.
struct OperatorRow {
  int16_t precedence;
  int16_t operands;  // 1 prefix, 2 infix, 4 increment/decrement
  int32_t cls;       // 1 arithmetic, 2 concatenation, 3 comparison, 4 logical
  int16_t code;
  int16_t symbol;
};

// A value type with its array and vector flags, as the compiler checks it.
struct co_full_type {
  int16_t type;
  uint8_t array;
  uint8_t vector;
};

// Value-type stack entry (mirrors one cell of the run-time data stack).
constexpr uint8_t kTypeFromVar = 1, kTypeArray = 2, kTypeVector = 4;
struct CoTypeEntry {
  int16_t type;
  int16_t scope;     // the variable's block level (valid with kTypeFromVar)
  int32_t varNo;     // its variable descriptor
  int32_t symEntry;  // its statement-scope symbol entry
  uint8_t flags;
};

// A variable of the unit (or a transaction variable bound by name).
struct CoVarDesc {
  int16_t slot;
  int16_t type;  // for arrays and vectors the element type
  uint8_t array, vector, trans;
  FileDesc2* reg;
  BlockDesc* block;
  int16_t strLen;
};

// Statement-scope symbol entry: what a SY_USER symbol stands for.
// Kinds: ')' local variable, '.' argument by value, '/' argument by
// reference, '*' routine of this unit, ',' routine called by name,
// '1' remote routine, '-' statement label, '0' export symbol.
struct CoScopeSym {
  char kind;
  int16_t level;     // block level
  int32_t number;    // variable, routine or label number
  int32_t useCount;
  int32_t scopeId;
  int32_t line;      // the 1-based source line of the declaration
  int16_t symbol;
  // The symbol's class and value before this entry took it over.
  int16_t savedClass, savedValue;
  // A local variable's name as written in its declaration, at most
  // kScopeNameChars characters (the warnings show it).
  char name[24];
};
constexpr int kScopeNameChars = 23;

// A routine known to the unit.
constexpr int kMaxRoutineArgs = 100;
struct CoRoutine {
  int16_t result;
  char kind;
  int32_t label;
  int8_t callLevel;  // 0 inner, 1 outer, 2 ordinary
  int32_t nameOff;
  uint8_t global, updating, webPublic;
  int32_t entry;
  int16_t strLen;
  int16_t argCount;
  co_full_type args[kMaxRoutineArgs + 1];
  uint8_t marks[kMaxRoutineArgs + 1];
};

// A jump target.
struct CoLabel {
  int32_t address;  // -1 while unresolved
  int16_t level;
  int32_t block;    // the frame block it was placed in (0 the unit's top)
  int16_t kind;     // 0 routine, 1 IF, 2 WHILE, 4 FOR, 5 statement label
};
struct CoBackpatch {
  int32_t label;
  int16_t level;
  int32_t block;  // the frame block of the jump
  int32_t position;
  int32_t opcode;
  int32_t line;
};

// A window name given to WINDOWBEGIN: the code position of that call and
// the name (in the name pool).
struct CoWindowExport {
  int32_t position;
  int32_t nameOff;
};
// An EVENT block: its body label and the position of its event-type byte.
struct CoEvent {
  int32_t bodyLabel;
  int32_t typePos;
};

// Limits. Operator and value-type stacks, code store and nesting depth
// end the unit with a compile error when passed; the process lives.
constexpr int kOpStackSize = 64;
constexpr int kTypeStackSize = 3000;
constexpr int kCodeStoreMax = 8000000;
constexpr int kMaxNesting = 200;
constexpr int kBackpatchMax = 20001;
constexpr int kMaxRoutines = 2000;
constexpr int kMaxVariables = 500000;  // variables and arguments of one unit
constexpr int kMaxUserLabels = 400;
constexpr int kLabelStackMax = 100;
constexpr int kMaxEvents = 99;
constexpr int32_t kBlockFrame = 0x10000;

struct glCompType {
  // Token state (lexer).
  int32_t token;
  std::string tokText;  // upper-cased for identifiers; raw for literals
  const unsigned char* tokStart;  // the token's first source byte
  int16_t tokOp;
  int16_t tokInt;
  int16_t tokSym;
  m4val tokVal;
  int tokHash;
  unsigned char quote;
  // Source cursor: [srcStart, srcEnd) is the text; no NUL follows it.
  const unsigned char* src;
  const unsigned char* srcStart;
  const unsigned char* srcEnd;
  const unsigned char* lineStart;
  int32_t lineCount;  // line ends passed so far
  int32_t line;       // line used for reports (copied when an expression starts)
  int32_t prevErrLine;
  int32_t errCount;
  int32_t warnCount;
  bool halted;        // a limit was passed: the lexer gives end of source
  // The source is UTF-8 (a byte-order mark, or non-ASCII bytes that are
  // well-formed UTF-8): its string literals are taken as they are, not
  // converted from the code page of the literals.
  bool srcUtf8 = false;

  // Symbol table.
  int16_t heads[kHashBuckets];
  std::vector<SymbolEntry> symbols;
  std::vector<char> namePool;
  int32_t symbolCount;
  int32_t unitMark1, unitMark2;

  // Built-in and operator tables (filled by the built-in declarations).
  std::vector<BuiltinDecl> builtins;
  int32_t builtinCount;  // declarations counted so far (-1 before the first)
  OperatorRow ops[kOperatorRows];

  // Expression compiler.
  CoTypeEntry typeStack[kTypeStackSize + 1];
  int16_t typeTop;
  int16_t typeBase;  // value-type entries below belong to enclosing expressions
  int16_t opStack[kOpStackSize + 1];
  int16_t opTop;
  int16_t parens;
  co_full_type lastResult;
  int32_t depth;  // nesting of expressions, arguments and subscripts

  // Statement-compiler state.
  std::vector<CoScopeSym> scopeSyms;
  std::vector<CoVarDesc> vars;
  std::vector<int32_t> scopeStack;  // scopeSyms size at each open scope
  int16_t blockLevel;
  std::vector<CoRoutine> routines;
  int32_t currentRoutine;  // -1 outside any routine
  std::vector<CoLabel> labels;
  std::vector<CoBackpatch> backpatches;
  std::vector<int32_t> labelStack;  // open labels of the blocks being compiled
  // Each open block: its keyword (0 BEGIN, 3 FOR, 6 WHILE, 24 IF, 35 SWITCH), plus kBlockFrame
  // when it opened a local frame.
  std::vector<int32_t> blockKinds;
  // The value type (4 string, 12 long integer) of each open SWITCH.
  std::vector<int16_t> switchTypes;
  int32_t transScopeMark;  // scopeSyms size before the transaction variables
  // Where the position of the next routine entry is patched: bytes 4..7 of
  // the code part, then the link field of the last entry written.
  int32_t lastLink;
  // The open frame blocks, innermost last, each by a number unique in the
  // unit: a jump stays inside its own frame block.
  std::vector<int32_t> frameIds;
  int32_t frameCount;
  // Statement labels: label number -> label.
  std::vector<int32_t> userLabels;
  // The unit's window and event tables (written after its code).
  std::vector<CoWindowExport> windowExports;
  std::vector<CoEvent> events;

  // Code store: emitted at the execution context's pc; grown on demand up
  // to kCodeStoreMax bytes.
  std::vector<unsigned char> code;

  // Modes.
  bool colouring;
  bool evalMode;
  // Evaluating a text a client sent (report definitions run on the
  // server): one expression, calls only of reading built-ins and of GLOBAL
  // routines that do not update.
  bool restricted = false;
  unsigned char* evalError;  // length-byte text of the first error, may be null
  bool autoProto;
  bool langMode;    // compiling the arguments of SETLANGMODE
  int16_t langArg;  // argument position being compiled there
  int16_t cpSlot;   // code page of string literals
  int16_t cpVariant;  // 2: literals are taken as they are
  // The program-wide names saved around a compilation are kept per context.
  std::string sourceFile;
  std::string langCode;
  bool hadLangState;  // the thread had a language state before compiling
  // The ice area the tables were last copied from (NewIceAreas then only
  // puts back what a unit can change).
  std::shared_ptr<const void> ice;
  int32_t iceSymbols;  // symbols of that ice area
  bool iceTouched;     // a scope took over one of those symbols
  bool pristine;       // the tables are exactly the ice area's
};

// Allocates the fixed tables of a fresh context; the symbol tables stay
// empty until the built-in set-up makes them (Symtab_create).
void Comp_init(glCompType* comp);
// The calling thread's compiler context, made (Comp_init, then
// NewIceAreas) on first use; freed when the thread ends.
glCompType* GetThreadComp();

// Fresh empty symbol tables: room for entries symbols and poolBytes of
// names, all chains empty, counters 0, no built-ins, operator table zero.
void Symtab_create(glCompType* comp, int entries, int poolBytes);

// The symbol number of name (cut to 255 bytes, upper-cased), created with
// class SY_UNKNOWN when create is set; -1 when absent or refused.
short Symbol_2find(m4envtype* env, const char* name, glExecType* exec, glCompType* comp, unsigned char create);
short Symbol_2find(glCompType* comp, const char* name, int len, bool create);
// name already upper-cased and at most 255 bytes; hash from SymbolHash.
int FindSymbol(m4envtype* env, const char* name, int len, int hash, glExecType* exec, glCompType* comp,
               unsigned char create);
// The value of the named symbol in the calling thread's context; -1 none.
short Symbol_value(m4envtype* env, const char* name, unsigned char create);
// The same for a length-byte name.
short Symbol_p_value(m4envtype* env, const unsigned char* name, unsigned char create);
const char* GetSymCString(short symbol, const glCompType* comp);
// Forgets the variables, routines and labels of the previous unit.
void Clear_symbols(glCompType* comp);

// The hash of an upper-cased name: the accumulator step per byte and the
// bucket at the end.
constexpr int32_t SymbolHashStep(int32_t d, unsigned char c) {
  uint32_t u = uint32_t(d) + c;
  u *= 1025u;
  int32_t s = int32_t(u);
  return s ^ (s >> 6);
}
constexpr int SymbolBucket(int32_t d) {
  uint32_t h = uint32_t(d) * 9u;
  return int((h ^ (h >> 11)) & 0x7ff);
}
int SymbolHash(const char* name, int len);

// The upper-case form of a byte by the thread's case table (ASCII when the
// thread has none).
unsigned char CoUpper(unsigned char c);

// Ice area.
void SaveIceArea(glCompType* comp);
// Starts comp from the ice area, made first when none is taken and the
// declarations are registered.
void NewIceAreas(glCompType* comp);
// Whether an ice area has been taken.
bool HaveIceArea();
// Drops the ice area (tests, shutdown, and where the declarations may have
// changed: the next unit makes it again).
void ClearIceArea();

// A register or settings-block name: a name ending in k or K is a block.
BlockDesc* VcBlock(const char* name, FileDesc2** reg, BlockDesc** block);

// The fixed language state under which literals are read. saved receives
// the thread's state, savedCode the context's language code.
void SetCompilerLangState(m4LangState* saved, char* savedCode);
void RestoreCompilerLangState(const m4LangState* saved, const char* savedCode);
