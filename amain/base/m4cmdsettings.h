// The command-line settings as ParseArgv records them (startup/m4cmdline.h
// parses the words): the record kept in the global record's ground floor
// (gbasep->cmd), so that every layer reads the settings it owns without
// reaching the start-up sequence. Secrets given on the command line
// (passwords, keys) are kept only in these fields and never logged.
#pragma once

#include <cstdint>

#include "base/hstring.h"

// One-shot update modes of the executable.
enum kExeUpdateMode : int32_t { kExeUpdateNone = 0, kExeUpdateSimple = 1, kExeUpdateFull = 2 };

struct m4cmdline {
  // Program path (element 0).
  char programFileName[256];
  char programFolder[256];

  // Ports, addresses and network roles.
  int32_t serverPort;           // 0: the port stored in the database
  int32_t httpPort;             // -1: the stored one
  int32_t httpsPort;            // -1: the stored one
  char bindAddress[256];
  uint8_t server;
  uint8_t noTcp;
  uint8_t withController;
  int32_t backupServerPort;
  uint8_t backupSelfRegister;   // --backupserver-self-register: unknown backup clients register at login
  int32_t openTcpPort;          // --opentcpport=: the line-command port; 0 the stored one
  char openTcpBind[256];        // --opentcp-bind=: its listening address; empty 127.0.0.1
  hstring publicHostName;
  uint8_t listenForRequestPolls;
  hstring requestPollSources;   // values of --listen-for-request-polls=, "," between
  uint8_t pollForCCRequests;
  int32_t httpThreads;
  int32_t webSessionCap;        // --web-session-cap=: most web sessions kept; 0 default (100,000)
  int32_t webSlotShare;         // --web-slot-share=: percent of the slot table web logins may take; 0 default (75)
  int32_t sessionsPerUser;      // --sessions-per-user=: logged-in sessions (clients and web) of one user; 0 default (20)
  int32_t sessionsPerAddress;   // --sessions-per-address=: logged-in sessions from one address; 0 default (100)
  uint8_t webBasicPlain;        // --web-basic-plain: Basic logins also over plain HTTP from other machines
  int32_t webTokenCacheCap;     // --web-token-cache-cap=: bearer tokens remembered; 0 default (10,000)
  int32_t socketSlots;          // --socket-slots=: size of the socket table; 0 default
  int32_t firstMessageTimeout;  // --first-message-timeout=: seconds; 0 default
  int64_t maxMessageBytes;      // --max-message-bytes=: 0 default
  int64_t webBodyLimit;         // --web-body-limit=: bytes of a web request body held in memory; 0 default (1 MiB)
  int64_t webBodyMemory;        // --web-body-memory=: bytes all such bodies may hold at once; 0 default (64 MiB)
  hstring tlsCaFile;            // --tls-ca-file=: extra trust anchors (PEM) for outgoing TLS
  int32_t connectTimeout;       // --connect-timeout=: seconds of an outgoing connect; 0 default (10)
  int32_t connectionCacheIdle;  // --connection-cache-idle=: seconds a cached connection stays; 0 default (30)
  uint8_t noHttpServerPersist;
  uint8_t updatingHttpWhileReport;
  uint8_t ignoreSessionInUrl;
  uint8_t webDebug;
  char connectToServerHost[256];
  int32_t connectToServerPort;  // -1 none
  char connectToServerKey[256];  // secret
  hstring serverUuid;
  hstring clientUuid;
  hstring traceClient;
  uint8_t debugSockets;
  hstring debugSslAddr;
  int32_t pingTime;

  // Folders and object files.
  char dataFolderOption[256];   // --dir
  uint8_t ownQobFolder;         // --qobfolder given
  uint8_t osDefaultDir;
  hstring webAssets;
  hstring oldFilesPath;
  uint8_t exeUsesFileCheck;
  hstring exeUsesFileExe;
  hstring exeUsesFileFile;
  uint8_t qslFilesChecked;
  uint8_t disableQobCheck;
  uint8_t allowLegacyLogin;     // --allow-legacy-login: legacy password proofs from clients

