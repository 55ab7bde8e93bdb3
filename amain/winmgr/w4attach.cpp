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
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "controls/w4repaint.h"
#include "engine/d4desc.h"
#include "links/l4archive.h"
#include "links/l4recid.h"
#include "links/l4windowdata.h"
#include "lists/u4usererr.h"
#include "mail/n4attachfile.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "sync/y4syncglue.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4window.h"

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

bool AttachFile(int wn, const char* path) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  if (MixedModeSync(false) && SingleUserMode()) {
    Error1(25751, "");
    return false;
  }
  if (d->accesslevel != 0 && d->accesslevel != 1 && d->accesslevel != 9) return false;
  if (!path || !*path) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error1(1665, path);
    return false;
  }
  close(fd);
  hstring owner;
  GetRecidStrForArchive(wn, owner);
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  bool attached = false;
  if (owner.length() > 0 && UnpackRecordIdStrH(owner, &reg, &image, &company) && reg && image) {
    const KeyDesc* key = MainKeyKdp(reg);
    const int saved = GetThreadCompno();
    if (company > 0) SetThreadCompno(company);
    if (key && m4_ReadFirstLPMain(reg, image, key->segCount, kIxExact, nullptr, nullptr))
      attached = AttachNamedFileC(path, reg, image, company > 0 ? company : saved, path);
    SetThreadCompno(saved);
  }
  if (reg && image) DisposePost(reg, &image);
  if (!attached) return false;
  FillArchiveW(wn);
  const int mother = WindowDesc(wn) ? WindowDesc(wn)->mwn : 0;
  if (WindDesc* m = mother > 0 ? WindowDesc(mother) : nullptr) {
    if (!m->rwd) m->rwd = new record_window_data;
    m->rwd->linked = 1;
    UpdateBics(mother);
    m4free(m->imageHandle);
    m->imageHandle = nullptr;
    SetUpdate(short(mother));
  }
  return true;
}
