// Client requests: their numbers, the bracketing of one request and the
// transport that carries it to the server.
//
// Until sockets and the request round trip exist, a request travels
// through a transport that the connection layer sets (SetM4Transport).
// Without one there is no server: every request fails, logged.
//
// Calling order of a client request: StartMessage; a new area; the body
// written with the writers (wire/c4writers.h); SendM4Message, which hands
// back the reply handle (the caller frees it) and a reader over the reply
// body; the reply fields read in the order the server wrote them;
// EndMessage(reader), false when the reply was broken; free the area.
#pragma once

#include <cstdint>
#include <string>

#include "wire/c4kinds.h"

struct m4area;
struct mem_reader;
struct handle_dummy_struct;
struct TimingData;

// Request numbers and their names (frozen: the numbers peers send, the
// names logs and socket lists show). Names beginning "vi_" are
// version-independent: the server serves them apart from the others.
// Codes 108, 110, 111, 112 (journal requests), 2027 and 2028 (the server's
// transaction blocks) are served but have no name; 2012 is not used.
#define TARNO_CLIENT_MESSAGES(X) \
  X(1, mpSBlockGet) \
  X(2, mpSRPosition) \
  X(3, mpInsertPost) \
  X(4, mpRecordExists) \
  X(5, mpRemove) \
  X(6, mpInvalidate) \
  X(7, mpPreviousPost) \
  X(8, mpNextPost) \
  X(9, mpLockForUpdate) \
  X(10, mpUpdatePost2) \
  X(11, mpBlockUpdate) \
  X(12, mpRecListAction) \
  X(13, mpDoReport) \
  X(14, mpNewPost) \
  X(15, mpDuplicatePost) \
  X(16, mpRegisterAtSV) \
  X(17, mpServerIsAlive) \
  X(18, mpReadFirstMain) \
  X(19, mpSavePost) \
  X(20, mpDeletePost) \
  X(21, mpChangePassword) \
  X(22, mpDoImport) \
  X(23, mpServerImport) \
  X(24, mpDoExport) \
  X(25, mpReadPostIDNr) \
  X(26, mpMlistRows) \
  X(27, mpIsPostLocked) \
  X(28, mpBrowseReadPostIDNr) \
  X(29, mpDisconnect) \
  X(30, mpLockBlock) \
  X(31, mpPrintDocument) \
  X(32, mpUnlockPost) \
  X(33, mpUnlockBlock) \
  X(34, mpMaint) \
  X(35, mpLogin) \
  X(36, mpGetBlocks) \
  X(37, mpSysList) \
  X(38, mpConfWHandle) \
  X(39, mpClientPoll) \
  X(40, mpReadFirstCKey) \
  X(41, mpReadLastCKey) \
  X(42, mpReadLastMain) \
  X(43, mpFindMailBoxName) \
  X(44, mpViewSize) \
  X(45, mpxx11) \
  X(46, mpStartFileTransfer) \
  X(47, mpFileTransBlock) \
  X(48, mpEndFileTransfer) \
  X(49, mpGetStartFileTransfer) \
  X(50, mpGetFileTransBlock) \
  X(51, mpGetEndFileTransfer) \
  X(52, mpLogOffUser) \
  X(53, mpNoLockedItems) \
  X(54, mpServerEnv) \
  X(56, mpChatText) \
  X(57, mpLeaveChat) \
  X(58, mpInviteToChat) \
  X(59, mpServerStatus) \
  X(60, mpActsInDay) \
  X(61, mpReservationsInDay) \
  X(62, mpRTInDay) \
  X(63, mpDoBrowseDrag) \
  X(64, mpRecordStore) \
  X(65, mpSocketInfo) \
  X(66, mpRemoteCall) \
  X(67, mpGetServerMailboxList) \
  X(68, mpFillArchiveW) \
  X(69, mpStarSearch) \
  X(70, mpFillToDo) \
  X(71, mpClientPollNW) \
  X(72, mpSocketInfo2) \
  X(73, mpGetNumberOfUsers) \
  X(74, mpSyncRegister) \
  X(75, mpSyncPost) \
  X(76, mpReadFirstSequence) \
  X(77, mpSyncBlock) \
  X(78, mpSyncBegin) \
  X(79, mpSyncEnd) \
  X(80, mpSyncPostDone) \
  X(81, mpBlockLocked) \
  X(82, mpGenerateReport) \
  X(83, mpDeleteAttachFile) \
  X(84, mpGetReportList) \
  X(85, mpSetReadFlag) \
  X(86, mpZMS) \
  X(87, mpRemoteCallNonDest) \
  X(88, mpReRegisterAtSV) \
  X(89, mpGetFileBinSize) \
  X(90, mpSIPOutboundCall) \
  X(91, mpSIPTransferCall) \
  X(92, mpSIPPickCall) \
  X(93, mpCancelReport) \
  X(94, mpServerCompaniesList) \
  X(95, mpCallItem) \
  X(96, mpSendContactProp) \
  X(97, mpReadLastSequence) \
  X(98, mpNewSyncPost) \
  X(99, mpSyncInit) \
  X(100, mpPBXGW) \
  X(101, mpSIPHangup) \
  X(102, mpNewSyncDelPost) \
  X(103, mpToDoWOK) \
  X(104, mpToDoWSetDate) \
  X(105, mpTAPIOutboundCall) \
  X(106, mpMiniOutboundCall) \
  X(107, mpLocationAlert) \
  X(109, mpIdentifyCallerWithSettings) \
  X(113, mpGetRegDefs) \
  X(114, mpChangeDiscPassword) \
  X(115, mpGetStatusRows) \
  X(116, mpRestartJob) \
  X(117, mpMlistRowsAsync) \
  X(118, mpRemoteCallNW) \
  X(119, mpGetRegDefsAsync) \
  X(120, mpGetReportListAsync) \
  X(121, mpFillArchiveWAsync) \
  X(124, mpUpdatePostWithHtml) \
  X(125, mpBrowseReadPostWithHtmlIDNr) \
  X(126, mpSwitchLangState) \
  X(127, mpInsertPostWithHtml) \
  X(128, mpCreateStrSetsFromDB) \
  X(129, mpReadFirstMainWithHtml) \
  X(130, mpGetAttachmentToWindow) \
  X(131, mpNotifyServerAboutWebClient) \
  X(132, mpSystemSupportsHTMLMail) \
  X(133, mpAutoUpdate) \
  X(134, mpRegisterRavensel) \
  X(135, mpUnregisterRavensel) \
  X(136, mpNewSyncBlock) \
  X(137, mpGetQAFileTransBlock) \
  X(138, mpGetQAFileBinSize) \
  X(139, mpNewSyncPostResult) \
  X(140, mpCheckSyncPost) \
  X(141, mpSyncSync) \
  X(142, mpPreviousPostWithHtml) \
  X(143, mpNextPostWithHtml) \
  X(144, mpSystemSupportsHTMLLetters) \
  X(145, mpRemoteCallBGThread) \
  X(146, mpGetRecordIDImage) \
  X(147, mpClientUpdateCheckAsync) \
  X(148, mpClientUpdateCheck) \
  X(149, mpFindTheUser) \
  X(150, mpCreateNewActivity) \
  X(151, mpFillRMRows) \
  X(152, mpInstallAttachedQslcust) \
  X(153, mpRLinkExists) \
  X(154, mpAttachQslcust) \
  X(155, mpDiffAttachedQslcust) \
  X(156, vi_mpGetSaltedPassword) \
  X(157, vi_mpStartTextBackup) \
  X(158, vi_mpGetJournal) \
  X(159, vi_mpPollTextBackup) \
  X(160, mpSendDeviceToken) \
  X(161, vi_mpGetSocketChallenge) \
  X(162, vi_mpGetFiles) \
  X(163, vi_mpGetFile) \
  X(164, vi_mpRegisterAtSV) \
  X(165, vi_mpLogin) \
  X(166, vi_mpSyncInit) \
  X(167, vi_mpNewSyncPostResult) \
  X(168, mpSetRecordCheckVc) \
  X(169, mpToDoWApprove) \
  X(170, vi_mpGetGlobalUser) \
  X(171, vi_mpFileTransBlock) \
  X(172, vi_mpEndFileTransfer) \
  X(173, vi_mpGetFileTransBlock) \
  X(174, vi_mpGetFileTransSize) \
  X(175, vi_mpFindRegistration) \
  X(176, vi_mpCreateRegistration) \
  X(177, vi_mpGetKVIDPassword) \
  X(178, vi_mpGetKVIDPassword2) \
  X(179, vi_mpSyncInitWithFile) \
  X(180, vi_mpPollRegTextfile) \
  X(181, vi_mpCheckLocalizations) \
  X(182, vi_mpGetKorvelheimIDSession) \
  X(183, vi_mpGetKVIDPassword3) \
  X(184, vi_mpCreateLCS) \
  X(2001, mpReloadLangState) \
  X(2002, mpStartBackupDownload) \
  X(2003, mpStartAutoBackupDownload) \
  X(2004, mpGetUserList) \
  X(2005, mpGetAttachedImageHandle) \
  X(2006, mpGetBISums) \
  X(2007, mpGetBIDateRangeSums) \
  X(2008, mpGetPBXTypesAvailable) \
  X(2009, mpNumberOfRecordsinCurrentMonth) \
  X(2010, mpGetPBXQueueData) \
  X(2011, mpAddComment) \
  X(2013, mpRemoteCallBGThreadNW) \
  X(2014, mpGetMailTagsAsync) \
  X(2015, mpAddDescription) \
  X(2016, mpSetServerDelay) \
  X(2017, mpToDoWDelete) \
  X(2018, mpUpdateUserPasswordAsync) \
  X(2019, mpUpdateRLink) \
  X(2020, mpRLinkPost) \
  X(2021, mpGetEditFieldAccessForAccessGroup) \
  X(2022, mpGetSaltForLogin) \
  X(2023, mpLogRecordHistory) \
  X(2024, mpGetRecordIDsAsVmArray) \
  X(2025, mpGetServerHostNameAndWebPort) \
  X(2026, mpGetUserSIPData) \
  X(2029, mpGetComponents) \
  X(2030, mpFileTransBlock2) \
  X(2031, mpGetQAFileTransBlockInit) \
  X(2032, mpAddBalance)

