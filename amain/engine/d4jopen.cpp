// Opening the journal at database open: checks every file's header and the
// numbering, finds the newest commit whose checksum verifies, cuts what a
// crash left after it, and compares it with the database's m4sequence.
// A journal that cannot be trusted is refused with its file and offset
// named; the open then ends without writing anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"

namespace {

DataBaseVersionType* MV() { return D4E().MasterDVp; }

// What a scan of one file found.
struct Scan {
  bool opened = false;
  uint16_t version = kJnlVersion;
  uint32_t tag = 0;
  int64_t size = 0;
  int64_t cut = kJnlFileHeaderBytes;  // end of the last verified run
  int64_t lastCommitPos = -1;
  m4sequence lastCommitSeq = -1;
  bool endsInSwitch = false;          // the last verified run ends in a switch
  std::string switchTo;
  int64_t faultAt = -1;               // where reading stopped, -1 clean end
  std::string fault;
  bool recordsAfter = false;          // record or block entries beyond a sequence
};

// Whether a run of entries starting at pos ends in a verified commit.
bool verified_run_from(int fd, int64_t size, int64_t pos, const Scan& s) {
  uint32_t sum = 0;
  JournalEntry e;
  std::string why;
  while (JournalReadAt(fd, size, pos, s.version <= kJnlLastShortSeqVersion, s.tag, &sum, &e, &why) ==
         kJnlReadEntry) {
    if (e.type == kJCommit) return e.checksumOk;
    pos += e.length;
  }
  return false;
}

// Whether valid data follows a fault: a commit-shaped entry after it that
// is followed by a run ending in a verified commit.
bool valid_data_after(int fd, const Scan& s) {
  int64_t from = s.faultAt + 1;
  if (from >= s.size) return false;
  std::vector<uint8_t> tail(size_t(s.size - from));
  if (pread(fd, tail.data(), tail.size(), from) != ssize_t(tail.size())) return true;
  int commitLen = s.version <= kJnlLastShortSeqVersion ? kJnlCommitBytes - 4 : kJnlCommitBytes;
  int tagAt = commitLen - 21;
  for (size_t i = 0; i + size_t(commitLen) <= tail.size(); i++) {
    const uint8_t* p = tail.data() + i;
    if (D4Get32(p) != uint32_t(commitLen) || D4Get16(p + 4) != kJCommit || D4Get32(p + tagAt) != s.tag) continue;
    if (verified_run_from(fd, s.size, from + int64_t(i) + commitLen, s)) return true;
  }
  return false;
}

Scan scan_file(const std::string& name, m4sequence beyond) {
  Scan s;
  int fd = open(JournalPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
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
  JournalEntry e;
  for (;;) {
    std::string why;
    JnlRead r = JournalReadAt(fd, s.size, pos, s.version <= kJnlLastShortSeqVersion, s.tag, &sum, &e, &why);
    if (r == kJnlReadEnd) {
      // A zero length ends the stream; anything but zeros after it is a
      // fault of its own.
      if (pos < s.size) {
        std::vector<uint8_t> rest(size_t(s.size - pos));
        if (pread(fd, rest.data(), rest.size(), pos) == ssize_t(rest.size()))
          for (uint8_t c : rest)
            if (c) {
              s.faultAt = pos;
              s.fault = "zero entry length";
              break;
            }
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
      LogCText(("JOURNAL: wrong checksum ignored in " + name + " at offset " + std::to_string(pos)).c_str(),
               kVerbSilent, nullptr);
    }
    if (e.type != kJCommit && e.type != kJSwitchFile && e.seq > beyond) s.recordsAfter = true;
    pos += e.length;
    if (e.type == kJCommit) {
      s.cut = pos;
      s.lastCommitPos = e.start;
      s.lastCommitSeq = e.seq;
      s.endsInSwitch = false;
    } else if (e.type == kJSwitchFile) {
      s.cut = pos;
      s.endsInSwitch = true;
      s.switchTo = e.fileName;
    }
  }
  if (s.faultAt >= 0 && valid_data_after(fd, s)) s.fault += ", followed by valid entries";
  else if (s.faultAt >= 0) s.fault.clear();  // a torn tail: cut below
  close(fd);
  return s;
}

std::string at(const std::string& name, int64_t off) { return name + " at offset " + std::to_string(off); }

// Cuts the newest file after its last verified run and forces the cut.
bool cut_file(const std::string& name, int64_t cut) {
  int fd = open(JournalPath(name).c_str(), O_RDWR | O_CLOEXEC);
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
    if (!s.opened && s.size > kJnlFileHeaderBytes) s.recordsAfter = true;
    if (s.recordsAfter || !s.fault.empty()) {
      JournalRefuse("journal exists but is turned off");
      return kJnlOpenRefused;
    }
  }
  LogCText("JOURNAL: removing the journal of an interrupted start or stop", kVerbSilent, nullptr);
  JournalDeleteFiles();
  return kJnlOpenOK;
}

// One validation round; sets *again when a replay ran and the journal has
// to be validated once more.
JnlOpen validate(bool* again) {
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
  // The newest file, and the previous one when a crash came right after a
  // rotation.
  std::string newest = files.back();
  Scan s = scan_file(newest, d);
  if (!s.opened && s.size <= kJnlFileHeaderBytes && files.size() > 1) {
    // Created, but its header never reached the device.
    Scan prev = scan_file(files[files.size() - 2], d);
    if (prev.endsInSwitch && prev.switchTo == newest) {
      int fd = open(JournalPath(newest).c_str(), O_RDWR | O_CLOEXEC);
      uint8_t h[kJnlFileHeaderBytes];
      D4Put16(h, prev.version);
      D4Put32(h + 2, prev.tag);
      bool ok = fd >= 0 && JournalPWrite(fd, newest.c_str(), h, sizeof h, 0) && ftruncate(fd, sizeof h) == 0 &&
                JournalSync(fd, newest.c_str());
      if (fd >= 0) close(fd);
      if (!ok) {
        JournalRefuse("file not accessible " + newest);
        return kJnlOpenRefused;
      }
    } else {
      unlink(JournalPath(newest).c_str());
      JournalSyncDir();
      LogCText(("JOURNAL: removed the unfinished new file " + newest).c_str(), kVerbSilent, nullptr);
    }
    *again = true;
    return kJnlOpenOK;
  }
  if (!s.opened) {
    JournalRefuse("bad file present " + newest);
    return kJnlOpenRefused;
  }
  for (size_t i = 0; i + 1 < files.size(); i++) {
    int fd = open(JournalPath(files[i]).c_str(), O_RDONLY | O_CLOEXEC);
    uint16_t version;
    uint32_t tag;
    bool ok = fd >= 0 && JournalCheckHeader(fd, &version, &tag) && tag == s.tag;
    if (fd >= 0) close(fd);
    if (!ok) {
      JournalRefuse("bad file present " + files[i]);
      return kJnlOpenRefused;
    }
  }
  if (!s.fault.empty()) {
    JournalRefuse(s.fault + " in " + at(newest, s.faultAt));
    return kJnlOpenRefused;
  }
  if (s.endsInSwitch) {
    JournalRefuse("switch to a missing file " + s.switchTo + " in " + newest);
    return kJnlOpenRefused;
  }
  m4sequence c = s.lastCommitSeq;
  if (s.lastCommitPos < 0) {
    // No commit in the newest file: it must be the continuation of the
    // previous one, whose last verified commit counts.
    Scan prev;
    if (files.size() > 1) prev = scan_file(files[files.size() - 2], d);
    if (files.size() < 2 || !prev.endsInSwitch || prev.switchTo != newest || !prev.fault.empty()) {
      if (files.size() > 1 && s.cut == kJnlFileHeaderBytes && s.size >= kJnlFileHeaderBytes && !prev.endsInSwitch) {
        // A rotation stopped before the switch entry was written.
        unlink(JournalPath(newest).c_str());
        JournalSyncDir();
        *again = true;
        return kJnlOpenOK;
      }
      JournalRefuse("error: last commit not found in journal file " + newest);
      return kJnlOpenRefused;
    }
    if (prev.lastCommitPos < 0) {
      JournalRefuse("error: last commit not found in journal file " + files[files.size() - 2]);
      return kJnlOpenRefused;
    }
    c = prev.lastCommitSeq;
  } else {
    LogCText(("JOURNAL: last commit found, seq " + std::to_string(c) + " last commit off " +
              std::to_string(s.lastCommitPos))
                 .c_str(),
             kVerbVerbose, nullptr);
  }
  if (s.cut < s.size) {
    LogCText("JOURNAL: truncating entries from previous crash", kVerbSilent, nullptr);
    if (!cut_file(newest, s.cut)) {
      JournalRefuse("file not accessible " + newest);
      return kJnlOpenRefused;
    }
  }
  if (c < d && !sw.recreating) {
    JournalRefuse("error: last sequence in journal (" + std::to_string(c) + ") is before the database sequence (" +
                  std::to_string(d) + ")");
    return kJnlOpenRefused;
  }
  if (c > d) {
    LogCText(("JOURNAL: journal has later entries (" + std::to_string(c) + ") than database file (" +
              std::to_string(d) + ")")
                 .c_str(),
             kVerbSilent, nullptr);
    if (sw.force) {
      D4Put64(MV()->header + kHdrSequence, uint64_t(c));
    } else if (sw.autoApply) {
      LogCText("JOURNAL: applying", kVerbSilent, nullptr);
      if (!ApplyJournal()) {
        if (!sw.refused) JournalRefuse("replay failed");
        return kJnlOpenRefused;
      }
      if (D4HdrSequence(MV()) == d) {
        // Nothing could be applied (a stop sequence, or no whole run):
        // validating again would only come back here.
        LogCText("JOURNAL: *** hole detected in journal ***", kVerbSilent, nullptr);
        JournalRefuse("journal ahead of the database and nothing applicable (" + std::to_string(c) + ", " +
                      std::to_string(d) + ")");
        return kJnlOpenRefused;
      }
      LogCText("JOURNAL: apply finished, re-validating", kVerbSilent, nullptr);
      *again = true;
      return kJnlOpenOK;
    } else if (sw.recreating) {
      LogCText("recreating database, journal ignored at this stage", kVerbSilent, nullptr);
    } else {
      LogCText("JOURNAL: autoapply disabled, exiting", kVerbSilent, nullptr);
      return kJnlOpenExit;
    }
  }
  if (!JournalAttach(newest, s.cut, s.lastCommitPos, s.tag, s.version)) {
    JournalRefuse("file not accessible " + newest);
    return kJnlOpenRefused;
  }
  if (MV()->header[kHdrJournalDate] == 0 && MV()->header[kHdrJournalDate + 1] == 0) JournalStoreStartDate();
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
    MV()->header[kHdrJournaling] = 1;  // --force-journal: go on with the journal there
  } else if (!folder) {
    JournalRefuse("journaling enabled but journal folder is missing");
    return kJnlOpenRefused;
  }
  for (int round = 0; round < 8; round++) {
    bool again = false;
    JnlOpen r = validate(&again);
    if (r != kJnlOpenOK || !again) return r;
  }
  JournalRefuse("journal does not settle after replay");
  return kJnlOpenRefused;
}
