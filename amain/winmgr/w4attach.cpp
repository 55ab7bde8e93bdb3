#include "winmgr/w4attach.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>

#include "engine/d4byteturn.h"
#include "files/f4log.h"
#include "impex/i4regread.h"
#include "records/m4record.h"
#include "wire/c4reportobj.h"
#include "output/r4replaystate.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "controls/w4repaint.h"
#include "engine/d4desc.h"
#include "links/l4archive.h"
#include "links/l4recid.h"
#include "links/l4windowdata.h"
#include "defs/d8usererr.h"
#include "impex/i4attach.h"
#include "impex/i4importfiles.h"
#include "mail/n4webthreads.h"
#include "records/m4dbread.h"
#include "records/m4linkwalk.h"
#include "records/m4image.h"
#include "winmgr/w4defs.h"
#include "sync/y4syncglue.h"
#include "values/m4textsearch.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4window.h"
#include "platform/osdesktop.h"
#include "base/m4time.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "impex/i4fixedformat.h"
#include "impex/i4textout.h"
#include "impex/i4transfile.h"
#include "links/l4chatreqs.h"
#include "links/l4rlinks.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4remote.h"
#include "server/s4services.h"
#include "winmgr/w4title.h"
#include "vm/m4atom.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"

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
        // A saved stream is played on the screen from version 0.
        int32_t version = 0;
        const int32_t medium = ReplayMediumOverride();
        SetReplayMediumOverride(6);
        if (size > 8 + int64_t(n)) RunRepObjChunk(bytes + 8 + n, int(size - 8 - n), &cancelled, &version);
        SetReplayMediumOverride(medium);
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
  // Without a path the person chooses the file; a web client's process
  // shows no dialog, and nobody is asked where no one can answer.
  char chosen[256] = {0};
  if (!path || !*path) {
    if (WebClientProcessMode() || !OpenAnyFile(chosen)) return false;
    path = chosen;
  }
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

PendingDownloadState& PendingDownload() {
  static PendingDownloadState state;  // main thread only
  return state;
}

void RequestDownloadFile(const std::string& localPath, const std::string& remoteName) {
  PendingDownloadState& p = PendingDownload();
  p.request = true;
  p.localPath = localPath;
  p.remoteName = remoteName;
}

void IdleFileTransfer(bool binary) {
  PendingDownloadState& p = PendingDownload();
  if (p.guard) return;
  p.guard = true;
  if (p.localPath.empty()) {
    p.request = false;
    p.inProgress = false;
  } else if (!p.inProgress) {
    p.inProgress = true;
    const int started = binary ? GetTransFileStartBin(p.localPath, p.remoteName)
                               : GetTransFile(p.localPath, p.remoteName, false);
    if (started != 0) {
      // The next step finds no path and clears the request.
      Log("The download of " + p.remoteName + " did not start (" + std::to_string(started) + ")");
      p.inProgress = false;
      p.localPath.clear();
    }
  } else if (GetTransFileSeg(p.remoteName, binary)) {
    p.inProgress = false;
    if (p.showAsReport) {
      (void)ShowDownloadedReport(p.localPath);
      p.showAsReport = false;
    }
    p.localPath.clear();
    p.remoteName.clear();
    if (!p.openAfter.empty()) {
      OpenFile(p.openAfter.c_str());
      p.openAfter.clear();
    }
  }
  p.guard = false;
}

namespace {

std::string AttText(const hstring& h) {
  return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
}

// A new empty file "tmp/<prefix><number>" made exclusively; its path.
std::string FreshTmpFile(const char* prefix, int* fd) {
  (void)mkdir("tmp", 0755);
  for (int i = 0; i < 65536; i++) {
    std::string path = std::string("tmp/") + prefix + std::to_string(i);
    const int f = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f >= 0) {
      *fd = f;
      return path;
    }
    if (errno != EEXIST) break;
  }
  *fd = -1;
  return std::string();
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool AttIsClass(const WindDesc* d, const char* cls) { return d && std::strcmp(d->wclass, cls) == 0; }

}  // namespace

