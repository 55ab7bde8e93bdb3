// The work-list actions of the idle tasks: timed imports ("TimedImportVc"),
// timed maintenances ("TimedMaintVc") and the call-status poll of the
// telephone connections ("PBXConnectionVc").
//
// Until the record layer can read these registers, they reach this layer
// as row sources that the record layer (or a test) puts in place; without
// one the actions find nothing to do.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "values/m4date.h"

// One record of a work list.
struct TimedWorkRecord {
  int32_t okFlag = 0;
  int32_t doneFlag = 0;
  DateM4TimeRec when{};          // "Date" and "Time"
  DateM4TimeRec started{};       // "StartDate" and "StartTime"
  DateM4TimeRec ended{};         // "EndDate" and "EndTime"
  int32_t textAttachments = 0;   // attached files ending ".txt"
  hstring attachmentName;        // "FileName" of the one ".txt" attachment
  hstring attachmentData;        // its bytes
};

// The records of one work list in the order of the key "ToDo".
class TimedWorkList {
 public:
  virtual ~TimedWorkList() = default;
  virtual int Count() = 0;
  virtual bool Read(int index, TimedWorkRecord* out) = 0;
  // Stores the changed record (flags, start and end).
  virtual void Store(int index, const TimedWorkRecord& record) = 0;
  // Runs the work: the import of the file (imports) or the maintenance of
  // the record (maintenances); false when it failed.
  virtual bool Run(const TimedWorkRecord& record, const hstring& importFile) = 0;
};
enum kTimedWork : int { kTimedImports = 0, kTimedMaintenances = 1 };
void SetTimedWorkList(kTimedWork kind, TimedWorkList* list);

// The telephone connections: records in main-key order with their rows.
class PbxConnectionList {
 public:
  virtual ~PbxConnectionList() = default;
  virtual int Records() = 0;
  // "Closed" 0 and "PBXType" 7.
  virtual bool Polled(int record) = 0;
  virtual int Rows(int record) = 0;
  // True for a row with "PBXRuleType" 3; identifier = "PBXRuleIdentifier".
  virtual bool RuleRow(int record, int row, hstring* identifier) = 0;
};
void SetPbxConnectionList(PbxConnectionList* list);

// Runs every due record of the work list: imports write the attachment to
// a new temporary file (named by the program, never by the record), import
// it and delete it. Each due record is marked done, also when it failed.
void RunTimedWork(kTimedWork kind);
// Polls the next connection rule after the last one polled, walking every
// (record, row) pair in turn; true when one was polled.
bool PollNextCallStatus();
// Call-status requests in flight (read by the telephony answer).
int CallStatusRequests();
