#include "winmgr/w4attach.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "engine/d4byteturn.h"
#include "files/f4log.h"
#include "impex/i4regread.h"
#include "output/r4repobj.h"
#include "records/m4record.h"

namespace {

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

int32_t Get32(const unsigned char* at) {
  return int32_t(uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]));
}

// The criteria part read into a fresh "RcVc" record (host order).
void ReadCriteria(const char* text, int length, record& criteria) {
  if (!criteria.get_fnr() || length <= 0) return;
  FileDesc2* reg = nullptr;
  if (ReadRecordFromCString(text, length, "RcVc", nullptr, &reg, nullptr, criteria.get_dpr(), true) &&
      reg == criteria.get_fnr())
    Do_ByteTurnPost(reg, criteria.get_dpr(), kTurnToHost);
}

}  // namespace

std::string MakeSavedReport(const std::string& criteria, const std::string& stream) {
  std::string out;
  Put32(out, 1);
  Put32(out, uint32_t(criteria.size()));
  return out + criteria + stream;
}

bool ShowDownloadedReport(const std::string& path, record* criteriaOut) {
  bool shown = false;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  unsigned char header[8];
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8 && pread(fd, header, 8, 0) == 8) {
    const int64_t size = st.st_size;
    const int32_t n = Get32(header + 4);
    // N comes from the file: the criteria part must lie inside it, or the
    // replay would read past the mapped bytes.
    if (n < 0 || 8 + int64_t(n) > size || size > INT32_MAX) {
      Log("A saved report was not shown: its criteria length " + std::to_string(n) + " does not fit the file's " +
          std::to_string(size) + " bytes: " + path);
    } else {
      void* map = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        const char* bytes = static_cast<const char*>(map);
        record criteria("RcVc");
        ReadCriteria(bytes + 8, n, criteria);
        if (criteria.get_fnr() && criteria.field_offset("Media") >= 0) criteria.set_integer("Media", 6);
        unsigned char cancelled = 0;
        if (size > 8 + int64_t(n)) DoRepObj(bytes + 8 + n, int(size - 8 - n), 6, &cancelled, nullptr);
        shown = true;
        munmap(map, size_t(size));
        if (criteriaOut && criteria.get_fnr()) *criteriaOut = criteria;
      }
    }
  } else {
    Log("A saved report could not be read: " + path);
  }
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  return shown;
}
