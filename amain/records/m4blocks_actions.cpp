// The block-change actions: a changed settings block applied to the running
// program (rounding rules, page-setup sharing, timed operations, sync
// options, cloud security, the company's name), and the loaders that give
// the timed operations their blocks.

#include <atomic>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4runmodes.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "records/m4convert.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4rechooks.h"
#include "records/m4timedsettings.h"
#include "values/m4round.h"

namespace {

std::atomic<int16_t> g_pageSetupSharing{0};
std::atomic<bool> g_psInClient{false};

// A declared field's value as a number (0 when the block has no such field
// or it is not a number).
int32_t Number(const BlockDesc* block, const void* data, const char* name) {
  const int n = BlockFieldNumber(block, name);
  if (n < 0 || !data) return 0;
  switch (BlockFields(block)[n].type) {
    case M4Int: case M4Mark: case M4Set: return B4GetInt(block, data, name);
    case M4Long: case M4NLong: return B4GetLong(block, data, name);
    default: return 0;
  }
}

// A declared field's text (empty when there is none).
hstring Text(const BlockDesc* block, const void* data, const char* name) {
  hstring out;
  const int n = BlockFieldNumber(block, name);
  if (n < 0 || !data) return out;
  const FieldDesc& f = BlockFields(block)[n];
  if (BaseType(f.type) == M4Str) B4GetStr(block, data, name, out);
  else M4DToHStr(static_cast<const char*>(data) + f.fo, M4Type(f.type), short(f.length), out, 0);
  return out;
}

bool Named(const BlockDesc* block, const char* name) { return std::strcmp(block->cname, name) == 0; }

// "SysLogBlock": ten 16-bit switches at the start of the image.
void ApplyLogSwitches(const BlockDesc* block, const void* data) {
  int16_t switches[kLogSwitchCount] = {};
  const int32_t have = block->length / 2 < kLogSwitchCount ? block->length / 2 : kLogSwitchCount;
  std::memcpy(switches, data, size_t(have) * 2);
  SetLogs(switches);
}

// "CYBlock": the company's character set, checked, into its entry.
void ApplyCompanyCharSet(const BlockDesc* block, const void* data) {
  if (BlockFieldNumber(block, "CharSet") < 0) return;
  if (CompanyEntry* entry = CompanyEntryOf(GetThreadCompno()))
    entry->charSet = SetCharSet(int16_t(Number(block, data, "CharSet")));
}

void BackupFromBlock(const BlockDesc* block, const void* data, BackupSettings* out) {
  out->transTime = Text(block, data, "TransTime");
  out->closeTime = Text(block, data, "CloseTime");
  out->openTime = Text(block, data, "OpenTime");
  out->dbCopyTime = Text(block, data, "DBCopyTime");
  out->dbCopyTime2 = Text(block, data, "DBCopyTime2");
  out->copyNow = uint8_t(Number(block, data, "CopyNow"));
  out->copyParameter = Number(block, data, "CopyParameter");
  out->windowTimeout = Number(block, data, "WindowTimeout");
  out->reportTimeout = Number(block, data, "ReportTimeout");
  out->replyWait = Number(block, data, "ReplyWait");
  out->textBackup = int16_t(Number(block, data, "TextBackup"));
  out->path = Text(block, data, "Path");
  out->dailyQsl = Text(block, data, "DailyQSL");
  out->backgroundQsl = Text(block, data, "BackgroundQSL");
  out->backgroundInterval = Number(block, data, "BackgroundInterval");
  out->zmsConnectionTime = Text(block, data, "ZMSConnectionTime");
  out->einvoiceInterval = Number(block, data, "EInvoiceInterval");
}

void SyncFromBlock(const BlockDesc* block, const void* data, SyncSettings* out) {
  out->activate = int16_t(Number(block, data, "Activate"));
  out->interval = Number(block, data, "Interval");
}

// The loaders of the timed operations: the blocks through the cache, when
// the definitions declare them and the database is there.
const void* StoredSingle(const char* name, BlockDesc** block) {
  *block = NameToBlock(name);
  if (!*block || (*block)->kind != 1) return nullptr;
  const int16_t company = ActualBlockCompany(*block);
  if (!BlockDatabaseOpen(company) && CompanyProgMode(company, 0) != 3) return nullptr;
  return BlockLoad(*block, false);
}

bool LoadBackup(BackupSettings* out) {
  BlockDesc* block;
  const void* data = StoredSingle("BackupBlock", &block);
  if (!data) return false;
  BackupFromBlock(block, data, out);
  return true;
}

bool LoadSync(SyncSettings* out) {
  BlockDesc* block;
  const void* data = StoredSingle("SyncOptionBlock", &block);
  if (!data) return false;
  SyncFromBlock(block, data, out);
  return true;
}

}  // namespace

