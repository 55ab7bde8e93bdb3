#include "records/m4jreplay.h"
#include "defs/d8defsenv.h"
#include "records/m4regdefs.h"

#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4journal.h"
#include "engine/d4pack.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "engine/d4byteturn.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "engine/d4hooks.h"
#include "records/m4hooks.h"
#include "records/m4image.h"

namespace {

constexpr int kMaxCompanyPart = 15;
constexpr size_t kMaxRegisterName = 63;

void log(const std::string& text) { LogCText(("JOURNAL: " + text).c_str(), kVerbSilent, nullptr); }

bool NameIs(const FileDesc2* reg, const char* name) { return std::strcmp(reg->cname, name) == 0; }

// Makes the entry's company the thread's for the scope (company > 0) and
// gives the thread its own back on every way out.
class CompanyScope {
 public:
  explicit CompanyScope(int32_t company) : saved_(GetThreadCompno()), changed_(company > 0) {
    if (changed_) SetServCompany(company);
  }
  ~CompanyScope() {
    if (changed_) SetThreadCompno(saved_);
  }
  CompanyScope(const CompanyScope&) = delete;
  CompanyScope& operator=(const CompanyScope&) = delete;

 private:
  int saved_;
  bool changed_;
};

// Sets an engine switch for the scope and restores the value it had.
class SwitchScope {
 public:
  SwitchScope(bool* flag, bool value) : flag_(flag), saved_(*flag) { *flag = value; }
  ~SwitchScope() { *flag_ = saved_; }
  SwitchScope(const SwitchScope&) = delete;
  SwitchScope& operator=(const SwitchScope&) = delete;

