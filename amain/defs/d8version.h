// The program's version numbers, start banner and version line.
#pragma once

#include "base/m4versionnum.h"

class hstring;

// "Korvelheim 8.5 (32) for Linux (x86-64), (64-bit pointers, 64-bit db
// access) starting"
void StartBannerText(hstring& out);
// The version text (user-interface text 901), " (build ", the build
// number and ")".
void VersionLineText(hstring& out);
// Logs the version line: level 1 in a tool run, else level 3.
void VersionMessage();

// The display name of the program for its program type (user-interface
// texts 1802, 1888..1899, 20450..20455, 22300..22310); text 1802 when the
// chosen text is empty. Without language tables: the brand name.
void GetProgramName(hstring& out);
// out: a length-byte string, or a C string when asCString; null: nothing.
void GetProgramName(char* out, bool asCString);
// The user-interface text number of the program name for a program type
// and product name (before the fallback to 1802).
int ProgramNameTextNumber(int programType, const hstring& productName);

class stringhash;
// Records the page address of url as visited (without "http://", without
// the query and fragment, without trailing '/'); logs " get " and the
// address at the first visit. Then extends url with "?cc=" cc and
// "&lc=" (or "?lc=") lc when they are not empty.
void GetAllLinkedPages(hstring& url, stringhash* visited, const char* cc, const char* lc);