void SetupRounding(int company, const void* data) {
  const BlockDesc* block = NameToBlock("RoundBlock");
  if (!block || !data) return;
  auto rule = [&](const char* decs, const char* step, const char* mode, const char* direc) {
    return MakeRoundoff(uint8_t(Number(block, data, decs)), uint8_t(Number(block, data, step)),
                        uint8_t(Number(block, data, mode)), uint8_t(Number(block, data, direc)));
  };
  const roundoff_t standard = rule("RndDefaultDecs", "RndDefaultStep", "RndDefaultMode", "RndDefaultDirec");
  const roundoff_t currency =
      rule("RndDefaultCurDecs", "RndDefaultCurStep", "RndDefaultCurMode", "RndDefaultCurDirec");
  // One rule serves every company until the company table holds its own.
  if (company == GetThreadCompno()) {
    SetCompanyRoundoff(standard);
    SetCompanyCurRoundoff(currency);
  }
}

void SetupPsInClient(bool flag) {
  g_psInClient = flag;
  if (FileDesc2* reg = NameToVc(gdefsp, "PageSetupVc")) {
    if (flag) reg->flags |= kRegForAllCompanies | kRegAlwaysGlobal;
    else reg->flags &= ~(kRegForAllCompanies | kRegAlwaysGlobal);
  }
}

bool PsInClient() { return g_psInClient; }

int16_t PageSetupSharing() { return g_pageSetupSharing; }

void InstallBlockSettingsLoaders() {
  SetBackupSettingsLoader(LoadBackup);
  SetSyncSettingsLoader(LoadSync);
}

void OnBlockChange(BlockDesc* block, void* data) {
  if (!IsMainThread() || !block) return;
  if (block->blockFlags & kBlockSynced) {
    if (SyncApplyingReceived()) return;
    if (!gbasep->importRunning) {
      if (block->kind == 0) SetHBlockSyncFlag(block, GetThreadCompno(), 1);
      else if (data && BlockFieldNumber(block, "SyncFlags") >= 0)
        B4SetLong(block, data, "SyncFlags", B4GetLong(block, data, "SyncFlags") | 1);
    }
  }
  if (block->kind != 1 || !data) {
    return;
  } else if (Named(block, "CYBlock")) {
    if (BlockFieldNumber(block, "CompName") >= 0) {
      char wanted[256];
      Text(block, data, "CompName").tocstr(wanted, 255);
      const unsigned char* current = GetThreadCompanyName();
      const std::string now = current ? std::string(reinterpret_cast<const char*>(current + 1), current[0]) : "";
      if (now != wanted) SetThreadCompanyName(wanted);
    }
    // Also with the same name: texts that depend on the company's settings
    // are looked up again.
    OnBlockChange();
    ApplyCompanyCharSet(block, data);
  } else if (Named(block, "SysLogBlock")) {
    ApplyLogSwitches(block, data);
  } else if (Named(block, "ProgramStatusBlock")) {
    if (BlockFieldNumber(block, kSeveralSessionsField) >= 0)
      gRecordsHooks.setSeveralSessionsPerMachine(Number(block, data, kSeveralSessionsField) != 0);
  } else if (Named(block, "RoundBlock")) {
    SetupRounding(GetThreadCompno(), data);
  } else if (Named(block, "BackupBlock")) {
    BackupSettings settings;
    BackupFromBlock(block, data, &settings);
    gRecordsHooks.setTimedOperations(&settings);
    gRecordsHooks.setQSLBackground(&settings);
  } else if (Named(block, "SyncOptionBlock")) {
    SyncSettings settings;
    SyncFromBlock(block, data, &settings);
    gRecordsHooks.setSyncOptions(&settings);
  } else if (Named(block, "PageSetupDefBlock") && block->length >= 4) {
    // The first 16-bit field is the sharing mode, the byte at 2 the flag.
    int16_t mode;
    std::memcpy(&mode, data, 2);
    g_pageSetupSharing = mode;
    SetupPsInClient(static_cast<const unsigned char*>(data)[2] != 0);
  } else if (Named(block, "SysFormatBlock")) {
    OnSysFormatBlockChange(block, data);
  } else if (Named(block, "ClientFormatBlock")) {
    OnClientFormatBlockChange(block, data);
  } else if (Named(block, "CloudSecurityBlock")) {
    gRecordsHooks.updateExternalSettings(Number(block, data, "BlockCloudDownloads") != 0);
  }
}