 private:
  bool* flag_;
  bool saved_;
};

// Unpacks a journal image into image (host order). The bytes come from a
// file: a damaged image is refused, never trusted.
bool UnpackImage(FileDesc2* reg, const std::vector<uint8_t>& bytes, void* image, std::string* why) {
  if (bytes.empty()) {
    *why = "the entry holds no record image";
    return false;
  }
  if (bytes.size() > size_t(kMaxSegSize) * 2) {
    *why = "the record image is too long";
    return false;
  }
  DisposePostHandle(reg, image);
  std::memset(image, 0, size_t(reg->recLength));
  // The unpacker reads allocator blocks: give it one of the exact size.
  void* packed = m4malloc(int(bytes.size()));
  std::memcpy(packed, bytes.data(), bytes.size());
  const bool ok = D4RecordUnpack(reg, image, packed, int32_t(bytes.size()), true);
  m4free(packed);
  if (!ok) {
    *why = "the record image of " + std::string(reg->cname) + " does not unpack: " + D4UnpackWhy();
    D4ClearImage(reg, image);
    RecordClear(reg, image);
    return false;
  }
  Do_ByteTurnPost(reg, image, kTurnToHost);
  return true;
}

// The register an identification string names, kept locally; null with
// why otherwise.
// notKnown, when given, is set for a register the running system does
// not know.
FileDesc2* FindRegister(const std::string& id, JournalRecordId* parsed, std::string* why, bool* notKnown = nullptr) {
  *parsed = ParseJournalRecordId(id, why);
  if (!parsed->ok) return nullptr;
  FileDesc2* reg = NameToVc(gdefsp, parsed->reg.c_str());
  if (!reg) {
    *why = "unknown register \"" + parsed->reg + "\"";
    if (notKnown) {
      *notKnown = true;
      *why = "register \"" + parsed->reg + "\"";
    }
    return nullptr;
  }
  if (!(reg->flags & kRegLocal) || reg->recLength <= 0) {
    *why = "register \"" + parsed->reg + "\" is not kept in the local database";
    return nullptr;
  }
  return reg;
}

std::string FieldValueText(const FileDesc2* reg, const void* image, const char* name) {
  const FieldDesc* f = FieldFdescC(reg, name);
  if (!f || f->type == M4Matrix) return std::string();
  hstring value;
  gEngineHooks.fieldText(static_cast<const uint8_t*>(image) + f->fo, f->type, short(f->length), value);
  return value.data() ? std::string(value.data(), size_t(value.length())) : std::string();
}

// Runs the register's import hook with record writes blocked, so a hook
// cannot store records of its own in the middle of the replay.
void ImportHook(FileDesc2* reg, void* image, bool blockUpdates) {
  SwitchScope blocked(&D4E().updatesBlocked, blockUpdates || D4E().updatesBlocked);
  FnOnImport(reg, image);
}

bool ApplyRecordRaw(const JournalEntry& e, FileDesc2* reg, int16_t company, std::string* why) {
  ScopedImage image(reg);
  if (!UnpackImage(reg, e.image1, image.get(), why)) return false;
  switch (e.type) {
    case kJInsert: {
      int32_t recid = e.recid;
      unsigned char clash[kClashKeyBytes] = {};
      if (!D4RecordStore(reg, image.get(), &recid, e.seq, company, clash)) {
        *why = "the store was refused" +
               (clash[0] ? ", key " + std::string(reinterpret_cast<char*>(clash + 1), clash[0]) + " taken"
                         : std::string());
        return false;
      }
      if (!reg->simple && (reg->flags & kRegStored) && recid != e.recid) {
        *why = "stored as record id " + std::to_string(recid);
        return false;
      }
      return true;
    }
    case kJUpdate: {
      ScopedImage old(reg);
      void* oldImage = nullptr;
      if (!e.image2.empty()) {
        if (!UnpackImage(reg, e.image2, old.get(), why)) return false;
        oldImage = old.get();
      }
      m4sequence seq = e.seq;
      unsigned char clash[kClashKeyBytes] = {};
      if (!D4RecordPostUpdate(reg, e.recid, image.get(), oldImage, &seq, company, clash)) {
        *why = "the update of record " + std::to_string(e.recid) + " was refused" +
               (clash[0] ? ", key " + std::string(reinterpret_cast<char*>(clash + 1), clash[0]) + " taken"
                         : " (no such record)");
        return false;
      }
      return true;
    }
    case kJDelete: {
      const bool deleted = SimpleFile(reg) ? D4RecordPostDelete(reg, image.get(), company, e.recid)
                                           : D4RecordIDDelete(reg, e.recid, company);
      if (!deleted) *why = "no record " + std::to_string(e.recid) + " to delete";
      return deleted;
    }
    default: return true;
  }
}

// Applies one record change given as host-order images through the
// ordinary record interface, finding stored records by their main keys.
bool ApplyImagesVI(int16_t type, FileDesc2* reg, int16_t company, void* image, void* oldImage, int32_t recid,
                   std::string* why) {
  SwitchScope clone(&D4E().cloneGuardBypass, true);
  switch (type) {
    case kJInsert: {
      LogEmailValidationVc(reg, image);
      ImportHook(reg, image, true);
      if (NameIs(reg, "AlarmVc") && RecordExists(reg, image)) {
        log("found alarm");
        return true;
      }
      if (!m4_InsertPost2(reg, image, &recid, false, company)) {
        *why = "the insert into " + std::string(reg->cname) + " was refused";
        return false;
      }
      return true;
    }
    case kJUpdate: {
      void* old = oldImage ? oldImage : image;
      LogEmailValidationVc(reg, image);
      if (oldImage) LogEmailValidationVc(reg, oldImage);
      ImportHook(reg, image, true);
      if (oldImage) ImportHook(reg, oldImage, true);
      if (!NameIs(reg, "RLinkVc") && !RecordExists(reg, old)) log("JournalEntry::apply_vi m4_ReadFirstMain failed");
      if (!m4_UpdatePost(reg, old, image, company)) {
        *why = "the update of " + std::string(reg->cname) + " found no stored record by its main key or was refused";
        return false;
      }
      return true;
    }
    case kJDelete: {
      LogEmailValidationVc(reg, image);
      ImportHook(reg, image, false);
      if (!Do_DeletePost(reg, image)) {
        *why = "no stored record of " + std::string(reg->cname) + " with that main key to delete";
        return false;
      }
      return true;
    }
    default: return true;
  }
}

bool ApplyRecordVI(const JournalEntry& e, FileDesc2* reg, int16_t company, std::string* why) {
  ScopedImage image(reg);
  if (!UnpackImage(reg, e.image1, image.get(), why)) return false;
  ScopedImage old(reg);
  void* oldImage = nullptr;
  if (e.type == kJUpdate && !e.image2.empty()) {
    if (!UnpackImage(reg, e.image2, old.get(), why)) return false;
    oldImage = old.get();
  }
  return ApplyImagesVI(e.type, reg, company, image.get(), oldImage, e.recid, why);
}

// A stored register definition defines its register at once, so the
// entries after it can be applied to that register.
void DefineStoredRegister(FileDesc2* reg, void* image) {
  if (NameIs(reg, "RegisterDefinitionVc")) (void)RunOneRegDefImage(reg, image, true);
}

bool ApplyBlock(const JournalEntry& e, std::string* why, bool* notKnown) {
  if (e.id1.empty() || e.id1.size() > 255) {
    *why = "the block entry names no block";
    return false;
  }
  BlockDesc* block = NameToBlock(e.id1.c_str());
  if (!block) {
    *why = "unknown block \"" + e.id1 + "\"";
    if (notKnown) {
      *notKnown = true;
      *why = "block \"" + e.id1 + "\"";
    }
    return false;
  }
  if (e.company < 0 || e.company > 0x7FFF) {
    *why = "block company " + std::to_string(e.company) + " out of range";
    return false;
  }
  CompanyScope scope(e.company);
  // The journal holds the block's stored bytes: they go back as they are.
  static const uint8_t kNothing = 0;
  const void* data = e.image1.empty() ? static_cast<const void*>(&kNothing) : e.image1.data();
  if (!D4BlockStore(block, data, int32_t(e.image1.size()), int16_t(e.company))) {
    *why = "the block store was refused";
    return false;
  }
  return true;
}

JnlApplied Applier(const JournalEntry& entry, bool versionIndependent, std::string* why) {
  bool notKnown = false;
  if (ApplyJournalEntry(entry, versionIndependent, why, &notKnown)) return kJnlApplied;
  return notKnown ? kJnlNotKnown : kJnlApplyFailed;
}

}  // namespace

