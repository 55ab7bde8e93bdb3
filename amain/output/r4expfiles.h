// Export and import files of scripts and exports through the report
// output: a file created or opened by name, strings written to it as they
// are or padded to a width, and typed values written as export fields.
// When the thread's output goes out as report objects (and the file is
// not kept on the server) each operation becomes an item that the
// receiving side carries out on its own files.
#pragma once

#include <cstdint>
#include <string>

#include "engine/d4types.h"

class hstring;
class record;
struct m4area;

// Creates (or empties) the thread's export file; nothing for an empty
// name. A failure cancels the report with its reason.
void CreateQSLFile(const std::string& name);
void DoCreateQSLFile(const std::string& name);
// Closes the thread's export file, else the script's import file; the
// medium an import open kept comes back.
void CloseQSLFile();
void DoCloseQSLFile();
// Opens an existing or new file for export writes (at its end when
// appending); the local result, false when sending.
bool OpenExportQSLFile(const std::string& name, bool append);
// Opens the file as the script's import input under the report record
// (or a blank report-criteria record when none runs). False when it
// cannot be opened or no report-criteria register exists.
bool OpenImportQSLFile(const std::string& name);
// Whether the thread's file operations run here.
bool FileOpsLocal();

// Strings into the export file as they are: whole, padded or cut to a
// width (pad bytes before the text with padLeft), and a byte area in
// pieces of at most 255 bytes of whole UTF-8 characters.
void M4WriteStr(const std::string& text);
// The padded result, exactly width bytes (also the written bytes).
std::string M4WritePadText(const std::string& text, int width, char fill, bool padLeft);
void M4WritePad(const std::string& text, int width, char fill, bool padLeft);
void M4WriteArea(const m4area* area);

// One export field of a typed value (type 48: an hstring); nothing for a
// missing value.
void ExM4(const void* value, M4Type type, int width);
void ExM42(const void* value, M4Type type);

// A trace line of the report output: item 16 when sending (unless
// cancelled), else shown in the progress window's log (DoTraceStr).
void TraceStr(const std::string& text, int16_t n);
// A script trace as item 58 (unless cancelled); never local.
void SendQSLM4Trace(const char* message, const std::string& value);
// A script trace here, when the message or the value is not empty.
void QSLM4Trace(const char* message, const std::string& value);
// CR LF into the export file: item 35 when sending.
void NewLinDOS();
// The area written to the named file (appended with append): here when
// file operations run here, else item 68 flushed at once (the receiving
// side keeps the name to "Export/"). False when the local write failed.
bool M4WriteAreaToFile(const m4area* area, const std::string& name, bool append);
