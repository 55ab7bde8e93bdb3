// Data observers: watches that scripts set up at run time on the records
// of a register. After every insert, update and delete of one of its
// records (and when a mail is linked to one) an observer whose predicates
// match and one of whose watched fields changed runs its script routine,
// or queues a mail describing the change.
//
// Observers live in memory, in one table for the program, numbered from 0
// in creation order; deleting one moves the later ones down by one. The
// table is read under a shared lock (running observers) and changed under
// an exclusive one. A thread already running an observer's routine fires
// no further observers (a routine storing records would fire itself).
// The routine of an observer that runs one is looked up by name when it
// fires (so it follows reloaded objects) and must be declared
// (RECORD, RECORD, LONGINT, STRING, STRING): new record, old record, the
// action, the observer's context and the text of the changes; a routine
// that is missing or declared otherwise runs nothing (logged).
#pragma once

#include <string>

#include "records/m4history.h"

class hstring;
class record;

// What an observer does when it fires.
enum kObservationAction : int { kObserveMail = 0, kObserveRoutine = 1 };
// How a predicate compares (a range compares like equality).
enum kCompareType : int { kCompareEqual = 0, kCompareRange = 1, kCompareInList = 2 };
// The action of a linked mail (observers watching comments fire).
constexpr int kDbMailLinked = 5;

// Appends an observer; returns its number. An unknown register makes an
// observer that never fires.
int CreateDataObserver(const hstring& reg, kObservationAction action, const hstring& routine,
                       const hstring& context);
// These ignore unknown observer numbers; an unknown field is traced
// ("field not found for watch" / "field not found for predicate").
void DataObserverWatchField(int observer, const hstring& field);
void DataObserverWatchComments(int observer);
// values: comma-separated; numbers for integer fields, texts for text
// fields. second is not used.
void DataObserverAddPredicate(int observer, const hstring& field, const hstring& values, const hstring& second,
                              kCompareType compare);
// The first observer whose context is exactly the text; -1 none.
int GetObserverWithContext(const hstring& context);
void DeleteObserver(int observer);
int DataObserverCount();
// Removes every observer (tests and the program's end).
void ClearDataObservers();

// Runs an observer's script routine by name with (new record, old record,
// action, context, changes); the images are in host order. Set at
// start-up to the script layer's RunObserverRoutine (InitRecordsSeams);
// unset, routine observers run nothing.
using ObserverRoutineRunner = void (*)(FileDesc2* reg, void* newImage, void* oldImage, int action,
                                       const std::string& routine, const std::string& context,
                                       const std::string& changes);
void SetObserverRoutineRunner(ObserverRoutineRunner runner);

// The write-path hook; images in stored order; for an insert or a delete
// both records are the same.
void RunDataObservers(record& newRec, record& oldRec, kDbAction action);
// The same with a numeric action (5: a mail was linked to the record).
void RunDataObserversAction(record& newRec, record& oldRec, int action);

// The engine's write path after each insert, update and delete (registered
// as its hook): history, identifier log, observers and field trace, in the
// order the action asks; images in stored byte order, oldImage null for
// inserts and deletes.
void AfterWrite(FileDesc2* fd, int company, void* newImage, void* oldImage, m4sequence seq, kDbAction action);
