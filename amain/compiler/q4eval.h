// Evaluating expression texts: report formulas, computed columns and the
// EVALTOVAL built-in compile a text into a throw-away code block on the
// calling thread's own compiler context and run it at once.
//
// The code block is laid out as a code part so that the interpreter can
// run it: an 8-byte head (bytes 0..3 the end of the code minus 4), the
// expression's code from offset 8, then 128 14 (stop) and 128 39 (end of
// code).
//
// Texts come from users: nothing in them stops or corrupts the process.
// Every failure is a false result with the first error's text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/m4atom.h"

struct FileDesc2;
struct TransVar;
struct VarPool;
struct glExecType;
struct m4envtype;

// Compiles the text as one expression of type wanted into *code (the
// expression's code from offset 8). An empty text or ";" succeeds with no
// code. The whole text must be one expression ("Illegal expression
// syntax" otherwise); wanted 0 compiles statements to the end of the text.
bool compile_expr(m4envtype* env, const char* text, stack_type wanted, glExecType* exec,
                  std::vector<unsigned char>* code);
// Compiles and runs the text; its value is left on top of the data
// stack (statements, wanted 0, leave nothing). False on a compile error, a run-time error (the stacks are then as
// before) or an empty text. error: a length-byte buffer of 256 bytes for
// the first error's text, or null.
bool eval(const char* text, stack_type wanted, glExecType* exec, char* error);
// Compile only: true when the text compiles (an empty text is true).
bool test_eval(const char* text, stack_type wanted, glExecType* exec, char* error);
bool can_eval(const char* text, stack_type wanted, glExecType* exec, char* error);

// The restricted evaluation of texts that came from another machine (a
// report definition a client sends the server): the text must be one
// expression (wanted 0: of any type, its value dropped), and it may call
// only the reading built-ins of an allow-list (texts, numbers, dates,
// field and register reads) and GLOBAL routines that do not update, by a
// plain call. Anything else fails to compile with kRestrictedRefusal.
extern const char kRestrictedRefusal[];
bool RestrictedBuiltinAllowed(const char* name);
bool eval_restricted(const char* text, stack_type wanted, glExecType* exec, char* error);
bool test_eval_restricted(const char* text, stack_type wanted, glExecType* exec, char* error);

