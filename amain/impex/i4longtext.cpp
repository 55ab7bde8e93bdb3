#include "impex/i4longtext.h"

#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "values/m4textsearch.h"
#include "defs/d8dict.h"
#include "forms/g4textlines.h"
#include "records/m4image.h"

namespace {

constexpr char kCR = 13;

// The offsets of the text fields of a register, in field order.
std::vector<int> TextFieldOffsets(const FileDesc2* reg) {
  std::vector<int> offsets;
  if (!reg) return offsets;
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; i < reg->fieldCount; i++)
    if (fields[i].type == M4TextField) offsets.push_back(fields[i].fo);
  return offsets;
}

int FirstTextFieldOffset(const FileDesc2* reg) {
  const std::vector<int> offsets = TextFieldOffsets(reg);
  return offsets.empty() ? -1 : offsets.front();
}

int BlockFirstTextFieldOffset(const BlockDesc* block) {
  if (!block) return -1;
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; i < block->fieldCount; i++)
    if (fields[i].type == M4TextField) return fields[i].fo;
  return -1;
}

// The bytes of the text slot at offset off; empty for none or a text not
// loaded.
std::string SlotText(const void* image, int off) {
  if (!image || off < 0) return std::string();
  M4Handle h = GetSlot(static_cast<const char*>(image) + off);
  if (!IsLoadedHandle(h)) return std::string();
  return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
}

// The slot at offset off gets a handle of the bytes (null for none); the
// old handle is freed.
void SetSlotText(void* image, int off, const std::string& bytes) {
  if (!image || off < 0) return;
  void* slot = static_cast<char*>(image) + off;
  M4Handle old = GetSlot(slot);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(slot, bytes.empty() ? nullptr : M4HandleFromMem(bytes.data(), int(bytes.size())));
}

bool IsLeadByte(unsigned char b) { return b >= 0xC0; }
bool IsContinuation(unsigned char b) { return b >= 0x80 && b < 0xC0; }

// The field's bytes with the text put as line n (see LineToText); wrap
// counts a full line of the default width as a line end.
std::string PutLine(const std::string& old, int n, const std::string& text, bool wrap) {
  if (n > 0) {
    int ends = 0;
    int columns = 0;
    for (size_t i = 0; i < old.size(); i++) {
      const unsigned char b = static_cast<unsigned char>(old[i]);
      if (b == 10) continue;
      bool end = false;
      if (b == 13) {
        end = true;
      } else if (wrap && columns >= kTextLineWidth) {
        // This byte starts the next line and is not counted.
        end = true;
      }
      if (end) {
        if (++ends == n) return old.substr(0, i) + kCR + text + kCR;
        columns = 0;
        continue;
      }
      if (!IsLeadByte(b)) columns++;
    }
  }
  std::string result = old;
  if (!result.empty() && result.back() != kCR) result += kCR;
  return result + text + kCR;
}

// Characters (bytes that are not continuation bytes) of the bytes.
int CharacterCount(const std::string& bytes) {
  int count = 0;
  for (unsigned char b : bytes)
    if (!IsContinuation(b)) count++;
  return count;
}

// The byte offset where character number chars starts (the size when the
// text has fewer).
size_t CharacterOffset(const std::string& bytes, int chars) {
  size_t i = 0;
  int seen = 0;
  for (; i < bytes.size(); i++) {
    if (IsContinuation(static_cast<unsigned char>(bytes[i]))) continue;
    if (seen == chars) return i;
    seen++;
  }
  return bytes.size();
}

// The text cut by whole characters to at most 255 bytes.
std::string CutTo255(const std::string& text) {
  if (text.size() <= 255) return text;
  size_t end = 255;
  while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end]))) end--;
  return text.substr(0, end);
}

}  // namespace

std::string GetTextField(const FileDesc2* reg, const void* image) {
  return SlotText(image, FirstTextFieldOffset(reg));
}

