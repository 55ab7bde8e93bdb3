// Script execution contexts and execution areas.
//
// A glExecType is one thread's script execution context; an execution area
// (glExecAreasType) is one script job's hold on a context of its own,
// bound to the job's company, session slot and database version. Every
// live area sits in the started list of the global record, newest first,
// so that the storage engine does not reuse space that an area's version
// may still read. The list is guarded by the exec-area mutex.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

class hstring;
struct VarPool;
struct DataBaseVersionType;
struct m4LangState;
struct handle_dummy_struct;
struct glDoc2Type;
struct stack_atom;

// Stack limits: the data stack holds 3500 cells of 48 bytes (its size
// counter counts bytes), the call stack 199 frames in 201 slots (slot 0 is
// never used).
constexpr int kStackCells = 3500;
constexpr int kStackBytes = kStackCells * 48;
constexpr int kCallSlots = 201;
constexpr int kMaxFrames = 199;
// Scope slots of a frame: 1 is the routine body's block, 2 a block with
// declarations nested in it; slot 0 is not used.
// Block markers a frame can hold: slot 0 is unused, blocks with variables
// nested up to level kFrameScopes - 1 fill the others. The compiler refuses
// deeper levels, so Make Block never writes past the array.
constexpr int kFrameScopes = 8;

// One call-stack frame: where to go on when the callee returns. A null
// code base marks an exit frame (returning into it hands control back to
// native code).
struct CallFrame {
  const unsigned char* codeBase;
  int32_t pc;
  int32_t level;
  stack_atom* scope[kFrameScopes];  // block markers of this frame's blocks
  int32_t codeEnd;                  // end of the code area of codeBase
  // The frame's code was entered from outside at a place where the
  // verifier's proofs rest on code before it (vm/m4verify.h): it runs in
  // the checked loop only.
  uint8_t checkedOnly;
  // Set by a fused script call of the verified loop, whose return place
  // is an instruction start of the same verified part: a return into this
  // frame's caller goes on there without looking the place up.
  uint8_t returnsVerified;
  // Set to 1 by every push of the frame: the frames pushed since the stacks
  // were last cleared are the slots from 1 up to the first where it is 0
  // (frames are pushed one above the other), which is all a context's end
  // clears (vm/m4stack.cpp).
  uint8_t pushed;
  // Set by a script call: the serial of the block marker its routine
  // opens with (the context's next one at the call); 0 for other frames.
  // The caller's verified code goes on after the return as it stood
  // before the call, which holds only when the return pops that very
  // marker (no other code popped it and made another in its place): a
  // return that pops any other, or a frame popped without a return,
  // leaves the caller to run checked.
  uint64_t entrySerial;
};

// What an area's job is.
enum k4IdleExecType : int32_t {
  k4IdleRepGen = 0,      // report-generator report, stepped in the idle loop
  k4IdleQsl = 1,         // script routine prepared on a thread, or queued
  k4IdleBGQsl = 2,       // background routine of an idle task
  k4IdleDocument = 3,    // document-printing routine
  k4IdleRemoteCall = 4,  // remote script call on a script thread
  k4IdleExport = 5,      // export job
  k4IdleResetDB = 6,     // reopening the database after a reset
  k4IdleBuildBI = 7,     // building the business-intelligence cube
};

struct RegisterAliasMap;

// A thread's script execution context, reached through GetThreadExec. It
// is used only by the thread that owns it. Stack_init gives it its own
// data and call stacks; a context made from another never shares them.
//
// Invariants of the stacks (vm/m4stack.h): stackSz == (top index + 1) * 48;
// cell 0 is never written; cell 1 is the base marker, which no pop
// removes; frameCount <= kMaxFrames; markerHead points at the innermost
// block marker (the base marker when no block is open).
struct glExecType {
  VarPool* varPool;                // variables of the current call-in, null none
  m4LangState* langState;          // the thread's language state, may be null
  const void* exportCodePage;      // code-page map of files written, null none
  DataBaseVersionType* dvp;        // the context's database version
  handle_dummy_struct* dvpBuffer;  // that version's buffer handle

