#include "sync/y4peersecret.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "base/hstring.h"
#include "files/f4log.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/u4pwhash.h"

namespace {

constexpr const char kStoreFile[] = "peerlogins.secrets";
constexpr size_t kStoreLimit = 1 << 20;  // a file larger than this is not ours

using Key = std::pair<int, int32_t>;

std::map<Key, std::string> ReadStore() {
  std::map<Key, std::string> out;
  std::ifstream in(kStoreFile, std::ios::binary);
  if (!in) return out;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > kStoreLimit) {
    LogCText("Follower passwords: peerlogins.secrets is too large and is not read", kVerbSilent, nullptr);
    return out;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    int company = 0;
    int32_t serNr = 0;
    std::string coded, password;
    if (words >> company >> serNr >> coded && FromBase64(coded, password)) out[{company, serNr}] = password;
  }
  return out;
}

// Written whole to a new owner-only file that then replaces the old one.
bool WriteStore(const std::map<Key, std::string>& store) {
  std::string text;
  for (const auto& [key, password] : store)
    text += std::to_string(key.first) + " " + std::to_string(key.second) + " " + Base64Of(password) + "\n";
  const std::string temp = std::string(kStoreFile) + ".new";
  (void)unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), kStoreFile) != 0) {
    (void)unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string Field(const record& row, const char* name) {
  hstring h;
  if (row.field_offset(name) < 0) return std::string();
  row.get_string(name, h);
  return h.length() > 0 ? std::string(h.data(), size_t(h.length())) : std::string();
}

}  // namespace

std::string StoredPeerPassword(int company, int32_t serNr) {
  const auto store = ReadStore();
  const auto found = store.find({company, serNr});
  return found == store.end() ? std::string() : found->second;
}

std::string TakePeerPassword(FileDesc2* reg, const record& row, int company, int32_t serNr) {
  const std::string given = Field(row, "Password");
  if (given.empty()) return StoredPeerPassword(company, serNr);
  auto store = ReadStore();
  store[{company, serNr}] = given;
  if (!WriteStore(store)) {
    LogCText("Follower passwords: peerlogins.secrets could not be written; the password stays in its row",
             kVerbSilent, nullptr);
    return given;
  }
  // The row keeps no copy.
  record emptied(reg);
  emptied.copy(row.get_dpr());
  emptied.set_cstring("Password", "");
  if (!m4_UpdatePost(reg, row.get_dpr(), emptied.get_dpr(), company))
    LogCText(("Follower passwords: the password of row " + std::to_string(serNr) +
              " was kept but could not be removed from its row")
                 .c_str(),
             kVerbSilent, nullptr);
  return given;
}