  // Unattended roles, gateways, automatic login and mail.
  int32_t gatewayKind;          // 0 none, 2 TAPI, 3 external mail
  uint8_t asteriskController;
  uint8_t watchdog;
  char autoUser[256];
  char autoPassword[256];       // secret
  char autoKey[256];            // secret
  char autoServer[256];
  int32_t autoPort;
  int32_t autoCompany;          // -1 none
  hstring autoQsl;
  int32_t qslParameterCount;
  hstring* qslParameters;       // new[]; replaced by a later --qslparameters
  int32_t gatewayInterval;
  uint8_t benchmark;
  hstring benchmarkRoutine;
  uint8_t autoConnect;          // the two automatic-connect flags
  uint8_t autoConnectFirstCompany;
  uint8_t noEmail;
  uint8_t mailDebug;
  int32_t maxPop3;              // 100
  uint8_t mailPlainAuth;        // credentials may go over plain connections to other machines
  int64_t pop3MaxMessageBytes;  // 0: the default cap (64 MiB)
  uint8_t dontDeleteMailsWhenFetching;
  uint8_t testEmailGateway;
  uint8_t sipDisabled;
  uint8_t amiPlainLogin;        // the manager password may go in clear when the exchange refuses the challenge
  hstring amiActions;           // manager actions scripts may send (comma-separated; empty: the default list)
  hstring webClientSSLCertFile;
  hstring webClientSSLPrivKeyFile;
  hstring webClientSSLPrivKeyPassword;  // secret
  uint8_t guiWebClient;
  int16_t webClientPortFirst;   // -1
  int16_t webClientPortLast;    // -1
  uint8_t cleanWebClient;
  hstring webClientVAT;

  // Cloud roles and look-up server.
  uint8_t autoConfigureCloudNode;
  uint8_t autoConfigureCloudController;
  hstring cloudControllerText[6];   // the three texts, then the three texts
  int32_t cloudControllerNumber[2];
  hstring setupCloudNode;
  int16_t setupCloudNodeNumber;
  hstring wantedNodeName;
  hstring migrateServerToCloud;
  hstring hostingCentre;
  hstring newCCAddress;
  hstring ccAddress;
  hstring traceCloudFunction;
  uint8_t generateCloudDef;
  hstring generateCloudDefArgs[2];
  uint8_t testLookup;
  hstring lookupServer;
  uint8_t resetLookupServer;
  uint8_t noLookupCache;
  uint8_t oldLookupModel;       // 0: the new model (the default)

  // Cloning and synchronisation.
  uint8_t enableCloning;
  hstring enableCloningValue;
  uint8_t clone;
  uint8_t dummyCloneJournal;
  char cloneHost[256];
  int32_t clonePort;
  hstring cloneValue;
  uint8_t slowClone;
  int64_t cloneStartSequence;
  uint8_t cloneOtherFiles;
  hstring cloneTb;
  uint8_t stopCloning;
  uint8_t finishCloneWhenUpToDate;
  uint8_t cloneQslcust;
  hstring cloneQslcustArgs[2];
  hstring cloneQslcustFolder;
  hstring cloneQslpatchFolder;
  uint8_t skipSuspectUpdatesDuringClone;
  uint8_t noFastSync;
  uint8_t longSyncPoll;
  uint8_t delaySyncFlush;
  uint8_t debugAutosync;
  uint8_t disableDwh;

  // Text backups, exports and imports.
  uint8_t backup;
  hstring timedBackupTime;
  hstring timedBackupDir;
  hstring backupFile;
  int32_t exportCompany;        // -1 none
  uint8_t backupCompany;        // --backup-company rather than --export-company
  int32_t exportRegisterCompany;  // -1 none
  hstring exportRegister;
  int32_t exportBlockCompany;   // -1 none
  hstring exportBlock;
  int32_t cleanBackupInterval;
  uint8_t debugTb;
  int32_t exportSeqnos;         // 0 default, 1 with, 2 without
  uint8_t noImportSeqnos;
  hstring skipRegistersOnImport;  // "," between names
  uint8_t exitAfterImport;
  int32_t importOnlyCompno;     // -1 all
  uint8_t allowImport;
  hstring stopImportAfter;
  uint8_t noAddBalance;
  uint8_t slowExport;
  int32_t delayExportWrite;
  hstring onlyStore;
  char importFileName[256];     // the one text file to import at start

