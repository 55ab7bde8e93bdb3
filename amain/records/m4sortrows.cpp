#include "records/m4sortrows.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4time.h"
#include "engine/d4desc.h"
#include "engine/d4hooks.h"
#include "engine/d4types.h"
#include "engine/d4keycmp.h"
#include "records/m4record.h"

namespace {

// A text field of a row as a length-byte string of at most 255 bytes.
void ShortText(const uint8_t* field, unsigned char* out) {
  const hstring& h = *reinterpret_cast<const hstring*>(field);
  int n = h.length() > 255 ? 255 : h.length();
  out[0] = uint8_t(n);
  if (n > 0) std::memcpy(out + 1, h.data(), size_t(n));
}

// Compares two rows by the field: negative when x sorts first ascending.
int CompareRows(const RowFieldDesc& f, const row& x, const row& y) {
  const uint8_t* a = static_cast<const uint8_t*>(x.get_dpr()) + f.fo;
  const uint8_t* b = static_cast<const uint8_t*>(y.get_dpr()) + f.fo;
  int base = BaseType(f.type);
  if (base == BaseType(M4Str)) {
    unsigned char ta[256], tb[256];
    ShortText(a, ta);
    ShortText(b, tb);
    return D4DataCompare(M4Str, ta, tb);
  }
  return D4DataCompare(base, a, b);
}

}  // namespace

void qsort_rows(record& rec, int fieldNumber, int first, int last, bool ascending) {
  FileDesc2* fd = rec.get_fnr();
  const ArDesc* matrix = fd ? FileMatrix(fd) : nullptr;
  if (!matrix || fieldNumber < 0 || fieldNumber >= matrix->rowFieldCount) return;
  const RowFieldDesc& f = RowFields(matrix)[fieldNumber];
  row pivot(fd), cur(fd), other(fd);
  // Three-way partition around a random pivot: rows equal to it are
  // gathered in the middle and never looked at again, so many equal keys
  // cost nothing extra; the smaller side is sorted by recursion and the
  // larger one by the loop, so the depth stays logarithmic.
  while (first < last) {
    rec.get_row(GetRandom(first, last), pivot);
    int lt = first, i = first, gt = last;
    while (i <= gt) {
      rec.get_row(i, cur);
      int c = CompareRows(f, cur, pivot);
      if (!ascending) c = -c;
      if (c < 0) {
        if (i != lt) {
          rec.get_row(lt, other);
          rec.put_row(lt, cur);
          rec.put_row(i, other);
        }
        lt++;
        i++;
      } else if (c > 0) {
        rec.get_row(gt, other);
        rec.put_row(gt, cur);
        rec.put_row(i, other);
        gt--;
      } else {
        i++;
      }
    }
    if (lt - first < last - gt) {
      qsort_rows(rec, fieldNumber, first, lt - 1, ascending);
      first = gt + 1;
    } else {
      qsort_rows(rec, fieldNumber, gt + 1, last, ascending);
      last = lt - 1;
    }
  }
}

void SortRows(void* image, FileDesc2* fd, const char* fieldName, bool ascending) {
  if (!image || !fd || !fieldName || !FileMatrix(fd)) return;
  std::string name(fieldName, strnlen(fieldName, 255));
  int n = gEngineHooks.rowFieldNumberC(fd, name.c_str());
  if (n < 0) return;
  record rec(fd, image, nullptr);
  int rows = rec.count_rows();
  if (rows > 1) qsort_rows(rec, n, 0, rows - 1, ascending);
  rec.abandon();
}