bool LinkReportToWindow(int report, int target) {
  WindDesc* rd = WindowDesc(report);
  WindDesc* td = WindowDesc(target);
  FileDesc2* treg = WindowFile(target);
  FileDesc2* creg = WindowFile(report);
  if (!rd || !td || !treg || !creg || !rd->ra) return false;
  // The target: a record, or an archive owner for master and archive windows.
  hstring archiveOwner;
  const bool archive = std::strcmp(treg->cname, "RcVc") == 0 &&
                       (AttIsClass(td, "MasterWClass") || AttIsClass(td, "ArchiveWClass"));
  if (archive) {
    if (AttIsClass(td, "MasterWClass")) GetRecidStrForArchive(target, archiveOwner);
    else archiveOwner = td->subset;
    if (archiveOwner.length() <= 0) return false;
  } else if (!td->ra) {
    return false;
  }
  if (td->rs != 0 && td->rs != 2) return false;

  // The criteria part, then the screen output when the window holds one.
  // The criteria record as one text-backup record (its tag line, the
  // record, two line ends) in the neutral format a reader anywhere takes.
  std::string criteria;
  {
    ExpFile* saved = CurrentExpFile();
    ExpFile* text = NewExpFile(-1);
    SelectExpFile(text);
    {
      FixedExportFormat neutral;
      ExpField("RcVc");
      ExpLineEnd();
      RegisterOut(creg, rd->ra);
      ExpLineEnd();
      ExpLineEnd();
    }
    criteria.assign(text->buffer.data(), text->buffer.size());
    text->buffer.clear();
    SelectExpFile(nullptr);
    (void)DisposeExpFile(text);
    SelectExpFile(saved);
  }
  // The rendering of the report window's screen output is wired when
  // ScreenRepPrint exists; until then the saved report holds the criteria.
  const std::string bytes = MakeSavedReport(criteria, std::string());
  int fd = -1;
  const std::string path = FreshTmpFile("rep", &fd);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  close(fd);
  FileDesc2* attach = NameToVc(nullptr, "Attach2Vc");
  if (!written || !attach) {
    unlink(path.c_str());
    return false;
  }

  char title[256] = {0};
  GetWindowTitle(short(report), title);
  std::string name(title + 1, size_t(uint8_t(title[0])));
  if (name.empty()) name = "report";
  record a(attach);
  RecordNew(a);
  a.set_cstring("FileName", name.c_str());
  if (a.field_offset("PackTyp") >= 0) a.set_integer("PackTyp", 0);
  if (a.field_offset("Uploading") >= 0) a.set_integer("Uploading", 1);
  if (a.field_offset("FileSize") >= 0) a.set_long("FileSize", -1);
  if (a.field_offset("RepMark") >= 0) a.set_integer("RepMark", 1);
  if (a.field_offset("SerNr") >= 0) {
    record last(attach);
    last.set_long("SerNr", INT32_MAX);
    const int32_t next =
        m4_ReadLastLPMain(attach, last.get_dpr(), 1, kIxNearest, nullptr, nullptr) ? last.get_long("SerNr") + 1 : 1;
    a.set_long("SerNr", next < 1 ? 1 : next);
  }
  if (a.field_offset("UUID") >= 0) {
    m4_uuid_t id{};
    M4RandomBytes(id.bytes, int(sizeof id.bytes));
    a.set_uuid("UUID", &id);
  }
  if (!RecordInsert(attach, a.get_dpr())) {
    unlink(path.c_str());
    return false;
  }
  const int company = GetThreadCompno();
  if (archive)
    (void)RLinkArchive(archiveOwner, attach, company, a.get_dpr(), hstring());
  else
    (void)RLinkRecords(treg, WindowCompany(target), td->ra, attach, company, a.get_dpr(), hstring(), 0);

  hstring stored;
  GetAttachName(a, stored);
  const int32_t size = IsRemoteRegister(attach) ? SendTrans2File(path, AttText(stored)) : LocalTrans2File(path, AttText(stored));
  unlink(path.c_str());
  bool ok = size != -1;
  if (!ok) {
    // The attachment goes with its links: nothing points at a file that
    // never arrived.
    RemoveRLinks(attach, a.get_dpr(), company);
    (void)m4_DeletePost(attach, a.get_dpr());
  } else {
    record before(attach);
    before.copy(a.get_dpr());
    int32_t recid = -1;
    const KeyDesc* key = MainKeyKdp(attach);
    ok = key && m4_ReadFirstLPMain(attach, before.get_dpr(), key->segCount, kIxExact, &recid, nullptr);
    a.copy(before.get_dpr());
    if (a.field_offset("Uploading") >= 0) a.set_integer("Uploading", 0);
    if (a.field_offset("FileSize") >= 0) a.set_long("FileSize", size);
    ok = ok && RecordUpdate(attach, before.get_dpr(), a.get_dpr(), recid);
    if (!archive) (void)UpdateRLink(treg, WindowCompany(target), td->ra, attach, company, a.get_dpr(), hstring());
  }
  if (archive) UpdateAllArchives();
  return ok;
}

