// Balances, turnover and serial numbers of family 0x83: posting figures
// into the balance registers, reading a running total or a movement back,
// and drawing the next free serial number of a register.
#include <iterator>
#include <string>

#include "accounting/a4balance.h"
#include "accounting/a4serial.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// ADDBALANCE (record, date, six pairs of a figure name and an amount).
int add_balance(glExecType* exec, unsigned char*) {
  BalancePair pairs[6];
  for (int k = 5; k >= 0; k--) {
    Pop_val(&pairs[k].amount, exec);
    pairs[k].name = PopText255(exec);
  }
  m4date date{};
  Pop_date(&date, exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (exec->runError) return 0;
  if (rec.reg && rec.image) QSLAddBalance(rec.reg, rec.image, date, pairs);
  return 1;
}

// GETBALANCE (record, figure, date): the running total at the date's month.
int get_balance(glExecType* exec, unsigned char*) {
  m4date date{};
  Pop_date(&date, exec);
  const std::string name = PopText255(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (exec->runError) return 0;
  Push_val(rec.reg ? FindBalance(rec.reg, rec.image, name, date) : m4val{}, exec);
  return 1;
}

// GETTURNOVER (record, figure, from, to): the movement over the months.
int get_turnover(glExecType* exec, unsigned char*) {
  m4date from{}, to{};
  Pop_date(&to, exec);
  Pop_date(&from, exec);
  const std::string name = PopText255(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (exec->runError) return 0;
  Push_val(rec.reg ? FindTurnover(rec.reg, rec.image, name, from, to) : m4val{}, exec);
  return 1;
}

// NEXTSERNR (register, date, requested, ignore user, series comment): the
// next free number as decimal text (the member's declared result), "-1"
// when there is none.
int next_ser_nr(glExecType* exec, unsigned char*) {
  const std::string comment = PopText255(exec);
  const bool ignoreUser = Pop_bool(exec) != 0;
  const int32_t requested = Pop_long(exec);
  m4date date{};
  Pop_date(&date, exec);
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  PushText(std::to_string(NextFreeSerNr(name.c_str(), date, requested, ignoreUser, comment.c_str())), exec);
  return 1;
}

// UPDATESYNCNUMBERSERIES (record): installs the number ranges of a
// synchronised-range record.
int update_sync_number_series(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (exec->runError) return 0;
  if (rec.reg && rec.image) UpdateSyncNumberSeries(rec.reg, rec.image);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x83, 218, add_balance},
    {0x83, 71, get_balance},
    {0x83, 42, get_turnover},
    {0x83, 80, next_ser_nr},
    {0x85, 48, update_sync_number_series},
};

}  // namespace

BuiltinCases RecordBalanceCases() { return {kCases, int(std::size(kCases))}; }
