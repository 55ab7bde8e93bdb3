// Family 0x83: the record members. Reading by key, the register loops,
// storing, inserting, updating and removing records, new records and
// copies, counts, matrix rows and block rows, blocks, record identifiers,
// database hold and flush, and the program-state members of the family.
//
// A record argument is the caller's variable: reads and row changes land
// in its image, and the loop position lives in the variable itself (-1
// before the first record), stored back after every loop step, also when
// nothing was found.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "client/m4client.h"
#include "client/m4outstanding.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "records/m4recordsenv.h"
#include "base/m4versionnum.h"
#include "files/f4log.h"
#include "links/l4recid.h"
#include "lists/u4regwindow.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4remote.h"
#include "records/m4rows.h"
#include "sync/y4syncglue.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

// ---- Reading by key ----

// READFIRSTMAIN / READLASTMAIN (record, segments, match).
template <bool kLast>
int read_main(glExecType* exec, unsigned char*) {
  const int match = Pop_bool(exec);
  const int segments = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool found = false;
  if (rec.reg && rec.image)
    found = kLast ? m4_ReadLastLPMain(rec.reg, rec.image, segments, match, nullptr, nullptr)
                  : m4_ReadFirstLPMain(rec.reg, rec.image, segments, match, nullptr, nullptr);
  Push_bool(found, exec);
  return 1;
}

// READFIRSTKEY / READLASTKEY (key name, record, segments, match).
template <bool kLast>
int read_key(glExecType* exec, unsigned char*) {
  const int match = Pop_bool(exec);
  const int segments = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string key = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  bool found = false;
  if (rec.reg && rec.image)
    found = kLast ? m4_ReadLastCKey(rec.reg, key.c_str(), rec.image, segments, match, nullptr, nullptr)
                  : m4_ReadFirstCKey(rec.reg, key.c_str(), rec.image, segments, match);
  Push_bool(found, exec);
  return 1;
}

// ---- Loops ----

// The key name argument of a loop, popped. A loop names its key at every
// step: a short text is read where it stands, anything else as
// PopTextWhole takes it.
class PoppedKey {
 public:
  explicit PoppedKey(glExecType* exec) {
    int length = 0;
    const char* text = Peek_str(exec, &length);
    if (text && length >= 0 && size_t(length) < sizeof inPlace_) {
      std::memcpy(inPlace_, text, size_t(length));
      inPlace_[length] = 0;
      Pop_nul(exec);
      name_ = inPlace_;
    } else {
      whole_ = PopTextWhole(exec);
      name_ = whole_.c_str();
    }
  }
  PoppedKey(const PoppedKey&) = delete;
  PoppedKey& operator=(const PoppedKey&) = delete;
  const char* c_str() const { return name_; }

 private:
  char inPlace_[64];
  std::string whole_;
  const char* name_;
};

// LOOPMAIN (record, segments, continue).
int loop_main(glExecType* exec, unsigned char*) {
  const bool cont = Pop_bool(exec);
  const int segments = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool found = false;
  if (rec.reg && rec.image) {
    int32_t position = rec.loop, id = rec.loopRecid;
    found = m4_LoopCKeyID(rec.reg, nullptr, rec.image, segments, cont, &id, &position, nullptr);
    rec.SetLoop(position, id);
  }
  Push_bool(found, exec);
  return 1;
}

// LOOPKEY / LOOPBACKKEY (key name, record, segments, continue).
template <bool kBack>
int loop_key(glExecType* exec, unsigned char*) {
  const bool cont = Pop_bool(exec);
  const int segments = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const PoppedKey key(exec);
  if (!Ok(exec)) return 0;
  bool found = false;
  if (rec.reg && rec.image) {
    int32_t position = rec.loop, id = rec.loopRecid;
    found = kBack ? m4_LoopBackCKey(rec.reg, key.c_str(), rec.image, int16_t(segments), cont, &position, &id)
                  : m4_LoopCKeyID(rec.reg, key.c_str(), rec.image, segments, cont, &id, &position, nullptr);
    rec.SetLoop(position, id);
  }
  Push_bool(found, exec);
  return 1;
}

// LOOPSEQUENCE (record, start sequence, continue).
int loop_sequence(glExecType* exec, unsigned char*) {
  const bool cont = Pop_bool(exec);
  const uint64_t start = Pop_ulong64(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool found = false;
  if (rec.reg && rec.image) {
    int32_t position = rec.loop, id = rec.loopRecid;
    found = m4_LoopSequence(rec.reg, start, rec.image, 1, cont, &id, &position, false, nullptr);
    rec.SetLoop(position, id);
  }
  Push_bool(found, exec);
  return 1;
}

int reset_loop(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  rec.SetLoop(-1);
  return 1;
}

// Positions saturate at the ends of the 32-bit range instead of wrapping.
int32_t Saturated(int64_t position) {
  return int32_t(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX));
}