enum client_message_type : int16_t {
#define TARNO_ENUM_ITEM(number, name) name = number,
  TARNO_CLIENT_MESSAGES(TARNO_ENUM_ITEM)
#undef TARNO_ENUM_ITEM
};

// Reply status: 0 answered; 13 not allowed (unknown register, a record that
// does not unpack); negative: no answer (no server, connection lost).
// kStatusOutcomeUnknown: a request that changes data reached the server,
// or may have, and its answer was lost with the connection: it may have
// been done.
constexpr int16_t kStatusOK = 0;
constexpr int16_t kStatusNotAllowed = 13;
constexpr int16_t kStatusNoServer = -1;
constexpr int16_t kStatusOutcomeUnknown = -2;

// Carries one request body to the server of the calling thread's company
// and gives back the reply body in a new handle (null when empty) and the
// status.
using M4Transport = int16_t (*)(int16_t type, const m4area* body, handle_dummy_struct** reply);
// Sets the transport (null: no server) and returns the one it replaces;
// the sender without waiting (below) is cleared with it.
M4Transport SetM4Transport(M4Transport transport);
// The transport set now (null: none).
M4Transport CurrentM4Transport();

// Sends one request body to the server and does not wait: answered runs on
// the main thread with a reader over the reply body when the answer comes
// (never when it does not: no server, a refusal, the connection lost).
// False when it could not be sent (or no transport sends without waiting:
// then the caller asks the ordinary way).
using M4AnswerFn = void (*)(mem_reader& reply, void* context);
using M4AsyncTransport = bool (*)(int16_t type, const m4area* body, M4AnswerFn answered, void* context);
M4AsyncTransport SetM4AsyncTransport(M4AsyncTransport transport);
bool SendM4MessageAsync(int16_t type, const m4area* body, M4AnswerFn answered, void* context);

