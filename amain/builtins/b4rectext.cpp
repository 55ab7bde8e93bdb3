// The long texts of records (families 0x83, 0x84, 0x86 and 0x88): appending,
// lines, counts, searching and the whole text. A record argument without
// a register (a block, or nothing) is left alone and gives empty answers,
// except where a member names blocks too.
#include <iterator>
#include <string>

#include "base/m4area.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "defs/d8dict.h"
#include "impex/i4longtext.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "builtins/b4filehooks.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

int (*gDownloadAttachedFileHook)(const record& attachment, bool open) = nullptr;

namespace {

bool HasRecord(const RecArg& rec) { return rec.reg && rec.image; }

// ADDTOTEXT (text, record): appends the text to every text field.
int add_to_text(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string text = PopText255(exec);
  if (exec->runError) return 0;
  if (HasRecord(rec)) AddToText(rec.reg, rec.image, text);
  return 1;
}

// STRINGINTEXT (text, record): whether a text field holds the text.
int string_in_text(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string needle = PopText255(exec);
  if (exec->runError) return 0;
  Push_bool(HasRecord(rec) && SearchTextField(rec.reg, rec.image, needle), exec);
  return 1;
}

// STRINGFROMTEXT (record, start, count): count characters from character
// start (from 0), fewer than 256 bytes.
int string_from_text(glExecType* exec, unsigned char*) {
  const int count = Pop_long(exec);
  const int start = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  PushText(HasRecord(rec) ? StringFromText(rec.reg, rec.image, start, count) : std::string(), exec);
  return 1;
}

// LINETEXTGET (record, line) and LineTextGet2: the line, wrapped or up to
// its carriage return.
template <bool kWrapped>
int line_text_get(glExecType* exec, unsigned char*) {
  const int line = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  std::string text;
  if (HasRecord(rec))
    text = kWrapped ? LineFromText(rec.reg, rec.image, line) : LineFromText2(rec.reg, rec.image, line);
  PushText(text, exec);
  return 1;
}

// LINETEXTCNT (record) and LineTextCnt2: the number of those lines.
template <bool kWrapped>
int line_text_cnt(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  int count = 0;
  if (HasRecord(rec)) count = kWrapped ? LineTextCnt(rec.reg, rec.image) : LineTextCnt2(rec.reg, rec.image);
  Push_long(count, exec);
  return 1;
}

// LINETEXTPUT (record, line, text) and LineTextPut2: puts the text as
// that line (the first form takes at most 255 bytes).
template <bool kWrapped>
int line_text_put(glExecType* exec, unsigned char*) {
  const std::string text = kWrapped ? PopText255(exec) : PopTextWhole(exec);
  const int line = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!HasRecord(rec)) return 1;
  if (kWrapped)
    LineToText(rec.reg, rec.image, line, text);
  else
    LineToText2(rec.reg, rec.image, line, text);
  return 1;
}

// SIZETEXTCNT (record): the characters of the text field of a register
// record or a block.
int size_text_cnt(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  int size = 0;
  if (HasRecord(rec))
    size = SizeTextCnt(rec.reg, rec.image);
  else if (rec.block && rec.block->kind == 1 && rec.image)
    size = SizeTextCnt(rec.block, rec.image);
  Push_long(size, exec);
  return 1;
}

// ADDCRTOTEXT (record): a line break at the end of the text field.
int add_cr_to_text(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (HasRecord(rec)) AddCRToText(rec.reg, rec.image);
  return 1;
}

// SetTextField (record, text): the text field of a register record or of
// a single block becomes the text and a line break.
int set_text_field(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (HasRecord(rec))
    SetTextField(rec.reg, rec.image, text);
  else if (rec.block && rec.image)
    SetTextFieldBlock(rec.block, rec.image, text);
  return 1;
}

// GetTextField (record): the text field whole.
int get_text_field(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  PushText(HasRecord(rec) ? GetTextField(rec.reg, rec.image) : std::string(), exec);
  return 1;
}

