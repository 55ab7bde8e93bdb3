// Import and export runs that a client starts on the server, and the
// picture of a record. The text importer and the export writers are not
// built yet: these run the import driver (impex/i4import.h) and note each
// export so the server's requests work end to end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileDesc2;
struct handle_dummy_struct;

// Whether the file is a complete backup (its prologue's mark reads "tb"):
// importing one replaces the users and access groups.
bool IsFullBackupFile(const std::string& path);
// Whether the calling session may import the uploaded file: a complete
// backup only for a user with the action right "AdminClient" (refusals
// logged).
bool ServerImportAllowed(const std::string& path);
// Imports the uploaded file (a path the caller has confined) under the
// import's name: the import driver; false when the file cannot be read.
bool DoServerImport(const std::string& importName, const std::string& path, bool flag);
// Imports from the text import input of the client's request (the input
// ends at the position given by SetImportEOF). Nothing to read yet: 0.
int16_t Do4Import(const std::string& importName, bool flag);
void SetImportEOF(int32_t position);

// The folder exports from clients are written to, under the working
// folder, created when missing.
constexpr const char* kExportFolder = "Export/";
// Runs the export named by the criteria's "repname" into path (a file the
// caller has confined to kExportFolder): the text backups ("DatabaseTBEn",
// "DatabaseTBNoDWHEn", "CompanyTBEn" of the thread's company) are written
// whole or not at all (a failure keeps the previous file); any other name
// has no exporter here and gets an empty file (logged). The status of the
// request.
int16_t DoExport2(const std::string& exportName, const std::string& path, bool onServer);
// The export the criteria record names into path (a file the caller
// has confined; empty: the export's routine names its own file): its
// period checked, then a text backup as above, else the program's own
// export or the routine of the name writing into the file opened at
// path. The status of the request.
class record;
int16_t DoExport2(record& spec, const std::string& path, bool onServer);
struct ExportRun {
  std::string exportName;
  std::string path;
};
std::vector<ExportRun> ExportRuns();
void ClearExportRuns();

// The picture of the record with that id (impex/i4images.h
// GetAttachedImageHandle; *image unchanged for an unknown id); *done, when
// given, is set in every case. *image is owned by the caller.
void Do_GetRecordImage(FileDesc2* reg, int32_t recid, handle_dummy_struct** image, int16_t* kind,
                       unsigned char* done = nullptr);