// Compiled texts kept for a run that evaluates the same few texts many
// times (a report generator's formulas, selection ranges and look-up keys
// are evaluated once a row). While an EvalCacheScope is open on a thread,
// eval and eval_restricted take a text's code from the cache when it was
// compiled for the same wanted type and mode, the same execution context,
// the same transaction variables (names, types, registers) and the same
// loaded objects; otherwise they compile it and keep it. Only texts that
// compiled are kept, at most kMaxEntries of them. A kept text's code is
// verified once, when it is kept, and stays registered for the fast loop
// while it is kept; a run holds the code it runs, so that a text compiled
// again meanwhile (a nested evaluation) does not free it under the run.
struct QslVerified;
// A field a text's code reads: the variable's and the field's names and
// the type the read asks for.
struct EvalFieldRead {
  std::string variable;
  std::string field;
  stack_type requested = STYP_UNK;
};
// One step of a numeric formula run without the interpreter
// (EvalCode::numeric): a field read (reads index), a whole-number
// or value constant, a value or longint operator, or the conversion to a
// value.
struct EvalNumStep {
  uint8_t op = 0;  // kOpGetTransVar, kOpByte (every whole constant), kOpVal, kOpValOp, kOpLongOp or kOpKeyword
  uint8_t operation = 0;  // the operator (kOpMul ...) or the keyword
  int16_t constant = 0;
  uint16_t read = 0;
  m4val value{};  // kOpVal's constant
};
struct EvalCode {
  std::vector<unsigned char> code;
  bool verified = false;  // registered for the fast loop (vm/m4verify.h)
  std::shared_ptr<const QslVerified> proved;  // its registration, when verified
  // Set when the code does nothing but read fields of transaction
  // variables (reads), push constants and join or compare texts: its
  // value is then the same wherever those fields hold the same values.
  bool onlyReads = false;
  std::vector<EvalFieldRead> reads;
  // Set when the code is one field read and nothing more (reads[0]; the
  // variable's type byte as compiled): run without the interpreter.
  bool oneRead = false;
  uint8_t oneReadType = 0;
  // Set when the code does nothing but read whole-number and value fields
  // of record variables, push whole-number and value constants, work them
  // with value or longint arithmetic and convert to a value (its value of
  // type numericType): the same steps are run without the interpreter,
  // with the interpreter's own arithmetic. numericReads are the fields
  // read; where each lies is kept in numericFields for the pool's stamp
  // (filled by the runs of the thread whose cache keeps the code).
  std::vector<EvalNumStep> numeric;
  std::vector<EvalFieldRead> numericReads;
  stack_type numericType = STYP_UNK;
  struct NumericField {
    const VarPool* pool = nullptr;
    uint64_t stamp = 0;
    TransVar* var = nullptr;
    FileDesc2* file = nullptr;
    int field = -1;
  };
  mutable std::vector<NumericField> numericFields;
  EvalCode() = default;
  EvalCode(const EvalCode&) = delete;
  EvalCode& operator=(const EvalCode&) = delete;
  ~EvalCode();
};
// A cache key is the text, a zero byte, the wanted type's byte and the
// mode ('r' restricted, 'f' free). A look-up names the three parts as they
// are (EvalCacheProbe), so that finding a kept text copies nothing.
struct EvalCacheProbe {
  std::string_view text;
  char wanted;
  char mode;
};
struct EvalCacheKeyHash {
  using is_transparent = void;
  size_t operator()(const EvalCacheProbe& p) const {
    return std::hash<std::string_view>()(p.text) ^ ((size_t(uint8_t(p.wanted)) << 8 | uint8_t(p.mode)) * 0x9E3779B97F4A7C15ull);
  }
  size_t operator()(const std::string& key) const { return (*this)(Probe(key)); }
  static EvalCacheProbe Probe(const std::string& key) {
    const size_t n = key.size() >= 3 ? key.size() - 3 : 0;
    return {std::string_view(key.data(), n), key.size() >= 3 ? key[n + 1] : char(0),
            key.size() >= 3 ? key[n + 2] : char(0)};
  }
};
struct EvalCacheKeyEqual {
  using is_transparent = void;
  static bool Same(const EvalCacheProbe& a, const EvalCacheProbe& b) {
    return a.wanted == b.wanted && a.mode == b.mode && a.text == b.text;
  }
  bool operator()(const std::string& a, const std::string& b) const { return a == b; }
  bool operator()(const EvalCacheProbe& a, const std::string& b) const {
    return Same(a, EvalCacheKeyHash::Probe(b));
  }
  bool operator()(const std::string& a, const EvalCacheProbe& b) const {
    return Same(EvalCacheKeyHash::Probe(a), b);
  }
};
struct EvalCache {
  static constexpr size_t kMaxEntries = 4096;
  struct Entry {
    const glExecType* exec = nullptr;
    uint64_t variables = 0;
    uint32_t objects = 0;
    std::shared_ptr<const EvalCode> code;
  };
  std::unordered_map<std::string, Entry, EvalCacheKeyHash, EvalCacheKeyEqual> entries;
  // The entries found last, by where their texts lay: a text evaluated
  // again from the same place is found without hashing it (its bytes are
  // compared with the key's, as the place may hold another text by now).
  // The map never removes an entry, and its elements stay where they are.
  struct Recent {
    const char* text = nullptr;
    const std::string* key = nullptr;
    Entry* entry = nullptr;
  };
  static constexpr unsigned kRecent = 8;
  Recent recent[kRecent];
  unsigned nextRecent = 0;
};
// The fields the kept code of the text reads (as eval would run it from
// the thread's open cache), when that code depends on nothing but them
// (EvalCode::onlyReads); null when no cache is open, the text is not kept
// for this context or its code depends on more.
std::shared_ptr<const EvalCode> EvalKeptReadsOnly(const char* text, stack_type wanted, glExecType* exec,
                                                  bool restricted);

// The kept code of the text (as eval would run it from the thread's open
// cache) when it is a numeric formula of the wanted type
// (EvalCode::numeric); null when no cache is open, the text is not kept
// for this context or its code is no such formula.
std::shared_ptr<const EvalCode> EvalKeptNumeric(const char* text, stack_type wanted, glExecType* exec,
                                                bool restricted);
// Runs a numeric formula's steps as eval runs them, without the stack:
// true with *out its value as a value; false, with nothing changed, where
// a field is not there as the steps read it (eval then runs the text in
// the interpreter).
bool EvalNumeric(const EvalCode& code, glExecType* exec, m4val* out);

// Makes cache the thread's evaluation cache for the scope (null: none);
// the one before is restored at its end.
class EvalCacheScope {
 public:
  explicit EvalCacheScope(EvalCache* cache);
  ~EvalCacheScope();
  EvalCacheScope(const EvalCacheScope&) = delete;
  EvalCacheScope& operator=(const EvalCacheScope&) = delete;

 private:
  EvalCache* saved_;
};
