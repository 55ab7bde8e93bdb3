// Family 0x85: field values by name, register look-ups, row sorting,
// sequence reads, blocks, the hot copy of the database and program state.
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4hotcopy.h"
#include "records/m4sortrows.h"
#include "impex/i4escape.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4progtype.h"
#include "records/m4rows.h"
#include "base/m4workstate.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

// SETFIELDVALUEBYNAME (record, field name, value, row): sets the named
// field of the record (row below 0), of its matrix row (grown to hold it),
// or of a single block from the text. An unknown name changes nothing and
// logs with the call stack. Always true.
int set_field_value_by_name(glExecType* exec, unsigned char*) {
  const int row = Pop_int(exec);
  const std::string value = PopTextWhole(exec);
  const std::string name = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (rec.reg && rec.image) {
    if (row < 0) {
      const int n = FieldNumberOrMinus(rec.reg, name);
      if (n >= 0) {
        hstring text;
        text.copy_data(value.data(), int(value.size()));
        F3Set(rec.reg, rec.image, n, text);
      } else {
        LogUnknownName(exec, "SETFIELDVALUEBYNAME", "field", name);
      }
    } else {
      const int n = RowFieldNumberOrMinus(rec.reg, name);
      const int length = FileMatrix(rec.reg) ? FileMatrix(rec.reg)->rowLength : 0;
      if (n < 0) {
        LogUnknownName(exec, "SETFIELDVALUEBYNAME", "row field", name);
      } else if (RowsFit(int64_t(row) + 1, length, "SETFIELDVALUEBYNAME", row)) {
        M4Handle h = nullptr;
        if (void* scratch = EmptyMatRow(rec.reg, 1, &h, 1)) {
          MatRowGet(rec.reg, 1, rec.image, row, scratch);
          unsigned char text[256];
          const size_t len = value.size() < 255 ? value.size() : 255;
          text[0] = static_cast<unsigned char>(len);
          value.copy(reinterpret_cast<char*>(text + 1), len);
          F3RowSet(rec.reg, scratch, n, text);
          MatRowPut(rec.reg, 1, rec.image, row, scratch);
        }
        DisposeMatRow(rec.reg, 1, &h);
      }
    }
  } else if (rec.block && rec.block->kind == 1 && rec.image && row < 0) {
    const int n = BlockFieldNumberOrMinus(rec.block, name);
    if (n >= 0) {
      unsigned char text[256];
      const size_t len = value.size() < 255 ? value.size() : 255;
      text[0] = static_cast<unsigned char>(len);
      value.copy(reinterpret_cast<char*>(text + 1), len);
      B3Set(rec.block, rec.image, n, text);
    } else {
      LogUnknownName(exec, "SETFIELDVALUEBYNAME", "block field", name);
    }
  }
  Push_bool(true, exec);
  return 1;
}

// SortRows (record, field name, descending).
int sort_rows(glExecType* exec, unsigned char*) {
  const bool descending = Pop_bool(exec);
  const std::string name = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!rec.reg || !rec.image) return 1;
  if (RowFieldNumberOrMinus(rec.reg, name) < 0 || name.size() > 255) {
    LogUnknownName(exec, "SortRows", "row field", name);
    return 1;
  }
  SortRows(rec.image, rec.reg, name.c_str(), !descending);
  return 1;
}

int valid_register_code(glExecType* exec, unsigned char*) {
  const std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  Push_bool(NameToVc(gdefsp, name.c_str()) != nullptr, exec);
  return 1;
}

// READSEQUENCENR (key name, record, segments, match): the sequence of the
// first record at or after the record's value in the key; 0 without one.
int read_sequence_nr(glExecType* exec, unsigned char*) {
  const int match = Pop_bool(exec);
  const int segments = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string key = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  uint64_t seq = 0;
  if (rec.reg && rec.image)
    m4_ReadFirstLPCKey(rec.reg, key.c_str(), rec.image, segments, match, nullptr, nullptr, &seq);
  Push_ulong64(seq, exec);
  return 1;
}

// BLOCKSTORE2 (block, checks).
int block_store2(glExecType* exec, unsigned char*) {
  const bool checks = Pop_bool(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!rec.block || rec.reg) return 1;
  int16_t status;
  if (rec.block->kind == 1) {
    status = m4_BlockUpdate(rec.block, rec.image, rec.block->length, checks);
  } else {
    M4Handle* slot = rec.RowSlot();
    M4Handle rows = slot ? *slot : nullptr;
    status = m4_BlockUpdate(rec.block, rows, HandleSize(rows), checks);
    if (slot && rec.Cell()) rec.Cell()->rec.image = *slot;
  }
  (void)status;  // the block layer reports its own refusals
  return 1;
}

// SETEXPORTESCAPEMODE (mode), SETIMPORTESCAPEMODE (mode): how the
// thread's export writers escape field values and how its import reader
// decodes them.
int set_export_escape_mode(glExecType* exec, unsigned char*) {
  const int mode = Pop_int(exec);
  if (!Ok(exec)) return 0;
  SetEscapeMode(mode);
  return 1;
}

int set_import_escape_mode(glExecType* exec, unsigned char*) {
  const int mode = Pop_int(exec);
  if (!Ok(exec)) return 0;
  SetImportEscapeMode(mode);
  return 1;
}

// AUTOSYNCING: received synchronised records are being stored.
int autosyncing(glExecType* exec, unsigned char*) {
  Push_bool(SyncStoreRunning(), exec);
  return 1;
}

// IMPORTINGREGISTERTAG: the tag the thread's import is reading. A tag
// emptied or set to "TaxMatrixVc" by a script while a tax matrix is read
// stands for the register read before it, the previous tag.
int importing_register_tag(glExecType* exec, unsigned char*) {
  const hstring& current = GetThreadTypsRef();
  const bool stands_in = current.length() == 0 ||
                         std::string(current.data(), size_t(current.length())) == "TaxMatrixVc";
  Push_hstr(stands_in ? GetThreadPrevTypsRef() : current, exec);
  return 1;
}

int start_database_copy(glExecType* exec, unsigned char*) {
  Push_int(EngineLevelRefused("STARTDATABASECOPY") ? 0 : int16_t(StartQDBcopy()), exec);
  return 1;
}

int get_program_type(glExecType* exec, unsigned char*) {
  Push_int(int16_t(ProgramType()), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 56, set_field_value_by_name},
    {0x85, 143, autosyncing},
    {0x85, 43, set_export_escape_mode},
    {0x85, 44, set_import_escape_mode},
    {0x85, 60, start_database_copy},
    {0x85, 69, valid_register_code},
    {0x85, 93, read_sequence_nr},
    {0x85, 193, block_store2},
    {0x85, 209, get_program_type},
    {0x85, 220, importing_register_tag},
    {0x85, 226, sort_rows},
};

}  // namespace

BuiltinCases Record85Cases() { return {kCases, int(std::size(kCases))}; }