int step_back(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  rec.SetLoop(Saturated(int64_t(rec.loop) - 1));
  return 1;
}

int step_forward(glExecType* exec, unsigned char*) {
  const int steps = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  rec.SetLoop(Saturated(int64_t(rec.loop) + steps));
  return 1;
}

int set_loop_position(glExecType* exec, unsigned char*) {
  const int position = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  rec.SetLoop(position);
  return 1;
}

int get_loop_position(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_long(rec.loop, exec);
  return 1;
}

int record_clear(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image) RecordClear(rec.reg, rec.image);
  rec.SetLoop(-1);
  return 1;
}

// ---- Storing, updating, removing ----

// RECORDSTORE (record, update allowed).
int record_store(glExecType* exec, unsigned char*) {
  const bool update = Pop_bool(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const bool stored = rec.reg && rec.image && RecordStore(rec.reg, rec.image, update);
  Push_bool(stored, exec);
  return 1;
}

// RECORDINSERT (record, overwrite). A new record goes through the insert
// every script and window insert takes, with the register's duplicate test
// and check hooks (RECORDCHECKLASTERRORNO tells a refused check). An
// overwrite updates the stored record with the stored image as the old
// one, so that every key whose value changed is re-indexed.
int record_insert(glExecType* exec, unsigned char*) {
  const bool overwrite = Pop_bool(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool result = false;
  if (rec.reg && rec.image) {
    int32_t id = -1;
    if (!Record2Exists(rec.reg, rec.image, &id)) {
      int16_t error = 0;
      result = m4_InsertPostKeyFree(rec.reg, rec.image, &id, &error, -1) && error == 0;
    } else if (overwrite) {
      ScopedImage stored(rec.reg);
      ScopedImage copy(rec.reg);
      if (stored.get() && copy.get()) {
        CopyPost(rec.reg, rec.image, stored.get());
        if (m4_ReadFirstLPMain(rec.reg, stored.get(), 0, kIxExact, &id, nullptr)) {
          CopyPost(rec.reg, rec.image, copy.get());
          int16_t status = 0;
          // A client company's register is updated on its server.
          if (IsRemoteRegister(rec.reg))
            result = m4_UpdatePostID4(rec.reg, copy.get(), stored.get(), &status, -1) && status == 0;
          else
            result = Do_UpdatePost4(rec.reg, copy.get(), stored.get(), &id, &status) && status == 0;
        }
      }
    }
  }
  Push_bool(result, exec);
  return 1;
}

// RecordUpdate (old record, new record, window update): the status, 0 when
// the record was stored (and when the two records are of different
// registers). A save that stored nothing (refused by the server, a key
// taken, the stored record gone) is 1, the status a refused update has.
int record_update(glExecType* exec, unsigned char*) {
  const bool window = Pop_bool(exec);
  RecArg now;
  if (!now.Pop(exec)) return 0;
  RecArg old;
  if (!old.Pop(exec)) return 0;
  int16_t status = 0;
  if (old.reg && old.reg == now.reg && old.image && now.image) {
    if (window) {
      if (!m4_UpdatePostID4(old.reg, now.image, old.image, &status, -1) && status == 0) status = 1;
    } else if (!m4_SavePost(old.reg, old.image, now.image, true)) {
      status = 1;
    }
  }
  Push_int(status, exec);
  return 1;
}

int record_delete(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image) m4_DeletePost(rec.reg, rec.image);
  return 1;
}

int record_new(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!rec.reg || !rec.image) return 1;
  // The first request after the server went away finds the connection
  // dead and drops it: on the main thread the client connects once more
  // and asks again, as a window's New does, and tells the user when the
  // server stays out of reach.
  if (IsMainThread()) {
    NewRecordOrTell(rec.reg, rec.image);
  } else {
    ClearClientRequestFailure();
    m4_NewPost(rec.reg, rec.image);
  }
  return 1;
}

// RecordCopy (target, source).
int record_copy(glExecType* exec, unsigned char*) {
  RecArg from;
  if (!from.Pop(exec)) return 0;
  RecArg to;
  if (!to.Pop(exec)) return 0;
  if (to.reg && to.reg == from.reg && to.image && from.image) CopyPost(to.reg, from.image, to.image);
  return 1;
}

// ---- Counting ----

FileDesc2* RegisterNamed(glExecType* exec, const char* member, const std::string& name) {
  FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  if (!reg) LogUnknownName(exec, member, "register", name);
  return reg;
}

int count_records(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  FileDesc2* reg = RegisterNamed(exec, "COUNTRECORDS", name);
  Push_long(reg ? ViewCKeySize(reg, nullptr) : 0, exec);
  return 1;
}

