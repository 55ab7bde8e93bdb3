// The report variables of a report-generator run and the evaluation of a
// definition's texts: selections, conditions, print conditions, code and
// lookups, and the fields of a set's current record.
//
// Variables live in the variable pool of the running execution context;
// names compare without regard to case. Failed evaluations cancel the
// thread's report with their fixed reasons ("eval failed 1" ...).
#pragma once

#include <string>

#include "forms/g4repgendef.h"
#include "vm/m4atom.h"

struct glExecType;
struct TransVar;

// While a scope lives, the thread evaluates a definition's texts in the
// restricted mode (a definition a client sent): one expression, reading
// calls only.
struct RepGenRestrictedScope {
  bool saved;
  RepGenRestrictedScope();
  ~RepGenRestrictedScope();
};
bool RepGenRestricted();
// Evaluates or compiles a definition text in the thread's mode.
bool RepGenEval(const char* text, stack_type wanted, glExecType* exec, char* error);
bool RepGenTestEval(const char* text, stack_type wanted, glExecType* exec, char* error);

// Whether the stack type may be the type of a report variable.
bool RepGenTypeSupported(int stackType);

void SetupVariables(const RepGenView& view);
void AddRepVariable(int rowIndex, const std::string& name, stack_type type, const std::string& registerName,
                    glExecType* exec);
// The variable of the context's pool, null when none.
TransVar* RepGenVar(glExecType* exec, const std::string& name);
// A variable's value as text (decimals 2).
std::string RepGenVarText(glExecType* exec, TransVar* var);
// Stores the text into the variable, converted to its type.
void RepGenVarSetText(glExecType* exec, TransVar* var, const std::string& text);

// Evaluates text (cut to limit bytes, ";" appended) for a string, a
// decimal value or a boolean; false when it fails.
bool RepGenEvalStr(glExecType* exec, const std::string& text, size_t limit, std::string* out, short decimals = 2);
bool RepGenEvalVal(glExecType* exec, const std::string& text, m4val* out);

bool GetCondRange(glExecType* exec, int rowIndex, const RepGenRowType& row, std::string* text);
std::string RepGenSetCodeStr(const RepGenRowType& row);
bool TestBoolCond(glExecType* exec, const std::string& field, bool fallback);
bool TestPrintCond(const RepGenView& view, int setNumber);
void RepGenEvalCode(glExecType* exec, const RepGenRowType& row);
void LookupPost(glExecType* exec, const RepGenRowType& row);
// The same for row rowIndex of the view, with what the row resolves kept
// in the view's memo for the run.
void LookupPostRow(glExecType* exec, const RepGenView& view, int rowIndex);
// The selection test of row (index rowIndex) for its set's current record.
bool TestSelection(glExecType* exec, const RepGenView& view, int rowIndex);
int GetSetFieldType(glExecType* exec, int setNumber, const RepGenView& view, const std::string& fieldName);
bool GetSetNoFieldStr(glExecType* exec, int setNumber, const RepGenView& view, std::string* text,
                      const std::string& fieldName, std::string* link);
// The same for the field that row rowIndex reads, the set's variable and
// the field resolved once for the run (the view's memo).
int GetRowFieldType(glExecType* exec, int setNumber, const RepGenView& view, int rowIndex,
                    const std::string& fieldName);
bool GetRowFieldStr(glExecType* exec, int setNumber, const RepGenView& view, int rowIndex, std::string* text,
                    const std::string& fieldName, std::string* link);
// The value field (of type M4Val) row rowIndex reads, where the set's image
// keeps it; null when the row reads any other kind of field or none.
const m4val* GetRowValField(glExecType* exec, int setNumber, const RepGenView& view, int rowIndex,
                            const std::string& fieldName);
// The accumulator of Total row rowIndex (the variable named by its Cond2
// and index), kept in the view's memo; null when the pool holds none.
TransVar* RepGenRowAccumulator(glExecType* exec, const RepGenView& view, int rowIndex);
// Empties the view's memo: a run starts.
void ResetRepGenMemo(const RepGenView& view);
