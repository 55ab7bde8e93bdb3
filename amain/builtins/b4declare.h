// The built-in declarations: what the language knows by name before any
// source is compiled. Bs2_setup fills a compiler context (compiler/q4comp.h)
// with the keywords, the built-in functions with their signatures, family
// and index (b4table.h), their updating marks, the operators and the named
// constants of the definitions file; SaveIceArea then keeps the filled
// tables as the template of later contexts.
//
// Declaration errors are shown with ErrorC / ErrorS and the set-up goes on
// with the next declaration.
//
// Definitions file "qsldefs.qob" in the QOB folder: a sequence of records,
// each a length byte, that many bytes of name and a 32-bit big-endian
// value; a zero length byte or the end of the file ends it. A record cut
// short by the end of the file is not entered.
#pragma once

#include <cstdint>

struct glCompType;
struct m4builtinsenv;

// Keywords and operators as the set-up enters them.
struct KeywordRow {
  const char* name;
  int16_t code;
};
struct OperatorDecl {
  const char* symbol;
  int16_t code, precedence, operands;
  int32_t cls;
};
extern const KeywordRow kKeywordRows[];
extern const int kKeywordRowCount;  // 78
extern const OperatorDecl kOperatorDecls[];
extern const int kOperatorDeclCount;  // 21 symbols of 20 codes ("<>" and "!=" share 12)

// Fills the compiler context (null: the calling thread's) from scratch:
// fresh symbol tables and built-in count, the family 0x80 members with
// DefaultValRoundoff and DefaultCurRoundoff, Bs_keyw_l, the operators and,
// the named constants: with fromObject those of "qsldefs.qob" in the QOB
// folder, else those of the definitions source "amaster/qsldefs.h" in the
// working folder ("#define NAME integer" lines); none when the file is
// missing. Every call starts over, so a second call declares everything
// again.
void Bs2_setup(bool fromObject, glCompType* comp = nullptr);
// The same, always declaring each built-in, keyword and operator in turn.
// Bs2_setup copies the tables that these declarations give, computed when
// the program was compiled, whenever the thread's case table and letter
// types are those they were computed with; tests compare the two.
void Bs2_setupOneByOne(bool fromObject, glCompType* comp = nullptr);

// Declares one built-in: entry number = the context's count of
// declarations, which goes up by one first. Refused (false, an error shown)
// for a name of 71 characters or more, past the limit of kMaxBuiltins
// entries and for an index outside 0..255. A name declared again (compared
// without regard to case) points to the later entry from then on.
bool Define_C_Function(m4builtinsenv* env, const char* name, int resultType, const char* letters, int index,
                       int family, glCompType* comp);
// Marks a declared built-in as updating; false with an error shown when the
// name is unknown or not a built-in.
bool Updating_C_Function(m4builtinsenv* env, const char* name, glCompType* comp);
// The keywords, the built-ins of every family but those of Bs2_setup
// itself (SetupInternalPrimitives part-way), then the updating marks.
void Bs_keyw_l(m4builtinsenv* env, glCompType* comp);
// The 32 declarations that Bs_keyw_l makes part-way: the first 32 rows of
// family 0x88.
void SetupInternalPrimitives(m4builtinsenv* env, glCompType* comp);
// Finds or creates the symbol of name (upper-cased) and gives it class and
// value; the symbol number, -1 when the table refused it.
int Bs_new_symbol(m4builtinsenv* env, const char* name, int cls, int value, glCompType* comp);
// Enters the named constants of the definitions file "qsldefs.qob" in the
// QOB folder (big-endian entries: u8 n, n bytes name, i32 value; a length
// byte of 0 or the end of the file ends them, an entry cut short too) as
// enumeration symbols; nothing when the file is missing.
void ReadDefsFile(m4builtinsenv* env, glCompType* comp);
