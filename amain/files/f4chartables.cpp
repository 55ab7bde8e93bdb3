#include "files/f4chartables.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "files/f4file.h"
#include "base/m4fatal.h"

namespace {

// Files of this size or more are not mapped: sizes are 32-bit.
constexpr int64_t kMaxMappedSize = int64_t(1) << 31;

m4mappedtable MapTableFile(const char* folder, const char* name) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  handle_dummy_struct* slot = nullptr;
  const void* p = MapFile(path, &slot, nullptr);
  return m4mappedtable{static_cast<const uint8_t*>(p), p ? MappedLength(slot) : 0};
}

}  // namespace

const void* MapFile(const char* path, handle_dummy_struct** lengthSlot, int* error) {
  if (lengthSlot) *lengthSlot = nullptr;
  if (error) *error = 0;
  // A named pipe in a mapped file's place would block the open forever.
  int fd = F4OpenRegular(path, O_RDONLY);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  struct stat st;
  void* p = MAP_FAILED;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_size <= 0 || st.st_size >= kMaxMappedSize) {
    err = EFBIG;
  } else {
    p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) err = errno;
  }
  close(fd);
  if (p == MAP_FAILED) {
    if (error) *error = err;
    return nullptr;
  }
  if (lengthSlot) *lengthSlot = reinterpret_cast<handle_dummy_struct*>(uintptr_t(st.st_size));
  return p;
}

int64_t MappedLength(handle_dummy_struct* lengthSlot) {
  return int64_t(reinterpret_cast<uintptr_t>(lengthSlot));
}

void LoadQCT(const char* path, const char* objectFolder) {
  // Mapped, not read: a start touches only the entries it looks at, from
  // the page cache, instead of copying all 160 KB into fresh pages.
  handle_dummy_struct* slot = nullptr;
  const auto* qct = static_cast<const uint8_t*>(MapFile(path, &slot, nullptr));
  const int64_t size = qct ? MappedLength(slot) : 0;
  gbasep->fruTable = MapTableFile(objectFolder, "tarno.fru");
  gbasep->touTable = MapTableFile(objectFolder, "tarno.tou");
  gbasep->upcTable = MapTableFile(objectFolder, "tarno.upc");
  gbasep->locTable = MapTableFile(objectFolder, "tarno.loc");
  if (!qct || size < kQctEntrySize) M4Fatal("tarno.qct missing");
  InitUnicode(gbasep);
  gbasep->qctData = qct;
  gbasep->qctSize = int32_t(size);
}
