// Helpers shared by the record, database and state built-ins (b4rec*.cpp):
// the record argument, the engine-level guard of client companies, the
// non-fatal name look-ups and the row-size check of matrix writes.
#pragma once

#include <cstdint>
#include <string>

#include "vm/m4atom.h"

struct glExecType;
struct FileDesc2;
struct BlockDesc;

// A record argument (letter 5) popped from the stack. The caller's record
// variable keeps owning the image: changes made through `image` land in
// it. A temporary record value (not a variable) is taken off the stack and
// owned here until the end of the scope, so the arguments below it can be
// popped; its changes are dropped with it.
class RecArg {
 public:
  RecArg() = default;
  ~RecArg();
  RecArg(const RecArg&) = delete;
  RecArg& operator=(const RecArg&) = delete;

  // Pops the top as a record argument; false after a run-time error.
  bool Pop(glExecType* exec);

  FileDesc2* reg = nullptr;   // the register, null for a block or nothing
  BlockDesc* block = nullptr; // the block, null for a register record
  void* image = nullptr;      // record image, single-block image or rows
  int loop = -1;              // the variable's loop position
  int32_t loopRecid = -1;     // the id its loop read last, -1 not known

  // Stores the loop position back into the variable, with the id of the
  // record the loop read there (-1 when the position was set otherwise).
  void SetLoop(int position, int32_t recid = -1);
  // The row handle slot of a row-block variable (null otherwise).
  handle_dummy_struct** RowSlot();
  // The cell the argument lives in (the variable or the held copy).
  stack_atom* Cell() { return cell_; }

 private:
  stack_atom* cell_ = nullptr;
  stack_atom held_{};
  bool holding_ = false;
};

// Whether two record arguments hold equal records of one register or equal
// images of one block. The protected fields of `from` are copied over `to`'s
// in a scratch copy first, so neither record changes; log reports the
// differing fields.
bool RecArgsEqual(const RecArg& from, const RecArg& to, bool log);

// True when the calling thread's company is a client of a server (program
// mode 3): engine-level members then act on nothing. The first refusal of
// each member is logged.
bool EngineLevelRefused(const char* member);

// Logs a name a script gave that names no register, block or field: one
// line with the member and the name, then the script's call stack.
void LogUnknownName(glExecType* exec, const char* member, const char* what, const std::string& name);

// Whether rows row count of rowLength bytes fit in one rows handle (whose
// size is 32-bit). A count that does not fit is traced with the member's
// name and the row number and refused.
bool RowsFit(int64_t rows, int rowLength, const char* member, int64_t rowNumber);

// The non-fatal field look-ups: -1 when the register, block or name is
// unknown.
int FieldNumberOrMinus(const FileDesc2* reg, const std::string& name);
int RowFieldNumberOrMinus(const FileDesc2* reg, const std::string& name);
int BlockFieldNumberOrMinus(const BlockDesc* block, const std::string& name);

// Pushes a text cell of the text (any length).
void PushText(const std::string& text, glExecType* exec);

// Texts the scripts set for the run (SETFAXNUMBER … SetMasterWindow),
// shared by all threads under one mutex; readers get a copy.
enum ScriptText {
  kFaxNumber,
  kFaxAddress,
  kFaxContact,
  kFaxDocName,
  kDocumentFileName,  // at most 255 bytes
  kProgramVersion,
  kMasterWindow,
  kScriptTextCount
};
std::string ScriptTextCopy(ScriptText which);

// The numbers of due and overdue tasks the scripts last set, for the
// due-tasks badge.
int DueTaskCount(bool overdue);