  // Database file, journal and maintenance (the engine's own switches
  // are in D4E()).
  uint64_t dbCacheOption;       // --db-cache=, 0 none
  int32_t garbageMode;          // 1 list .. 5 recover and compact
  int64_t rawSkip;
  uint8_t getViEntries;
  int64_t getViEntriesPosition;
  uint8_t dumpJournal;
  uint8_t searchJournal;
  hstring searchJournalText[2];
  int32_t searchJournalNumber[2];
  uint8_t forceJournal;
  uint8_t reportJournal;
  uint8_t applyJournal;
  uint8_t autoApplyJournal;
  uint8_t exportJournal;
  hstring exportJournalFile;
  int32_t exportJournalNumber;
  uint8_t ignoreChecksum;
  uint8_t ignoreUnreasonableSwitchFile;
  int64_t lastApplySeq;         // -1 all
  int32_t journalCacheStep;
  uint8_t newJournalFile;
  uint8_t newAutoupdateWithJournal;
  uint8_t testReadViJournal;
  hstring testReadViJournalFile;
  int32_t testReadViJournalNumber;
  uint8_t startJournaling;
  uint8_t stopJournaling;
  uint8_t autotuneQdbCopy;
  int32_t fuzzVersion[2];
  uint8_t dangerousAllowed;     // --i-know-this-is-dangerous seen
  uint8_t dbErrorOk;
  hstring dropRegister;
  uint8_t dumpIndex;
  hstring dumpIndexText[2];
  int32_t dumpIndexNumber;
  hstring buildKey;
  uint8_t rebuildIndices;
  hstring rebuildIndicesArgs[2];
  uint8_t noIndexDumps;
  uint8_t assumeUniqueKeys;
  hstring allowOldRecordError;
  uint8_t lockAllCompanies;
  uint8_t unlockAllCompanies;

  // Logging and diagnosis.
  uint8_t logMessages;
  uint8_t logMilliseconds;
  uint8_t logQueuedQsl;
  uint8_t dontLogSlowness;
  uint8_t ioTrace;
  hstring traceFieldRegister;
  hstring traceFieldName;
  uint8_t showGreyFields;
  hstring badge;
  uint8_t forceMirror;
  uint8_t forceRtl;
  uint8_t truncateTimeAt24h;
  uint8_t quitAfterMasterWindow;
  uint8_t noBackground;
  uint8_t foldQslInWebLogin;

  // One-shot tools and packages.
  hstring decrypt;
  uint8_t decryptFile;
  hstring decryptFileName;
  int32_t decryptFileKey;
  hstring decryptWeblink;
  hstring extract;
  uint8_t extractQa;
  hstring extractQaArgs[2];
  hstring dumpQob;
  hstring parseHtml;
  uint8_t getSymbolInfo;
  hstring getSymbolInfoText;
  int32_t getSymbolInfoNumbers[2];
  uint8_t getCertificateDetails;
  hstring certificateFile;
  int32_t certificateNumber;
  hstring registerStatistics;
  uint8_t testServer;
  hstring testServerArgs[3];
  int32_t s3Tool;               // kS3Tool..., 0 none
  hstring s3Args[6];
  uint8_t makeWindowsInstaller;
  hstring windowsInstallerArgs[3];
  uint8_t webMakeWinInstallers;
  hstring webMakeWinInstallersArg;
  uint8_t createAutoupdateClients;
  uint8_t createMacAuPackage;
  uint8_t createDrelAuPackage;
  uint8_t forceAu;
  uint8_t forceAutoUpdate;
  int32_t exeUpdateMode;        // kExeUpdateMode
  hstring exeUpdateTarget;
  uint8_t pollSocketsWithoutDB;  // a tool run: the listener polls anyway
};

// The object-storage tools (table J): any of them makes the run a tool run.
enum kS3Tool : int32_t {
  kS3None = 0,
  kS3Upload = 1,
  kS3List = 2,
  kS3GetMail = 3,
  kS3ListUploads = 4,
  kS3ListParts = 5,
  kS3DeleteUpload = 6,
  kS3GetFolder = 7,
};
