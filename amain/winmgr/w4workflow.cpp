#include "winmgr/w4workflow.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "base/pstring.h"
#include "records/m4companies.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "links/l4panelrows.h"
#include "links/l4recid.h"
#include "links/l4windowdata.h"
#include "records/m4record.h"
#include "values/m4date.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kWorkflowControlKind = 98;

bool IsClass(int wn, const char* cls) {
  const WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, cls) == 0;
}

int Rank(int32_t urgency) {
  switch (urgency) {
    case 19: return 4;
    case 9: return 3;
    case 7: return 2;
    case 0: return 0;
    default: return 1;
  }
}

int OpenFor(int wn, const char* cls) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return 0;
  hstring owner;
  if (!ArchiveOwnerOf(wn, owner)) return 0;
  if (IsClass(wn, cls)) {
    SetArchiveOwner(wn, owner);
    FillArchiveW(wn);
    return 0;
  }
  const std::string subset(owner.data(), size_t(owner.length()));
  if (IsClass(wn, "PersonalWClass")) {
    if (d->panewn > 0 && WindowOpen(d->panewn)) WClose(short(d->panewn), 1);
    const int pane = OpenNamedViewSubset(-1, cls, nullptr, 0, int16_t(wn), subset.c_str(), "", true, false, true);
    if (pane > 0) {
      SetArchiveOwner(pane, owner);
      SetWindowTitle(short(pane));
    }
  }
  const int16_t level = d->accesslevel;
  const int nw = OpenNamedViewSubset(-1, cls, nullptr, 1, int16_t(wn), subset.c_str(), "", false, false, true);
  if (nw <= 0) return 0;
  SetArchiveOwner(nw, owner);
  FillArchiveW(nw);
  SetWindowTitle(short(nw));
  if (WindowDesc(nw)->accesslevel == 0) WindowDesc(nw)->accesslevel = level;
  return nw;
}

}  // namespace

int CompareRMRowPtr(const rm_row* a, const rm_row* b) {
  const int ranks = Rank(b->colour) - Rank(a->colour);
  if (ranks != 0) return ranks;
  if (const int dates = DateComp(&a->date, &b->date); dates != 0) return dates;
  if (const int times = TimeComp(&a->time, &b->time); times != 0) return times;
  return strpcomp(b->recid, a->recid);
}

namespace {

// Pivots need no secret: a fast generator seeded once per sort from the
// random source keeps them unpredictable without a system call each.
struct PivotPicker {
  uint64_t state;
  int pick(int first, int last) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return first + int(state % uint64_t(last - first + 1));
  }
};

void SortRange(rm_row** rows, int first, int last, int (*compare)(const rm_row*, const rm_row*), PivotPicker& picker) {
  while (last - first > 12) {
    std::swap(rows[picker.pick(first, last)], rows[last]);
    const rm_row* pivot = rows[last];
    // Three parts: below, equal to and above the pivot; rows equal to the
    // pivot (many in a panel of few urgencies and dates) are done at once.
    int lt = first, i = first, gt = last - 1;
    while (i <= gt) {
      const int c = compare(rows[i], pivot);
      if (c < 0) {
        std::swap(rows[lt++], rows[i++]);
      } else if (c > 0) {
        std::swap(rows[i], rows[gt--]);
      } else {
        i++;
      }
    }
    std::swap(rows[gt + 1], rows[last]);
    const int lowLast = lt - 1, highFirst = gt + 2;
    // The smaller part recursively, the larger in the loop: the depth stays
    // logarithmic whatever the pivots.
    if (lowLast - first < last - highFirst) {
      SortRange(rows, first, lowLast, compare, picker);
      first = highFirst;
    } else {
      SortRange(rows, highFirst, last, compare, picker);
      last = lowLast;
    }
  }
  for (int i = first + 1; i <= last; i++) {
    rm_row* row = rows[i];
    int j = i - 1;
    while (j >= first && compare(rows[j], row) > 0) {
      rows[j + 1] = rows[j];
      j--;
    }
    rows[j + 1] = row;
  }
}

// The panel order as two numbers made once per row: the urgency rank and
// the date in the first, the time in the second (a blank date or time is
// 0, any other sorts after it by its fields, each shifted to unsigned so
// the numbers order as the fields do). Rows equal in both are ordered by
// their target identifiers. A comparison is then mostly one or two number
// comparisons where the panel order reads five fields of two rows.
struct PanelKey {
  uint64_t first;
  uint64_t second;
  rm_row* row;
};

PanelKey PanelKeyOf(rm_row* r) {
  PanelKey k{uint64_t(4 - Rank(r->colour)) << 49, 0, r};
  if (r->date.year != 0)  // a blank date has year 0
    k.first |= uint64_t(1) << 48 | uint64_t(uint16_t(int(r->date.year) + 32768)) << 32 |
               uint64_t(uint16_t(int(r->date.month) + 32768)) << 16 | uint64_t(uint16_t(int(r->date.day) + 32768));
  if (!M4TimeBlankTest(&r->time))
    k.second = uint64_t(1) << 32 | uint64_t(uint8_t(r->time.hour + 128)) << 24 |
               uint64_t(uint8_t(r->time.minute + 128)) << 16 | uint64_t(uint8_t(r->time.second + 128)) << 8 |
               uint64_t(uint8_t(r->time.hundredths + 128));
  return k;
}

