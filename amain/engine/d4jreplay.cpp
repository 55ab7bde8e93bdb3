// Replay: brings the database from its m4sequence S forward with the
// journal's committed runs. The starting point is the commit at S (or, in
// a journal that has none, the entry at S + 1); a gap, a damaged entry, an
// entry that cannot be applied or a record id that would break the key
// order refuses the replay before anything is committed: all runs are
// applied under one hold and reach the file in one flush at the end. An
// entry of a register or block the running system does not know is left
// out, and the replay's end line counts what was left out by name.
#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/d4cache.h"
#include "engine/d4journal.h"
#include "engine/d4journal_int.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "platform/osrunloop.h"
#include "files/f4log.h"

namespace {

JournalApplyFn g_applier = nullptr;
// The monotonic time of the last progress line; 0 until the first.
std::atomic<uint64_t> g_lastProgressMs{0};

DataBaseVersionType* ReplayMV() { return D4E().MasterDVp; }

void log(const std::string& s) { LogCText(("JOURNAL: " + s).c_str(), kVerbSilent, nullptr); }

void framed(const char* line) {
  log("***                          ***");
  log(line);
  log("***         aborting         ***");
  log("***                          ***");
}

std::string where(const JournalEntry& e) {
  return "sequence " + std::to_string(e.seq) + ", " + e.file + " at offset " + std::to_string(e.start);
}

// Applies one entry; kJnlApplyFailed with why. Numbers and the sequence
// are checked here, the record or block itself goes to the registered
// applier. An entry of a register or block the running system does not
// know is not applied, but its record id and sequence still count: the
// entries after it are numbered past them.
JnlApplied apply_raw(const JournalEntry& e, bool vi, std::string* why) {
  DataBaseVersionType* v = ReplayMV();
  JnlApplied result = kJnlApplied;
  switch (e.type) {
    case kJInsert:
    case kJUpdate:
    case kJDelete:
    case kJBlockSet: {
      if (e.type == kJInsert) {
        // Numbers only grow: an insert at or below the highest number
        // given out belongs to another database.
        if (e.recid <= int32_t(D4Hdr32(v, kHdrSegCounter))) {
          *why = "record id " + std::to_string(e.recid) + " does not follow the database (mismatch)";
          return kJnlApplyFailed;
        }
        D4SetHdr32(v, kHdrSegCounter, uint32_t(e.recid - 1));
      } else if (e.type == kJUpdate && e.recid > int32_t(D4Hdr32(v, kHdrSegCounter))) {
        D4SetHdr32(v, kHdrSegCounter, uint32_t(e.recid));
      }
      if (!g_applier) {
        *why = "no register or block known to apply it";
        return kJnlApplyFailed;
      }
      result = g_applier(e, vi, why);
      if (result == kJnlApplyFailed) return result;
      if (e.type == kJInsert && int32_t(D4Hdr32(v, kHdrSegCounter)) < e.recid)
        D4SetHdr32(v, kHdrSegCounter, uint32_t(e.recid));
      break;
    }
    case kJSwitchFile: {
      uint8_t* h = v->header + kHdrJournalName;
      std::memset(h, 0, 20);
      std::memcpy(h, e.fileName.data(), e.fileName.size() < 19 ? e.fileName.size() : 19);
      break;
    }
    default: break;
  }
  if (D4HdrSequence(v) < e.seq) D4Put64(v->header + kHdrSequence, uint64_t(e.seq));
  return result;
}

// What a replay applied and what it left out, by the register or block
// the running system does not know (in the order first met).
struct ReplayCounts {
  int64_t applied = 0;
  std::vector<std::pair<std::string, int64_t>> notKnown;
  std::unordered_map<std::string, size_t> notKnownAt;  // a name's place in notKnown
  int64_t left_out() const {
    int64_t n = 0;
    for (const auto& k : notKnown) n += k.second;
    return n;
  }
  // A register or block left out for the first time is logged with the
  // entry; later entries of it are only counted.
  // Looked up by name: a journal may name very many of them.
  bool count_not_known(const std::string& name) {
    const auto [at, fresh] = notKnownAt.try_emplace(name, notKnown.size());
    if (fresh) notKnown.emplace_back(name, 0);
    return notKnown[at->second].second++ == 0;
  }
  std::string end_line() const {
    std::string line = applied ? "finished applying " + std::to_string(applied) + " entries" : "no entries to apply";
    if (notKnown.empty()) return line;
    const int64_t n = left_out();
    line += "; " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
            " not applied, not known to this system:";
    for (size_t i = 0; i < notKnown.size(); i++)
      line += std::string(i ? "," : "") + " " + notKnown[i].first + " (" + std::to_string(notKnown[i].second) + ")";
    return line;
  }
};

// Applies a finished run; false when refused.
bool DoApply(std::vector<JournalEntry>& run, bool vi, ReplayCounts* counts) {
  for (JournalEntry& e : run) {
    std::string why;
    e.dump();
    const JnlApplied r = apply_raw(e, vi, &why);
    if (r == kJnlApplyFailed) {
      std::string text = "cannot apply " + std::string(JournalEntryTypeToString(e.type)) + " entry, " + where(e) +
                         ": " + why;
      // No switch lets a replay pass an entry over: the database would
      // end at the last commit while missing what the entry held.
      JournalRefuse(text);
      return false;
    }
    if (r == kJnlNotKnown) {
      if (counts->count_not_known(why))
        log("not applied: " + std::string(JournalEntryTypeToString(e.type)) + " entry of " + why +
            ", not known to this system (" + where(e) + "); its further entries are counted at the end");
      continue;
    }
    counts->applied++;
  }
  run.clear();
  return true;
}

}  // namespace