int records_in_index(glExecType* exec, unsigned char*) {
  const std::string key = PopTextWhole(exec);
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  FileDesc2* reg = RegisterNamed(exec, "RECORDSININDEX", name);
  Push_long(reg ? ViewCKeySize(reg, key.c_str()) : 0, exec);
  return 1;
}

// ---- Matrix rows and block rows ----

// The row argument: its image, or null (logged) when it belongs to
// another register or block than the record, whose row length it would
// not have.
void* PopRowFor(glExecType* exec, const char* member, FileDesc2** rowReg, BlockDesc** rowBlock) {
  *rowReg = nullptr;
  *rowBlock = nullptr;
  return Pop_row(exec, rowReg, rowBlock);
}

bool RowMatches(const char* member, const RecArg& rec, FileDesc2* rowReg, BlockDesc* rowBlock) {
  if (rec.reg ? rowReg == rec.reg : rowBlock == rec.block) return true;
  const std::string line = std::string(member) + ": the row belongs to another register or block, refused";
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return false;
}

int RowCount(RecArg& rec) {
  if (rec.reg && rec.image) return MatRowCnt(rec.reg, 1, rec.image);
  if (rec.block && rec.RowSlot()) return BlockRowCnt(rec.block, *rec.RowSlot());
  return 0;
}

int RowLength(const RecArg& rec) {
  if (rec.reg) return FileMatrix(rec.reg) ? FileMatrix(rec.reg)->rowLength : 0;
  return rec.block ? rec.block->length : 0;
}

// The variable's second reference follows its rows handle.
void FollowRows(RecArg& rec) {
  if (rec.RowSlot() && rec.Cell()) rec.Cell()->rec.image = *rec.RowSlot();
}

int mat_row_cnt(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_long(RowCount(rec), exec);
  return 1;
}

int mat_row_get(glExecType* exec, unsigned char*) {
  FileDesc2* rowReg;
  BlockDesc* rowBlock;
  void* row = PopRowFor(exec, "MATROWGET", &rowReg, &rowBlock);
  const int number = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!row || !RowMatches("MATROWGET", rec, rowReg, rowBlock)) return 1;
  if (rec.reg && rec.image)
    MatRowGet(rec.reg, 1, rec.image, number, row);
  else if (rec.block && rec.RowSlot())
    BlockRowGet(rec.block, *rec.RowSlot(), number, row);
  return 1;
}

// MATROWPUT and MATROWINSERT (record or block, row number, row). The rows
// handle they grow must hold the new count of rows.
template <bool kInsert>
int mat_row_write(glExecType* exec, unsigned char*) {
  const char* member = kInsert ? "MATROWINSERT" : "MATROWPUT";
  FileDesc2* rowReg;
  BlockDesc* rowBlock;
  void* row = PopRowFor(exec, member, &rowReg, &rowBlock);
  const int number = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!row || !RowMatches(member, rec, rowReg, rowBlock)) return 1;
  const bool hasRows = (rec.reg && rec.image) || (rec.block && rec.RowSlot());
  if (!hasRows) return 1;
  const int64_t rows = kInsert ? std::max<int64_t>(RowCount(rec), number) + 1 : int64_t(number) + 1;
  if (number >= 0 && !RowsFit(rows, RowLength(rec), member, number)) return 1;
  if (rec.reg) {
    if (kInsert)
      MatRowInsert(rec.reg, 1, rec.image, number, row);
    else
      MatRowPut(rec.reg, 1, rec.image, number, row);
  } else {
    if (kInsert)
      BlockRowInsert(rec.block, rec.RowSlot(), number, row);
    else
      BlockRowPut(rec.block, rec.RowSlot(), number, row);
    FollowRows(rec);
  }
  return 1;
}

int mat_row_delete(glExecType* exec, unsigned char*) {
  const int number = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image) {
    MatRowDelete(rec.reg, 1, rec.image, number);
  } else if (rec.block && rec.RowSlot()) {
    BlockRowDelete(rec.block, rec.RowSlot(), number);
    FollowRows(rec);
  }
  return 1;
}

// CLEARROW (record, row, row type).
int clear_row(glExecType* exec, unsigned char*) {
  const int type = Pop_int(exec);
  FileDesc2* rowReg;
  BlockDesc* rowBlock;
  void* row = PopRowFor(exec, "CLEARROW", &rowReg, &rowBlock);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (row && (rec.reg || rec.block) && RowMatches("CLEARROW", rec, rowReg, rowBlock))
    ClearRow(row, rec.reg, rec.reg ? nullptr : rec.block, int16_t(type));
  return 1;
}

// ---- Blocks ----

