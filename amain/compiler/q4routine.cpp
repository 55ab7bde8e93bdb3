#include "compiler/q4routine.h"

#include <cstring>

#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4hash.h"
#include "compiler/q4qob.h"
#include "compiler/q4scope.h"

int Co_fundef(int symbol, char kind, bool global, bool updating, uint8_t webPublic, int callLevel, glExecType*,
              glCompType* comp) {
  if (symbol < 0 || symbol >= comp->symbolCount) return -1;
  CoRoutine r{};
  r.kind = kind;
  r.label = -1;
  r.callLevel = int8_t(callLevel);
  r.nameOff = comp->symbols[size_t(symbol)].nameOff;
  r.global = global;
  r.updating = updating;
  r.webPublic = webPublic;
  int number = int(comp->routines.size());
  comp->routines.push_back(r);
  if (Co_new_scope_sym(symbol, kind, number, comp) < 0) return -1;
  return number;
}

bool AutoPrototype(int symbol, glExecType* exec, glCompType* comp) {
  if (!comp->autoProto || !comp->evalMode) return false;
  const char* name = GetSymCString(short(symbol), comp);
  VmRoutine routine{};
  if (!QslRoutine(name, &routine, nullptr) || !routine.codeBase) return false;
  VmRoutineHeader hdr{};
  if (!ReadRoutineEntry(routine.codeBase, QobTablesOffset(routine.codeBase), routine.entry, &hdr)) return false;
  int number = Co_fundef(symbol, ',', false, hdr.info[3] != 0, hdr.info[5], 1, exec, comp);
  if (number < 0) return false;
  CoRoutine& r = comp->routines[size_t(number)];
  r.result = int16_t(hdr.info[2]);
  int count = hdr.info[0];
  if (count > kMaxRoutineArgs) {
    Co_err("Too many arguments", comp);
    count = kMaxRoutineArgs;
  }
  const unsigned char* args = routine.codeBase + hdr.argsOffset;
  for (int i = 0; i < count; i++) {
    int16_t type = args[2 * i];
    bool byRef = args[2 * i + 1] != 0 || type == STYP_RECORD || type == STYP_ROW || type == STYP_AREA;
    r.args[i] = co_full_type{type, 0, 0};
    r.marks[i] = uint8_t(1 | (byRef ? 2 : 0));
  }
  r.argCount = int16_t(count);
  r.args[count] = co_full_type{0, 0, 0};
  return true;
}
