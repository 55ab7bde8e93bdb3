// Blob fields of records and matrix rows (families 0x84 and 0x86), the
// files of attachment records (0x86), records put into byte areas as
// text-backup lines and read back (0x84), settings blocks the same way
// (0x85, 0x86) and written to the export file (0x86), and comparing records (0x86,
// 0x88): equality and the list of differing fields that a sync conflict
// shows.
#include <iterator>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "impex/i4attach.h"
#include "impex/i4blockout.h"
#include "impex/i4recarea.h"
#include "records/m4dbwrite.h"
#include "records/m4compare.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

// The blob slot at offset off of an image: its handle is replaced by one
// holding the area's bytes (none for an empty area).
void SetBlobSlot(void* image, int off, const m4area* area) {
  void* slot = static_cast<char*>(image) + off;
  M4Handle old = GetSlot(slot);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(slot, M4AreaToHandle(area));
}

// The area emptied, then given the bytes of the blob slot when it holds a
// handle.
void GetBlobSlot(const void* image, int off, m4area* area) {
  M4AreaSetSize(area, 0);
  if (!image || off < 0) return;
  M4Handle h = GetSlot(static_cast<const char*>(image) + off);
  if (IsLoadedHandle(h)) AddToM4Area(area, h, HandleSize(h));
}

// The offset of the named blob field of a register record or a single
// block; -1 when none.
int RecordBlobOffset(const RecArg& rec, const std::string& name) {
  if (!rec.image) return -1;
  if (rec.reg) return BlobHfOff(rec.reg, nullptr, name.c_str());
  if (rec.block && rec.block->kind == 1) return BlobHfOff(nullptr, rec.block, name.c_str());
  return -1;
}

// SetRecordBlob (record, blob field, area).
int set_record_blob(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const std::string name = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const int off = RecordBlobOffset(rec, name);
  if (off >= 0) SetBlobSlot(rec.image, off, area);
  return 1;
}

// GetRecordBlob (record, blob field, area).
int get_record_blob(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const std::string name = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  GetBlobSlot(rec.image, RecordBlobOffset(rec, name), area);
  return 1;
}

// SetRowBlob and GetRowBlob (record, row, blob field, area): a blob field
// of a matrix row of the record's register or block.
template <bool kSet>
int row_blob(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const std::string name = PopTextWhole(exec);
  FileDesc2* rowReg = nullptr;
  BlockDesc* rowBlock = nullptr;
  void* rowImage = Pop_row(exec, &rowReg, &rowBlock);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  int off = -1;
  if (rowImage) off = RowBlobHfOff(rec.reg, rec.reg ? nullptr : rec.block, name.c_str());
  if (kSet) {
    if (off >= 0) SetBlobSlot(rowImage, off, area);
  } else {
    GetBlobSlot(rowImage, off, area);
  }
  return 1;
}

// ComparePosts (record, record): equal records of one register (the
// protected fields do not count) or equal blocks. The protected fields are
// copied into a copy, so neither record changes.
int compare_posts(glExecType* exec, unsigned char*) {
  RecArg b;
  if (!b.Pop(exec)) return 0;
  RecArg a;
  if (!a.Pop(exec)) return 0;
  Push_bool(RecArgsEqual(b, a, false), exec);
  return 1;
}

// GetRecordDifferences (local, remote, differences): the differing fields
// of two records of one register as rows of a record of the sync-conflict
// register; false for records of two registers or a third record of any
// other register (its image would not take those rows).
int get_record_differences(glExecType* exec, unsigned char*) {
  RecArg diff;
  if (!diff.Pop(exec)) return 0;
  RecArg remote;
  if (!remote.Pop(exec)) return 0;
  RecArg local;
  if (!local.Pop(exec)) return 0;
  bool result = false;
  FileDesc2* conflicts = NameToVc(gdefsp, "ResolveConflictVc");
  if (local.reg && local.reg == remote.reg && local.image && remote.image && conflicts && diff.reg == conflicts &&
      diff.image) {
    record l(local.reg, local.image, nullptr), r(remote.reg, remote.image, nullptr), d(diff.reg, diff.image, nullptr);
    result = DiffPosts(l, r, d);
    l.abandon();
    r.abandon();
    d.abandon();
  }
  Push_bool(result, exec);
  return 1;
}

// ATTACHFILESIZE (record): the length of the record's attached file; 0
// without one or for a block.
int attach_file_size(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  int32_t size = 0;
  if (rec.reg && rec.image) {
    record attachment(rec.reg, rec.image, nullptr);
    size = LocalAttachFileSize(attachment);
    attachment.abandon();
  }
  Push_long(size, exec);
  return 1;
}

// Runs use on the record when it is a record of the attachment register;
// any other record (or a block) is left alone.
template <class Use>
void OnAttachment(const RecArg& rec, Use use) {
  FileDesc2* attachments = NameToVc(gdefsp, "Attach2Vc");
  if (!attachments || rec.reg != attachments || !rec.image) return;
  record attachment(rec.reg, rec.image, nullptr);
  use(attachment);
  attachment.abandon();
}

// INSERTSTRINGBEFORESTRINGINATTACHMENT (record, text, marker) -> whether
// the text went into the attachment's HTML body before the marker.
int insert_string_before_string_in_attachment(glExecType* exec, unsigned char*) {
  const std::string marker = PopTextWhole(exec);
  const std::string text = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool inserted = false;
  OnAttachment(rec, [&](record& attachment) {
    inserted = InsertStringBeforeStringInAttachment(attachment, text, marker);
  });
  Push_bool(inserted, exec);
  return 1;
}

