// Checking a report-generator definition row by row before it runs and
// whenever the designer asks: names must be plain tokens, registers, keys,
// blocks and fields must exist, variable types must be supported,
// expressions must compile (exactly the text the run evaluates), radio
// buttons must not conflict and sets must not nest deeper than a run
// holds.
#pragma once

#include <string>

#include "forms/g4repgendef.h"

struct glExecType;

// Checks the definition window wn shows: true when it passes, or when the
// window holds no "RepGenVc" definition. showFailure shows the first
// failing row's message; listAll lists every row instead ("Check Report")
// and returns true.
bool CheckReport(int wn, bool showFailure, bool listAll);
// The listing of every row with its numbers, description and message, on
// the screen.
void CheckReport2(int wn);
// The listing on the thread's current medium.
void CheckReportListing(const RepGenView& view);
// Checks a whole definition in a fresh variable pool: true when every row
// passes; else the first failing row's index and message.
bool CheckRepGenView(const RepGenView& view, int* failedRow, std::string* message);
// One row (the definition's variables already set up).
bool TestReportRow(glExecType* exec, int rowIndex, const RepGenRowType& row, const RepGenView& view,
                   std::string* message);
bool TestReportRowField(glExecType* exec, const RepGenRowType& row, int stackType, std::string* message);
// setType: the set row's type (Register or Register Matrix).
bool CheckFieldName(int setType, FileDesc2* reg, BlockDesc* block, const std::string& fieldName,
                    std::string* message);
// Whether the text is a plain name: a letter or "_", then letters, digits
// and "_".
bool RepGenPlainToken(const std::string& text);
