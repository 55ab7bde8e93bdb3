// Moving a named file or folder from one folder to another, as imports
// move the files they have read into their done folder.
#pragma once

#include <string>

// Results of M4MoveFile (scripts read the numbers).
enum kMoveFileResult : int {
  kMoveFileDone = 0,
  kMoveFileSourceMissing = 1,
  kMoveFileTargetExists = 2,
  kMoveFileFailed = 3,
  kMoveFileNoName = 255,
};

// Moves from/name to to/name. A joined path longer than the file layer
// carries (255 bytes) is not moved: logged, kMoveFileFailed.
int M4MoveFile(const std::string& name, const std::string& from, const std::string& to);
