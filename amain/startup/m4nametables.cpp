#include "startup/m4nametables.h"

#include "defs/d8lookup.h"
#include "startup/m4global.h"

namespace {

BlockDesc* block_named(const char* name) { return NameToBlock(name); }

// Groups 1 to 4: blocks of the given kind get flag 4, the memory flag as
// given and flag 1 from the switch; higher bits stay.
void mark_group(const char* const* names, int count, int16_t kind, bool memory) {
  int32_t low = kBlockFlagClientCached | (memory ? kBlockFlagMemory : 0) |
                (ggp->singleUserBlocks ? kBlockFlagSingleUser : 0);
  for (int i = 0; i < count; i++) {
    BlockDesc* block = block_named(names[i]);
    if (!block || block->kind != kind) continue;
    block->blockFlags = (block->blockFlags & ~7) | low;
  }
}

const char* const kStaticCached[] = {
    "RDBBlock", "ModuleBlock", "CYBlock", "SRBlock", "TRGenBlock", "SysLevelBlock", "SysFormatBlock",
    "ClientFormatBlock", "PageSetupDefBlock", "FreightBlock", "CashierDefBlock", "RoundBlock", "AgedBlock",
    "ConvMasterBlock", "CUUserLabelBlock", "ActUserLabelBlock", "SerPrintBlock", "DefValDecimalsBlock",
    "LocalLoginOptBlock", "INUserLabelBlock", "ExtraCostLabelBlock", "ItemStatusSettBlock",
    "CustomerSettingBlock", "BarMenuSetBlock", "PrManagerLabelBlock", "LocalMachineLBlock", "BARulesBlock",
    "POSCommandsBlock", "DefCashBlock", "RestOpenHoursBlock", "OffLineSetBlock", "BiometricDeviceBlock",
    "ResPlanBlock", "CalendarOptionBlock", "BackupSettingsBlock"};

const char* const kStaticMemory[] = {
    "IIBlock", "VITBlock", "OPTBlock", "APAccBlock", "AutoActionBlock", "DBLockBlock", "CostAccBlock",
    "MainStockBlock", "CreditLimitBlock", "VarietyBlock", "PlanDeliveryBlock", "OrdSettBlock", "CashPrintBlock",
    "SyncOptionBlock", "SyncStatusBlock", "BackupBlock", "GatewayBlock", "DBLogBlock", "MainCLBlock",
    "NLRateBlock", "SVOAccBlock", "PPAccBlock", "PlanTimeBlock", "ExpenseBlock", "EDIFileBlock",
    "POSettingBlock", "PRITHandleBlock", "ContractSetBlock", "MailSettingsBlock", "AT2AccBlock",
    "DefPayModeBlock", "IVOfficialSerBlock", "ExpTBlock", "PRAccBlock", "GeneralOptionBlock", "PasswdSetBlock",
    "LocalMachineBlock", "WebControlBlock", "WebRequestsBlock", "RentControlBlock", "ClSyncStatusBlock",
    "LogActionBlock", "CRMBlock", "PDSalesAccBlock", "RahaxiBlock"};

const char* const kHandleMemory[] = {
    "RDBRegsBlock", "PMBlock", "VATCodeBlock", "SalesCodeBlock", "PrintGroupBlock", "SLAccBlock",
    "OTCheckBlock", "WIPCheckBlock", "CuAccBlock", "YearBlock", "PeriodBlock", "ConvAccBlock", "ConvCustBlock",
    "ConvActTypeBlock", "ConvItemBlock", "ConvCustClassBlock", "ConvCurncyCodeBlock", "ConvUserBlock",
    "ConvObjBlock", "ConvVendBlock", "CompaniesBlock", "ODBCLinkBlock", "VATMaskBlock", "CheckTargetAccBlock",
    "VARMaskBlock", "TaxAuthIDBlock", "RestPMBlock", "LocationAccBlock"};

const char* const kHandleCached[] = {"RepDefBlock", "CurncyRoundOffBlock", "ShareVcSetBlock",
                                     "ShareBlockSetBlock"};

const char* const kAnyCached[] = {
    "TempBlock", "EmergencyBlock", "ProgramStatusBlock", "LastAvailVerBlock", "CRMLimitsBlock", "DevSetBlock",
    "ZMSTXBlock", "LimitedAccessBlock", "MainLanguageBlock", "RegSearchBlock", "RoundBlock", "ModuleBlock",
    "SetupStatusBlock", "ShareVcSetBlock", "ShareBlockSetBlock", "CYBlock", "ClIntegrationBlock",
    "VantorelServerBlock", "AprvlActMaintBlock", "BaseCurBlock", "CashierDefBlock", "RestPMBlock",
    "SysFormatBlock", "OffLineSetBlock", "VtlIDClientBlock", "VtlRegDataBlock", "UserFeaturePrefBlock",
    "CloudSettingsBlock", "WebRequestsBlock"};

template <int N>
constexpr int count_of(const char* const (&)[N]) {
  return N;
}

}  // namespace

void InitBlockMem() {
  mark_group(kStaticCached, count_of(kStaticCached), kBlockKindStatic, false);
  mark_group(kStaticMemory, count_of(kStaticMemory), kBlockKindStatic, true);
  mark_group(kHandleMemory, count_of(kHandleMemory), kBlockKindHandle, true);
  mark_group(kHandleCached, count_of(kHandleCached), kBlockKindHandle, false);
  for (const char* name : kAnyCached) {
    BlockDesc* block = block_named(name);
    if (block) block->blockFlags |= kBlockFlagClientCached;
  }
}