int block_load(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!rec.block || rec.reg) return 1;
  // A run on a session's word reads no block closed to that session: the
  // script's copy comes back blank.
  void* loaded = SessionBlockRefused(rec.block, 0) ? nullptr : BlockLoad(rec.block);
  if (!loaded && rec.block->kind == 1 && rec.image) BlockClear(rec.block, rec.image);
  if (rec.block->kind == 1) {
    if (loaded && rec.image && loaded != rec.image) CopySBlock(rec.block, loaded, rec.image);
  } else if (rec.RowSlot()) {
    const M4Handle rows = loaded ? *static_cast<M4Handle*>(loaded) : nullptr;
    CopyHBlock(rec.block, rows, HandleSize(rows), rec.RowSlot());
    FollowRows(rec);
  }
  return 1;
}

int block_store(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!rec.block || rec.reg) return 1;
  int16_t status;
  if (rec.block->kind == 1) {
    status = m4_BlockUpdate(rec.block, rec.image, rec.block->length, true);
  } else {
    M4Handle* slot = rec.RowSlot();
    M4Handle rows = slot ? *slot : nullptr;
    status = m4_BlockUpdate(rec.block, rows, HandleSize(rows), true);
    FollowRows(rec);
  }
  (void)status;  // the block layer reports its own refusals
  return 1;
}

// ---- Identifiers and serial numbers ----

int get_record_link(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  hstring id;
  if (rec.reg && rec.image) BuildRecordIdStrH(rec.reg, ActualFileCompany(rec.reg, GetThreadCompno()), rec.image, id);
  Push_hstr(id, exec);
  return 1;
}

// ---- Database hold and flush: engine-level, nothing in a client ----

int suggest_db_flush(glExecType*, unsigned char*) {
  if (!EngineLevelRefused("SUGGESTDBFLUSH")) D4SuggestDiskFlush();
  return 1;
}

int db_hold(glExecType*, unsigned char*) {
  if (!EngineLevelRefused("DBHOLD")) D4DiskHold();
  return 1;
}

int db_flush(glExecType*, unsigned char*) {
  if (!EngineLevelRefused("DBFLUSH")) D4DiskFlush();
  return 1;
}

// ---- Program state ----

int current_user(glExecType* exec, unsigned char*) {
  char sign[64] = {};
  SetUserSign(sign);
  Push_cstr(sign, exec);
  return 1;
}

int current_company(glExecType* exec, unsigned char*) {
  Push_int(int16_t(GetThreadCompno()), exec);
  return 1;
}

int db_version(glExecType* exec, unsigned char*) {
  Push_long(kProgramDatabaseVersion, exec);
  return 1;
}

int program_version(glExecType* exec, unsigned char*) {
  Push_long(kVersionMajor * 10 + kVersionMinor, exec);
  return 1;
}

// GETREGISTERTAG (register name): the export tag, empty for an unknown
// name.
int get_register_tag(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  unsigned char tag[256] = {0};
  if (FileDesc2* reg = RegisterNamed(exec, "GETREGISTERTAG", name)) RegisterGetTag(grecordsp, reg, tag);
  Push_strp(reinterpret_cast<const char*>(tag), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x83, 4, read_main<false>},
    {0x83, 9, mat_row_cnt},
    {0x83, 10, mat_row_get},
    {0x83, 11, mat_row_write<false>},
    {0x83, 12, loop_main},
    {0x83, 18, loop_key<false>},
    {0x83, 26, block_load},
    {0x83, 30, reset_loop},
    {0x83, 31, read_key<false>},
    {0x83, 34, read_key<true>},
    {0x83, 35, record_store},
    {0x83, 40, loop_sequence},
    {0x83, 49, read_main<true>},
    {0x83, 51, step_back},
    {0x83, 57, record_new},
    {0x83, 83, mat_row_write<true>},
    {0x83, 84, mat_row_delete},
    {0x83, 90, block_store},
    {0x83, 99, record_insert},
    {0x83, 100, current_user},
    {0x83, 101, record_delete},
    {0x83, 112, clear_row},
    {0x83, 126, count_records},
    {0x83, 127, current_company},
    {0x83, 129, loop_key<true>},
    {0x83, 134, set_loop_position},
    {0x83, 158, records_in_index},
    {0x83, 162, record_copy},
    {0x83, 177, record_update},
    {0x83, 178, step_forward},
    {0x83, 194, record_clear},
    {0x83, 198, get_loop_position},
    {0x83, 223, get_register_tag},
    {0x83, 237, suggest_db_flush},
    {0x83, 238, db_hold},
    {0x83, 239, db_flush},
    {0x83, 246, db_version},
    {0x83, 250, get_record_link},
    {0x83, 251, program_version},
};

}  // namespace

BuiltinCases Record83Cases() { return {kCases, int(std::size(kCases))}; }
