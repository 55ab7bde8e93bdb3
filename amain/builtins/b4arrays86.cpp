// Families 0x85 and 0x86: clearing and sorting arrays and vectors, a
// vector's keys, the system statistics, the system's archives, period
// texts and database file versions.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "accounting/a4period.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4machine.h"
#include "values/m4sysstat.h"
#include "base/stringhash.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "files/f4archive.h"
#include "startup/m4serverupdate.h"
#include "values/m4date.h"
#include "vm/m4arrays.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

// The array a by-reference argument names, or null (a cell of another
// type).
stack_atom* PopArrayRef(glExecType* exec) {
  stack_atom* cell = Pop_vararg2(exec);
  return cell && cell->type == STYP_ARR ? cell : nullptr;
}

// SortStringArray(&array): the strings in byte order (a shorter text that
// is the start of a longer one first).
int sort_string_array(glExecType* exec, unsigned char*) {
  stack_atom* array = PopArrayRef(exec);
  if (exec->runError) return 0;
  if (!array || array->arr.elemType != STYP_STR || !array->arr.buffer) return 1;
  auto** first = static_cast<StrBlock**>(array->arr.buffer);
  const int n = ArraySize(array, nullptr);
  std::sort(first, first + n, [](const StrBlock* a, const StrBlock* b) {
    const int la = a ? a->len : 0, lb = b ? b->len : 0;
    const int c = std::memcmp(a ? a->text : "", b ? b->text : "", size_t(std::min(la, lb)));
    return c != 0 ? c < 0 : la < lb;
  });
  return 1;
}

// ClearStringArray / ClearRecordArray(&array): the elements disposed of
// by their type; the array is empty afterwards.
int clear_array_ref(glExecType* exec, unsigned char*) {
  stack_atom* array = PopArrayRef(exec);
  if (exec->runError) return 0;
  if (array) Dispose_arrvar(array->arr.elemType, &array->arr.buffer);
  return 1;
}

// ClearArray(array): the array the top names is emptied and the top
// dropped.
int clear_array(glExecType* exec, unsigned char*) {
  stack_atom* top = exec->top;
  stack_atom* array = top ? ResolveRef(top, false) : nullptr;
  if (array && array->type == STYP_ARR) ClearArray(array);
  Pop_nul(exec);
  return 1;
}

int clear_vector(glExecType* exec, unsigned char*) {
  ClearVectorAtTos(exec);
  return 1;
}

// GetVectorTags(vector, &array): the array holds the vector's keys in the
// table's order.
int vector_tags(glExecType* exec, unsigned char*) {
  stack_atom* array = PopArrayRef(exec);
  stack_atom* top = exec->top;
  stack_atom* vector = top ? ResolveRef(top, false) : nullptr;
  if (array && array->arr.elemType == STYP_STR) {
    ClearArray(array);
    if (vector && vector->type == STYP_VECTOR && vector->vec.map) {
      const stringhash* map = vector->vec.map;
      const int n = map->count_buckets();
      for (int i = 0; i < n; i++) {
        hstring key;
        map->get_n_bucket(i, key);
        StrBlock block{key.length(), const_cast<char*>(key.data())};
        PutArrArea(&array->arr.buffer, i, &block, ArrayElementSize(STYP_STR), STYP_STR, nullptr);
      }
    }
  }
  Pop_nul(exec);
  return 1;
}

// GetSystemStatistics(4 × &value, 7 × &long integer): the statistics since
// the previous call of any script.
int system_statistics(glExecType* exec, unsigned char*) {
  stack_atom* cells[11];
  for (int i = 10; i >= 0; i--) cells[i] = Pop_vararg2(exec);
  if (exec->runError) return 0;
  static std::mutex mutex;
  static sys_stat_save save;
  sys_stat stat;
  {
    std::lock_guard<std::mutex> lock(mutex);
    GetSystemStatistics(&save, &stat);
  }
  const m4val* values[4] = {&stat.seconds, &stat.userShare, &stat.systemShare, &stat.notMeasured};
  for (int i = 0; i < 4; i++)
    if (cells[i] && cells[i]->type == STYP_VAL) cells[i]->val = *values[i];
  // Four counters are kept; the last three long integers are 0.
  const int64_t counters[7] = {stat.counter1, stat.counter2, stat.counter3, stat.counter4, 0, 0, 0};
  for (int i = 0; i < 7; i++) {
    stack_atom* cell = cells[4 + i];
    const int64_t v = counters[i];
    if (cell && cell->type == STYP_LONGINT) cell->lval = int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
  }
  return 1;
}

// RestoreArchive(archive, folder): every entry stays inside the folder.
int restore_archive(glExecType* exec, unsigned char*) {
  std::string folder, archive;
  const bool folderOk = PopPath(exec, "RestoreArchive", &folder);
  const bool archiveOk = PopPath(exec, "RestoreArchive", &archive);
  if (exec->runError) return 0;
  Push_bool(folderOk && archiveOk && F4RestoreArchive(HstrOf(folder), HstrOf(archive)), exec);
  return 1;
}

// RestoreArchiveFromArea(folder, area).
int restore_archive_from_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  std::string folder;
  const bool ok = PopPath(exec, "RestoreArchiveFromArea", &folder);
  if (exec->runError) return 0;
  Push_bool(ok && area && RestoreArchiveFromArea(HstrOf(folder), area), exec);
  return 1;
}

// IN3PERIOD(period, &from, &to).
int in3period(glExecType* exec, unsigned char*) {
  stack_atom* to = Pop_vararg2(exec);
  stack_atom* from = Pop_vararg2(exec);
  hstring period;
  Pop_m4str(period, exec);
  if (exec->runError) return 0;
  m4date first{}, last{};
  In2Period(period, &first, &last);
  if (from && from->type == STYP_DATE) from->date = first;
  if (to && to->type == STYP_DATE) to->date = last;
  return 1;
}

// ReadVersionFromQDB(path, &version).
int read_version_from_qdb(glExecType* exec, unsigned char*) {
  stack_atom* version = Pop_vararg2(exec);
  std::string path;
  const bool ok = PopPath(exec, "ReadVersionFromQDB", &path);
  if (exec->runError) return 0;
  int v = 0;
  const bool found = ok && CheckQDBAtPath(HstrOf(path), &v);
  if (found && version && version->type == STYP_LONGINT) version->lval = v;
  Push_bool(found, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 180, sort_string_array},
    {0x86, 1, system_statistics},
    {0x86, 3, restore_archive},
    {0x86, 27, clear_vector},
    {0x86, 31, restore_archive_from_area},
    {0x86, 72, clear_array_ref},
    {0x86, 73, clear_array_ref},
    {0x86, 92, clear_array},
    {0x86, 93, vector_tags},
    {0x86, 158, in3period},
    {0x86, 214, read_version_from_qdb},
};

}  // namespace

BuiltinCases Arrays86Cases() { return {kCases, int(std::size(kCases))}; }
