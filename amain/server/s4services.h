// The server's service requests that bridge a client to another subsystem:
// record lists (server/s4lists.cpp), report, import, export and
// maintenance runs (server/s4reports.cpp), the journal
// (server/s4journal.cpp), record links, comments and history
// (server/s4links.cpp), attachments of HTML views (server/s4attach.cpp)
// sync (server/s4sync.cpp), the PBX gateway (server/s4phone.cpp) and
// background jobs (server/s4jobs.cpp), business-intelligence sums
// (server/s4sums.cpp), archive lists and mailboxes (server/s4archive.cpp),
// chats (server/s4chat.cpp) and the planner's
// calendar and to-do bridges to script routines (server/s4planner.cpp),
// the customised sources installed from a zip (server/s4devel.cpp).
//
// Runs are checked on the server against the session's access rights
// (report, document, export, import and maintenance rows by the run's
// name); administrator work needs the action right "AdminClient". A
// refusal answers 13 (nothing for the requests sent without a wait) and
// is logged.
#pragma once

#include <cstdint>
#include <string>

class hstring;
class record;
struct FileDesc2;
struct handle_dummy_struct;
struct m4_uuid_t;
struct m4area;
struct mem_reader;

bool IsServiceRequest(int16_t type);
// The reply body of the request; 13 when it is refused.
int16_t DoServiceRequest(int16_t type, mem_reader& in, m4area* out);

// Access types of run rights (frozen with the access register).
constexpr int16_t kAccessReport = 4;
constexpr int16_t kAccessDocument = 5;
constexpr int16_t kAccessExport = 6;
constexpr int16_t kAccessImport = 7;
constexpr int16_t kAccessMaintenance = 8;

// Whether the request's session may run the named run of that access
// type (a session without an access record may run everything); a
// refusal is logged with the request's name.
bool ServiceRunAllowed(int16_t type, int16_t accessType, const std::string& name);
// Whether the request's session holds "AdminClient"; a refusal is logged.
bool ServiceAdminAllowed(int16_t type);
// The requests that administer the server rather than work in a company:
// the telephone gateway (100), the journal's start, stop and new file
// (110-112), a job's restart (116), the server's update (133), the
// developer's script packages (152, 154, 155), backup downloads (2002,
// 2003), the server delay (2016) and the transaction blocks' reset and
// log (2027, 2028). Each is refused (13, logged) to a session without
// "AdminClient" before it is served.
bool IsAdministrativeRequest(int16_t type);
// The report generator's reading and run of request 82 (mpGenerateReport),
// which it registers at start-up; null: the request is refused.
enum class ReceiveResult { kRun, kUnreadable, kRefused };
inline ReceiveResult (*gReceiveGenerateReport)(mem_reader& in, std::string* why) = nullptr;

// Logs "<request> refused: why" and answers 13.
int16_t ServiceRefuse(int16_t type, const char* why);

// Whether an uploaded file is being imported (request 23).
bool ServerImportRunning();

// The handlers by file.
bool IsListRequest(int16_t type);
// The browse-filtering switch: list rows (26, 117) are served on script
// threads. 1 on, 0 off, -1 as the "BrowseFiltering" value of the
// company's "ModuleBlock" says (the default).
void SetBrowseFilteringSwitch(int on);
bool BrowseFilteringSwitch();
// Whether the last request on this thread was handed to a script thread
// that replies itself (list rows, a document printed in the background);
// clears the mark. Its handler marks it.
bool TakeRequestHandedOff();
void MarkRequestHandedOff();
int16_t DoListRequest(int16_t type, mem_reader& in, m4area* out);
bool IsRunRequest(int16_t type);
int16_t DoRunRequest(int16_t type, mem_reader& in, m4area* out);
bool IsJournalRequest(int16_t type);
// The attachment among those linked from the owner (by identifier, else
// by a non-empty content id) and, for HTML windows, from the HTML template
// named; its bytes (the caller frees them) and fileName set to its
// "FileName"; null (fileName unchanged) when none.
handle_dummy_struct* GetAttachmentToRecord(const hstring& owner, const m4_uuid_t& id, const hstring& contentId,
                                           hstring& fileName);
