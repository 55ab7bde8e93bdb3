#include "sync/y4syncglue.h"

#include <cstring>

#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbseams.h"
#include "sync/y4autosync.h"
#include "sync/y4synchelp.h"

namespace {

constexpr int kActionEdit = 3;
constexpr int kMsgRecordReadOnly = 1758;

// A mail may change here only while it has not reached the server.
bool MailNotOnServer(const FileDesc2* reg, const void* image) {
  if (!image || !SyncHasField(reg, "ServerSequence", M4ULong64)) return true;
  const FieldDesc* f = FieldNameDescC(reg, "ServerSequence");
  uint64_t seq = 0;
  std::memcpy(&seq, static_cast<const char*>(image) + f->fo, sizeof seq);
  return seq == 0;
}

bool IsOneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

}  // namespace

bool DbActionPossible(const FileDesc2* reg, int action, const void* stored, const void* image, bool show) {
  if (IsArchivedState(show)) return true;
  if (!reg || !(reg->flags & kRegSynced)) return true;
  if (SyncingFlag()) return true;
  const int mode = CompanyProgMode(GetThreadCompno(), 1);
  bool result = true;
  if (reg->syncDirection == kSyncServerToClient) result = mode != 4;
  if (MixedModeSync(true)) {
    if (std::strcmp(reg->cname, "MailVc") == 0) {
      const void* mail = stored ? stored : image;
      switch (action) {
        case kDbInsert: result = true; break;
        case kDbUpdate:
        case kActionEdit: result = MailNotOnServer(reg, mail); break;
        case kDbDelete:
        case kDbImport: result = false; break;
        default: break;
      }
    } else if (IsOneOf(reg->cname, {"ConfAccVc", "ConfVc", "GlobalUserVc", "AccessVc", "UserVc"})) {
      result = false;
    }
  }
  if (!result && show) Error0(kMsgRecordReadOnly);
  return result;
}

bool MixedModeSync(bool flag) {
  const LiveSyncSwitches s = GetLiveSyncSwitches();
  if (!s.backgroundMailSync && !s.backgroundOrderSync) return false;
  return !flag || CompanyProgMode(GetThreadCompno(), 0) == 0;
}

bool CheckSyncProperlyConfiguredOnServer(bool log) {
  int64_t exportSeq = 0, activate = 0;
  const bool exporting =
      M4BlockGetInt(GetThreadCompno(), "ModuleBlock", kExportSequenceField, &exportSeq) && exportSeq != 0;
  const bool active = M4BlockGetInt(GetThreadCompno(), "SyncOptionBlock", "Activate", &activate) && activate != 0;
  if (log && !exporting) SyncLog("Export of sequence numbers is off", kVerbSilent);
  if (log && !active) SyncLog("Sync is not activated", kVerbSilent);
  return exporting && active;
}
