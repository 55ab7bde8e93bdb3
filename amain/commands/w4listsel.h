// Selection mappers of the list windows (reports, documents, exports,
// imports, maintenance runs, registers, settings); for the report and
// documents lists the selected row back to the
// names running it needs (procedure name, criteria and definition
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

// The report list's mapper: flag 0 the row-th report whose title holds
// every word of the select string; flag 1 a user-defined report (its
// "UserDefRepVc" record made on first use from the row's texts); flag 2 a
// report-generator report (procedure = the row's second text, class
// "RepGenRClass"). Outputs as GetDsWSel2.
void GetRsWSel2(int row, const char* rowText, const char* secondText, const char* select, int flag, char* procName,
                char* specClass, char* defClass, char* shortName);
void GetRsWSel(int wn, int row, char* procName, char* specClass, char* defClass, char* shortName);
// The export and import lists (every word of the select string), the
// maintenance list (one substring; procName cleared first): procedure
// name, criteria class, definition class of the row-th entry.
void GetEsWSel(int wn, int row, char* procName, char* specClass, char* defClass);
void GetIsWSel(int wn, int row, char* procName, char* specClass, char* defClass);
void GetMsWSel(int wn, int row, char* procName, char* specClass, char* defClass);
// The register list: the list class of the row-th register (levels 5 and
// 9 neither listed nor counted); cleared first, buffer of 41.
void GetRegsWSel(int wn, int row, char* listClass);
// The settings list: the window class of the row-th settings entry;
// message 1374 with the class when it has no definition.
void GetSetupsWSel(int wn, int row, char* windowClass);
