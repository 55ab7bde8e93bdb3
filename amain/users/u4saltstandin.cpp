#include "users/u4saltstandin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "base/hstring.h"
#include "base/m4time.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "values/m4sha.h"

namespace {

constexpr const char kSecretFile[] = "loginsalt.key";
constexpr int kSecretBytes = 32;

std::mutex g_mutex;
std::string g_secret;  // GUARDED_BY(g_mutex)

bool ReadAll(int fd, char* into, int n) {
  int done = 0;
  while (done < n) {
    const ssize_t got = read(fd, into + done, size_t(n - done));
    if (got <= 0) return false;
    done += int(got);
  }
  return true;
}

std::string LoadOrMakeSecret() {
  char bytes[kSecretBytes];
  const int fd = F4OpenRegular(kSecretFile, O_RDONLY | O_NOFOLLOW);
  if (fd >= 0) {
    const bool ok = ReadAll(fd, bytes, kSecretBytes);
    close(fd);
    if (ok) return std::string(bytes, kSecretBytes);
  }
  M4RandomBytes(bytes, kSecretBytes);
  const int out = open(kSecretFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool kept = false;
  if (out >= 0) {
    kept = write(out, bytes, kSecretBytes) == kSecretBytes;
    close(out);
  }
  if (!kept) LogCText("The login salt secret could not be kept: unknown names get salts for this run only",
                      kVerbSilent, nullptr);
  return std::string(bytes, kSecretBytes);
}

}  // namespace

std::string StandInSalt(const std::string& name) {
  std::string secret;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_secret.empty()) g_secret = LoadOrMakeSecret();
    secret = g_secret;
  }
  hstring key;
  key.copy_data(secret.data(), int(secret.size()));
  // As NewPasswordSalt: "0" and 40 of the 95 printable characters, drawn
  // by rejection from a keyed stream instead of the random source.
  std::string salt = "0";
  for (int counter = 0; salt.size() < 41 && counter < 1000; counter++) {
    const std::string message = name + '\0' + std::to_string(counter);
    hstring text, out;
    text.copy_data(message.data(), int(message.size()));
    HMACSHA256StringBin(key, text, out);
    for (int i = 0; i < out.length() && salt.size() < 41; i++) {
      const unsigned char b = static_cast<unsigned char>(out.data()[i]);
      if (b < 190) salt.push_back(char(32 + b % 95));
    }
  }
  return salt;
}

void ForgetStandInSecret() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_secret.clear();
}