void SetTextField(const FileDesc2* reg, void* image, const std::string& text) {
  SetSlotText(image, FirstTextFieldOffset(reg), text.empty() ? text : text + kCR);
}

bool SetTextFieldBlock(const BlockDesc* block, void* image, const std::string& text) {
  if (!block || block->kind != 1) return false;
  const int off = BlockFirstTextFieldOffset(block);
  if (off < 0) return false;
  SetSlotText(image, off, text.empty() ? text : text + kCR);
  return true;
}

void AddToText(const FileDesc2* reg, void* image, const std::string& bytes) {
  if (bytes.empty()) return;
  for (int off : TextFieldOffsets(reg)) SetSlotText(image, off, SlotText(image, off) + bytes);
}

void AddAreaToText(const FileDesc2* reg, void* image, const m4area* area) {
  if (!area) return;
  hstring bytes;
  M4AreaToHStr(area, bytes);
  if (bytes.length() > 0) AddToText(reg, image, std::string(bytes.data(), size_t(bytes.length())));
}

void AddCRToText(const FileDesc2* reg, void* image) {
  const int off = FirstTextFieldOffset(reg);
  SetSlotText(image, off, SlotText(image, off) + kCR);
}

void GetAreaFromText(const FileDesc2* reg, const void* image, m4area* area) {
  const std::string text = GetTextField(reg, image);
  if (area && !text.empty()) AddToM4Area(area, text.data(), int(text.size()));
}

void LineToText(const FileDesc2* reg, void* image, int n, const std::string& text) {
  const int off = FirstTextFieldOffset(reg);
  if (off >= 0) SetSlotText(image, off, PutLine(SlotText(image, off), n, text, true));
}

void LineToText2(const FileDesc2* reg, void* image, int n, const std::string& text) {
  const int off = FirstTextFieldOffset(reg);
  if (off >= 0) SetSlotText(image, off, PutLine(SlotText(image, off), n, text, false));
}

std::string LineFromText(const FileDesc2* reg, const void* image, int n) {
  const std::string text = GetTextField(reg, image);
  std::string line;
  GetTextFieldLine(text.data(), int(text.size()), kTextLineWidth, n, &line, nullptr);
  return CutTo255(line);
}

std::string LineFromText2(const FileDesc2* reg, const void* image, int n) {
  const std::string text = GetTextField(reg, image);
  std::string line;
  GetTextFieldLine2(text.data(), int(text.size()), n, &line, nullptr);
  return line;
}

int LineTextCnt(const FileDesc2* reg, const void* image) {
  const std::string text = GetTextField(reg, image);
  return CntTextFieldLines(text.data(), int(text.size()));
}

int LineTextCnt2(const FileDesc2* reg, const void* image) {
  const std::string text = GetTextField(reg, image);
  return CntTextFieldLines2(text.data(), int(text.size()));
}

int SizeTextCnt(const FileDesc2* reg, const void* image) { return CharacterCount(GetTextField(reg, image)); }

int SizeTextCnt(const BlockDesc* block, const void* image) {
  return CharacterCount(SlotText(image, BlockFirstTextFieldOffset(block)));
}

std::string StringFromText(const FileDesc2* reg, const void* image, int start, int count) {
  std::string result;
  if (start < 0) start = 0;
  for (int off : TextFieldOffsets(reg)) {
    const std::string text = SlotText(image, off);
    if (text.empty()) continue;
    const size_t from = CharacterOffset(text, start);
    const size_t to = count <= 0 ? from : from + CharacterOffset(text.substr(from), count);
    result = CutTo255(text.substr(from, to - from));
  }
  return result;
}

bool SearchTextField(const FileDesc2* reg, const void* image, const std::string& needle) {
  for (int off : TextFieldOffsets(reg)) {
    const std::string text = SlotText(image, off);
    if (text.empty()) continue;
    if (BlockInBlock(gbasep, text.data(), int(text.size()), needle.data(), int(needle.size())) >= 0) return true;
  }
  return false;
}
