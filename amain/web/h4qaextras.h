// The two files a client package (".qa" archive) is sent with: appended to
// the archive's bytes on the way out, never stored in it.
//
// Archive file record (frozen with the archive format), for a path of
// folder parts and a file name:
//   for each folder part: 'D', one length byte, the part's bytes
//   'P'
//   'F', one length byte, the file name's bytes
//   0x01 0x24
//   8 zero bytes
//   the data length (32-bit big-endian), the data
//   4 zero bytes
//   one 'X' per folder part
#pragma once

#include <string>
#include <vector>

// Appends the record of the file at path (folders joined by "/", each part
// and the name cut to 255 bytes) holding data.
void AppendFileToQA(const std::string& path, const std::string& data, std::string* extra);
// "qob/serverip.dat": the host name clients reach this server by, ":" and
// the HTTP port in use; nothing when no web server listens.
void AddServerIPDotDat(std::string* extra);
// "qob/clientfiles.dat": the QOB folder's files a client of the package's
// platform fetches ("qob/" + name, one a line), for the languages of the
// comma-separated list (lower-cased; "eng" is always added). A package
// path naming no platform ("/macosx.", "/windows.", "/windowsnet.",
// "/linux.") adds nothing.
void AddClientfilesToDat(const std::string& packagePath, std::string* extra, const std::string& languages);
// The names AddClientfilesToDat lists, from the names of the QOB folder.
std::string ClientFilesList(const std::string& packagePath, const std::string& languages,
                            const std::vector<std::string>& folderNames);
