#include "files/f4safename.h"

#include <string>
#include <string_view>

#include "base/hstring.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4name.h"

bool IsNamePart(std::string_view part) {
  if (part.find("..") != std::string_view::npos) return false;
  for (char c : part) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 32 || b == 127) return false;
  }
  return true;
}

bool IsOnePathComponent(std::string_view name) { return !name.empty() && name != "." && IsNamePart(name); }

bool CreateTempFileChecked(const char* caller, std::string_view prefix, std::string_view extension, hstring& name) {
  const std::string p(prefix), e(extension);
  if (!IsNamePart(p) || !IsNamePart(e) || p.size() > 100 || e.size() > 100) {
    const std::string line = std::string(caller) + ": the prefix or extension is not part of one file name, refused";
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return false;
  }
  if (!F4DirExistsC("tmp")) F4CreateCDir("tmp");
  // A bounded number of tries: a folder that refuses every file is
  // reported, not fatal.
  for (int attempt = 0; attempt < 1000; attempt++) {
    hstring candidate;
    GenerateFileName("tmp/", candidate, p.c_str(), e.c_str(), nullptr, false);
    int file;
    if (F4Create(candidate, &file, F4FILE_EXCLUSIVE, 0, 0) != 0) {
      if (!F4DirExistsC("tmp")) break;
      continue;
    }
    F4Close(file);
    name = std::move(candidate);
    return true;
  }
  const std::string line = std::string(caller) + ": no temporary file could be created in tmp/";
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return false;
}
