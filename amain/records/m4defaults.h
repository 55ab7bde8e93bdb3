// Default data and named import files.
//
// A new database is filled from "DBDEF.TXT", each new company from
// "DEFAULT.TXT" and "DEFAULT2.TXT", text backups found by
// FindInstallationFile (impex/i4import.h): first in the country's folder,
// then plainly, each in the working folder before the resource folder. A
// script routine may take over either import for the chosen country
// ("ImportDbdefForDefaultCountry", "ImportDefaultForDefaultCountry": true
// when it imported).
//
// The country folder is the first of: the "SelCountry" text of
// "SelCountryBlock"; the first comma-separated item of the device's
// default countries when it has at least 3 characters; the code of the
// VAT law (the installation's default law, else "VATLaw" of the
// installation's "CYBlock") when it is not empty and not "0". A folder
// name that is not a plain name (letters, digits, "_", "-") comes from a
// setting that must not lead a path elsewhere: it is not used (logged),
// and the plain file name stays.
#pragma once

#include <cstdint>
#include <string>

class hstring;

// The country folder for default files; empty when none applies or the
// chosen name is not a plain one.
std::string DefaultCountryFolder();
// Prefixes name with the country folder and "/"; false (name unchanged)
// when there is no folder or the result would pass 255 bytes (a cut path
// would name another file).
bool PreFixLangNameIfNeeded(hstring& name);

// The text import of the file under the import name "AutIn"; the thread's
// report-cancel flag is cleared first. False when it was not imported.
// (Declared with the database set-up in records/m4localdb.h.)
//   bool ReadNamedFile(const hstring& path, bool showWindow);
// ReadNamedFile2 (records/m4progtype.h) names the import and imports
// locally in a client company.

// ReadNamedFile with the window inside a hold and flush of the database.
bool ImportTextFile(const hstring& path);

// The current company's defaults: "ImportDefaultForDefaultCountry", else
// "DEFAULT.TXT" and, only when that exists, "DEFAULT2.TXT"; the company's
// formats are loaded again after each import.
void ReadDefault();
// The database's defaults: "DBDEF.TXT" unless
// "ImportDbdefForDefaultCountry" imported; the default-data flag of the
// global record is set meanwhile, inside one hold of the database.
void ReadDBDefault();