void ForEachWindowAttachment(int wn, const std::function<bool(record& attachment)>& visit) {
  FileDesc2* reg = WindowFile(wn);
  const WindDesc* d = WindowDesc(wn);
  if (!d || !reg || !d->ra) return;
  hstring from;
  if (!BuildRecordIdStrH(reg, WindowCompany(wn), d->ra, from) || from.length() <= 0) return;
  ForEachLinkedAttachment(from, [&](record&, record& attachment) { return visit(attachment); });
}

void PlayAttachedSound(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (AttIsClass(d, "SoundToolWClass") && d->mwn > 0) wn = d->mwn;
  ForEachWindowAttachment(wn, [](record& attachment) {
    hstring name;
    attachment.get_string("FileName", name);
    std::string upper = AttText(name);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    auto ends = [&upper](const char* tail) {
      const size_t n = std::strlen(tail);
      return upper.size() >= n && upper.compare(upper.size() - n, n, tail) == 0;
    };
    if (!(ends(".WAV") || ends(".AU") || ends(".AMR"))) return true;
    (void)Download2File(attachment, true);
    return false;
  });
}

namespace {

constexpr int kAttachmentDisplay = 52;

acdesc* AttachmentDisplay(int wn) {
  const int last = WindowCnOfType(wn, kAttachmentDisplay);
  for (int cn = 0; cn <= last; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == kAttachmentDisplay) return WindowAcd(wn, cn);
  }
  return nullptr;
}

}  // namespace

void DoPrevAttach(int wn) {
  acdesc* display = AttachmentDisplay(wn);
  if (!display) return;
  if (display->value > 0) display->value--;
  SetUpdate(short(wn));
}

void DoNextAttach(int wn) {
  acdesc* display = AttachmentDisplay(wn);
  if (!display) return;
  if (display->value < INT32_MAX) display->value++;
  SetUpdate(short(wn));
}

handle_dummy_struct* GetAttachmentToWindow(int wn, const m4_uuid_t& id, const hstring& contentId, hstring& fileName) {
  if (wn < 1 || wn > 100) return nullptr;
  WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  hstring recid, templateCode, windowClass;
  windowClass.copyc(d->wclass);
  const bool mail = AttIsClass(d, "HtmlMailDClass");
  if (mail && d->rs == 1) {
    hstring name;
    name.copyc("OldMailRecid");
    GetWnVar(short(wn), name, recid, GetThreadExec(), STYP_STR);
  }
  if (recid.length() <= 0) {
    FileDesc2* reg = WindowFile(wn);
    if (reg && d->ra) (void)BuildRecordIdStrH(reg, WindowCompany(wn), d->ra, recid);
    if ((mail || AttIsClass(d, "HtmlLetDClass")) && reg && d->ra) {
      record r(reg, d->ra, nullptr);
      if (r.field_offset("HtmlTemplate") >= 0) r.get_string("HtmlTemplate", templateCode);
      r.abandon();
    }
  }
  if (ClientMode()) return Send_GetAttachmentToWindow(recid, windowClass, id, contentId, templateCode, fileName);
  return Do_GetAttachmentToWindow(recid, windowClass, id, contentId, templateCode, fileName);
}
