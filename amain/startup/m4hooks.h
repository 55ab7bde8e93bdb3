// Small operations between the start-up sequence, the script compiler and
// the record, key and report machinery: the definitions file of named
// constants, recompiling on request, the language objects present, the
// product's short name, the second start-up initialisation, the customer
// classification conversion, synthetic key fields and report statistics.
#pragma once

#include <cstdint>

class hstring;
struct handle_dummy_struct;

// ---- Script support ----

// Recompiles the script sources and reloads what is built from them; in a
// client of a remote server only when allowedInClient (otherwise the user
// is told and the result is false).
bool CompileFiles(void* ignored, unsigned char allowedInClient, unsigned char flag);
// The second start-up initialisation: clears the quit request, deletes
// "qsl.log", builds the menus and starts the database layer; true when the
// database layer started.
bool Init2Things();
// Hooks of the compiler and the window builder that do nothing.
void G4Trace(const char* a, const char* b);
void AppendHandleToFile(const char* name, char* text, int codeLevel, handle_dummy_struct** h);
void WriteEnumToFile(char* name, int value);

// ---- Field hooks and report statistics ----

// The value of a synthetic key field: "UserAddr" is the thread's user
// address reference, cut to 255 bytes; other names leave out unchanged.
// name and out are length-byte strings.
void GetSyntField(const void* record, const unsigned char* name, unsigned char* out);
// The switch of "ModuleBlock" (16-bit; not 0: on) for the statistics
// rows under screen reports.
constexpr const char* kReportStatisticsField = "ReportStatistics";
// Remembers the start time and the context's database-transaction count
// of the report job that starts on this thread.
void ReportStatStart();
// Under a screen report (medium 6) with the switch on: a grey divider
// and the rows "DB Transactions" (the context's writes since the start)
// and "Seconds" (the time since the start), their values at column 400.
void ReportStatEnd();
