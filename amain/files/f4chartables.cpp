#include "files/f4chartables.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/m4alloc.h"
#include "base/m4lang.h"
#include "files/f4file.h"
#include "records/m4fatal.h"
#include "startup/m4global.h"

namespace {

// Files of this size or more are not mapped: sizes are 32-bit.
constexpr int64_t kMaxMappedSize = int64_t(1) << 31;

// The whole file in a new allocator block (its size word is the file
// length); null when it cannot be read or is empty.
uint8_t* LoadWholeFile(const char* path, int32_t* size) {
  *size = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size >= int64_t(kMmMaxRequest)) {
    close(fd);
    return nullptr;
  }
  int32_t n = int32_t(st.st_size);
  auto* data = static_cast<uint8_t*>(m4malloc(n));
  int32_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, data + got, size_t(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += int32_t(r);
  }
  close(fd);
  if (got != n) {
    m4free(data);
    return nullptr;
  }
  *size = n;
  return data;
}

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
  int32_t size = 0;
  uint8_t* qct = LoadWholeFile(path, &size);
  ggp->fruTable = MapTableFile(objectFolder, "tarno.fru");
  ggp->touTable = MapTableFile(objectFolder, "tarno.tou");
  ggp->upcTable = MapTableFile(objectFolder, "tarno.upc");
  ggp->locTable = MapTableFile(objectFolder, "tarno.loc");
  if (!qct || size < kQctEntrySize) M4Fatal("tarno.qct missing", nullptr, M4NoType);
  InitUnicode(ggp);
  ggp->qctData = qct;
  ggp->qctSize = size;
}