bool LogEmailValidationVc(const FileDesc2* reg, const void* image) {
  if (!reg || !image || std::strcmp(reg->cname, "EmailValidationVc") != 0) return false;
  const std::string line = "EmailValidationVc - " + FieldValueText(reg, image, "Email") + ":" +
      FieldValueText(reg, image, "RegistrationNumber") + ":" + FieldValueText(reg, image, "Status");
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return true;
}

FileDesc2* JournalEntryRegister(const std::string& id, std::string* why) {
  JournalRecordId parsed;
  return FindRegister(id, &parsed, why);
}

bool JournalEntryImage(FileDesc2* reg, const std::vector<uint8_t>& bytes, void* image, std::string* why) {
  return UnpackImage(reg, bytes, image, why);
}

JournalRecordId ParseJournalRecordId(const std::string& id, std::string* why) {
  JournalRecordId out;
  const size_t size = id.size();
  const size_t n = size ? uint8_t(id[0]) : 0;
  if (n < 1 || n > size_t(kMaxCompanyPart) || 1 + n >= size) {
    *why = "the record identifier has no company part";
    return out;
  }
  if (n == 1 && id[1] == ' ') {
    out.company = -1;
  } else {
    int32_t company = 0;
    for (size_t i = 1; i <= n; i++) {
      const char c = id[i];
      if (c < '0' || c > '9' || company > 99999) {
        *why = "the record identifier's company is not a number";
        return out;
      }
      company = company * 10 + (c - '0');
    }
    out.company = company;
  }
  const size_t start = 1 + n;
  const size_t end = id.find('\0', start);
  if (end == std::string::npos || end == start || end - start > kMaxRegisterName) {
    *why = "the record identifier names no register";
    return out;
  }
  out.reg = id.substr(start, end - start);
  out.ok = true;
  return out;
}

bool ApplyJournalEntry(const JournalEntry& e, bool versionIndependent, std::string* why, bool* notKnown) {
  if (e.type == kJBlockSet) return ApplyBlock(e, why, notKnown);
  if (e.type != kJInsert && e.type != kJUpdate && e.type != kJDelete) return true;
  JournalRecordId parsed;
  FileDesc2* reg = FindRegister(e.id1, &parsed, why, notKnown);
  if (!reg) return false;
  if (e.type == kJUpdate && !e.id2.empty()) {
    // Both images of an update belong to one register.
    JournalRecordId second = ParseJournalRecordId(e.id2, why);
    if (!second.ok) return false;
    if (second.reg != parsed.reg) {
      *why = "the update's images name two registers, \"" + parsed.reg + "\" and \"" + second.reg + "\"";
      return false;
    }
  }
  if (parsed.company > 0x7FFF) {
    *why = "record company " + std::to_string(parsed.company) + " out of range";
    return false;
  }
  // A register kept for no company stored with company -1: it goes back so.
  const int16_t company = int16_t(parsed.company);
  CompanyScope scope(company);
  const bool ok =
      versionIndependent ? ApplyRecordVI(e, reg, company, why) : ApplyRecordRaw(e, reg, company, why);
  // A stored register definition defines its register at once, so the
  // entries after it can be applied to that register.
  if (ok && (e.type == kJInsert || e.type == kJUpdate) && NameIs(reg, "RegisterDefinitionVc")) {
    ScopedImage image(reg);
    std::string ignored;
    if (UnpackImage(reg, e.image1, image.get(), &ignored)) DefineStoredRegister(reg, image.get());
  }
  return ok;
}

bool ApplyRecordImages(int16_t type, FileDesc2* reg, int16_t company, void* image, void* oldImage, std::string* why) {
  if (type != kJInsert && type != kJUpdate && type != kJDelete) return true;
  if (!reg || !image || !(reg->flags & kRegLocal) || reg->recLength <= 0) {
    *why = "the entry names no register kept in the local database";
    return false;
  }
  CompanyScope scope(company);
  // A clone may be given a change its copy already holds (the master's
  // text backup is written while the master works): applying it again
  // must leave one record, never two, nor stop the clone.
  if (type == kJInsert && RecordExists(reg, image)) {
    type = kJUpdate;
    oldImage = image;
  } else if (type == kJUpdate && !RecordExists(reg, oldImage ? oldImage : image)) {
    if (oldImage && RecordExists(reg, image)) oldImage = image;
    else type = kJInsert;
  } else if (type == kJDelete && !RecordExists(reg, image)) {
    return true;
  }
  const bool ok = ApplyImagesVI(type, reg, company, image, oldImage, -1, why);
  if (ok && type != kJDelete) DefineStoredRegister(reg, image);
  return ok;
}

void InstallJournalApplier() { JournalSetApplier(Applier); }
