// The import and export members of families 0x84, 0x85 and 0x88: a
// settings block imported from a text-backup text, automatic imports of a
// backup file found in a folder and of the import folders, a text field
// and a packed record read from the import input, running an import, the
// export mode of the thread's export file, running a text-backup export
// into it, old record versions exported and read.
#include <iterator>
#include <string>

#include "accounting/a4inlinefile.h"
#include "accounting/a4runs.h"
#include "accounting/m4textbackup.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "impex/i4history.h"
#include "impex/i4impinput.h"
#include "impex/i4import.h"
#include "impex/i4regexport.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4localdb.h"
#include "defs/d8defsenv.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

// The text cut to 255 bytes at most (the members take C strings).
std::string Cut(std::string text) {
  if (text.size() > 255) text.resize(255);
  return text;
}

// IMPORTBLOCK (text): the text holds a settings block as a text backup
// writes it (its tag line, then its lines up to an empty line); the block
// is stored in the thread's company within a hold of the database.
int import_block(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  M4ImportText in = M4ILStart(text.data(), text.size());
  const std::string tag = M4ILGet(in, 255);
  M4SkipToEOL(in);
  hstring tagText;
  BlockDesc* block = TagToBlock(tagText.copyc(tag.c_str()));
  if (!block) block = NameToBlock(tag.c_str());
  if (!block) {
    LogCText(("IMPORTBLOCK: there is no block " + tag).c_str(), kVerbSilent, nullptr);
    return 1;
  }
  m4_DBHold();
  (void)BlockImport(block, in);
  (void)m4_DBFlush();
  return 1;
}

// AutoImportBackup (folder, ending, flag): the single backup file of the
// folder with that ending imported when flag is set.
int auto_import_backup(glExecType* exec, unsigned char*) {
  const bool import = Pop_bool(exec) != 0;
  const std::string ending = Cut(PopTextWhole(exec));
  const std::string folder = Cut(PopTextWhole(exec));
  if (!Ok(exec)) return 0;
  Push_bool(AutoImportBackup(folder.c_str(), ending.c_str(), import, "", -1), exec);
  return 1;
}

// AutoImportBackupAndCloseWindow (folder, prefix, flag, window): the
// single file of the folder whose name begins with the prefix.
int auto_import_backup_window(glExecType* exec, unsigned char*) {
  const short window = Pop_int(exec);
  const bool import = Pop_bool(exec) != 0;
  const std::string prefix = Cut(PopTextWhole(exec));
  const std::string folder = Cut(PopTextWhole(exec));
  if (!Ok(exec)) return 0;
  Push_bool(AutoImportBackup(folder.c_str(), "", import, prefix.c_str(), window), exec);
  return 1;
}

// SETENQ: the thread's export mode becomes 1, and the export file it
// writes now has its following bytes written in mode 1.
int set_enq(glExecType*, unsigned char*) {
  SetThreadExportMode(1);
  if (ExpFile* file = CurrentExpFile(); file && file->scramble == 0)
    SetExpFileScramble(file, 1, file->offset + int64_t(file->buffer.size()));
  return 1;
}

// RUNEXPORT (criteria, flag): the export the criteria's "repname" names:
// a text backup into the thread's open export file, else the program's
// own export or the script routine of the name (ExpSpec). The record's
// image stays the script's.
int run_export(glExecType* exec, unsigned char*) {
  (void)Pop_bool(exec);
  RecArg criteria;
  if (!criteria.Pop(exec)) return 0;
  if (!criteria.reg || !criteria.image || std::string(criteria.reg->cname) != "RcVc") return 1;
  record spec(criteria.reg);
  spec.copy(criteria.image);
  (void)ExpSpec(spec);
  SetThreadExportMode(0);
  return 1;
}

// IMPORTINTOTEXT (record): the rest of the import input's line into the
// record's text fields; whether anything was stored.
int import_into_text(glExecType* exec, unsigned char*) {
  RecArg r;
  if (!r.Pop(exec)) return 0;
  Push_bool(r.reg && r.image && ImportIntoText(r.reg, r.image), exec);
  return 1;
}

// REGISTEREXPORTSEQUENCE (register name, sequence, count): the records
// changed after the sequence number into the thread's export file; the
// sequence number reached.
int register_export_sequence(glExecType* exec, unsigned char*) {
  const int count = Pop_long(exec);
  m4sequence from = m4sequence(Pop_ulong64(exec));
  const std::string name = Cut(PopTextWhole(exec));
  if (!Ok(exec)) return 0;
  FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  if (!reg) reg = TagToVc(name.c_str());
  Push_ulong64((unsigned long long)RegisterExportSequence(reg, &from, count), exec);
  return 1;
}

// READRECORDTEXTFIELD (record, field name): the next multi-line text
// value of the import input into the record's text field of that name.
int read_record_text_field(glExecType* exec, unsigned char*) {
  const std::string field = Cut(PopTextWhole(exec));
  RecArg r;
  if (!r.Pop(exec)) return 0;
  if (!r.reg || !r.image) return 1;
  const FieldDesc* f = FieldNameDescC(r.reg, field.c_str());
  if (f && f->type == M4TextField) ReadTextField(r.image, f->fo);
  return 1;
}

