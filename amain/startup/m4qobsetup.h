// The QOB folder in the data folder, and the write test of the data
// folder.
//
// With the new package layout the shipped objects (the resource folder's
// "qob/") are copied into the data folder's QOB folder once per program
// build: the empty marker file "qdf.copied.<build number>" in the QOB
// folder says that this build's objects are in place, so later starts (and
// objects a server wrote there since) are left alone. The two files a
// client received from its server, "serverip.dat" and "clientfiles.dat",
// survive the replacement through "tmp/".
#pragma once

class hstring;

// Copies the shipped objects into the QOB folder when needed (above);
// creates the work folder first when it did not exist before this start.
void CopyQobFolder(bool workFolderExisted);
// restore false: copies folder + name to "tmp/" + name (an older copy
// there is removed first); restore true: copies it back.
void KeepQobFolderFile(const hstring& folder, const char* name, bool restore);
// Creates and deletes "writetest.tmp" in the working folder. False when
// that is not possible; with showError the user is told (text 23110).
bool TestQDBFolderWrite(bool showError);
