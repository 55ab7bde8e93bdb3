// The builder state shared by the register and key builders.
#pragma once

#include <memory>
#include <vector>

#include "defs/d8dict.h"

struct D8BuildState {
  // The register being defined (header only); null while none is.
  std::unique_ptr<FileDesc2> curVc;
  // Its entry in the register table: the published register it replaces.
  FileDesc2* curVcEntry = nullptr;
  FileDesc2* lastEnded = nullptr;
  // The settings block being defined; null while none is.
  std::unique_ptr<BlockDesc> curBlock;
  std::vector<FieldDesc> fieldWork;
  std::vector<unsigned char> keyWork;
  int curKeyPos = -1;
  bool matrixOpen = false;
  ArDesc matrixHead{};
  std::vector<RowFieldDesc> rowWork;
  std::vector<unsigned char> matrixDone;  // the ended matrix descriptor
  int curRowType = 1;
  int typedRowEnd = 0;
  unsigned char recordAddTag[kOriginTagMax + 1] = {0};
};

// The calling thread's builder state.
D8BuildState& BuildState();
// Clears the work of a register or block under construction.
void StartWork(D8BuildState& s);

// Length-byte copy of a C text, cut to max bytes.
void CopyToP(unsigned char* out, const char* text, int max);
// Zero-terminated copy, cut to max bytes.
void CopyToC(char* out, const char* text, int max);
// True when the length-byte name equals the C text exactly.
bool PNameIs(const unsigned char* pname, const char* text);
