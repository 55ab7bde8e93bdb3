#include "builtins/b4bodies.h"

#include <cstddef>
#include <vector>

namespace {

struct Table {
  std::vector<BuiltinCase> all;
  BuiltinFn byPair[kBuiltinFamilies][256] = {};
};

kBuiltinFamily FamilyOfOpcode(int opcode) {
  for (int f = 0; f < kBuiltinFamilies; f++)
    if (BuiltinFamilyOpcode(kBuiltinFamily(f)) == opcode) return kBuiltinFamily(f);
  return kBuiltinFamilies;
}

// Built once, on first use, from the topic files' lists; read-only after.
const Table& Cases() {
  static const Table table = [] {
    Table t;
    for (BuiltinCases list : {DefDictCases(), DefObjectCases(), DefWindowCases(), DefProgramCases(), Family83Cases(),
                              Family86Cases(), Family87Cases(), Family88Cases(), Observer88Cases(),
                              Record83Cases(), Record84Cases(),
                              Record85Cases(), Record86Cases(), ImpexCases(), Record88Cases(), RecordLinkCases(), RecordStateCases(),
                              RecordBlobCases(), SetCases(), ClientCases(), DatabaseCases(), LoginCases(),
                              RecordTextCases(), RecordFactCases(),
                              RecordProgCases(), RecordAccessCases(), RecordBalanceCases(),
                              RecordPackCases(),
                              Text83Cases(), Text84Cases(), Area84Cases(), Data85Cases(), Files86Cases(),
                              NetWebCases(), Text88Cases(),
                              Arrays86Cases(), NetServedCases(), NetSocketCases(), DeviceCases(), WindowCases()}) {
      for (int i = 0; i < list.count; i++) {
        const BuiltinCase& c = list.cases[i];
        t.all.push_back(c);
        const kBuiltinFamily f = FamilyOfOpcode(c.family);
        if (f != kBuiltinFamilies) t.byPair[f][c.index] = c.fn;
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

int BuiltinCaseCount() { return int(Cases().all.size()); }

const BuiltinCase& BuiltinCaseAt(int i) { return Cases().all[size_t(i)]; }

BuiltinFn BuiltinBody(kBuiltinFamily family, int index) {
  if (family < 0 || family >= kBuiltinFamilies || index < 0 || index > 255) return nullptr;
  return Cases().byPair[family][index];
}
