#include "builtins/b4bodies.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace {

struct Table {
  std::vector<BuiltinCase> all;
  BuiltinFn byPair[kBuiltinFamilies][256] = {};
};

// Built once, on first use, from the topic files' lists; read-only after.
const Table& Cases() {
  static const Table table = [] {
    Table t;
    // The family of each opcode byte (kBuiltinFamilies for none).
    kBuiltinFamily familyOf[256];
    for (kBuiltinFamily& f : familyOf) f = kBuiltinFamilies;
    for (int f = 0; f < kBuiltinFamilies; f++) {
      const int opcode = BuiltinFamilyOpcode(kBuiltinFamily(f));
      if (opcode >= 0 && opcode < 256) familyOf[opcode] = kBuiltinFamily(f);
    }
    const std::initializer_list<BuiltinCases> lists = {DefDictCases(), DefObjectCases(), DefWindowCases(), DefProgramCases(), Family83Cases(), Report83Cases(),
                              Family86Cases(), Family87Cases(), Family88Cases(), Observer88Cases(), Progress88Cases(),
                              Record83Cases(), Record84Cases(),
                              Record85Cases(), Record86Cases(), ImpexCases(), Record88Cases(), RecordLinkCases(), RecordStateCases(),
                              RecordBlobCases(), SetCases(), ClientCases(), DatabaseCases(), LoginCases(),
                              RecordTextCases(), RecordFactCases(),
                              RecordProgCases(), RecordAccessCases(), RecordBalanceCases(),
                              RecordPackCases(),
                              Text83Cases(), Text84Cases(), Area84Cases(), Data85Cases(), Files86Cases(),
                              NetWebCases(), Text88Cases(),
                              Arrays86Cases(), NetServedCases(), NetSocketCases(), DeviceCases(), WindowCases(), PlannerCases()};
    size_t total = 0;
    for (const BuiltinCases& list : lists) total += size_t(list.count);
    t.all.reserve(total);
    for (const BuiltinCases& list : lists) {
      for (int i = 0; i < list.count; i++) {
        const BuiltinCase& c = list.cases[i];
        t.all.push_back(c);
        const kBuiltinFamily f = familyOf[c.family];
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
