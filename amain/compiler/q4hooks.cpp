#include "compiler/q4hooks.h"

#include <atomic>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "compiler/q4compilerenv.h"
#include "compiler/q4seams.h"
#include "vm/q4hash.h"
#include "files/f4log.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

// Every hook name native code composes or names. The call-ins' patterns
// come first (kQslCallInPattern), the register hook suffixes stand
// together in slot order.
const QslHookEntry kHooks[] = {
    {kHookComposed, "Drop", "On", "drag and drop (Drop + class + On + class)"},
    {kHookComposed, "EXECUTECOMMAND", "", "line-based command protocol"},
    {kHookComposed, "READIMPORTTAG", "", "text import: section tags"},
    {kHookComposed, "READIMPORTTAG", "RECORD", "text import: tagged records"},
    {kHookComposed, "READIMPORTTAG", "HEADER", "text import: record headers"},
    {kHookComposed, "READIMPORTTAG", "ROW", "text import: matrix and block rows"},
    {kHookComposed, "EXPORTTAG", "RECORD", "text export: tagged records"},
    {kHookRegisterSuffix, "", "RecordCheck", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordDefaults", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordDuplicate", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordInIndex", "register hooks", "51", 12, 0},
    {kHookRegisterSuffix, "", "RecordImport", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordImportTest", "register hooks", "55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordImportAfter", "register hooks", "55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordRemove", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordRemoveAfter", "register hooks", "55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordRemoveTest", "register hooks", "55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordReset", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordSave", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordSaveAfter", "register hooks", "55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordSaveClient", "register hooks", "L55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordUpdate", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordUpdateAfter", "register hooks", "55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordUpdateClient", "register hooks", "L55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordInvalidateTest", "register hooks", "55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordProtectFields", "register hooks", "&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordShouldBeSynchronised", "register hooks", "51", 1, 0},
    {kHookRegisterSuffix, "", "RecordSync", "register hooks", "51", 1, 0},
    {kHookRegisterSuffix, "", "RecordSyncAfter", "register hooks", "5501", 1, 0},
    {kHookRegisterSuffix, "", "RecordDefaultsClient", "register hooks", "L&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordDuplicateClient", "register hooks", "L&5&5LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordCheckClient", "register hooks", "L55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordRemoveClient", "register hooks", "L55LL", 12, 0},
    {kHookRegisterSuffix, "", "RecordSyncClient", "register hooks"},
    {kHookRegisterSuffix, "", "RecordSyncClientAfter", "register hooks"},
    {kHookRegisterSuffix, "", "RecordSyncServer", "register hooks"},
    {kHookRegisterSuffix, "", "RecordSyncServerAfter", "register hooks"},
    {kHookRegisterSuffix, "", "RecordAutoresolveConflict", "register hooks"},
    {kHookRegisterSuffix, "", "RecordSyncProtectFields", "register hooks"},
    {kHookRegisterSuffix, "", "RecordShouldBeSynchronisedInitially", "register hooks"},
    {kHookWindowSuffix, "", "Print", "window manager", "20", 1, 1},
    {kHookWindowSuffix, "", "UpdateTest", "window manager", "2", 1, 1},
    {kHookWindowSuffix, "", "ReportDefaults", "window manager", "2", 0, 1},
    {kHookWindowSuffix, "", "OnOpenWindow", "window manager", "2", 1, 1},
    {kHookWindowSuffix, "", "OnCloseWindow", "window manager"},
    {kHookWindowSuffix, "", "OnCancelWindow", "window manager"},
    {kHookWindowSuffix, "", "OnOKWindow", "window manager", "2", 1, 1},
    {kHookWindowSuffix, "", "ListDblClick", "window manager"},
    {kHookWindowSuffix, "", "OnWindowRecordChange", "window manager", "2", 0, 1},
    {kHookWindowSuffix, "", "SelectSetToPaste", "window manager"},
    {kHookWindowSuffix, "", "UpdateWindowSubset", "window manager", "2&1", 1, 1},
    {kHookWindowSuffix, "", "FunctionKey", "window manager"},
    {kHookWindowSuffix, "", "SpecPasteName", "window manager", "21", 4, 1},
    {kHookWindowSuffix, "", "OnOpenFromBrowse", "window manager"},
    {kHookWindowSuffix, "", "CommandNew", "window manager"},
    {kHookWindowSuffix, "", "BeforeEditField", "window manager", "2122", 1, 1},
    {kHookWindowSuffix, "", "OnEnterKey", "window manager", "2122", 1, 1},
    {kHookWindowSuffix, "", "ActiveEditField", "window manager", "212222", 1, 1},
    {kHookWindowSuffix, "", "OpenRecord", "window manager"},
    {kHookWindowSuffix, "", "AfterEditField", "window manager", "21222", 1, 1},
    {kHookWindowSuffix, "", "CallPhone", "window manager"},
    {kHookWindowSuffix, "", "CGClick", "window manager"},
    {kHookWindowSuffix, "", "DeleteRowTest", "window manager", "22", 1, 1},
    {kHookWindowSuffix, "", "DidResize", "window manager"},
    {kHookWindowSuffix, "", "InsertRowTest", "window manager", "22", 1, 1},
    {kHookWindowSuffix, "", "OnClose", "window manager"},
    {kHookWindowSuffix, "", "OnOverStrike", "window manager", "22", 1, 1},
    {kHookWindowSuffix, "", "OverStrikeTest", "window manager", "22", 1, 1},
    {kHookWindowSuffix, "", "RLClick", "window manager"},
    {kHookWindowSuffix, "", "SListSelChanged", "window manager"},
    {kHookWindowSuffix, "", "SwitchRow", "window manager", "22", 1, 1},
    {kHookWindowSuffix, "", "SysListClick", "window manager"},
    {kHookWindowSuffix, "", "ZoomWindow", "window manager"},
    {kHookWindowSuffix, "", "ListClick", "window manager"},
    {kHookWindowSuffix, "", "ListDoubleClick", "window manager"},
    {kHookWindowSuffix, "", "CGDblClick", "window manager"},
    {kHookWindowSuffix, "", "HitTable", "window manager"},
    {kHookWindowSuffix, "", "FillCalendar", "window manager"},
    {kHookWindowSuffix, "", "Rn", "report runs (report window + Rn)", "&5", 0, 1},
    {kHookWindowSuffix, "", "ButtonAction", "push buttons (window class + control field name + suffix)", "22", 1, 1},
    {kHookWindowSuffix, "", "ButtonAfter", "push buttons (window class + field or control name + suffix)", "20", 1, 1},
    {kHookNameSuffix, "", "ActiveFieldOnNew", "New command"},
    {kHookNameSuffix, "", "ActiveFieldOnOpen", "opening a named view"},
    {kHookNameSuffix, "", "OverrideClass", "opening a named view"},
    {kHookNameSuffix, "", "WindowSubsetDefault", "opening a named view"},
    {kHookNameSuffix, "", "PasteSpecialWindowClass", "paste special"},
    {kHookNameSuffix, "", "OnOpenPaste", "paste special", "21", 1, 1},
    {kHookNameSuffix, "", "ButtonFlags", "tool-button state"},
    {kHookNameSuffix, "", "RowColor", "record list rows"},
    {kHookNameSuffix, "", "_RefreshStringList", "re-running window definitions"},
    {kHookNameSuffix, "", "DoSearch", "record window search (register's view name)"},
    {kHookNameSuffix, "", "CreateActivity", "create activity (register's view name)"},
    {kHookNameSuffix, "", "OPENTCPIPOUTPUT", "line-based command protocol output (register's view name)"},
    {kHookNameSuffix, "", "SendforAcceptance", "approval requests (register's view name less its last two characters)"},
    {kHookNameSuffix, "", "Dsm", "approval requests (after SendforAcceptance)"},
    {kHookNameSuffix, "", "DefaultFileName", "export file name (criteria name)"},
    {kHookNameSuffix, "", "FileTransferCompleted", "server file transfers (registered prefix)"},
    {kHookComposed, "READRECORDIDSTR", "", "opening a record by its identifier string (+ register tag)"},
    {kHookComposed, "Do", "", "document printing (+ document name)"},
    {kHookComposed, "ColumnGridDraggedCell_", "", "column grid drops (+ linked register)"},
    {kHookBlockSuffix, "", "Check", "settings blocks"},
    {kHookBlockSuffix, "", "Importing", "settings blocks"},
    {kHookLiteral, "OnApplicationStartup", "", "Application and company life cycle"},
    {kHookLiteral, "OnApplicationStartupComplete", "", "Application and company life cycle"},
    {kHookLiteral, "OnApplicationShutdown", "", "Application and company life cycle"},
    {kHookLiteral, "OnLogin", "", "Application and company life cycle"},
    {kHookLiteral, "OnLoginAfterMaster", "", "Application and company life cycle"},
    {kHookLiteral, "OnLogout", "", "Application and company life cycle"},
    {kHookLiteral, "RemoteFillGlobalUserComp", "", "Application and company life cycle"},
    {kHookLiteral, "OpenMoveToCloudWindow", "", "Application and company life cycle"},
    {kHookLiteral, "DoActiveLanguage", "", "Application and company life cycle"},
    {kHookLiteral, "LoadWindowTags", "", "Application and company life cycle"},
    {kHookLiteral, "VtlSetupNewDatabase", "", "Application and company life cycle"},
    {kHookLiteral, "ImportDefaultForDefaultCountry", "", "Application and company life cycle"},
    {kHookLiteral, "ImportDbdefForDefaultCountry", "", "Application and company life cycle"},
    {kHookLiteral, "CreateNewUser", "", "Application and company life cycle"},
    {kHookLiteral, "SetMasterPasswordDsm", "", "Application and company life cycle"},
    {kHookLiteral, "OpenVtlAppsNewCompWClass", "", "Application and company life cycle"},
    {kHookLiteral, "NewInstallWClassLogin", "", "Application and company life cycle"},
    {kHookLiteral, "WelcomeWClassLocateServer", "", "Application and company life cycle"},
    {kHookLiteral, "DravnikDoLogin", "", "Application and company life cycle"},
    {kHookLiteral, "TimedMaintSaveSpecChanges", "", "Application and company life cycle"},
    {kHookLiteral, "RestartToWelcome", "", "Application and company life cycle"},
    {kHookLiteral, "GetGlobalUserMainCompanies", "", "Application and company life cycle"},
    {kHookLiteral, "GetGlobalUserMainCompany", "", "Application and company life cycle"},
    {kHookLiteral, "AutoConfigureCloudNode", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "AutoSetupCloudNode2", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "AutoConfigureCloudController", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "SetServerController", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "DBUsageConnectTo2", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "SetupVantorelServerAccountWClassUpdateExisting", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "TryToGetServerInfo2", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "ServerLockAllCompanies", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "ServerUnLockAllCompanies", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "InitAsteriskController", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "MigrateServerToCloud", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "DoFindCloudServer", "", "Server start-up and cloud nodes"},
    {kHookLiteral, "SysRuns", "", "Idle work"},
    {kHookLiteral, "CallTXIdleTasks", "", "Idle work"},
    {kHookLiteral, "CallRegisterAtPresenceServer", "", "Idle work"},
    {kHookLiteral, "ZMSCSSendFromEInvoiceQueue", "", "Idle work"},
    {kHookLiteral, "ToolWebRequestLookupIPOnIdle50", "", "Idle work"},
    {kHookLiteral, "AutoSearchForNewerVersion", "", "Idle work"},
    {kHookLiteral, "MobiltekCallStatus", "", "Idle work"},
    {kHookLiteral, "CallUnRegisterFromPresenceServer", "", "Idle work"},
    {kHookLiteral, "FindIPAtPresenceServer", "", "Idle work"},
    {kHookLiteral, "WatchDogMessage", "", "Idle work"},
    {kHookLiteral, "OnSetupSync", "", "Synchronisation"},
    {kHookLiteral, "AutosyncUpdateSerialNumbers", "", "Synchronisation"},
    {kHookLiteral, "FindService", "", "Service calls"},
    {kHookLiteral, "InvalidateServiceInCache", "", "Service calls"},
    {kHookLiteral, "FilterIncomingEmail", "", "Mail"},
    {kHookLiteral, "InsertIncomingMail", "", "Mail"},
    {kHookLiteral, "ResolveIncomingMail", "", "Mail"},
    {kHookLiteral, "ResolveExternalEmailAddress", "", "Mail"},
    {kHookLiteral, "TestDeleteMail", "", "Mail"},
    {kHookLiteral, "AttachFilePdfAndEmail", "", "Mail"},
    {kHookLiteral, "CheckUserEmailAddressRemote", "", "Mail"},
    {kHookLiteral, "EmailValidationStatusWithVtlID", "", "Mail"},
    {kHookLiteral, "GetUsersForEmailAddr", "", "Mail"},
    {kHookLiteral, "FillSelectUserForEmailAddrWClass", "", "Mail"},
    {kHookLiteral, "OnPhoneCallConnected2", "", "Telephony"},
    {kHookLiteral, "OnPhoneCallConnected3", "", "Telephony"},
    {kHookLiteral, "OnPhoneCallEnded", "", "Telephony"},
    {kHookLiteral, "ServerMakeActOutgoingPhoneCall", "", "Telephony"},
    {kHookLiteral, "ServerOnPhoneCallConnected5", "", "Telephony"},
    {kHookLiteral, "ServerMakeActEndedPhoneCall3", "", "Telephony"},
    {kHookLiteral, "MobiltekMakeCall", "", "Telephony"},
    {kHookLiteral, "MobiltekRedirect", "", "Telephony"},
    {kHookLiteral, "SwitchvoxMakeCall", "", "Telephony"},
    {kHookLiteral, "HandleAsteriskUserEvent", "", "Telephony"},
    {kHookLiteral, "AttachAsteriskRecordingToActivity", "", "Telephony"},
    {kHookLiteral, "HasSkypeConnection", "", "Telephony"},
    {kHookLiteral, "UpdateDeviceTokenForUser", "", "Telephony"},
    {kHookLiteral, "BamboraTreatMessage", "", "Payment terminals and fiscal devices"},
    {kHookLiteral, "BamboraTreatMessageFailed", "", "Payment terminals and fiscal devices"},
    {kHookLiteral, "BamboraGetLastTransaction", "", "Payment terminals and fiscal devices"},
    {kHookLiteral, "EFTPOSTreatMessage", "", "Payment terminals and fiscal devices"},
    {kHookLiteral, "ReceiveNT7000", "", "Payment terminals and fiscal devices"},
    {kHookLiteral, "ReceivePosnetReply", "", "Payment terminals and fiscal devices"},
    {kHookLiteral, "ReceiveRahaxiReply", "", "Payment terminals and fiscal devices"},
    {kHookLiteral, "ReceiveTESAHT28Reply", "", "Payment terminals and fiscal devices"},
    {kHookLiteral, "POSAudit_ButtonClick", "", "Point of sale and restaurant"},
    {kHookLiteral, "POSAudit_EditField", "", "Point of sale and restaurant"},
    {kHookLiteral, "POSAudit_LogCancelledRecord", "", "Point of sale and restaurant"},
    {kHookLiteral, "POSPIVCashITDefault", "", "Point of sale and restaurant"},
    {kHookLiteral, "RestAccITDefault", "", "Point of sale and restaurant"},
    {kHookLiteral, "RestAccPriceLookupITDefault", "", "Point of sale and restaurant"},
    {kHookLiteral, "FillTableLayout", "", "Point of sale and restaurant"},
    {kHookLiteral, "DisplayRestAPILoginWindow", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "DownloadTempSessionFile", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "LoginKorvelheimIDWithSession2", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "OAuthCheckUserAccess", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "OAuthRequestToken", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "OAuthUseRefreshToken", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "OAuthCheckIfTokenIsValid", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "WebHRMCTaxAuthorize", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "CheckIfVantorelIDIsPartner", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "StoreKorvelheimIDCustomer", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "PutKorvelheimIDLoginSession", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "LogoutKorvelheimID", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "GetKorvelheimIDSessionToken", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "VantorelIDIsValid", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "GetVantorelIDAccessToSystem", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "GetBrowserOperatingSystem", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "CreateActivityHttpTransfer", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "RegisterPackageDownload", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "SHOWWEBELEMENT", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "MasterBannerURL", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "GeneratePassword2", "", "Web server, single sign-on and OAuth"},
    {kHookLiteral, "UploadFileToS3Bucket", "", "Files, object storage and updates"},
    {kHookLiteral, "ListFilesInS3Bucket", "", "Files, object storage and updates"},
    {kHookLiteral, "GetMailFromS3", "", "Files, object storage and updates"},
    {kHookLiteral, "ListUploadsInS3Bucket", "", "Files, object storage and updates"},
    {kHookLiteral, "ListPartsOfUploadInS3Bucket", "", "Files, object storage and updates"},
    {kHookLiteral, "DeleteUploadInS3Bucket", "", "Files, object storage and updates"},
    {kHookLiteral, "GetFolderFromS3", "", "Files, object storage and updates"},
    {kHookLiteral, "UploadRemoteBackupFileToCloud", "", "Files, object storage and updates"},
    {kHookLiteral, "GetQslFileRules", "", "Files, object storage and updates"},
    {kHookLiteral, "VerifyDocumentForm", "", "Files, object storage and updates"},
    {kHookLiteral, "ProductIdentifier", "", "Files, object storage and updates"},
    {kHookLiteral, "GetPackageSourceFromProductIdentifier", "", "Files, object storage and updates"},
    {kHookLiteral, "ActsInDay", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "ActsInDayClient", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "AddActToThp", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillResourceMonth", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillResourceMonthClient", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillResourceType", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillResourceTypeClient", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillToDoClient", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillToDoClientAsync", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FilterToDoW", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "ToDoMarkDoneWsm", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "ToDoSetDateWsm", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "ToDoWApproveActivities", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "ToDoWDeleteActivities", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "ToDoWRowCnt", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "MoveActivity", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "TrackResMon", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "TrackRTMon", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "ActivityFromRecurringActivity", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "CheckTodoAcess", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillConfWNew", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillPipelineOverviewClient", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FillPipelineOverviewClientAsync", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "HalfYearSetRedDays", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "CancelApprovalRequestDsm", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "AlarmMessage", "", "Calendars, resources, to-do lists and activities"},
    {kHookLiteral, "FindAndDisplayMyBalance", "", "Menu and tool commands"},
    {kHookLiteral, "NoUpdateVersion", "", "Menu and tool commands"},
    {kHookLiteral, "OpenTutorialPageWithURL", "", "Menu and tool commands"},
    {kHookLiteral, "RTWNewRes", "", "Menu and tool commands"},
    {kHookLiteral, "RTWNewResWithArgs", "", "Menu and tool commands"},
    {kHookLiteral, "RunStatClient", "", "Menu and tool commands"},
    {kHookLiteral, "SearchAvailableAppsLsm", "", "Menu and tool commands"},
    {kHookLiteral, "VtlConnectToServer", "", "Menu and tool commands"},
    {kHookLiteral, "VtlEnterCompanyInfo", "", "Menu and tool commands"},
    {kHookLiteral, "VtlResetDatabase", "", "Menu and tool commands"},
    {kHookLiteral, "VtlSetupUser", "", "Menu and tool commands"},
    {kHookLiteral, "FinishWayListLsm", "", "Menu and tool commands"},
    {kHookLiteral, "ShowToLinksMasterWsm", "", "Menu and tool commands"},
    {kHookLiteral, "RecalculateKPIsClient", "", "Menu and tool commands"},
    {kHookLiteral, "ColumnGridDraggedCell", "", "Menu and tool commands"},
    {kHookLiteral, "HasStrAsSignFType", "", "Records, fields, documents and reports"},
    {kHookLiteral, "TestArtCodeMatch", "", "Records, fields, documents and reports"},
    {kHookLiteral, "ReadFirstItem", "", "Records, fields, documents and reports"},
    {kHookLiteral, "OpenItemStatus", "", "Records, fields, documents and reports"},
    {kHookLiteral, "TestForVARINS", "", "Records, fields, documents and reports"},
    {kHookLiteral, "UserHasConfAccess", "", "Records, fields, documents and reports"},
    {kHookLiteral, "CreateWebNavLinkDrop", "", "Records, fields, documents and reports"},
    {kHookLiteral, "SendLogAction", "", "Records, fields, documents and reports"},
    {kHookLiteral, "AutomatedSales", "", "Records, fields, documents and reports"},
    {kHookLiteral, "MulRateToBase1", "", "Records, fields, documents and reports"},
    {kHookLiteral, "OMRCode", "", "Records, fields, documents and reports"},
    {kHookLiteral, "PamFaxSendFax", "", "Records, fields, documents and reports"},
    {kHookLiteral, "SendPamFaxIV", "", "Records, fields, documents and reports"},
    {kHookLiteral, "ApplicationImportCompleted", "", "Records, fields, documents and reports"},
    {kHookLiteral, "UserActionLogExport", "", "Records, fields, documents and reports"},
    {kHookLiteral, "UserActionLogReport", "", "Records, fields, documents and reports"},
};
constexpr int kHookTotal = int(sizeof kHooks / sizeof kHooks[0]);
constexpr int kFirstRegisterHook = kPatExportTagRecord + 1;
constexpr int kRegisterHooks = 33;

// The import-tag stack watch of the calling thread: the tag routine last
// called (its name as composed) and the data-stack size then. Import and
// command threads each run on their own context, so each keeps its own
// watch; sizes of different contexts are never compared.
struct ImportTagWatch {
  std::string name;
  int32_t size = 0;
};
thread_local ImportTagWatch t_watch;

// prefix + middle + suffix, looked up (cut to 255, upper-cased).
bool find(const std::string& name, VmRoutine* routine) {
  hstring h;
  h.copy_data(name.data(), int(name.size() > 255 ? 255 : name.size()));
  return QslRoutine(h, routine);
}

std::string compose(int pattern, const std::string& middle) {
  return std::string(kHooks[pattern].prefix) + middle + kHooks[pattern].suffix;
}

std::string pstr(const unsigned char* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

void run(VmRoutine* routine) { ExecQsl(routine, kQslCallBudget); }

std::string text_of(const hstring& h) { return std::string(h.data(), size_t(h.length())); }

// The calling thread's context when the pattern's hook for tag exists
// (routine filled in); null otherwise.
glExecType* tag_hook(int pattern, const std::string& tag, VmRoutine* routine) {
  glExecType* exec = GetThreadExec();
  return exec && find(compose(pattern, tag), routine) ? exec : nullptr;
}

}  // namespace

int QslHookCount() { return kHookTotal; }

const QslHookEntry& QslHookAt(int index) { return kHooks[index < 0 || index >= kHookTotal ? 0 : index]; }

const char* RegisterHookSuffix(int slot) {
  return slot >= 0 && slot < kRegisterHooks ? kHooks[kFirstRegisterHook + slot].suffix : "";
}

int RegisterHookSuffixCount() { return kRegisterHooks; }

int16_t CurScriptWindow() { return gbasep ? gcompilerp->curScriptWindow.load() : 0; }

void SetCurScriptWindow(int16_t window) {
  if (gbasep) gcompilerp->curScriptWindow.store(window);
}

bool QslHCopy(short wn, const char* name, bool flag) {
  VmRoutine routine{};
  glExecType* exec = GetThreadExec();
  if (!exec || !find(name ? name : "", &routine)) return false;
  SetCurScriptWindow(wn);
  Push_bool(0, exec);
  Push_int(wn, exec);
  Push_bool(flag, exec);
  run(&routine);
  return true;
}

bool QslDrop(short wn1, const char* class1, short wn2, const char* class2) {
  VmRoutine routine{};
  glExecType* exec = GetThreadExec();
  std::string name = compose(kPatDrop, class1 ? class1 : "") + (class2 ? class2 : "");
  if (!exec || !find(name, &routine)) return false;
  Push_int(wn1, exec);
  Push_int(wn2, exec);
  run(&routine);
  return true;
}

bool CallQslExecuteCommand(const unsigned char* name, const unsigned char* argument, glExecType* context) {
  VmRoutine routine{};
  if (!context || !find(compose(kPatExecuteCommand, pstr(name)), &routine)) return false;
  SetThreadRepCancel(0);
  static const unsigned char empty[1] = {0};
  Push_strp(reinterpret_cast<const char*>(argument ? argument : empty), context);
  run(&routine);
  return true;
}

bool CallQslImportTag(const hstring& tag) {
  glExecType* exec = GetThreadExec();
  std::string name = compose(kPatImportTag, text_of(tag));
  VmRoutine routine{};
  bool ran = false;
  if (exec && find(name, &routine)) {
    Push_hstr(tag, exec);
    run(&routine);
    ran = true;
  }
  int32_t size = exec ? exec->stackSz : 0;
  if (name != t_watch.name) {
    // Nothing to compare before the first tag routine.
    if (!t_watch.name.empty() && size != t_watch.size) {
      hstring line;
      line.copyc("CallQslImportTag ").catc(t_watch.name.c_str()).catc(" ,gp->gOldStackSize: ");
      line.catc(std::to_string(t_watch.size).c_str()).catc(" ,execp->stackSz: ").catc(std::to_string(size).c_str());
      LogText(0, line, kVerbDebugDetailed, nullptr);
    }
    t_watch.size = size;
  }
  t_watch.name = name;
  return ran;
}

bool CallQslImportTag2(const hstring& tag, FileDesc2* reg, void* image) {
  VmRoutine routine{};
  glExecType* exec = tag_hook(kPatImportTagRecord, text_of(tag), &routine);
  if (!exec) return false;
  hstring error;
  if (CompilerHooksNow().checkLinkage(&routine, 0, "15", false, exec, error, true)) {
    Push_hstr(tag, exec);
  } else if (!CompilerHooksNow().checkLinkage(&routine, 0, "5", false, exec, error, true)) {
    return false;
  }
  Push_C_record(reg, image, exec);
  run(&routine);
  return true;
}

bool CallQslImportTagHeader(const hstring& tag, FileDesc2* reg, void* image) {
  VmRoutine routine{};
  glExecType* exec = tag_hook(kPatImportTagHeader, text_of(tag), &routine);
  if (!exec) return false;
  Push_C_record(reg, image, exec);
  run(&routine);
  return true;
}

bool CallQslImportTagRow(const hstring& tag, FileDesc2* reg, BlockDesc* block, void* row) {
  VmRoutine routine{};
  glExecType* exec = tag_hook(kPatImportTagRow, text_of(tag), &routine);
  if (!exec) return false;
  int32_t before = exec->stackSz;
  if (reg) Push_row(reg, row, exec);
  else Push_blockrow(block, row, exec);
  if (exec->stackSz == before) return false;
  stack_atom* cell = exec->top;
  Push_stackref(cell, exec);
  run(&routine);
  // The row comes back unless the run failed and took the cell with it.
  if (exec->stackSz == before + 48 && exec->top == cell && cell->type == STYP_ROW) {
    if (!LastExecQslFailed() && cell->rec.image) {
      if (reg) CompilerHooksNow().copyMatrixRow(reg, 1, cell->rec.image, row);
      else CompilerHooksNow().copyBlockRow(block, cell->rec.image, row);
    }
    Pop_nul(exec);
  }
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return true;
}

bool CallQslExportTag2(const unsigned char* tag, FileDesc2* reg, void* image) {
  VmRoutine routine{};
  glExecType* exec = tag_hook(kPatExportTagRecord, pstr(tag), &routine);
  if (!exec) return false;
  Push_strp(reinterpret_cast<const char*>(tag), exec);
  Push_C_record(reg, image, exec);
  run(&routine);
  return true;
}

bool CallQslDblClk(short wn, const char* routineName, const unsigned char* text, const hstring& value) {
  int16_t saved = CurScriptWindow();
  SetCurScriptWindow(wn);
  VmRoutine routine{};
  glExecType* exec = GetThreadExec();
  if (!exec || !find(routineName ? routineName : "", &routine)) {
    SetCurScriptWindow(saved);
    return false;
  }
  Push_strp(reinterpret_cast<const char*>(text), exec);
  Push_hstr(value, exec);
  Push_int(wn, exec);
  run(&routine);
  return true;
}
