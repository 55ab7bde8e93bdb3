// Import, export and attachments: the services the base runtime calls.
#pragma once

class hstring;

// Logs the export counts per register of a detailed export and resets
// them.
void LogDetailedExport();
// Registers LogDetailedExport to run at the end of the job timer
// (base/m4time.h); called at start-up.
void InstallExportLogHook();

// out (a length-byte string) = folder, a "/" when the folder is not empty
// and does not already end in one, then the name. An empty name, or a path
// longer than 255 bytes, gives an empty out: a cut path would name another
// file.
void MakePathWFile(unsigned char* out, const hstring& folder, const hstring& name);