handle_dummy_struct* Do_GetAttachmentToWindow(const hstring& owner, const hstring& windowClass, const m4_uuid_t& id,
                                              const hstring& contentId, const hstring& templateCode,
                                              hstring& fileName);
// The picture of a record window: the record's linked attachments walked
// from the last link; a ".JPG"/".JPEG" (kind 2), ".PNG" (3) or ".BMP" (1)
// attachment sets kind and name (its file's name) and is read whole, at
// most 1,000,000 bytes (a larger one is logged and the walk goes on); any
// other attachment sets kind 0. The first picture read ends the walk; its
// bytes (the caller frees them) or null.
handle_dummy_struct* Do_GetAttachedImageHandle(FileDesc2* reg, const void* image, int company, hstring& name,
                                               int16_t* kind);
// Visits each stored attachment ("Attach2Vc") that a link of the record
// (its identifier in the company) leads to, in the links' key order,
// until visit returns true.
void ForEachAttachment(FileDesc2* reg, const void* image, int company, bool (*visit)(const record&, void*),
                       void* data);
bool IsAttachmentRequest(int16_t type);
int16_t DoAttachmentRequest(int16_t type, mem_reader& in, m4area* out);
bool IsSyncRequest(int16_t type);
int16_t DoSyncRequest(int16_t type, mem_reader& in, m4area* out);
bool IsPhoneRequest(int16_t type);
int16_t DoPhoneRequest(int16_t type, mem_reader& in, m4area* out);
bool IsJobRequest(int16_t type);
int16_t DoJobRequest(int16_t type, mem_reader& in, m4area* out);
bool IsSumRequest(int16_t type);
int16_t DoSumRequest(int16_t type, mem_reader& in, m4area* out);
bool IsChatRequest(int16_t type);
int16_t DoChatRequest(int16_t type, mem_reader& in, m4area* out);
bool IsArchiveRequest(int16_t type);
int16_t DoArchiveRequest(int16_t type, mem_reader& in, m4area* out);
// The view-data services lent by the links layer at start-up: the
// mailbox list (67), read flags (85), the register and company a record
// identifier names, and a record's window data and panel rows (151).
// Without them the list is empty, no flag is stored and no rows are sent.
struct ViewDataServiceHooks {
  void (*mailboxList)(handle_dummy_struct** list) = nullptr;
  bool (*setReadFlag)(int32_t serial, int16_t kind, const std::string& comment) = nullptr;
  bool (*recordOfId)(const hstring& id, FileDesc2** reg, int32_t* company) = nullptr;
  void (*panelRows)(const hstring& id, m4area* out) = nullptr;
};
extern ViewDataServiceHooks gViewDataServiceHooks;
// Whether the request's session may work in the company: its own company
// (the thread's when the session names none). A refusal is logged.
bool SessionMayUseCompany(int32_t company);
bool IsPlannerRequest(int16_t type);
int16_t DoPlannerRequest(int16_t type, mem_reader& in, m4area* out);
// Whether the session may not store, change or remove the record-link
// record (an image of "RLinkVc"; false for any other register): an end
// that names a record of a register whose links the session's level does
// not change refuses it, as the link requests refuse such a change.
bool LinkRecordWriteRefused(int16_t type, FileDesc2* reg, const void* image);
bool IsLinkRequest(int16_t type);
int16_t DoLinkRequest(int16_t type, mem_reader& in, m4area* out);
int16_t DoJournalRequest(int16_t type, mem_reader& in, m4area* out);
bool IsEnvironmentRequest(int16_t type);
int16_t DoEnvironmentRequest(int16_t type, mem_reader& in, m4area* out);
bool IsDeveloperRequest(int16_t type);
int16_t DoDeveloperRequest(int16_t type, mem_reader& in, m4area* out);