// The name of a request number for logs (AcToCstr).
const char* ClientMessageName(int16_t type);

// Closes the client's connection to its server and sets its socket to
// none (the socket layer sets it); called with the reason when a reply
// could not be decoded.
using ServerConnectionCloser = void (*)(const char* reason);
ServerConnectionCloser SetServerConnectionCloser(ServerConnectionCloser closer);

// What the bracketing asks of the layers above, registered at start-up
// (unset: nothing to treat, no reconnect under way): the main thread
// treats the events the network threads hand it while it waits for
// another thread's request, treats each event postponed during its own
// request once that request is closed, and leaves them postponed while the
// client reconnects to its server.
struct RequestBracketHooks {
  void (*treatMainEvents)() = nullptr;
  void (*treatPostponed)(int32_t kind, void* data, int32_t socket) = nullptr;
  bool (*reconnecting)() = nullptr;
};
// REQUIRES: called before any request is sent.
void SetRequestBracketHooks(const RequestBracketHooks& hooks);

// Before a request is built: a reply buffer left by a request that was
// never closed is freed (logged).
void StartMessage();
// Sends the body and waits for the reply. *reply receives the reply
// handle (null when none), the reader is set over it. False, logged, when
// no usable reply came (no server, status other than 0); the reader is
// then empty and marked failed.
bool SendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader);
// The request path with its options: sends the body and waits for the
// reply as SendM4Message does; *ok and the result are the outcome. A
// reply whose head carries a server error number (not -1) is shown with
// TreatTheErr (show_errors) and still counts as answered; a refused
// request gives the status's error code in *error_code (when given). The
// two unnamed arguments are kept for callers and not used.
bool DoSendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                     unsigned char* ok, unsigned char show_errors, int, int* error_code,
                     unsigned char tolerate_no_connection, int);
