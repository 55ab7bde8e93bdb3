// The builder state shared by the register and key builders.
#pragma once

#include <vector>

#include "defs/d8dict.h"

struct D8BuildState {
  bool regOpen = false;
  bool blockOpen = false;
  FileDesc2 reg{};            // header of the register being defined
  FileDesc2* replaces = nullptr;  // published register it will replace
  FileDesc2* lastEnded = nullptr;
  BlockDesc block{};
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
