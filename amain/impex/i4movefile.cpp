#include "impex/i4movefile.h"

#include <array>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "files/f4path.h"

namespace {

// folder/name as a length-byte path; false when it does not fit.
bool Joined(const std::string& folder, const std::string& name, std::array<unsigned char, 256>* out) {
  hstring path;
  path.copy_data(folder.data(), int(folder.size()));
  AddPathComponent(path, name.c_str());
  if (path.length() > kF4MaxPath) {
    const std::string line = "M4MoveFile: the path of " + name + " in " + folder + " is longer than 255 bytes, not moved";
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return false;
  }
  (*out)[0] = static_cast<unsigned char>(path.length());
  std::memcpy(out->data() + 1, path.data(), size_t(path.length()));
  return true;
}

}  // namespace

int M4MoveFile(const std::string& name, const std::string& from, const std::string& to) {
  if (name.empty()) return kMoveFileNoName;
  std::array<unsigned char, 256> source{}, target{};
  if (!Joined(from, name, &source) || !Joined(to, name, &target)) return kMoveFileFailed;
  if (!F4FileExists(source.data())) return kMoveFileSourceMissing;
  if (F4FileExists(target.data())) return kMoveFileTargetExists;
  return F4Move(source.data(), target.data()) == 0 ? kMoveFileDone : kMoveFileFailed;
}