void JournalSetApplier(JournalApplyFn fn) { g_applier = fn; }

bool LogJournalProgress(int64_t position, int64_t end) {
  const uint64_t now = OSNowMs();
  const uint64_t last = g_lastProgressMs.load();
  if (last != 0 && now - last <= 10000) return false;
  g_lastProgressMs.store(now ? now : 1);
  log(std::to_string(end > 0 ? position * 100 / end : 100) + " % of file procesed");
  return true;
}

namespace {

// The replay from the commit at s (the database's m4sequence, or the one a
// rebuilt database's backup was written at); the database ends at the last
// commit applied, or at its own m4sequence when that is higher.
bool Replay(m4sequence s, m4sequence target, const std::string& endFile, int64_t endOffset,
            const JournalCommitPlace* from) {
  DataBaseVersionType* v = ReplayMV();
  JournalSwitches& sw = D4JSwitches();
  const m4sequence own = D4HdrSequence(v);
  JournalReader reader;
  if (!endFile.empty()) reader.SetEnd(endFile, endOffset);
  std::string why;
  JournalEntry e;
  std::vector<JournalEntry> run;
  bool found = false;
  if (from && from->seq == s) {
    // The validation found the commit at the database's sequence: reading
    // starts right after it instead of at the first file.
    found = reader.OpenAfterCommit(*from, &why);
    if (found) log("*** found starting point to apply journal (" + from->file + " at offset " +
                   std::to_string(from->offset) + ") ***");
    why.clear();
  }
  const int32_t files = found ? 0 : reader.do_open(&why);
  if (files < 0) {
    JournalRefuse(why);
    return false;
  }
  if (!found) {
    log("Found " + std::to_string(files) + " files");
    log("skipping until current position in journal");
  }
  while (!found && reader.ReadEntry(&e, &why)) {
    if (e.type == kJCommit && e.seq == s) {
      log("*** found starting point to apply journal ***");
      found = true;
      break;
    }
    if (e.seq == s + 1) {
      log("*** found (assumed...) starting point to apply journal ***");
      found = true;
      run.push_back(e);
      break;
    }
    if (e.seq > s + 1) {
      framed("*** hole detected in journal ***");
      log("current sequence in QDB file: " + std::to_string(s));
      log("sequence found in journal: " + std::to_string(e.seq));
      JournalRefuse("hole detected in journal at " + where(e));
      return false;
    }
  }
  if (!found) {
    log("***                             ***");
    log("*** problem detected in journal ***");
    log("***          aborting           ***");
    log("***                             ***");
    JournalRefuse(why.empty() ? "no commit at the database's sequence " + std::to_string(s) : why);
    return false;
  }
  bool savedApplying = D4E().journalApplying;
  D4E().journalApplying = true;
  log("applying entries to database...");
  D4DiskHold();
  ReplayCounts counts;
  m4sequence last = s;
  std::string lastAt = "the starting point";
  bool ok = true;
  bool stopped = false;  // at the --last-apply-seq= stop
  for (;;) {
    if (!run.empty() && run.back().type == kJCommit) {
      m4sequence c = run.back().seq;
      if (sw.lastApplySeq >= 0 && c > sw.lastApplySeq) {
        stopped = true;
        break;
      }
      lastAt = run.back().file + " at offset " + std::to_string(run.back().start);
      // Text-form journals and databases recreated from a text backup go
      // through the record layer's own interface.
      if (!DoApply(run, reader.tag() == kJnlTagVI || sw.recreating, &counts)) {
        ok = false;
        break;
      }
      last = c;
      LogJournalProgress(reader.position(), reader.size());
    }
    if (!reader.ReadEntry(&e, &why)) {
      if (!why.empty()) {
        JournalRefuse(why);
        ok = false;
      }
      break;
    }
    run.push_back(e);
  }
  if (ok && !stopped && target >= 0 && last < target) {
    // The chain read ends before the commit validation found (a file the
    // switch entries do not reach): nothing of it may be written.
    JournalRefuse("journal ends at sequence " + std::to_string(last) + " (" + lastAt + ") before its last commit " +
                  std::to_string(target) + (reader.file().empty() ? "" : ", reading stopped in " + reader.file()));
    ok = false;
  }
  if (ok) {
    // The flush's header write adds one: the database ends at the last
    // commit applied.
    if (last > s || last > own) {
      // Sequences only grow: a database already past the last commit
      // applied keeps its own. A rebuilt one below the backup's takes it
      // even when nothing followed the backup.
      const m4sequence end = last > own ? last : own;
      D4Put64(v->header + kHdrSequence, uint64_t(end - 1));
      bool force = D4E().forceFlush;
      D4E().forceFlush = true;
      D4DiskFlush();
      D4E().forceFlush = force;
      // Commits that changed nothing the flush writes (one that only gave
      // freed sectors back to free space) leave it nothing to do: the
      // header alone brings the database to the last commit applied.
      if (D4HdrSequence(v) < end) {
        D4Put64(v->header + kHdrSequence, uint64_t(end - 1));
        D4DiskDMAWrite(v);
      }
    } else {
      v->holdCnt--;  // nothing applied: nothing to write
    }
    log(counts.end_line());
  } else {
    // Nothing of the replay reaches the file: the caller closes the
    // database without writing its header.
    log("replay refused, nothing applied");
  }
  D4E().journalApplying = savedApplying;
  return ok;
}

}  // namespace

bool ApplyJournal(m4sequence target, const std::string& endFile, int64_t endOffset, const JournalCommitPlace* from) {
  return Replay(D4HdrSequence(ReplayMV()), target, endFile, endOffset, from);
}

bool ApplyJournalAfterBackup(m4sequence backupSeq) {
  JournalSwitches& sw = D4JSwitches();
  // The import gave the records numbers of this database's own: they are
  // found by their main keys, never by the journal's record ids.
  const bool recreating = sw.recreating;
  sw.recreating = true;
  log("replaying the journal after the backup's sequence " + std::to_string(backupSeq));
  const bool ok = Replay(backupSeq, -1, "", -1, nullptr);
  sw.recreating = recreating;
  return ok;
}
