// Files of one benchmark run in the temporary folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace benchtemp {

// A fresh, empty file of its own in the temporary folder, named after stem
// with the suffix (".qob"): two runs of one benchmark at once never share
// a file, so one run cannot cut or replace another's mapped object. The
// caller removes it.
inline std::string UniqueFile(const std::string& stem, const std::string& suffix) {
  std::string path = "/tmp/" + stem + "-XXXXXX" + suffix;
  const int fd = mkstemps(path.data(), int(suffix.size()));
  if (fd < 0) return "/tmp/" + stem + "-" + std::to_string(getpid()) + suffix;
  close(fd);
  return path;
}

}  // namespace benchtemp
