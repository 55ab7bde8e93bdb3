#include "impex/i4regread.h"

#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4textsearch.h"
#include "defs/d8dict.h"
#include "defs/d8types.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"

namespace {

// A text field keeps at most this many bytes; later lines are dropped.
constexpr size_t kRegReadTextMax = 30720;

// Whether the reader stands at an empty line (or the end): the line
// holds no byte before its end.
bool RegReadAtEmptyLine(const M4ImportText& in) {
  return in.at >= in.size || in.bytes[in.at] == '\r' || in.bytes[in.at] == '\n';
}

void RegReadRows(FileDesc2* reg, void* image, M4ImportText& in) {
  ArDesc* ad = FileMatrix(reg);
  if (!ad || ad->rowLength <= 0) {
    while (!RegReadAtEmptyLine(in)) M4SkipToEOL(in);
    M4SkipToEOL(in);
    return;
  }
  RowFieldDesc* rf = RowFields(ad);
  row one(reg);
  int count = MatRowCnt(reg, 0, image);
  while (!RegReadAtEmptyLine(in)) {
    one.clear(1);
    auto* bytes = static_cast<unsigned char*>(one.get_dpr());
    for (int k = 0; bytes && k < ad->rowFieldCount; k++) {
      if (rf[k].rowType != 1) continue;
      const std::string value = M4ILGet(in, 255);
      if (!value.empty()) M4DFromCStr(bytes + rf[k].fo, M4Type(rf[k].type), rf[k].length, value.c_str(), 0, 1);
    }
    if (bytes) MatRowPut(reg, 0, image, count++, bytes);
    M4SkipToEOL(in);
  }
  one.clear();
  M4SkipToEOL(in);
}

void RegReadText(void* field, M4ImportText& in) {
  std::string text;
  while (!RegReadAtEmptyLine(in)) {
    const std::string line = M4ILGet(in, 255);
    if (text.size() < kRegReadTextMax) text += DecodeTextFieldLine(line);
    M4SkipToEOL(in);
  }
  M4SkipToEOL(in);
  if (text.size() > kRegReadTextMax) text.resize(kRegReadTextMax);
  std::string normal(text.size(), '\0');
  const int n = text.empty() ? 0 : NormalizeLineEndings(text.data(), int(text.size()), normal.data(), int(normal.size()), "\r");
  normal.resize(size_t(n));
  M4Handle old = GetSlot(field);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(field, normal.empty() ? nullptr : M4HandleFromMem(normal.data(), int(normal.size())));
}

}  // namespace

std::string DecodeTextFieldLine(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); i++) {
    // A group "<xy>" that does not stand among the last three bytes.
    if (line[i] == '<' && i + 3 < line.size() && line[i + 3] == '>') {
      const char a = line[i + 1], b = line[i + 2];
      int byte = -1;
      if (a == 'C' && b == 'R') byte = 13;
      else if (a == 'L' && b == 'F') byte = 10;
      else if (a == 'T' && b == 'B') byte = 9;
      else if (a >= '0' && a <= '9' && b >= '0' && b <= '9') {
        const int v = (a - '0') * 10 + (b - '0');
        if (v == 0) byte = ' ';
        else if (v < 32 && v != 9 && v != 10 && v != 13) byte = v;
      }
      if (byte >= 0) {
        out += char(byte);
        i += 3;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

bool RegisterRead(FileDesc2* reg, void* image, M4ImportText& in) {
  if (!reg || !image || M4ILAtEnd(in)) return false;
  auto* bytes = static_cast<unsigned char*>(image);
  FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    const int type = fields[i].type;
    if (type == M4Matrix || type == M4TextField) continue;
    const std::string value = M4ILGet(in, 255);
    if (value.empty()) continue;
    M4DFromCStr(bytes + fields[i].fo, M4Type(type), fields[i].length, value.c_str(), 0, 1);
  }
  M4SkipToEOL(in);
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    if (fields[i].type == M4Matrix) RegReadRows(reg, image, in);
    else if (fields[i].type == M4TextField) RegReadText(bytes + fields[i].fo, in);
  }
  return true;
}
