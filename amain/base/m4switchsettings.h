// The marker-file and settings switches that four stages of the start-up
// sequence read (startup/m4switches.h), kept in the global record's
// ground floor (gbasep->sw) for every layer that acts on them. They are
// read once per start.
#pragma once

#include <cstdint>

#include "base/hstring.h"

struct m4switches {
  // Stage 1: CheckMachineMode.
  uint8_t sendWRLog;              // "EnSendWRLog"
  uint8_t noTlsVerify;            // "EnNoTlsVerify": outgoing TLS skips the
                                  //   certificate and host-name checks
  uint8_t largeFileTest;          // "EnableTLF"
  uint8_t noCompListSync;         // "EnNoCompListSync"
  uint8_t testService;            // "EnabTestEn": host:port1:port2
  hstring testServiceHost;
  int32_t testServicePort1;
  int32_t testServicePort2;

  // Stage 2: TestForStartupEnablers.
  uint8_t noDBCopy;               // "EnNoDBCopy"
  uint8_t noBonjour;              // "EnabNoBo"
  uint8_t qslWarnUnused;          // "EnQslWarn"

  // Stage 3: TestForPreDBEnablers.
  uint8_t autoUpdate;             // "DoAutUEn", else the platform's test
  uint8_t rebuildFromQob;         // "EnabRQSL"
  uint8_t noReportVersion;        // "ENoRnVer"
  uint8_t logTime;                // "ELogTime"
  uint8_t stopInternetServices;   // "EnSTOPIS" (forced on by --clone)
  hstring stoppedServices;        //   its content
  uint8_t newMail;                // inverted "EnOldMail"
  uint8_t noMailFetchers;         // "EnabNOML"
  uint8_t logWebRequests;         // "EnabLOGT"
  uint8_t openTcpMarker;          // "EnabOTCP"
  uint8_t checkRemoteCalls;       // "EnabLRC"
  uint8_t chatAllowed;            // inverted "EnNoSkype"
  uint8_t attachInTextBackup;     // "EnAttachInTB"
  uint8_t refuseWebLoginContact;  // "EnabLIWC"
  uint8_t refuseWebLoginUser;     // "EnabLIWU"
  uint8_t noWebAutoLogin;         // "EnabNWAL"
  uint8_t forceMirror;            // "EnForceMirror" or --force-mirror
  uint8_t iosQslcust;             // "EniOSQslcust"
  uint8_t poolWebclients;         // "EnPoolWebclients"
  uint8_t itemCodeBeginningFilter;  // "EnItemCodeBeginningFiltering"
  uint8_t noVtlWebRequests;       // "EnNoVtlWR"
  uint8_t clientOnly;             // "EnClientOnly"
  uint8_t blockSMSVc;             // "EnBlockSMSVc"
  hstring badge;                  // "EnBadge" or --badge=

  // Stage 4: TestForEnablers, module settings first.
  int32_t idlePacing;             // 3
  uint8_t serverRequests;
  uint8_t documentPrinting;
  uint8_t reports;
  uint8_t openTcpAccess1;
  uint8_t openTcpAccess2;
  uint8_t idleWork;
  uint8_t userList;
  uint8_t oneClientTest;
  uint8_t noMailFetchersModule;
  uint8_t storeMachineAddress;
  uint8_t distributeQslcustAtLogin;
  uint8_t exportWithSeqnos;
  uint8_t documentPrintRecord;
  int32_t reportParallelism;      // 2: each new area on its own version
  uint8_t backgroundDocPrinting;
  uint8_t openTcpListener;        // "EnabOTCP" and the module setting
  uint8_t storeLoginRecords;      // always 1
  int32_t execAreaCount;          // 2 when 0 or less, at most 100
  int64_t* execAreaTable;         // one entry per execution area
  int32_t webRequestThreads;      // 3 when 0 or less, at most 100
  int32_t serviceRequestThreads;  // 1
  int32_t httpThreadCount;        // 0..20
  // Marker files of stage 4.
  uint8_t fileInspection;         // "pzoq7ure"
  uint8_t importSkipLockCheck;    // "EnabLOCK"
  uint8_t noIdleTasksInUI;        // "EnabNOID"
  uint8_t noAutoLogoff;           // "EnabNOAL"
  uint8_t listDeleteMatrixRows;   // "EnabMDEL"
  uint8_t importLog;              // "EnImpLog"
  uint8_t importSkipHook;         // "EnabNIRO"
  uint8_t mailDebug;              // "EnMailDB" (or --maildebug)
  uint8_t noQobCheck;             // "EnabQOOB" (or --disable-qobcheck)
  uint8_t openTcpUtf8;            // "EnabOTCU"
  uint8_t reportEventRepoll;      // "EnabWREP"
  uint8_t oldFileTransfer;        // "EnabOLDF"
  uint8_t smtpFromIdle;           // inverted "EnNoSMTP"; off with --clone
  uint8_t popOneAtATime;          // "EnabPOPS"
  uint8_t scriptTestFlag;         // "EnabTREL"
  uint8_t mime8Bit;               // inverted "EnNo8BMIME"
  uint8_t repPicFrame;            // "EnabRepPicFrame"
  uint8_t storeEmailSource;       // "EnStoreEmailSource"
  uint8_t layoutGrid;             // "EnGrid"
  hstring packageTag;             // "EnPKGT", trimmed
  hstring autoImportName;         // "EnabAFIN", "AutIn" when empty
  int32_t openTcpIdleSeconds;     // "EnabOTIM", -1 off
  int32_t idleUserMinutes;        // "EnabTIME", 10
  int32_t clientQuitMinutes;      // "EnabTCSD", -1 off
  int32_t styleVersion;           // "EnStylV", -1
  int32_t reportVersion;          // "EnRepV", -1
  uint8_t messageWait;            // "EnMsgWait"
  int32_t messageWaitMs;          //   -1
  uint8_t serverDelay;            // "EnSvrDelay"
  int32_t serverDelayMs;          //   -1
  uint8_t formDefByName;          // "EnFormDef"
  uint8_t serialPortFile;         // "EnSerialPort"
  uint8_t multiDocPdf;            // "EnMultiDocPdf"
  uint8_t logHttpRequests;        // "ENLogHTR"
  int32_t webClientPoolSize;      // "EnWebClientPool", 5
  int32_t syncPollTicks;          // "EnSyncPollTicks", 180 (10000 long poll)
  uint8_t htmlReports;            // "EnHTMLReport" or the module setting
  uint8_t newReportWindows;       // "EnNewReportWindow" or the module setting
  uint8_t guiServer;              // "EnabGuiServ", always on outside IsQuilo
  uint8_t noAutoImportChats;      // "EnNoAutoImportSkypeChats"
  uint8_t autoPasteSpecial;       // 1
  int32_t maxWebPost;             // bytes
  int32_t matEditing;             // "MatEditing" of "LocalMachineBlock"
  uint8_t cacheSizeGiven;         // GetCacheSize found a size
  uint8_t readOnce;               // stage 4 has run
};
