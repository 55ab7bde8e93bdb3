// Running sets of a report-generator run: the loop of one Register or
// Register Matrix row over the records of a register in key order (from
// the lower bounds its selections give, up to its upper bound), over the
// matrix rows of a record variable, or over the rows of a block. Each
// read lands in the set's report variable.
#pragma once

#include <cstdint>
#include <string>

#include "forms/g4repgendef.h"

struct FileDesc2;
struct BlockDesc;
struct KeyDesc;
struct glExecType;
struct handle_dummy_struct;
class KeyLoop;

struct RepGenRunningSet {
  const RepGenView* definition = nullptr;
  FileDesc2* setRegister = nullptr;
  BlockDesc* setBlock = nullptr;
  std::string keyName;
  void* fromRecord = nullptr;
  void* currentRecord = nullptr;
  void* toRecord = nullptr;
  void* currentRow = nullptr;
  RepGenRowType* setRow = nullptr;
  int32_t loopPosition = -1;
  int32_t loopRecid = -1;
  // A forward set's loop: what every step would decide again about the
  // register is decided at its first read (owned, freed by Free).
  KeyLoop* keyLoop = nullptr;
  bool hasRecord = true;
  bool headerPending = true;
  bool firstRead = true;
  bool passed = false;
  bool cycleDone = true;
  bool printCond = true;
  bool accepted = false;
  bool recordPrinted = false;
  int loopStep = 1;
  int compareSegments = 1;
  int firstRow = 0;
  int rowCount = 0;
  int nextRow = 0;
  int matrixCount = 0;
  int matrixIndex = 0;
  const KeyDesc* keyDesc = nullptr;
  int rangeMode = 5;
  bool noInnerSet = true;
  int rowType = 0;
  handle_dummy_struct* blockRows = nullptr;

  bool SetupSet(const RepGenView& view, int setRowIndex, glExecType* exec);
  bool StepSet(glExecType* exec);
  // Frees what the set owns (bounds, block rows, its row copy).
  void Free();
};

// The register (Cond2) and sort key of a Register row; false when the
// register does not exist.
bool GetLoopData(glExecType* exec, const RepGenRowType& row, FileDesc2** reg, std::string* keyName);
// The key of the register named name (without regard to case); null when
// none.
const KeyDesc* RepGenFindKey(const FileDesc2* reg, const std::string& name);
// Whether the current record lies beyond the upper bound on the key's
// first segment.
bool RepGenPastUpperBound(const RepGenRunningSet& set);