// The transport status of the thread's last DoSendM4Message (its
// wrappers included): kStatusOK, a refusal's status, or kStatusNoServer or
// msgConnectionLost for a request that got no answer.
int16_t LastSendStatus();
// SendM4Message with the caller's ok flag: a missing connection fails the
// request (logged) whether or not it is tolerated.
bool SendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                   unsigned char* ok, unsigned char tolerate_no_connection);
// The error number (-1 none) and text of the head of the last reply the
// transport took on this thread; the transport sets it.
void SetLastReplyError(int32_t number, const char* text, int length);
int32_t LastReplyErrorNumber();
const std::string& LastReplyErrorText();
// Shows a server's error to the user: number 0 with no text reads as 2263
// (an error the server could not name), shown as message 2260 with the
// text; then the whole reply goes to the file "TreatTheErr.txt" and the
// request's name is logged. Other numbers are shown as that message.
void TreatTheErr(mem_reader* reader, int16_t type, int error_number, const char* text, unsigned char show);
// How a numbered user message is shown: the lists layer sets it; until
// then the message is logged. Returns the one it replaces.
using ServerErrorShower = void (*)(int message, const char* text);
ServerErrorShower SetServerErrorShower(ServerErrorShower shower);
// The status table of replies: whether the reply may be used; sets
// *errorCode for the statuses that carry one.
bool EvaluateM4Status(int status, int* errorCode);
// The send level of the thread with the send semaphore: +1 raises the
// level and takes the semaphore, any other delta lowers it and gives the
// semaphore back. The semaphore lets one old-path request at a time be in
// flight; a thread that holds it counts its nested takes and never waits
// for itself. The main thread waiting for it keeps treating its events.
void ChangeSendLevel(int delta);

// Sends the body and waits for the answer whatever its status: returns
// the status (kStatusNoServer or msgConnectionLost: no answer) and, in
// *reply, the body after the reply head (null when none). Registration
// answers carry their body with every status; other status answers carry
// none. The caller frees *reply.
int16_t SendM4MessageStatus(int16_t type, m4area* body, handle_dummy_struct** reply);
// Ends a request: frees the kept reply buffer. False when the reader was
// marked failed (the reply could not be decoded, or none came because the
// connection is gone: each logged as what it was): the server connection
// closed and the reader cleared; a reader marked with no reply (a
// refusal) is only cleared. Otherwise, on the main thread
// outside any send, event treatment or reconnection, the postponed events
// are treated now.
bool EndMessage(mem_reader& reader);
bool EndMessage();

// The timing block of a request: five big-endian 32-bit counters, then
// the name as a string (cut to what the block holds). A block at an odd
// position, cut short or with a length past the message gives the empty
// block (counters 0, 0, 0, -1, 0 and no name) and marks the reader failed
// (logged once).
void DoGetTimingData(mem_reader& reader, TimingData* timing);
