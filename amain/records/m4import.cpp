#include "records/m4import.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "values/m4textsearch.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4key.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4recordsenv.h"
#include "engine/d4hooks.h"
#include "records/m4shared.h"
#include "records/m4syncrules.h"
#include "records/m4history.h"
#include "records/m4rechooks.h"

namespace {

std::atomic<bool> g_replace{false};

constexpr const char* kIgnoredFile = "ignoredrecords.txt";

void Warn(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// A record image of the register that frees what it holds.
class Stored {
 public:
  explicit Stored(FileDesc2* reg) : reg_(reg) {
    h_ = static_cast<M4Handle>(m4malloc(reg->recLength));
    std::memset(h_, 0, size_t(reg->recLength));
  }
  ~Stored() { DisposePost(reg_, &h_); }
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;
  void* get() { return h_; }

 private:
  FileDesc2* reg_;
  M4Handle h_ = nullptr;
};

// The readable identifier for log lines (the packed one holds zero bytes).
std::string RecordCode(FileDesc2* reg, void* image) { return gEngineHooks.recordIdText(reg, GetThreadCompno(), image); }

bool AppendBytes(const std::string& bytes) {
  const int fd = ::open(kIgnoredFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ::close(fd);
  return ok;
}

// Appends the record to the ignored-records file: its tag, CR LF, the
// record's text form, CR LF, CR LF.
void AppendIgnored(FileDesc2* reg, void* image) {
  unsigned char tag[256] = {};
  RegisterGetTag(grecordsp, reg, tag);
  bool ok = AppendBytes(std::string(reinterpret_cast<char*>(tag + 1), tag[0]) + "\r\n");
  const int fd = ok ? ::open(kIgnoredFile, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
  if (fd >= 0) {
    ExpFile* saved = gRecordsHooks.currentExpFile();
    ExpFile* file = gRecordsHooks.newExpFile(fd);
    gRecordsHooks.selectExpFile(file);
    gRecordsHooks.registerOut(reg, image);
    ok = gRecordsHooks.disposeExpFile(file);
    gRecordsHooks.selectExpFile(saved);
  } else {
    ok = false;
  }
  ok = AppendBytes("\r\n\r\n") && ok;
  if (!ok) Warn(std::string("could not write ") + kIgnoredFile);
}

m4_uuid_t* UuidOf(FileDesc2* reg, void* image) {
  const FieldDesc* f = FieldNameDescC(reg, "UUID");
  return f ? reinterpret_cast<m4_uuid_t*>(static_cast<char*>(image) + f->fo) : nullptr;
}

bool Blank(const m4_uuid_t* id) {
  static const uint8_t zero[sizeof(m4_uuid_t)] = {};
  return std::memcmp(id, zero, sizeof(m4_uuid_t)) == 0;
}

// The key test of an import: a clash in "UUID" gives the record a new
// identifier (*renewed, when given, says so) and tests again; any clash
// left sends the record to the ignored-records file. tag is "(1)" for a
// new record, "(2)" for a replacement. True when the record may be
// written.
bool KeysFree(FileDesc2* reg, void* image, bool replacing, int32_t recid, bool* renewed = nullptr) {
  const char* tag = replacing ? "(2)" : "(1)";
  if (renewed) *renewed = false;
  unsigned char clash[64];
  bool free = CheckKeysUnique2(reg, image, clash, replacing, recid);
  const std::string name(reinterpret_cast<char*>(clash + 1), clash[0]);
  if (!free && name == "UUID" && UuidOf(reg, image)) {
    MakeUUID(D4E().MasterDVp, UuidOf(reg, image));
    if (renewed) *renewed = true;
    Warn(std::string("WARNING: UUID was not unique ") + tag + " for register " + reg->cname + " record " +
         RecordCode(reg, image) + " a new UUID has been assigned");
    free = CheckKeysUnique2(reg, image, clash, replacing, recid);
  }
  if (free) return true;
  Warn(std::string("WARNING: keys are not unique ") + tag + " for register " + reg->cname + " key " +
       std::string(reinterpret_cast<char*>(clash + 1), clash[0]) + " record " + RecordCode(reg, image));
  Warn("the record will be ignored and added to ignoredrecords.txt");
  AppendIgnored(reg, image);
  return false;
}

// Whether the insert of an import hands the image to the record store as
// it is and the store tests its unique keys: a local register whose
// records the store writes now (engine/d4record.h), and no "OKFlag" set
// where the insert signs "OKBy" into the image first.
bool StoreTestsKeys(FileDesc2* reg, void* image) {
  if (!(reg->flags & kRegLocal) || !D4RecordStoreWrites(reg)) return false;
  if (reg->okByFo < 0) return true;
  const FieldDesc* f = FieldNameDescC(reg, "OKFlag");
  if (!f) return true;
  const unsigned char* p = static_cast<const unsigned char*>(image) + f->fo;
  for (int i = 0, n = ImageLength(f->type); i < n; ++i)
    if (p[i]) return false;
  return true;
}

// A write the store or the update refused after the tests passed: kept
// like a key clash rather than lost.
void Refused(FileDesc2* reg, void* image) {
  Warn(std::string("WARNING: the record was not stored for register ") + reg->cname + " record " +
       RecordCode(reg, image));
  Warn("the record will be ignored and added to ignoredrecords.txt");
  AppendIgnored(reg, image);
}

// Whether a record of the image's main key is stored; the image is not
// changed.
bool MainKeyStored(FileDesc2* reg, const void* image) {
  Stored probe(reg);
  CopyPost(reg, image, probe.get());
  return m4_ReadFirstLPMain(reg, probe.get(), 0, 1, nullptr, nullptr);
}

}  // namespace

void SetImportReplace(bool on) { g_replace = on; }

void ImportRecordLog(FileDesc2* reg, void* image, bool ok) {
  const std::string line = "import: " + RecordCode(reg, image) + " " + (ok ? " ok" : " failed");
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

bool RecordImport(FileDesc2* reg, void* image, bool overwrite, uint64_t sequence, bool convert, bool intoEmpty) {
  if (!reg || !image || !gRecordsHooks.actionPossible(reg, kDbImport, nullptr, nullptr, false)) return false;
  (void)convert;  // no code conversions are active in this program
  const int company = ActualFileCompany(reg, GetThreadCompno());
  bool written = false;
  if (FnOnImportTest(reg, image)) {
    const bool hooks = !gbasep->sw.importSkipHook;
    // The look-up of a stored record of the main key, and the copy it
    // reads into, are passed over where no record can be found (see the
    // header) and where a record of the run found by it would not be
    // replaced anyway: the insert below tests the main key as it tests
    // every unique key. A later record of a newer sequence, or one the
    // import is to replace with, still replaces the earlier one.
    const bool lookUp = !intoEmpty || sequence != 0 || overwrite || g_replace;
    std::optional<Stored> stored;
    if (lookUp) {
      stored.emplace(reg);
      CopyPost(reg, image, stored->get());
    }
    int32_t recid = -1;
    if (lookUp && m4_ReadFirstLPMain(reg, stored->get(), 0, 1, &recid, nullptr)) {
      bool replace;
      if (sequence != 0) {
        Stored probe(reg);
        uint64_t storedSeq = 0;
        replace = Do_ReadPostIDNr(reg, recid, probe.get(), &storedSeq) && storedSeq < sequence;
      } else {
        replace = overwrite || (g_replace && std::strcmp(reg->cname, "IVCashVc") != 0);
      }
      if (reg->simple) replace = false;
      if (replace) {
        if (gbasep->sw.importLog) ImportRecordLog(reg, image, FnOnWCheck(reg, image, stored->get(), 2, 0) == 0);
        if (hooks) FnOnImport(reg, image);
        m4_uuid_t* id = (reg->flags & kRegSynced) ? UuidOf(reg, image) : nullptr;
        if (id && Blank(id)) std::memcpy(id, UuidOf(reg, stored->get()), sizeof(m4_uuid_t));
        if (KeysFree(reg, image, true, recid)) {
          ThreadNextWriteSequence() = sequence;
          written = m4_UpdatePost2(reg, image, stored->get(), &recid, company);
          if (!written) Refused(reg, image);
          else if (hooks) FnOnStore2(reg, image, recid);
        }
      }
    } else {
      if (gbasep->sw.importLog) ImportRecordLog(reg, image, FnOnWCheck(reg, image, image, 1, 0) == 0);
      if (hooks) FnOnImport(reg, image);
      // The store refuses a record whose unique key is taken, and tests
      // that at the place its own descent of each index finds: the keys
      // are tested beforehand only where the store would not test them
      // (it passes the record over, or the insert changes the image before
      // the store). A refused store stores nothing, so the test after it
      // finds what a test before it would have found, and reports it the
      // same way.
      const bool testFirst = !StoreTestsKeys(reg, image);
      // Without the look-up, a record of the run that holds the main key
      // is found here, before the keys' test or once the store refused
      // the record: it is passed over as the look-up would have passed it
      // over, neither replacing that one nor reported as a clash.
      bool passedOver = !lookUp && testFirst && MainKeyStored(reg, image);
      if (!passedOver && (!testFirst || KeysFree(reg, image, false, -1))) {
        uint64_t seq = sequence;
        if ((reg->flags & kRegHasSyncIndex) && seq != 0) {
          Stored probe(reg);
          int32_t other = -1;
          if (D4RecordSearchSequence(reg, "SyncIndex", seq, probe.get(), 0, 1, 1, &other, nullptr, int16_t(company),
                                     D4E().MasterDVp) &&
              other >= 0)
            seq = 0;  // taken: the record gets a fresh one
        }
        ThreadNextWriteSequence() = seq;
        recid = -1;
        written = m4_InsertPost2(reg, image, &recid, false, company);
        passedOver = !written && !lookUp && MainKeyStored(reg, image);
        bool refused = !written && !passedOver;
        if (refused && !testFirst) {
          // A clash is reported and the record kept in the ignored-records
          // file; a new "UUID" that frees the keys is stored again.
          bool renewed = false;
          refused = KeysFree(reg, image, false, -1, &renewed);
          if (refused && renewed) {
            ThreadNextWriteSequence() = seq;
            recid = -1;
            written = m4_InsertPost2(reg, image, &recid, false, company);
            refused = !written;
          }
        }
        if (refused) Refused(reg, image);
        else if (written && hooks) FnOnStore2(reg, image, recid);
      }
    }
  }
  WriteCntUpdate();
  return written;
}
