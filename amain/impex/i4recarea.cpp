#include "impex/i4recarea.h"

#include <strings.h>

#include <cstring>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "files/f4log.h"
#include "defs/d8dict.h"
#include "impex/i4blockout.h"
#include "impex/i4blockread.h"
#include "impex/i4fixedformat.h"
#include "impex/i4ilreader.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"

namespace {

bool AtLineEnd(const M4ImportText& in) {
  return in.at < in.size && (in.bytes[in.at] == '\r' || in.bytes[in.at] == '\n');
}

// Writes through the text-backup writers into a buffer in memory, then
// appends the buffer to the area; the thread's export file is kept.
template <class Write>
void WriteToArea(m4area* area, Write write) {
  ExpFile* saved = CurrentExpFile();
  ExpFile* text = NewExpFile(-1);
  SelectExpFile(text);
  {
    FixedExportFormat neutral;
    ExpLineEnd();
    ExpLineEnd();
    write();
    ExpLineEnd();
    ExpLineEnd();
  }
  AddToM4Area(area, text->buffer.data(), int(text->buffer.size()));
  text->buffer.clear();
  SelectExpFile(nullptr);
  (void)DisposeExpFile(text);
  SelectExpFile(saved);
}

// Runs read on the first record or block under the tag at or after the
// position, the reader standing on the line after the tag line; returns
// the position reached.
template <class Read>
int ReadFromArea(const std::string& tag, int position, const m4area* area, Read read) {
  if (position < 0) {
    LogCText("GetRecordFromArea searching before area, starting from zero", kVerbSilent, nullptr);
    position = 0;
  }
  if (!area) return position;
  hstring copy;
  M4AreaToHStr(area, copy);
  const size_t size = size_t(copy.length());
  if (size_t(position) > size) return position;
  M4ImportText in = M4ILStart(copy.data(), size);
  in.at = size_t(position);
  FixedExportFormat neutral;
  while (!M4ILAtEnd(in)) {
    while (AtLineEnd(in)) in.at++;
    if (M4ILAtEnd(in)) break;
    const std::string found = M4ILGet(in, 255);
    M4SkipToEOL(in);
    if (strcasecmp(found.c_str(), tag.c_str()) != 0) continue;
    while (AtLineEnd(in)) in.at++;
    read(in);
    break;
  }
  return int(in.at);
}

}  // namespace

void AddRecordToArea(FileDesc2* reg, const void* image, const std::string& tag, m4area* area) {
  if (!reg || !image || !area) return;
  WriteToArea(area, [&] {
    ExpField(tag);
    ExpLineEnd();
    RegisterOut(reg, image);
  });
}

int GetRecordFromArea(FileDesc2* reg, void* image, const std::string& tag, int position, const m4area* area) {
  return ReadFromArea(tag, position, area, [&](M4ImportText& in) { (void)RegisterRead(reg, image, in); });
}

void AddBlockToArea(BlockDesc* block, const void* data, int length, m4area* area) {
  if (!block || !area) return;
  if (block->kind != 0 && block->kind != 1) {
    LogCText("Unknown blocktype", kVerbSilent, nullptr);
    return;
  }
  WriteToArea(area, [&] { XBlockOut(block, data, block->kind == 1 ? block->length : (data ? length : 0)); });
}

int GetBlockFromArea(BlockDesc* block, void* data, const std::string& tag, int position, const m4area* area) {
  return ReadFromArea(tag, position, area, [&](M4ImportText& in) {
    if (block && block->kind == 1) (void)BlockRead(block, data, in);
  });
}