// GETAREAFROMTEXTFIELD (record, area): the text field appended to the
// area; for anything but a register record the area is emptied.
int get_area_from_text_field(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  if (!area) return 1;
  if (HasRecord(rec))
    GetAreaFromText(rec.reg, rec.image, area);
  else
    M4AreaSetSize(area, 0);
  return 1;
}

// ADDAREATOTEXTFIELD (area, record): the area's bytes appended to every
// text field.
int add_area_to_text_field(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  if (HasRecord(rec) && area) AddAreaToText(rec.reg, rec.image, area);
  return 1;
}

// StringInHtml (text, record): whether the record's HTML body, read as
// text, holds the text (case ignored).
int string_in_html(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string needle = PopText255(exec);
  if (exec->runError) return 0;
  Push_bool(HasRecord(rec) && SearchHtml(rec.reg, rec.image, needle), exec);
  return 1;
}

// AddHtmlRecordToHtmlRecord (source, target, at end): the source's body
// part inserted into the target's HTML body.
int add_html_record_to_html_record(glExecType* exec, unsigned char*) {
  const bool atEnd = Pop_bool(exec) != 0;
  RecArg target, source;
  if (!target.Pop(exec) || !source.Pop(exec)) return 0;
  if (HasRecord(source) && HasRecord(target))
    (void)AddHtmlRecordToHtmlRecord(source.reg, source.image, target.reg, target.image, atEnd);
  return 1;
}

// ParseTextField (area, record, record, routine): the first text field of
// the first record with its "?name?" placeholders filled by the routine,
// into the area.
int parse_text_field(glExecType* exec, unsigned char*) {
  const std::string routine = PopText255(exec);
  RecArg second, first;
  if (!second.Pop(exec) || !first.Pop(exec)) return 0;
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  if (area && HasRecord(first))
    ParseTextField(area, first.image, first.reg, second.image, second.reg, routine.c_str(), exec);
  return 1;
}

// ParseHtmlField (record, record, routine): the same over the first
// record's HTML body, written back.
int parse_html_field(glExecType* exec, unsigned char*) {
  const std::string routine = PopText255(exec);
  RecArg second, first;
  if (!second.Pop(exec) || !first.Pop(exec)) return 0;
  if (exec->runError) return 0;
  if (HasRecord(first)) (void)ParseHtmlField(first.image, first.reg, second.image, second.reg, routine.c_str(), exec);
  return 1;
}

// DOWNLOADATTACHEDFILE (record, flag): an attachment's file brought to a
// local file, whose path the global downloaded-file path holds; false for
// other records.
int download_attached_file(glExecType* exec, unsigned char*) {
  const bool open = Pop_bool(exec) != 0;
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool ok = false;
  if (HasRecord(rec) && std::string(GetView2Name(rec.reg)) == "Attach2Vc") {
    record attachment(rec.reg, rec.image, nullptr);
    ok = gDownloadAttachedFileHook && gDownloadAttachedFileHook(attachment, open) >= 0;
    attachment.abandon();
  }
  Push_bool(ok ? 1 : 0, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x86, 70, parse_text_field},
    {0x86, 165, parse_html_field},
    {0x86, 24, download_attached_file},
    {0x86, 136, string_in_html},
    {0x86, 135, add_html_record_to_html_record},
    {0x83, 110, add_to_text},
    {0x83, 187, string_in_text},
    {0x83, 190, string_from_text},
    {0x83, 232, line_text_get<true>},
    {0x83, 233, line_text_cnt<true>},
    {0x83, 234, line_text_put<true>},
    {0x84, 24, size_text_cnt},
    {0x84, 49, add_cr_to_text},
    {0x88, 35, line_text_get<false>},
    {0x88, 36, line_text_cnt<false>},
    {0x88, 37, line_text_put<false>},
    {0x88, 81, set_text_field},
    {0x88, 130, get_text_field},
    {0x88, 17, get_area_from_text_field},
    {0x86, 88, add_area_to_text_field},
};

}  // namespace

BuiltinCases RecordTextCases() { return {kCases, int(std::size(kCases))}; }
