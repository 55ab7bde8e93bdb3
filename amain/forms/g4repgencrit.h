// The criteria window of a report-generator report ("RepGenRClass"):
// built on demand from the definition's rows (selections with an input
// label, inputs, check boxes, radio buttons and texts, then run, cancel and
// the medium), opened on the definition record, its controls editing the
// window's own variables, seeded from the report's variables. OK runs the
// report (GenerateReport). One such window at a time. Main thread only.
#pragma once

struct FileDesc2;
struct RepGenView;
struct VarPool;

// Opens the criteria window of the "RepGenVc" definition image;
// pool (owned by the call, released on every path; null: a new empty
// pool) holds the report's variables, set up from the definition when
// setupVariables is true. The window number, 0 when none opened.
int OpenRepGenSpecWindow(FileDesc2* reg, const void* definition, void* pool, bool setupVariables);

// The window rectangle of a definition's criteria window (left,
// top, right, bottom), its size clamped to what the screen holds.
void RepGenSpecRect(const RepGenView& view, int* left, int* top, int* right, int* bottom);
