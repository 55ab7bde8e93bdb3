// Declares registers and settings blocks the way the definition scripts
// do: one step per definition built-in, run in script order through the
// builders. Shared by the tests that need a data dictionary.
#pragma once

#include <string>

#include <initializer_list>

#include "defs/d8build.h"
#include "defs/d8keys.h"
#include "startup/m4global.h"

namespace dictdecl {

enum Op {
  RecordBegin,   // name, cvname = b, tag = c
  RecordField,   // name, type, length, linked register = b
  MainKeyBegin,  // name, number = length
  KeySegment,    // field name or digit
  KeyBegin,      // name
  EndRecord,
  ArrayBegin,    // name, row types = length
  ArrayField,    // name, type, length, linked register = b
  EndArray,
  ArrayRowType,  // row type = length
  BlockBegin,    // name, cvname = b, tag = c
  EndBlock,
  AutosyncRegister,  // direction = length
  AutosyncBlock,     // direction = length; the sync fields when b is "fields"
};

struct Step {
  Op op;
  const char* name = "";
  M4Type type = M4NoType;
  short length = 0;
  const char* b = "";
  const char* c = "";
};

// Runs the steps in order.
inline void Declare(std::initializer_list<Step> steps) {
  for (const Step& s : steps) {
    switch (s.op) {
      case RecordBegin: StRc(ggp, nullptr, s.name, 0, s.c, s.b, 0); break;
      case RecordField: Rec2Field(ggp, s.name, s.type, s.length, s.b, 0); break;
      case MainKeyBegin: Key2Begin(s.name, 1, 0, 1, s.length != 0 ? 1 : 0, -1); break;
      case KeySegment: Key2Seg(s.name); break;
      case KeyBegin: Key2Begin(s.name, 0, 0, 0, 0, -1); break;
      case EndRecord: EndRc(ggp); break;
      case ArrayBegin: StAr(s.name, s.length); break;
      case ArrayField: Ar2Field(ggp, s.name, s.type, s.length, s.b); break;
      case EndArray: EndAr(); break;
      case ArrayRowType: ::ArrayRowType(s.length); break;
      case BlockBegin: StBl(s.name, s.c, s.b); break;
      case EndBlock: EndBl(); break;
      case AutosyncRegister: NewAutosyncHeader(s.length, 0); break;
      case AutosyncBlock: NewAutosyncBlockHeader(s.length, std::string(s.b) == "fields" ? 1 : 0); break;
    }
  }
}

}  // namespace dictdecl
