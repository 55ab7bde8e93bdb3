#include "base/m4strlist.h"

#include <new>
#include <utility>

#include "base/m4alloc.h"
#include "base/m4time.h"

namespace {

hstring* NewString(const hstring* from) {
  void* block = m4malloc(int(sizeof(hstring)));
  return from ? new (block) hstring(*from) : new (block) hstring();
}

int Compare(const hstring* a, const hstring* b) {
  static const hstring kEmpty;
  return (a ? *a : kEmpty).ucmp(b ? *b : kEmpty);
}

// Quicksort of lo..hi (inclusive) around a random pivot, in three parts:
// entries below the pivot, equal to it and above it. Equal entries are
// not sorted again, and only the smaller part is sorted recursively, so
// the depth stays logarithmic even for many equal entries.
void qsort_hsa(hstring** a, int lo, int hi) {
  while (lo < hi) {
    hstring* pivot = a[GetRandom(lo, hi)];
    int lt = lo, i = lo, gt = hi;
    while (i <= gt) {
      int c = Compare(a[i], pivot);
      if (c < 0) std::swap(a[lt++], a[i++]);
      else if (c > 0) std::swap(a[i], a[gt--]);
      else i++;
    }
    if (lt - lo < hi - gt) {
      qsort_hsa(a, lo, lt - 1);
      lo = gt + 1;
    } else {
      qsort_hsa(a, gt + 1, hi);
      hi = lt - 1;
    }
  }
}

}  // namespace

// ---- hstring_list ----

hstring_list::~hstring_list() {
  for (int i = 0; i < count; i++) items[i].~hstring();
  m4free(items);
}

void hstring_list::add(const hstring& s) {
  hstring copy(s);  // s may live in the array about to move
  int bytes = int(sizeof(hstring)) * (count + 1);
  if (items && bytes <= m4blockroom(items)) {
    items = static_cast<hstring*>(m4realloc(items, bytes));  // in place
  } else {
    auto* grown = static_cast<hstring*>(m4malloc(bytes));
    for (int i = 0; i < count; i++) {
      new (&grown[i]) hstring(std::move(items[i]));
      items[i].~hstring();
    }
    m4free(items);
    items = grown;
  }
  new (&items[count]) hstring(std::move(copy));
  count++;
}

void hstring_list::clear() {
  for (int i = 0; i < count; i++) items[i].~hstring();
  if (items) items = static_cast<hstring*>(m4realloc(items, 0));
  count = 0;
}

// ---- String arrays ----

hstring** SetupStrArr(int n) {
  if (n < 0) n = 0;
  auto** a = static_cast<hstring**>(m4malloc(n * int(sizeof(hstring*))));
  for (int i = 0; i < n; i++) a[i] = NewString(nullptr);
  return a;
}

int AddToStrArr(hstring*** a, int i, const hstring& s) {
  *a = static_cast<hstring**>(m4realloc(*a, (i + 1) * int(sizeof(hstring*))));
  (*a)[i] = NewString(&s);
  return i + 1;
}

void DisposeHStringp(void* p) {
  if (!p) return;
  static_cast<hstring*>(p)->~hstring();
  m4free(p);
}

void DisposeStrArr(hstring*** a, int n) {
  if (*a) {
    for (int i = 0; i < n; i++) DisposeHStringp((*a)[i]);
  }
  m4free(*a);
  *a = nullptr;
}

void SortHStringArray(hstring** a, int n) {
  if (a && n > 1) qsort_hsa(a, 0, n - 1);
}
