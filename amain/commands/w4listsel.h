// Selection mappers of the documents list: the selected row back to the
// names running it needs (procedure name, specification and definition
// classes, short name), with the rows of user-defined and report-generator
// documents. Main thread only.
#pragma once

// Row flag 0: the row-th document of the current module that the user
// may see and whose title contains the select string (case ignored);
// flag 1: a user-defined document (its "UserDefRepVc" record is created
// on first use from the row's two texts); flag 2: a report-generator
// report (no procedure, class "RepGenRClass"). Outputs are C strings of
// at most 40 bytes (buffers of 41, each may be null); row -1 leaves them
// as passed. specClass is also read: a new user-defined document of a
// type without a class of its own stores what it holds.
void GetDsWSel2(int row, const char* rowText, const char* secondText, const char* select, int flag, char* procName,
                char* specClass, char* defClass, char* shortName);
// The same for the selected row of documents list wn (its texts, flag and
// select string).
void GetDsWSel(int wn, int row, char* procName, char* specClass, char* defClass, char* shortName);
// The global current document name (a C string of at most 40 bytes).
const char* CurrentDocName();
void SetCurrentDocName(const char* name);
