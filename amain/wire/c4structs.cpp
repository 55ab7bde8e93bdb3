#include "wire/c4structs.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "values/m4sha.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

std::atomic<ClonePasswordSource> g_passwordSource{nullptr};

// Without a registered source only the command line holds a password.
void DefaultClonePassword(hstring& out) {
  out.copy_data("", 0);
  if (gbasep && gbasep->cmd.enableCloningValue.length() > 0) {
    out = gbasep->cmd.enableCloningValue;
    return;
  }
}

}  // namespace

void ROSendAuth(m4area* area, const hstring& key, const hstring& text) {
  hstring digest;
  HMACSHA1String(key, text, digest);
  ROSendStrm(area, digest);
}

void DrawCloneChallenge(clone_challenge* challenge) {
  for (int i = 0; i < kChallengeBytes; i++) challenge->bytes[i] = uint8_t(GetRandom(32, 127));
  challenge->issued = 1;
}

ClonePasswordSource SetClonePasswordSource(ClonePasswordSource source) {
  return g_passwordSource.exchange(source);
}

bool mem_reader::get_hmac_challenge(const clone_challenge* slot, int32_t socket, const char* peer,
                                    void* serverMutex) {
  auto* mutex = static_cast<pthread_mutex_t*>(serverMutex);
  clone_challenge copy;
  if (slot) {
    if (mutex) pthread_mutex_lock(mutex);
    copy = *slot;
    if (mutex) pthread_mutex_unlock(mutex);
  }
  hstring key;
  ClonePasswordSource source = g_passwordSource.load();
  if (source) source(key);
  else DefaultClonePassword(key);
  hstring answer;
  get_string(answer);
  char line[200];
  if (key.length() == 0) {
    // No clone password: an empty key would let anyone clone.
    std::snprintf(line, sizeof line, "get_hmac_challenge -> false, no clone password set, socket %d, peer %.80s",
                  int(socket), peer ? peer : "");
    LogCText(line, kVerbDebug, nullptr);
    return false;
  }
  hstring challenge;
  challenge.copy_data(copy.bytes, kChallengeBytes);
  hstring expected;
  HMACSHA1String(key, challenge, expected);
  const bool same = answer.length() == expected.length() && expected.length() > 0 &&
                    CRYPTO_memcmp(answer.data(), expected.data(), size_t(expected.length())) == 0;
  if (same && copy.issued) return true;
  std::snprintf(line, sizeof line, "get_hmac_challenge -> false, socket %d, peer %.80s, INIT %d", int(socket),
                peer ? peer : "", int(copy.issued));
  LogCText(line, kVerbDebug, nullptr);
  return false;
}
