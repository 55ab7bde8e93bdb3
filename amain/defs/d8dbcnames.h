// The fixed slots of the registers and settings blocks that native code
// uses, by name (gdefsp->dbc, kept in the definitions layer's part of the
// global record: gdefsp->dbc), and the block flags and kinds that
// InitBlockMem sets (startup/m4nametables.h fills both).
#pragma once

#include <cstdint>

struct FileDesc2;
struct BlockDesc;

// The register slots, in their fixed order (129 names).
#define M4_REGISTER_SLOTS(X) \
  X(AccessVc) X(ActVc) X(ActDisp2Vc) X(ActionVc) X(AgreementVc) X(ArchiveVc) X(Attach2Vc) \
  X(AutodefHeaderVc) X(BankRecVc) X(PlannedPaymentsVc) X(BuySellRequestVc) X(COCUServiceVc) X(COVc) \
  X(ConfVc) X(ConfPresVc) X(CSVc) X(CUVc) X(CUCOEnabActVc) X(DBLogVc) X(DIVc) X(EditFieldAccessVc) \
  X(EMailQueVc) X(EmailAliasVc) X(FaxQueVc) X(FunctionUsageVc) X(GlobalUserVc) \
  X(GlobalUserPasswdVc) X(KVIDUserVc) X(QobSigCacheVc) X(ICSVc) X(INVc) X(ExpVc) X(IVVc) X(RetVc) \
  X(RetPUVc) X(VIVc) X(SMVc) X(JobVc) X(RsrtEventVc) X(KPIDefVc) X(LetVc) X(LTxtVc) X(ConfAccVc) \
  X(ConfAutoReplyVc) X(ConfSignVc) X(LocalMailVc) X(LocalMailReadVc) X(M4JobVc) X(MailVc) \
  X(MailReadVc) X(NavLinkVc) X(NotepadVc) X(NormPhoneNumVc) X(ObjBalVc) X(ODBCEventVc) \
  X(OneFunctionVc) X(ORVc) X(OTVc) X(PageSetupVc) X(PersColVc) X(PersColListVc) X(Pop3ServVc) \
  X(ProdOrderVc) X(ProdOperationVc) X(FavActTypeVc) X(QTVc) X(CLInVc) X(CLOutVc) X(IVCashVc) \
  X(POVc) X(ProdVc) X(RestAccVc) X(PUVc) X(SHVc) X(SVOVc) X(VelmoraVc) X(RegisterDefinitionVc) \
  X(RentResVc) X(RentChrgVc) X(RentINVc) X(RepGenVc) X(ResVc) X(RHistVc) X(RLinkVc) X(SharesBuyVc) \
  X(SharesSellVc) X(ShopBaskVc) X(SlowFunctionsVc) X(STVc) X(SyncProgressVc) X(TimingDataVc) \
  X(TRVc) X(UIReportVc) X(UniversityURLCacheVc) X(UserDefRepVc) X(UserVc) X(UserLoginVc) \
  X(UserCUSEVc) X(USRowVc) X(USVc) X(UUIDHistoryVc) X(IUSVc) X(UserPasswdVc) X(VarMatrxEntryVc) \
  X(VARVc) X(VARGVc) X(VSVc) X(WebNavLinkVc) X(WebParamConvVc) X(WindowDefinitionVc) X(WRVc) \
  X(LiqInfoVc) X(RcVc) X(StyleVc) X(DocVc) X(DocRowVc) X(ChatLogVc) X(CUServiceEnabVc) \
  X(PositionAlertVc) X(SerialPortDeviceVc) X(EscSeqVc) X(BiometricSignVc) X(HtmlTemplateVc) \
  X(PBXConnectionVc) X(FormDefVc) X(SerBalVc) X(ChatFilterVc) X(SMSLocVc) X(WindowStateVc)

// The settings-block slots, in their fixed order (65 names).
#define M4_BLOCK_SLOTS(X) \
  X(SetupStatusBlock) X(BackupBlock) X(BankFileBlock) X(BaseCurBlock) X(ClientFormatBlock) \
  X(ClSyncStatusBlock) X(CompaniesBlock) X(ConsolidationBlock) X(ConvCustClassBlock) X(CYBlock) \
  X(DaughterCompBlock) X(DBLockBlock) X(EmailBlock) X(EmergencyBlock) X(FactoringBlock) \
  X(FaxSettingsBlock) X(FunctionsOnWebBlock) X(GatewayBlock) X(GlobalCRMBlock) X(QslSourceBlock) \
  X(ItemSettingBlock) X(LocalMachineBlock) X(LMOpenedWindowsBlock) X(MailSettingsBlock) \
  X(MainStockBlock) X(ModuleBlock) X(NT7000Block) X(RahaxiBlock) X(ELockSystemBlock) \
  X(ODBCLinkBlock) X(PasswdSetBlock) X(PCPrintBlock) X(ProgramStatusBlock) X(RDBBlock) \
  X(RHistSetBlock) X(BaseRHistSetBlock) X(SRBlock) X(SerPrintBlock) X(ShareBlockSetBlock) \
  X(ShareVcSetBlock) X(SyncOptionBlock) X(SyncStatusBlock) X(SysFormatBlock) X(SysLevelBlock) \
  X(SysLogBlock) X(WebControlBlock) X(RepDefBlock) X(RDBRegsBlock) X(PeriodBlock) X(YearBlock) \
  X(VARMaskBlock) X(PrintGroupBlock) X(ConvMasterBlock) X(PageSetupDefBlock) X(DBLogBlock) \
  X(FirewallBlock) X(RoundBlock) X(CompPhonePrefsBlock) X(LimitedAccessBlock) X(TempBlock) \
  X(ResPlanBlock) X(DevSetBlock) X(CloudSettingsBlock) X(WebRequestsBlock) X(LogActionBlock)

struct m4dbcnames {
#define M4_DECLARE_REGISTER_SLOT(name) FileDesc2* name;
#define M4_DECLARE_BLOCK_SLOT(name) BlockDesc* name;
  M4_REGISTER_SLOTS(M4_DECLARE_REGISTER_SLOT)
  M4_BLOCK_SLOTS(M4_DECLARE_BLOCK_SLOT)
#undef M4_DECLARE_REGISTER_SLOT
#undef M4_DECLARE_BLOCK_SLOT
};

// Block flag bits set by InitBlockMem (the low three bits of
// BlockDesc::blockFlags).
enum : int32_t {
  kBlockFlagSingleUser = 1,  // copy of the single-user-blocks switch
  kBlockFlagMemory = 2,
  kBlockFlagClientCached = 4,  // a client fetches it at company start
};
// Block kinds as InitBlockMem tells them apart (BlockDesc::kind).
enum : int16_t { kBlockKindHandle = 0, kBlockKindStatic = 1 };

// SetupDBCnames (defs/d8lookup.h) fills the slots after every build of the
// data dictionary.
