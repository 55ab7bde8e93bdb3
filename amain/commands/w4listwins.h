// The list windows of reports, documents, exports, imports, maintenance
// runs, settings, registers and modules: their rows from the registration
// tables (the current module's entries the user may see), their set-up
// after opening and the commands that open them. Main thread only.
#pragma once

// Sets window wn up after opening: fills the list of the list classes and
// presets their criteria record ("Media", "OKmode", "JobDf", "Custf"),
// then runs the window's open step (the script hook "OnOpenWindow", else
// the built-in one).
void SetupDlg(int wn);
// List fillers: each empties the list (see the exceptions), appends the
// rows and selects row 0. Entries of another module and of level 5 are
// left out.
void SetRsWList(int wn);   // reports; the global table merged into a language's own
void SetDsWList(int wn);
// The report list as archive rows (kind 22: display text, a blank
// navigation link's id, no comment, the procedure name and the criteria
// class), then the report-generator reports, behind a big-endian 32-bit
// count, as a new handle in *slot (a handle already there, other than
// the marker -1, is freed).
struct handle_dummy_struct;
void FillArchiveReports(int wn, handle_dummy_struct** slot);   // documents, then the user-defined documents
void SetEsWList(int wn, bool reload);
void SetIsWList(int wn, bool reload);
void SetMsWList(int wn, bool reload);
// Settings: all true every module's, a module given (non-empty) that
// module's instead of the current one.
void SetupList(int wn, bool all, const char* module);
// Registers (only with an open company database; level 9 left out too).
void SetRegsWList(int wn);
// Modules of the kind (0 module, 1 app, 2 role) with level 1; not emptied
// first; flag 1 marks the current module.
void SetModWList(int wn, int kind);
// Enables (flag 0) or disables the report list's "Custf" 2 choice.
void M4ValButStat(int wn, int flag);
// The first control (0-based) of wn showing the named field of its
// register; -1 when none.
int ControlForField(int wn, const char* fieldName);
// The openers of the list windows.
void ActivateReportList(int wn);
void ActivateDocumentList(int wn);
void ActivateSetupList(int wn);
void ActivateRegistersList(int wn);
void ActivateRegsList(int wn);
void ActivateImportList(int wn);
void ActivateExportList(int wn);
void ActivateMaintList(int wn);
// The module menu of the settings list "SetupAllClass": item 1 lists every
// module's settings ("f1" blank), item n >= 2 those of the module at
// place n - 2 of the module table ("f1" its code).
void DoSetupAllClassMenu(short wn, short item);