// IMPORTPACKEDMATRIX (record): the next field of the import input, a
// packed record of the record's register, read into the record.
int import_packed_matrix(glExecType* exec, unsigned char*) {
  RecArg r;
  if (!r.Pop(exec)) return 0;
  if (r.reg && r.image) (void)ReadPackedMatrix(r.reg, r.image);
  return 1;
}

// RUNAUTOIMPORT (folder, import name, done folder): the automatic import
// of the folder "Import" for an empty folder, else every file of the
// folder imported with the named import and moved to the done folder.
int run_auto_import(glExecType* exec, unsigned char*) {
  const std::string done = Cut(PopTextWhole(exec));
  const std::string name = Cut(PopTextWhole(exec));
  const std::string folder = Cut(PopTextWhole(exec));
  if (!Ok(exec)) return 0;
  if (folder.empty()) {
    RunAutoImport();
    return 1;
  }
  hstring import;
  import.copyc(name.c_str());
  RunAutoImport2(import, folder.c_str(), done.c_str());
  return 1;
}

// RunImport (criteria, flag): the import an "RcVc" record names, from a
// file the user picks.
int run_import(glExecType* exec, unsigned char*) {
  const bool flag = Pop_bool(exec) != 0;
  RecArg criteria;
  if (!criteria.Pop(exec)) return 0;
  if (!criteria.reg || !criteria.image || std::string(criteria.reg->cname) != "RcVc") return 1;
  hstring name;
  if (FieldNameDescC(criteria.reg, "repname")) F4GetStr(criteria.reg, criteria.image, "repname", name);
  (void)DoImport(name, flag);
  return 1;
}

// ExportAllOldRecords (company): every old record version the record
// history holds into the thread's export file.
int export_all_old_records(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  if (!Ok(exec)) return 0;
  if (GetThreadExportFile() < 0) {
    LogCText("ExportAllOldRecords: no export file is open", kVerbSilent, nullptr);
    return 1;
  }
  (void)ExportAllDBRegsOldRecords(company);
  return 1;
}

// READORIGINALRECORD (entry, original): the old version a record-history
// entry holds into the second record; whether there was one.
int read_original_record(glExecType* exec, unsigned char*) {
  RecArg original;
  if (!original.Pop(exec)) return 0;
  RecArg entry;
  if (!entry.Pop(exec)) return 0;
  Push_bool(m4_ReadOriginalRecord(entry.reg, entry.image, original.reg, original.image), exec);
  return 1;
}

// ExportRow (record, row): the row of the record's register written to
// the thread's export file as a matrix row (nothing for a blank row).
int export_row(glExecType* exec, unsigned char*) {
  FileDesc2* rowReg = nullptr;
  BlockDesc* rowBlock = nullptr;
  void* row = Pop_row(exec, &rowReg, &rowBlock);
  RecArg r;
  if (!r.Pop(exec)) return 0;
  if (!Ok(exec)) return 0;
  if (r.reg && row && (!rowReg || rowReg == r.reg)) (void)ExportRecordRow(r.reg, row);
  return 1;
}

// ExportAttachFileInline (attachment record): its file inline in the
// export file.
int export_attach_file_inline(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec) || !Ok(exec)) return 0;
  if (rec.reg && rec.image) {
    record attachment(rec.reg, rec.image, nullptr);
    (void)OutAttachedFile(attachment);
    attachment.abandon();
  }
  return 1;
}

// ImportInlineFile and SkipPastInlineFile: the inline file at the import
// input's position (after its "inline_file" tag).
int import_inline_file(glExecType*, unsigned char*) {
  if (!ImportInputIsOpen()) return 1;
  ImportInputReader reader;
  (void)ImportInlineFile(reader.in());
  reader.Sync();
  return 1;
}

int skip_past_inline_file(glExecType*, unsigned char*) {
  if (!ImportInputIsOpen()) return 1;
  ImportInputReader reader;
  SkipPastInlineFile(reader.in());
  reader.Sync();
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x88, 200, export_attach_file_inline},
    {0x88, 203, import_inline_file},
    {0x88, 206, skip_past_inline_file},
    {0x88, 168, export_row},
    {0x85, 142, read_record_text_field},
    {0x85, 182, import_packed_matrix},
    {0x84, 26, run_auto_import},
    {0x88, 142, run_import},
    {0x88, 92, export_all_old_records},
    {0x84, 127, read_original_record},
    {0x84, 85, register_export_sequence},
    {0x83, 189, import_into_text},
    {0x84, 22, set_enq},
    {0x84, 66, import_block},
    {0x84, 133, run_export},
    {0x85, 50, auto_import_backup},
    {0x88, 126, auto_import_backup_window},
};

}  // namespace

BuiltinCases ImpexCases() { return {kCases, int(std::size(kCases))}; }
