// Opening the journal at database open: checks every file's header and the
// numbering, finds the newest commit whose checksum verifies, cuts what a
// crash left after it, and compares it with the database's m4sequence.
// A journal that cannot be trusted is refused with its file and offset
// named; the open then ends without writing anything.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/d4hooks.h"
#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4file.h"
#include "files/f4log.h"

namespace {

DataBaseVersionType* MV() { return D4E().MasterDVp; }

// What a scan of one file found.
struct Scan {
  bool opened = false;
  bool notRegular = false;            // a pipe, device or folder in the file's place
  uint16_t version = kJnlVersion;
  uint32_t tag = 0;
  int64_t size = 0;
  int64_t cut = kJnlFileHeaderBytes;  // end of the last verified run
  int64_t lastCommitPos = -1;
  m4sequence lastCommitSeq = -1;
  bool endsInSwitch = false;          // the last verified run ends in a switch
  int64_t switchPos = -1;
  std::string switchTo;
  int64_t faultAt = -1;               // where reading stopped, -1 clean end
  std::string fault;                  // empty after a scan: a torn tail (or none)
  bool recordsAfter = false;          // record or block entries beyond a sequence
};

// Where a replay from the database's m4sequence d starts, found while the
// files are scanned in order: the commit at d, unless an entry beyond d
// comes first (then the replay reads from the first file and judges that
// entry itself: an assumed start or a hole).
struct StartSearch {
  m4sequence d = -1;
  bool settled = false;
  bool found = false;
  JournalReader::CommitPlace place;
  void see(const JournalFrame& e, const std::string& name, int64_t after, uint32_t tag) {
    if (settled || e.type == kJSwitchFile) return;
    if (e.type == kJCommit && e.seq == d) {
      settled = found = true;
      place = JournalReader::CommitPlace{name, after, e.seq, tag};
    } else if (e.seq > d) {
      settled = true;
    }
  }
};

std::string at(const std::string& name, int64_t off) { return name + " at offset " + std::to_string(off); }

// Whether the entries from p lead exactly to the commit at q and that
// commit verifies; each entry is judged as the scan judges it.
bool run_leads_to(JournalFileWindow& w, int64_t p, int64_t q, const Scan& s) {
  bool shortSeq = s.version <= kJnlLastShortSeqVersion;
  uint32_t sum = 0;
  JournalFrame e;
  std::string why;
  for (int64_t pos = p; pos <= q;) {
    if (DoCheckEntry(w, pos, shortSeq, s.tag, &sum, &e, &why) != kJnlReadEntry) return false;
    if (pos == q) return e.type == kJCommit && e.checksumOk;
    if (e.type == kJCommit || e.type == kJSwitchFile) return false;
    pos += e.length;
  }
  return false;
}

// Whether a commit whose checksum verifies lies after the fault: then the
// damage is not a torn tail but a hole in committed data. A commit's run
// starts right after the previous commit, so each commit-shaped entry after
// the fault is tried with every run start between the end of the previous
// commit-shaped entry (or the fault) and itself whose byte sum equals its
// stored checksum; a start whose entries lead exactly to it proves it. The
// damaged entry itself may be such a start's predecessor, so the search
// begins at the fault. Work stays linear in the tail: each byte belongs to
// one window. The tail is read through bounded windows, forwards for the
// commit-shaped entries and backwards for the sums: its size is the file's,
// and a damaged file may be gigabytes.
bool verified_commit_after(int fd, const Scan& s) {
  const int64_t from = s.faultAt;
  if (from < 0 || from >= s.size) return false;
  const int64_t commitLen = s.version <= kJnlLastShortSeqVersion ? kJnlCommitBytes - 4 : kJnlCommitBytes;
  const int64_t tagAt = commitLen - 21;
  const int64_t summed = commitLen - 5;  // the flag byte and the checksum word are outside the sum
  JournalFileWindow ahead, runs;
  ahead.Reset(fd, s.size);
  runs.Reset(fd, s.size);
  std::vector<uint8_t> back;  // the bytes [backAt, backAt + back.size()) of the file
  int64_t backAt = 0;
  int64_t window = from;
  for (int64_t i = from; i + commitLen <= s.size; i++) {
    int64_t got = 0;
    const uint8_t* p = ahead.Held(i, commitLen);
    if (!p) {
      p = ahead.Get(i, commitLen, &got);
      if (got != commitLen) return true;  // unreadable: not a tail
    }
    if (D4Get32(p) != uint32_t(commitLen) || D4Get16(p + 4) != kJCommit || D4Get32(p + tagAt) != s.tag) continue;
    const uint32_t stored = D4Get32(p + commitLen - 4);
    uint32_t sum = JournalByteSum(p, size_t(summed));
    int tries = 0;
    for (int64_t start = i;; start--) {
      if (sum == stored && tries++ < 64 && run_leads_to(runs, start, i, s)) return true;
      if (start == window) break;
      if (start - 1 < backAt || start - 1 >= backAt + int64_t(back.size())) {
        const int64_t n = std::min<int64_t>(start - window, int64_t(1) << 20);
        back.resize(size_t(n));
        backAt = start - n;
        if (pread(fd, back.data(), size_t(n), off_t(backAt)) != ssize_t(n)) return true;
      }
      sum += back[size_t(start - 1 - backAt)];
    }
    window = i + commitLen;
    i += commitLen - 1;
  }
  return false;
}

// Scans one file from its header. Commits must raise the m4sequence beyond
// after (the last commit of the files before, -1 none). A fault followed by
// a verified commit is kept in fault (damage to refuse); one followed by
// none is a torn tail and leaves fault empty.
// start, when given, is shown every entry that passed the checks. Only
// the entries' framing is read: the checks need no record or block image.
Scan scan_file(const std::string& name, m4sequence beyond, m4sequence after = -1, StartSearch* start = nullptr) {
  Scan s;
  int fd = F4OpenRegular(JournalPath(name).c_str(), O_RDONLY);
  if (fd < 0) {
    s.notRegular = errno == EINVAL;
    return s;
  }
  struct stat st;
  fstat(fd, &st);
  s.size = int64_t(st.st_size);
  if (!JournalCheckHeader(fd, &s.version, &s.tag)) {
    close(fd);
    return s;
  }
  s.opened = true;
  int64_t pos = kJnlFileHeaderBytes;
  uint32_t sum = 0;
  JournalFrame e;
  JournalFileWindow window;
  window.Reset(fd, s.size);
  bool hard = false;  // a fault no torn write explains
  std::string why;
  for (;;) {
    JnlRead r = DoCheckEntry(window, pos, s.version <= kJnlLastShortSeqVersion, s.tag, &sum, &e, &why);
    if (r == kJnlReadEnd) {
      // A zero length ends the stream; anything but zeros after it is a
      // fault of its own. The rest is read block by block through the
      // window: a file's size is outside input, and the zeros a server
      // killed while writing leaves ahead of its entries are megabytes.
      for (int64_t at = pos; at < s.size;) {
        int64_t got = 0;
        const uint8_t* b = window.Get(at, std::min<int64_t>(s.size - at, int64_t(1) << 20), &got);
        if (got <= 0) break;
        if (b[0] != 0 || std::memcmp(b, b + 1, size_t(got - 1)) != 0) {
          s.faultAt = pos;
          s.fault = "zero entry length";
          break;
        }
        at += got;
      }
      break;
    }
    if (r != kJnlReadEntry) {
      s.faultAt = pos;
      s.fault = r == kJnlReadTorn ? "incomplete entry" : why;
      break;
    }
    if ((e.type == kJCommit || e.type == kJSwitchFile) && !e.checksumOk) {
      if (!D4JSwitches().ignoreChecksum) {
        s.faultAt = pos;
        s.fault = "wrong checksum found";
        break;
      }
      LogCText(("JOURNAL: wrong checksum ignored in " + at(name, pos)).c_str(), kVerbSilent, nullptr);
    }
    if (e.type == kJCommit) {
      m4sequence prev = s.lastCommitSeq >= 0 ? s.lastCommitSeq : after;
      if (prev >= 0 && e.seq <= prev) {
        s.faultAt = pos;
        s.fault = "sequence " + std::to_string(e.seq) + " does not follow " + std::to_string(prev) +
                  " (a repeated run of commits)";
        hard = true;
        break;
      }
    }
    if (e.type != kJCommit && e.type != kJSwitchFile && e.seq > beyond) s.recordsAfter = true;
    const int64_t entryAt = pos;
    pos += e.length;
    if (start) start->see(e, name, pos, s.tag);
    if (e.type == kJCommit) {
      s.cut = pos;
      s.lastCommitPos = entryAt;
      s.lastCommitSeq = e.seq;
      s.endsInSwitch = false;
    } else if (e.type == kJSwitchFile) {
      s.cut = pos;
      s.endsInSwitch = true;
      s.switchPos = entryAt;
      s.switchTo = e.fileName;
    }
  }
  if (s.faultAt >= 0 && !hard) {
    if (verified_commit_after(fd, s)) s.fault += ", followed by a verified commit";
    else s.fault.clear();  // a torn tail: cut once the journal is used
  }
  close(fd);
  return s;
}

// Cuts the newest file after its last verified run and forces the cut.
bool cut_file(const std::string& name, int64_t cut) {
  int fd = F4OpenRegular(JournalPath(name).c_str(), O_RDWR);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, off_t(cut)) == 0 && JournalSync(fd, JournalPath(name).c_str());
  close(fd);
  return ok;
}