  stack_atom* stackBase;           // kStackCells cells
  CallFrame* callBase;             // kCallSlots frames
  stack_atom* top;                 // the top cell
  int32_t stackSz;                 // bytes up to and including the top cell
  int16_t frameCount;
  CallFrame* frames;               // == callBase
  stack_atom* markerHead;          // innermost block marker
  const unsigned char* codeBase;   // body of the running code part, null none
  int32_t pc;
  int32_t codeEnd;                 // end of codeBase's code area (the tables)
  int32_t pendingWindow;           // -1 none
  int32_t codeLevel;
  int32_t runDepth;                // nested interpreter runs on this context
  unsigned char runError;          // a run-time error ends the current runs
  unsigned char abortFlag;         // set when a remote call stopped the run
  unsigned char broadcast;         // a call to all clients is being sent
  RegisterAliasMap* registerAliases;  // REGISTERALIAS names, null until used
  uint64_t markerSerial;           // block markers made so far (their serials)
  int32_t dbTransactions;          // database writes made on this context
};

// One job's execution area; zero-filled when made.
struct glExecAreasType {
  glExecType* execp;               // owns the job's context; non-null: in use
  glExecType* exec;                // the context the job runs in
  int16_t company;
  int32_t start_ms;                // milliseconds since start when made
  int32_t used_ms;                 // spent in idle steps
  int32_t steps;                   // idle steps run
  m4_slot_id slot;
  uint8_t cancel;                  // stop flag handed to the interpreter
  k4IdleExecType kind;
  void* repgen_view;
  handle_dummy_struct* post;
  void* repgen_sets;
  handle_dummy_struct* aux_handle;
  int32_t repgen_pos;
  glExecAreasType* next_started_ea;  // older area of the started list
  glExecAreasType* prev_started_ea;  // newer area of the started list
  void* retained;                  // items parked by the engine: each links
                                   // to the next through its second word
  glDoc2Type* doc;                 // document job record, zeroed when made
  uint8_t copy_dv_at_start;        // copy the shared version when started
  uint8_t own_version;             // the context's version is the area's own
  int32_t reply_id;
  // The output state of a queued script report (its print job, report
  // objects and client stream), put in place around each idle step by the
  // report runs' hooks (vm/m4repqueue.h); null for other areas.
  void* output_state;
};

// The size of a document job record.
constexpr int kDocRecordBytes = 640;

// Take and release the exec-area mutex (global record).
// Registers with base/m4lang.h how a context's own language state is read
// (its langState); called at start-up.
void InstallExecLangState();
void LockExecArea();
void UnlockExecArea();

// Gives the area's context a new database version of its own and starts
// the area: it becomes the head of the started list (under the exec-area
// mutex unless lock_held), its parked items emptied. The version is a copy
// of the committed one when the database is in a committed state (safe
// mode, and on the main thread no write hold open); else the area is
// marked copy_dv_at_start and the job's thread copies it when it starts
// (CopyDatabaseVersionAtStart). Fatal when the area is the newest started
// one already.
void StartExecAreaWithDBVersion(glExecAreasType* area, bool lock_held);
// The next area the calling thread starts takes dv as its context's
// version instead of a new one: a version no longer in use that let go of
// the state it read (D4LeaveCommittedView), which the start takes up again
// or copies anew as it would a new one. Null takes the offer back. Returns
// the version offered before and not taken.
DataBaseVersionType* OfferVersionForNextArea(DataBaseVersionType* dv);
// Makes an execution area and a new context for the calling thread: *areas
// is reused (cleared) when set, else allocated and stored there. The new
// context takes the thread's company and language state, the area the
// slot, and the area is started with a version of its own
// (StartExecAreaWithDBVersion). A thread without a current context
// keeps the new one as current; otherwise the caller's stays current.
// Returns the context; null when lookup is asked for and the routine is
// not found (no area is made or changed then).
glExecType* NewExecForThread(hstring& routine, glExecAreasType** areas, k4IdleExecType kind,
                             const m4_slot_id& slot, bool lookup, bool lock_held);
// A job's thread, before it runs the job: while the area is marked
// copy_dv_at_start, copies the committed version into the job's context as
// soon as the database is in safe mode, looking again each
// kUnsafeModeWaitUs. A write hold on the main thread does not delay it:
// the job reads the state before the hold. Takes the exec-area mutex.
constexpr int kUnsafeModeWaitUs = 1000000;
void CopyDatabaseVersionAtStart(glExecAreasType* area);
