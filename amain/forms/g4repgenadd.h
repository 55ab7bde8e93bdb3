// Adding rows in the report designer: each of its add buttons (numbered
// with the row type it adds) prepares a new row with defaults taken from
// what is marked (set, section, line, a free place on the line, the next
// place in the criteria window) and opens the row's inspector; the row is
// stored only by OK there. Button 201 opens the report's criteria window
// to try it. Main thread only.
#pragma once

// After button `button` of designer window wn; false when the button is
// not the designer's.
bool RepGenDAfter(short wn, int button);
void AddFormatRow(short wn, int type, int setNo);
void AddFormatRowToSet(short wn, int type);
void RepGenAddCode(short wn);
void RepGenAddSet(short wn);
void RepGenAddMatrix(short wn);
void RepGenAddField(short wn, int type);