// Journaling off with a journal folder: the leftovers of a start or stop
// that was interrupted are removed; a journal holding changes the database
// lacks is refused.
JnlOpen journal_while_off() {
  std::vector<std::string> files = JournalListFiles();
  m4sequence d = D4HdrSequence(MV());
  for (const std::string& f : files) {
    Scan s = scan_file(f, d);
    if (s.notRegular || (!s.opened && s.size > kJnlFileHeaderBytes)) s.recordsAfter = true;
    if (s.recordsAfter || !s.fault.empty()) {
      JournalRefuse("journal exists but is turned off");
      return kJnlOpenRefused;
    }
  }
  LogCText("JOURNAL: removing the journal of an interrupted start or stop", kVerbSilent, nullptr);
  JournalDeleteFiles();
  return kJnlOpenOK;
}

// Removes the newest file, left by a rotation that stopped before the
// switch entry naming it was written (it holds its header at most).
void remove_unfinished(const std::string& name) {
  unlink(JournalPath(name).c_str());
  JournalSyncDir();
  LogCText(("JOURNAL: removed the unfinished new file " + name).c_str(), kVerbSilent, nullptr);
}

// One validation round; sets *again when a replay ran or a leftover was
// removed and the journal has to be validated once more. Nothing is
// written before every check has passed: a refusal leaves the journal and
// the database as they were.
JnlOpen validate_last_file(bool* again) {
  *again = false;
  JournalSwitches& sw = D4JSwitches();
  std::vector<std::string> files = JournalListFiles();
  if (files.empty()) {
    JournalRefuse("bad file present: the journal folder holds no journal file");
    return kJnlOpenRefused;
  }
  for (size_t i = 1; i < files.size(); i++)
    if (JournalFileNumber(files[i]) != JournalFileNumber(files[i - 1]) + 1) {
      JournalRefuse("gap in journal file numbers before " + files[i]);
      return kJnlOpenRefused;
    }
  m4sequence d = D4HdrSequence(MV());
  std::string newest = files.back();
  // Every older file must read to its end without a fault and end in a
  // switch entry naming the next file: a file no switch names (or one
  // switched to and left empty) holds commits no reader would follow.
  Scan prev;
  m4sequence before = -1;  // the last commit of the older files
  StartSearch start;
  start.d = d;
  for (size_t i = 0; i + 1 < files.size(); i++) {
    Scan o = scan_file(files[i], d, before, &start);
    if (o.notRegular) {
      JournalRefuse("not a regular file " + files[i]);
      return kJnlOpenRefused;
    }
    if (!o.opened) {
      JournalRefuse("bad file present " + files[i]);
      return kJnlOpenRefused;
    }
    if (o.faultAt >= 0) {
      JournalRefuse((o.fault.empty() ? "incomplete entry" : o.fault) + " in " + at(files[i], o.faultAt));
      return kJnlOpenRefused;
    }
    if (o.lastCommitPos >= 0) before = o.lastCommitSeq;
    bool last = i + 2 == files.size();
    if (!o.endsInSwitch || o.switchTo != files[i + 1]) {
      if (last) {
        // The newest file may be the fresh file of a rotation that stopped
        // before its switch entry: created and forced with its header only.
        struct stat st;
        if (lstat(JournalPath(newest).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size <= kJnlFileHeaderBytes) {
          remove_unfinished(newest);
          *again = true;
          return kJnlOpenOK;
        }
      }
      JournalRefuse("journal file " + files[i + 1] + " is not named by a switch entry of " + files[i] +
                    (o.endsInSwitch ? " (it switches to " + o.switchTo + " at offset " + std::to_string(o.switchPos) + ")"
                                    : " (it ends at offset " + std::to_string(o.cut) + ")"));
      return kJnlOpenRefused;
    }
    if (o.tag != (i == 0 ? o.tag : prev.tag)) {
      JournalRefuse("bad file present " + files[i]);
      return kJnlOpenRefused;
    }
    prev = o;
  }
  Scan s = scan_file(newest, d, before, &start);
  if (s.notRegular) {
    JournalRefuse("not a regular file " + newest);
    return kJnlOpenRefused;
  }
  if (!s.opened) {
    // A switch target is created and forced with its header before the
    // switch entry naming it is written: one shorter than its header lost
    // what it held.
    if (files.size() > 1)
      JournalRefuse("journal file " + newest + " named by the switch entry of " + files[files.size() - 2] +
                    " at offset " + std::to_string(prev.switchPos) +
                    (s.size == 0 ? " is empty" : s.size < kJnlFileHeaderBytes ? " is shorter than its header"
                                                                                : " has a bad header"));
    else
      JournalRefuse("bad file present " + newest);
    return kJnlOpenRefused;
  }
  if (files.size() > 1 && s.tag != prev.tag) {
    JournalRefuse("bad file present " + newest);
    return kJnlOpenRefused;
  }
  if (!s.fault.empty()) {
    JournalRefuse(s.fault + " in " + at(newest, s.faultAt));
    return kJnlOpenRefused;
  }
  if (s.endsInSwitch) {
    JournalRefuse("switch to a missing file " + s.switchTo + " in " + at(newest, s.switchPos));
    return kJnlOpenRefused;
  }
  m4sequence c = s.lastCommitSeq;
  std::string lastAt;  // where the last commit lies
  if (s.lastCommitPos < 0) {
    // No commit in the newest file: it must be the continuation of the
    // previous one, whose last verified commit counts.
    if (files.size() < 2 || prev.lastCommitPos < 0) {
      JournalRefuse("error: last commit not found in journal file " + (files.size() < 2 ? newest : files[files.size() - 2]));
      return kJnlOpenRefused;
    }
    c = prev.lastCommitSeq;
    lastAt = at(files[files.size() - 2], prev.lastCommitPos);
    if (c < d && !sw.recreating) {
      JournalRefuse("journal file " + newest + " holds no commit, but the database is at sequence " +
                    std::to_string(d) + " and the last commit before it is " + std::to_string(c) + " (" + lastAt +
                    ")");
      return kJnlOpenRefused;
    }
  } else {
    lastAt = at(newest, s.lastCommitPos);
    LogCText(("JOURNAL: last commit found, seq " + std::to_string(c) + " last commit off " +
              std::to_string(s.lastCommitPos))
                 .c_str(),
             kVerbVerbose, nullptr);
  }
  // Refusals come before the cut: a journal that is not used stays as it is.
  if (c < d && !sw.recreating) {
    JournalRefuse("error: last sequence in journal (" + std::to_string(c) + ") is before the database sequence (" +
                  std::to_string(d) + "), last commit in " + lastAt);
    return kJnlOpenRefused;
  }
  if (c > d) {
    LogCText(("JOURNAL: journal has later entries (" + std::to_string(c) + ") than database file (" +
              std::to_string(d) + ")")
                 .c_str(),
             kVerbSilent, nullptr);
    // --force-journal wins over --autoapply-journal: the database takes the
    // journal's sequence and nothing is applied. Two replays are asked for
    // all the same: --apply-journal's, and that of delayed flushes, whose
    // database file lags its journal by design: the entries beyond it are
    // commits the server acknowledged, which a restart with the options the
    // server ran with must not drop.
    const bool forced = sw.force && !sw.applyAsked && !D4E().delayFlush;
    if (sw.autoApply && !forced) {
      if (sw.force)
        LogCText("JOURNAL: the journal's later entries are applied despite --force-journal", kVerbSilent, nullptr);
      LogCText("JOURNAL: applying", kVerbSilent, nullptr);
      // The replay reads the newest file up to its validated end and must
      // reach the commit found here; otherwise it writes nothing. It
      // starts at the commit the scan found at the database's sequence
      // instead of reading the files up to it once more.
      const bool fromStart = start.found && !sw.ignoreUnreasonableSwitch;
      if (!ApplyJournal(c, newest, s.cut, fromStart ? &start.place : nullptr)) {
        if (!sw.refused) JournalRefuse("replay failed, last commit in " + lastAt);
        return kJnlOpenRefused;
      }
      if (D4HdrSequence(MV()) == d) {
        // Nothing could be applied (a stop sequence): validating again
        // would only come back here. Nothing was written.
        LogCText("JOURNAL: *** hole detected in journal ***", kVerbSilent, nullptr);
        JournalRefuse("journal ahead of the database and nothing applicable (" + std::to_string(c) + ", " +
                      std::to_string(d) + "), last commit in " + lastAt);
        return kJnlOpenRefused;
      }
      if (D4HdrSequence(MV()) != c) {
        // Stopped before the last commit (--last-apply-seq=): the journal
        // is judged again against the sequence reached.
        LogCText("JOURNAL: apply finished, re-validating", kVerbSilent, nullptr);
        *again = true;
        return kJnlOpenOK;
      }
      // The database now stands at the last commit this scan verified, and
      // the replay wrote nothing to the journal: the scan still holds, and
      // the journal is opened from it without reading the files again.
      LogCText("JOURNAL: apply finished", kVerbSilent, nullptr);
    } else if (sw.force) {
      LogCText(("JOURNAL: --force-journal: the database takes the journal's sequence " + std::to_string(c) +
                ", the entries after " + std::to_string(d) + " are not applied")
                   .c_str(),
               kVerbSilent, nullptr);
      D4Put64(MV()->header + kHdrSequence, uint64_t(c));
    } else if (sw.recreating) {
      LogCText("recreating database, journal ignored at this stage", kVerbSilent, nullptr);
    } else {
      LogCText("JOURNAL: autoapply disabled, exiting", kVerbSilent, nullptr);
      return kJnlOpenExit;
    }
  }
  if (s.cut < s.size) {
    LogCText(("JOURNAL: truncating entries from previous crash in " + at(newest, s.cut)).c_str(), kVerbSilent,
             nullptr);
    if (!cut_file(newest, s.cut)) {
      JournalRefuse("file not accessible " + newest);
      return kJnlOpenRefused;
    }
  }
  if (!SwitchFile(newest, s.cut, s.lastCommitPos, s.tag, s.version)) {
    JournalRefuse("file not accessible " + newest);
    return kJnlOpenRefused;
  }
  if (MV()->header[kHdrJournalDate] == 0 && MV()->header[kHdrJournalDate + 1] == 0) JournalStoreStartDate();
  gEngineHooks.journalOpened();
  LogCText("JOURNAL: *** opened ***", kVerbSilent, nullptr);
  return kJnlOpenOK;
}

}  // namespace

JnlOpen JournalAtDatabaseOpen() {
  JournalSwitches& sw = D4JSwitches();
  sw.refused = false;
  sw.refusal.clear();
  JournalClose();
  if (sw.toolRun) return kJnlOpenOK;  // tools read the journal, nothing is appended
  bool on = MV()->header[kHdrJournaling] == 1;
  bool folder = JournalFolderExists();
  if (!on) {
    if (!folder) return kJnlOpenOK;
    if (!sw.force) return journal_while_off();
    // --force-journal on an empty folder: journaling starts once the
    // database is open (StartJournaling), there is nothing to go on with.
    if (JournalListFiles().empty()) return kJnlOpenOK;
    MV()->header[kHdrJournaling] = 1;  // --force-journal: go on with the journal there
  } else if (!folder) {
    JournalRefuse("journaling enabled but journal folder is missing");
    return kJnlOpenRefused;
  }
  for (int round = 0; round < 8; round++) {
    bool again = false;
    JnlOpen r = validate_last_file(&again);
    if (r != kJnlOpenOK || !again) return r;
  }
  JournalRefuse("journal does not settle after replay");
  return kJnlOpenRefused;
}
