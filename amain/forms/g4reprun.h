// Running a report-generator definition: the report variables and job are
// prepared, then a stack of running sets advances one step at a time (each
// step reads at most one record of the innermost set, tests it and prints
// the sections due), and at the end the report-end section is printed and
// the job closed. All output goes through the report output interface of
// the running thread.
#pragma once

#include "forms/g4repsets.h"

struct glExecType;
struct VarPool;

// The set stack: slot 0 the report level, slot N the set nested N deep.
constexpr int kRepGenSetSlots = 100;
using RepGenSetStack = RepGenRunningSet* [kRepGenSetSlots];

// The nesting depth of the deepest set of the definition (levels of its
// set rows); above kRepGenSetSlots - 1 the definition cannot run.
int RepGenNestingDepth(const RepGenView& view);

// Prepares a run: pool holds the values given in the criteria
// window. False (nothing started) for a definition nested too deeply.
bool InitGenerateReport(glExecType* exec, const RepGenView& view, VarPool* pool, RepGenSetStack& sets);
bool StepRepGenReport(glExecType* exec, RepGenSetStack& sets, int* depth);
void EndGenerateReport(glExecType* exec, RepGenSetStack& sets, const RepGenView& view);
// Frees every set left on the stack (a run ended early).
void FreeRepGenSets(RepGenSetStack& sets, int depth);
// The whole run on the calling thread.
void DoGenerateReport(glExecType* exec, const RepGenView& view, VarPool* pool);
void RepGenHd(glExecType* exec, int* line, bool* side, const std::string& text);
bool SkipSectionIfInnerNotEmpty(const RepGenView& view, int setNumber, int kind);
// Prints section kind of set setNumber for the set in slot index.
void ApplyFormat(const RepGenView& view, int setNumber, int kind, glExecType* exec, RepGenSetStack& sets, int index);
