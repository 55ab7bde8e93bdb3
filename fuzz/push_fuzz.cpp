// Fuzz target of what a server pushes to a client and of the script-file
// rules a client applies at login. The first byte picks what the rest is:
//   0  the body of server message 31 (a pushed image) as the client reads
//      it: a length, the bytes, a pad byte and the image type;
//   1  the body of server message 2002 (a notification): two strings;
//   2  the rules buffer of the script files (a count, then per entry a
//      length-byte name, "needed" and "reload"), applied with a request
//      that touches no file and stops the run when a name that could leave
//      the script folder reaches it.
// Nothing may crash, leak, read outside the input or allocate what the
// input only claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_init.h"
#include "winmgr/w4push.h"
#include "winmgr/w4qslfiles.h"
#include "winmgr/w4window.h"
#include "wire/c4memreader.h"

namespace {

bool PlainRelative(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find('/', start) == std::string::npos ? name.size() : name.find('/', start);
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  AllocWindowTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const uint8_t kind = data[0];
  mem_reader in;
  in.set(data + 1, int32_t(size - 1), 0);
  switch (kind % 3) {
    case 0:
      (void)ReceiveDisplayImage(in);
      break;
    case 1:
      ReceiveUserNotification(in);
      break;
    default: {
      const std::string rules(reinterpret_cast<const char*>(data + 1), size - 1);
      uint8_t reload = 0;
      (void)ApplyQslFileRules(rules, &reload, [](const std::string& name, bool, int index, int count) {
        if (!PlainRelative(name) || index < 1 || index > count) std::abort();
        return (index & 1) != 0;
      });
      break;
    }
  }
  for (int wn = 1; wn <= 100; wn++)
    if (WindowOpen(wn)) WClose(short(wn), 1);
  return 0;
}