// LOADATTACHFILEPARTTOAREA (record, offset, length, area): that part of
// the attached file of a record of the attachment register into the area;
// the area is left alone for any other record.
int load_attach_file_part_to_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const int length = Pop_long(exec);
  const int offset = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (area) OnAttachment(rec, [&](record& attachment) { LocalAttachPartToArea(attachment, offset, length, area); });
  return 1;
}

// ADDATTACHFILETOAREA (record, area, base64) and ADDATTACHFILETOAREA2
// (record, area, base64, line breaks): the attached file of a record of
// the attachment register appended to the area; any other record is
// ignored.
template <bool kTwoFlags>
int add_attach_file_to_area(glExecType* exec, unsigned char*) {
  const bool lineBreaks = kTwoFlags ? Pop_bool(exec) != 0 : true;
  const bool base64 = Pop_bool(exec) != 0;
  m4area* area = Pop_area(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (area) OnAttachment(rec, [&](record& attachment) { AddAttachFileToArea(attachment, area, base64, lineBreaks); });
  return 1;
}

// ADDRECORDTOAREA (record, tag, area): the record as text-backup lines
// under the tag line, appended to the area.
int add_record_to_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const std::string tag = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image && area) AddRecordToArea(rec.reg, rec.image, tag, area);
  return 1;
}

// GETRECORDFROMAREA (record, tag, position, area) -> the position after
// the record read: the record is cleared and given its register's
// defaults, then filled from the first record under the tag at or after
// the position. Anything but a register record reads nothing and gets the
// position back.
int get_record_from_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  int32_t position = Pop_long(exec);
  const std::string tag = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image && area) {
    m4_NewPost(rec.reg, rec.image);
    position = GetRecordFromArea(rec.reg, rec.image, tag, position, area);
  }
  Push_long(position, exec);
  return 1;
}

// The bytes of a block argument: the image of a block of fields (its
// length), the rows of a block of rows (the handle's size); none for a
// register record.
struct BlockBytes {
  const void* data = nullptr;
  int length = 0;
};
BlockBytes BlockArgBytes(RecArg& rec) {
  BlockBytes out;
  if (!rec.block || rec.reg) return out;
  if (rec.block->kind == 1) {
    out.data = rec.image;
    out.length = rec.image ? rec.block->length : 0;
  } else if (M4Handle* slot = rec.RowSlot()) {
    out.data = *slot;
    out.length = out.data ? HandleSize(*slot) : 0;
  }
  return out;
}

// ADDBLOCKTOAREA (block, area): the block as text-backup lines under its
// own tag line, appended to the area; nothing for a register record.
int add_block_to_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const BlockBytes bytes = BlockArgBytes(rec);
  if (bytes.data && area) AddBlockToArea(rec.block, bytes.data, bytes.length, area);
  return 1;
}

// GETBLOCKFROMAREA (block, tag, position, area) -> the position reached:
// a block of fields is emptied (zeroed), then filled from the values line under
// the first tag line equal to the tag at or after the position; a block
// of rows is left as it is. A register record reads nothing and gets the
// position back.
int get_block_from_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  int32_t position = Pop_long(exec);
  const std::string tag = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.block && !rec.reg && area) {
    if (rec.block->kind == 1 && rec.image) {
      M4Handle temp = nullptr;
      void* image = EmptyBlock(rec.block, &temp);
      if (image) {
        position = GetBlockFromArea(rec.block, image, tag, position, area);
        CopySBlock(rec.block, image, rec.image);
        DisposeBlock(rec.block, &temp);
      }
    } else if (rec.block->kind != 1) {
      position = GetBlockFromArea(rec.block, nullptr, tag, position, area);
    }
  }
  Push_long(position, exec);
  return 1;
}

// BLOCKEXPORT2 (block): the block written to the thread's export file and
// marked exported.
int block_export2(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!rec.block || rec.reg) return 1;
  const BlockBytes bytes = BlockArgBytes(rec);
  BlockExport2(rec.block, bytes.data, bytes.length);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 253, add_block_to_area},
    {0x86, 249, get_block_from_area},
    {0x86, 222, block_export2},
    {0x84, 178, add_record_to_area},
    {0x84, 179, get_record_from_area},
    {0x84, 216, set_record_blob},
    {0x84, 217, get_record_blob},
    {0x86, 40, compare_posts},
    {0x86, 145, row_blob<true>},
    {0x86, 146, row_blob<false>},
    {0x88, 65, get_record_differences},
    {0x86, 151, attach_file_size},
    {0x86, 150, load_attach_file_part_to_area},
    {0x85, 18, add_attach_file_to_area<false>},
    {0x85, 132, insert_string_before_string_in_attachment},
    {0x88, 116, add_attach_file_to_area<true>},
};

}  // namespace

bool RecArgsEqual(const RecArg& from, const RecArg& to, bool log) {
  bool equal = false;
  if (from.reg && from.reg == to.reg && from.image && to.image) {
    ScopedImage copy(from.reg);
    if (copy.get()) {
      CopyPost(from.reg, from.image, copy.get());
      equal = CompPosts(from.reg, copy.get(), to.image, -1, log);
    }
  } else if (!from.reg && !to.reg && from.block && from.block == to.block && from.image && to.image) {
    if (from.block->kind == 1)
      equal = CompBlocks(from.block, from.image, to.image, nullptr, nullptr, log);
    else
      equal = CompBlocks(from.block, nullptr, nullptr, from.image, to.image, log);
  }
  return equal;
}

BuiltinCases RecordBlobCases() { return {kCases, int(std::size(kCases))}; }
