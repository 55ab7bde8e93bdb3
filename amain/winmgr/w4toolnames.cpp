#include "winmgr/w4toolnames.h"

namespace {

// The name of each toolbar action code; "" for a code without a name.
// Scripts compare against these texts exactly ("Toolxxx", "Toolxx1" and
// "ToolEditUndeline" included).
constexpr const char* kToolNames[232] = {
    "", "ToolNext", "ToolPrev", "ToolNew",
    "ToolDuplicate", "ToolRestore", "Toolxxx", "ToolPasteSpec",
    "ToolOK", "ToolHCopy", "ToolRegister", "ToolOpen",
    "ToolExport", "ToolReport", "ToolTransfer", "ToolSetup",
    "ToolDemo", "ToolDocument", "ToolModule", "ToolUp",
    "ToolRepToScreen", "ToolRepToFile", "ToolFlip", "Toolxx1",
    "ToolTile", "ToolAbout", "ToolMail", "ToolWord",
    "ToolTodo", "ToolCalendar", "ToolBackup", "ToolConferences",
    "ToolChatInvite", "ToolChatBeep", "ToolChatSave", "ToolChatWho",
    "ToolChatSearch", "ToolBrowseAll", "ToolBrowseGroup", "ToolBrowseUser",
    "ToolAttach", "ToolCalReport", "ToolNewActivity", "ToolEMailQue",
    "ToolResources", "ToolMaintenance", "ToolChat", "ToolImport",
    "ToolCalMonth", "ToolCalWeek", "ToolCalDay", "ToolKeyPadPoint",
    "ToolKeyPadDelete", "ToolKeyPadEnter", "ToolLogin", "ToolKeyPadSplit",
    "ToolHomepage", "ToolArchive", "ToolLocalMail", "ToolPocket",
    "ToolOpenAttachment", "ToolQueueEmail", "ToolMasterW", "ToolPreview",
    "ToolHelp", "ToolFileRoot", "ToolFileDesktop", "ToolFileBackupFolder",
    "ToolPHRoutines", "ToolRegs", "ToolClose", "ToolSpecialOps",
    "ToolListHeader", "ToolSaveSelect", "ToolPresentation", "ToolProperties",
    "ToolQslCallStack", "ToolCheckReport", "ToolMSWindows", "ToolTileSize",
    "ToolF1", "ToolF2", "ToolF3", "ToolF4",
    "ToolDelete", "ToolFlipScreen", "ToolMenu", "ToolSearch",
    "ToolPhone", "ToolMobile", "ToolLoginMaster", "ToolRoutines",
    "", "ToolForms", "ToolNextAttach", "ToolPrevAttach",
    "ToolTakePicture", "ToolRecordSound", "ToolPlaySound", "ToolOpenViewFind",
    "ToolBuyServices", "ToolMoreApps", "ToolSync", "ToolSites",
    "ToolUniversity", "ToolForum", "ToolMoreTools", "ToolMyAccount",
    "ToolSetApp", "ToolSetBlankApp", "ToolPauseSound", "ToolStopSound",
    "ToolWebTest", "ToolUpdate", "ToolDontAskAgain", "",
    "ToolComWImp", "ToolUpdatePosition", "ToolLocationAlert", "ToolStartJournal",
    "ToolStopJournal", "ToolNewJournalFile", "ToolImagePicker", "ToolDemoPOS",
    "ToolDemoRep", "ToolDumpCore", "ToolGetRemoteFile", "ToolPutRemoteFile",
    "ToolProjects", "ToolExpenses", "ToolRestartJob", "ToolQuit",
    "ToolRestartApplication", "", "ToolEditBold", "ToolEditItalic",
    "ToolEditUndeline", "ToolEditUnorderedList", "ToolEditOrderedList", "ToolEditCenter",
    "ToolEditCopy", "ToolEditCut", "ToolEditPaste", "ToolEditFontColor",
    "ToolEditLink", "ToolEditImage", "ToolEditIndent", "ToolEditOutdent",
    "ToolEditRedo", "ToolEditUndo", "ToolEditStrikeThrough", "ToolEditTextBg",
    "ToolEditLeft", "ToolEditRight", "ToolTakeStock", "ToolStockTakes",
    "ToolDebugStepOver", "ToolDebugStepInto", "ToolDebugStepOut", "ToolDebugContinue",
    "ToolLanguage", "ToolDebugStepInsn", "ToolOpenSignature", "ToolClearSignature",
    "ToolLocalDemo", "ToolFindInFiles", "ToolNewRes", "ToolDeleteLocalDB",
    "ToolUpdateClientServer", "ToolStopSync", "ToolSyncCal", "ToolPing",
    "ToolOpenFromPs", "ToolSalesOrders", "ToolPurchaseOrders", "ToolInvoices",
    "ToolContacts", "ToolQuotations", "", "ToolWindows",
    "ToolEditHtml", "ToolFinishEditHtml", "", "ToolPin",
    "ToolMatrixNew", "ToolTutorials", "ToolRoles", "ToolPipeline",
    "ToolImportChats", "ToolWorkflowManager", "ToolSelectNext", "ToolSelectPrev",
    "ToolDeselect", "ToolDeleteSelected", "ToolMacroRecord", "ToolMacroRecordStop",
    "ToolMacroPlay", "ToolLinkCentral", "ToolForgetPassword", "ToolExtendedPlus",
    "ToolRLRowMenu", "ToolRegPlusListMenu", "ToolDemoStartOver", "ToolOnlineSupport",
    "ToolComField", "ToolBI", "ToolDashboard", "ToolRequestApproval",
    "ToolCancelApproval", "ToolBIReload", "ToolQueueLogin", "ToolQueueLogout",
    "ToolCloseBackground", "ToolCompany", "", "ToolMixPanel",
    "ToolPipelineProjectIssues", "ToolResetPassword", "ToolComment", "ToolDescribe",
    "ToolAggregator", "ToolCallSupport", "ToolSetupUser", "ToolEnterCompanyInfo",
    "ToolRegisterforMarketplace", "ToolResetDatabase", "ToolGetClient", "ToolConnectToServer",
    "ToolOpenMyVantorel", "ToolOpenPasteSpecialField", "ToolTutorialCreateInvoice", "ToolTutorialSystem",
};

}  // namespace

hstring ToolActionToString(int code) {
  hstring out;
  if (code < 1 || code > 231) return out;
  out.copyc(kToolNames[code]);
  return out;
}
