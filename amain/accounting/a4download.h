// Downloading one file from the server the program works for, waiting
// until it is there (the script built-in DOWNLOADFILE).
#pragma once

#include <string>

// Fetches the server's file source into the local path target: the old
// target is removed and its folders made first. In a client of a remote
// server the file comes over the client's connection (binary: a plain
// file, else one in the attachment format); otherwise the program is its
// own server and the file is copied from its working folder (a path that
// would leave it is refused, logged). True when the target is there
// afterwards; a download that breaks off leaves no target.
bool QSLDownloadFile(const std::string& source, const std::string& target, bool binary);