void SortInPanelOrder(rm_row** rows, int count) {
  std::vector<PanelKey> keys;
  keys.reserve(size_t(count));
  for (int i = 0; i < count; i++) keys.push_back(PanelKeyOf(rows[i]));
  std::sort(keys.begin(), keys.end(), [](const PanelKey& a, const PanelKey& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return strpcomp(b.row->recid, a.row->recid) < 0;
  });
  for (int i = 0; i < count; i++) rows[i] = keys[size_t(i)].row;
}

// The read of the panel's rows also told what links to their owner: the
// record window the panel was opened from gets it for its link and
// workflow icons, as long as it still shows that owner (it may have moved
// to another record since).
void HandLinkDataToMother(int wn, const record_window_data& rwd) {
  const WindDesc* d = WindowDesc(wn);
  const int mother = d ? d->mwn : 0;
  const WindDesc* m = mother > 0 && WindowOpen(mother) ? WindowDesc(mother) : nullptr;
  FileDesc2* reg = m ? WindowFile(mother) : nullptr;
  if (!reg || !m->ra || m->rs == 1) return;
  hstring shown;
  if (!BuildRecordIdStrH(reg, WindowCompany(mother), m->ra, shown) || shown.length() != d->subset.length() ||
      std::memcmp(shown.data(), d->subset.data(), size_t(shown.length())) != 0)
    return;
  ShowRLinkf(mother, rwd);
}

}  // namespace

void hqsort(rm_row** rows, int first, int last, int (*compare)(const rm_row*, const rm_row*)) {
  if (!rows || first >= last) return;
  if (compare == CompareRMRowPtr) {
    SortInPanelOrder(rows + first, last - first + 1);
    return;
  }
  PivotPicker picker{(uint64_t(GetRandomLong()) << 32) ^ uint64_t(GetRandomLong()) ^ 0x9E3779B97F4A7C15ull};
  SortRange(rows, first, last, compare, picker);
}

void FillRMRows(int wn) {
  WindDesc* d = WindowDesc(wn);
  const int cn = d ? WindowCnOfType(wn, kWorkflowControlKind) : -1;
  if (cn < 0) return;
  acdesc* control = WindowAcd(wn, cn);
  if (!control) return;
  handle_dummy_struct** slot = reinterpret_cast<handle_dummy_struct**>(&control->buf1);
  handle_dummy_struct* fetched = nullptr;
  record_window_data rwd;
  if (CompanyProgMode(GetThreadCompno(), 1) == 3) {
    (void)Send_FillRMRows(d->subset, &fetched, &rwd);
  } else {
    Do_FillRMRows(d->subset, &fetched, false, &rwd, true);
  }
  HandLinkDataToMother(wn, rwd);
  // The rows are copied out of the buffer (where they need not be
  // aligned), each with its sub-rows, and sorted by pointer.
  const int count = CountRMRows(fetched);
  std::vector<rm_row> copies(static_cast<size_t>(count));
  std::vector<std::vector<rm_subrow>> subs(static_cast<size_t>(count));
  std::vector<rm_row*> order;
  order.reserve(size_t(count));
  for (int i = 0; i < count; i++) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(GetRMRowPtr(fetched, i));
    std::memcpy(&copies[size_t(i)], at, sizeof(rm_row));
    subs[size_t(i)].resize(size_t(copies[size_t(i)].subRows > 0 ? copies[size_t(i)].subRows : 0));
    if (!subs[size_t(i)].empty())
      std::memcpy(subs[size_t(i)].data(), at + sizeof(rm_row), subs[size_t(i)].size() * sizeof(rm_subrow));
    order.push_back(&copies[size_t(i)]);
  }
  if (count > 1) hqsort(order.data(), 0, count - 1, CompareRMRowPtr);
  handle_dummy_struct* sorted = nullptr;
  for (rm_row* row : order) {
    AddRMRow(&sorted, *row);
    for (const rm_subrow& sub : subs[size_t(row - copies.data())]) AddRMSubRow(&sorted, sub);
  }
  m4free(*slot);
  *slot = sorted;
  m4free(fetched);
  SetUpdate(short(wn));
}

int OpenWorkflowWindow(int wn) { return OpenFor(wn, "WorkflowWClass"); }
int OpenLinkCentralWindow(int wn) { return OpenFor(wn, "LinkCentralWClass"); }

void WorkflowWOK(int wn, int n) {
  if (n < 0 || !WindowDesc(wn)) return;
  const int saved = GetThreadCompno();
  if (WindowCompany(wn) > 0) SetThreadCompno(WindowCompany(wn));
  rm_row row{};
  const int cn = WindowCnOfType(wn, kWorkflowControlKind);
  if (cn >= 0 && GetRMRow(wn, cn, n, &row) && row.recid[0] > 0) {
    hstring target;
    target.copy_data(row.recid + 1, row.recid[0]);
    (void)OpenRecidStrWindow2(wn, target, 0, false, "", "");
  }
  SetThreadCompno(saved);
}

void LinkCentralWOK(int wn, int n) {
  if (n < 0 || !WindowDesc(wn)) return;
  const int saved = GetThreadCompno();
  if (WindowCompany(wn) > 0) SetThreadCompno(WindowCompany(wn));
  hstring target;
  if (GetArchiveWRecid(wn, n, &target, nullptr, nullptr, nullptr) && target.length() > 0)
    (void)OpenRecidStrWindow2(wn, target, 0, false, "", "");
  SetThreadCompno(saved);
}
