// Family 0x88: data observers. The bodies hand their arguments to the
// observer table (records/m4observers.h), which ignores unknown observer
// numbers and traces unknown fields.
#include <iterator>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "records/m4observers.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

// CreateDataObserver(register name, action, routine name, context) ->
// the new observer's number.
int create_data_observer(glExecType* exec, unsigned char*) {
  hstring reg, routine, context;
  Pop_m4str(context, exec);
  Pop_m4str(routine, exec);
  const int action = Pop_long(exec);
  Pop_m4str(reg, exec);
  if (!Ok(exec)) return 0;
  Push_long(CreateDataObserver(reg, kObservationAction(action), routine, context), exec);
  return 1;
}

// DataObserverWatchField(observer, field).
int watch_field(glExecType* exec, unsigned char*) {
  hstring field;
  Pop_m4str(field, exec);
  const int observer = Pop_long(exec);
  if (!Ok(exec)) return 0;
  DataObserverWatchField(observer, field);
  return 1;
}

// DataObserverWatchComments(observer).
int watch_comments(glExecType* exec, unsigned char*) {
  const int observer = Pop_long(exec);
  if (!Ok(exec)) return 0;
  DataObserverWatchComments(observer);
  return 1;
}

// The one-value predicates: (observer, field, value or list).
int add_predicate(glExecType* exec, kCompareType compare) {
  hstring field, values, none;
  Pop_m4str(values, exec);
  Pop_m4str(field, exec);
  const int observer = Pop_long(exec);
  if (!Ok(exec)) return 0;
  DataObserverAddPredicate(observer, field, values, none, compare);
  return 1;
}

int add_equal_predicate(glExecType* exec, unsigned char*) { return add_predicate(exec, kCompareEqual); }
int add_in_list_predicate(glExecType* exec, unsigned char*) { return add_predicate(exec, kCompareInList); }

// DataObserverAddRangePredicate(observer, field, from, to).
int add_range_predicate(glExecType* exec, unsigned char*) {
  hstring field, from, to;
  Pop_m4str(to, exec);
  Pop_m4str(from, exec);
  Pop_m4str(field, exec);
  const int observer = Pop_long(exec);
  if (!Ok(exec)) return 0;
  DataObserverAddPredicate(observer, field, from, to, kCompareRange);
  return 1;
}

// GetObserverWithContext(context) -> the observer's number, -1 when none.
int observer_with_context(glExecType* exec, unsigned char*) {
  hstring context;
  Pop_m4str(context, exec);
  if (!Ok(exec)) return 0;
  Push_long(GetObserverWithContext(context), exec);
  return 1;
}

// DeleteObserver(observer): the later observers move down by one.
int delete_observer(glExecType* exec, unsigned char*) {
  const int observer = Pop_long(exec);
  if (!Ok(exec)) return 0;
  DeleteObserver(observer);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x88, 75, create_data_observer},  {0x88, 76, watch_field},          {0x88, 77, add_equal_predicate},
    {0x88, 78, add_range_predicate},   {0x88, 79, add_in_list_predicate}, {0x88, 128, observer_with_context},
    {0x88, 129, delete_observer},      {0x88, 131, watch_comments},
};

}  // namespace

BuiltinCases Observer88Cases() { return {kCases, int(std::size(kCases))}; }
