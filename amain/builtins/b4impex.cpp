// The import and export members of families 0x84, 0x85 and 0x88: a
// settings block imported from a text-backup text, automatic imports of a
// backup file found in a folder, the export mode of the thread's export
// file and running a text-backup export into it.
#include <iterator>
#include <string>

#include "accounting/m4textbackup.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "impex/i4ilreader.h"
#include "impex/i4impinput.h"
#include "impex/i4import.h"
#include "impex/i4regexport.h"
#include "impex/i4scramble.h"
#include "impex/i4textout.h"
#include "records/m4fields.h"
#include "records/m4localdb.h"
#include "startup/m4global.h"
#include "vm/m4exec.h"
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

// RUNEXPORT (criteria, flag): the text-backup export the criteria's
// "repname" names, written into the thread's open export file.
int run_export(glExecType* exec, unsigned char*) {
  (void)Pop_bool(exec);
  RecArg criteria;
  if (!criteria.Pop(exec)) return 0;
  if (!criteria.reg || !criteria.image || std::string(criteria.reg->cname) != "RcVc") return 1;
  hstring name;
  if (FieldNameDescC(criteria.reg, "repname")) F4GetStr(criteria.reg, criteria.image, "repname", name);
  const int file = GetThreadExportFile();
  if (file < 0) {
    LogCText("RUNEXPORT: no export file is open", kVerbSilent, nullptr);
    return 1;
  }
  TextBackupSpec spec;
  spec.repname = name;
  if (name.eqc("CompanyTBEn")) spec.companyCode.copyc(std::to_string(GetThreadCompno()).c_str());
  (void)ExpSpec(file, spec);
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
  FileDesc2* reg = NameToVc(ggp, name.c_str());
  if (!reg) reg = TagToVc(name.c_str());
  Push_ulong64((unsigned long long)RegisterExportSequence(reg, &from, count), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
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
