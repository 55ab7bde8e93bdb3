#include "base/m4handover.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/hcontainers.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "platform/osthread.h"

// The named-semaphore table of the global record.
struct m4namedsems {
  hhash<m4sem_t> table{128, 0, 0};
};

// ---- Small services ----

namespace {

void use_math(handle_dummy_struct* h, int size, void* out, short* count) {
  if (out) *static_cast<void**>(out) = h;
  if (count) *count = short(h && size > 0 ? m4blocksize(h) / size : 0);
}

}  // namespace

void UseMath(handle_dummy_struct* h, int size, void* out, short* count) { use_math(h, size, out, count); }

void Use2Math(handle_dummy_struct* h, int size, void* out, short* count, int*) { use_math(h, size, out, count); }

void Use3Math(handle_dummy_struct* h, int size, void* out, short* count, int*) { use_math(h, size, out, count); }

int64_t PhysicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? int64_t(pages) * size : 0;
}

m4sem_t* GetNamedSemaphore(const hstring& name) {
  pthread_mutex_lock(&gbasep->namedSemMutex);
  // Made once and kept for the whole run, like the semaphores in it.
  if (!gbasep->namedSemaphores) gbasep->namedSemaphores = new (m4malloc(int(sizeof(m4namedsems)))) m4namedsems;
  hhash<m4sem_t>& table = gbasep->namedSemaphores->table;
  m4sem_t* sem = table.lookup(name);
  if (!sem) {
    sem = static_cast<m4sem_t*>(m4malloc(int(sizeof(m4sem_t))));
    (void)m4sem_init(sem, 1);  // a count of 1 is always accepted
    table.insert(name, sem);
  }
  pthread_mutex_unlock(&gbasep->namedSemMutex);
  return sem;
}

uint64_t CRC32Area(uint64_t start, const m4area* area) {
  if (!area) return start;
  uLong crc = uLong(start);
  const m4area* c = area;
  do {
    if (c->used) crc = crc32(crc, c->data, c->used);
    c = c->next;
  } while (c != area);
  return crc;
}
