// Named script hooks: routines that native code runs by a name it
// composes or names literally, when a loaded object defines them. A hook
// that is not defined costs one failed lookup; the native behaviour then
// applies. Hook names are looked up as QslRoutine does: upper-cased, cut
// to 255 characters, the highest code level winning.
//
// The catalogue below is the one list of every such name: literal names,
// and the fixed parts (prefix, suffix) of composed ones. The register hook
// slots take their suffixes from it, in slot order.
#pragma once

#include <cstdint>

class hstring;
struct BlockDesc;
struct FileDesc2;
struct glExecType;

// How a catalogue name is used.
enum kQslHookForm : uint8_t {
  kHookLiteral,         // prefix is the whole name
  kHookComposed,        // prefix + a name from data + suffix (the call-ins below)
  kHookWindowSuffix,    // a window class + suffix
  kHookRegisterSuffix,  // a register's view name + suffix (register hook slots)
  kHookBlockSuffix,     // a settings block + suffix
  kHookNameSuffix,      // a named view, document or other name + suffix
};
struct QslHookEntry {
  kQslHookForm form;
  const char* prefix;
  const char* suffix;
  const char* area;  // the part of the system that runs it
  // What the link checker compares a defined hook routine with: its
  // argument letters (builtins' letter signatures), the result stack_type
  // and what the prefix must name (0 a register, 1 a window definition).
  // Null: the hook is not checked.
  const char* checkSignature = nullptr;
  int8_t checkResult = 0;
  int8_t checkPrefix = -1;
};
// The catalogue; its first rows are the call-ins' patterns, in this order.
enum kQslCallInPattern : int {
  kPatDrop = 0,           // "Drop" + class + "On" + class
  kPatExecuteCommand,     // "EXECUTECOMMAND" + name
  kPatImportTag,          // "READIMPORTTAG" + tag
  kPatImportTagRecord,    // "READIMPORTTAG" + tag + "RECORD"
  kPatImportTagHeader,    // "READIMPORTTAG" + tag + "HEADER"
  kPatImportTagRow,       // "READIMPORTTAG" + tag + "ROW"
  kPatExportTagRecord,    // "EXPORTTAG" + tag + "RECORD"
};
int QslHookCount();
const QslHookEntry& QslHookAt(int index);
// The suffix of register hook slot (0.. in slot order); "" outside.
const char* RegisterHookSuffix(int slot);
// The number of register hook suffixes.
int RegisterHookSuffixCount();

// The current script window: the window number window-related built-ins
// take as the one the running code belongs to.
int16_t CurScriptWindow();
void SetCurScriptWindow(int16_t window);

// The call-ins. Each runs on the calling thread's context with the budget
// 1,000,000,000 and answers whether the routine was found and run.
//
// name: pushes boolean false, integer wn, boolean flag; sets the current
// script window to wn when found.
bool QslHCopy(short wn, const char* name, bool flag);
// "Drop" + class1 + "On" + class2: pushes integers wn1, wn2.
bool QslDrop(short wn1, const char* class1, short wn2, const char* class2);
// "EXECUTECOMMAND" + name (length-byte strings): clears the thread's
// report-cancel flag and pushes the argument onto context.
bool CallQslExecuteCommand(const unsigned char* name, const unsigned char* argument, glExecType* context);
// "READIMPORTTAG" + tag: pushes the tag. Keeps the calling thread's stack
// watch: when the tag routine changes and the context's data stack has
// changed size since the previous one, one line is logged.
bool CallQslImportTag(const hstring& tag);
// "READIMPORTTAG" + tag + "RECORD": declared (string, record): pushes the
// tag and the record; declared (record): the record only; else not run.
bool CallQslImportTag2(const hstring& tag, FileDesc2* reg, void* image);
// "READIMPORTTAG" + tag + "HEADER": pushes the record.
bool CallQslImportTagHeader(const hstring& tag, FileDesc2* reg, void* image);
// "READIMPORTTAG" + tag + "ROW": the row by reference (a copy, copied
// back after the run): a matrix row of reg when given, else a block row.
bool CallQslImportTagRow(const hstring& tag, FileDesc2* reg, BlockDesc* block, void* row);
// "EXPORTTAG" + tag + "RECORD" (tag a length-byte string): pushes the tag
// and the record.
bool CallQslExportTag2(const unsigned char* tag, FileDesc2* reg, void* image);
// routine: pushes the text (length-byte), the value and integer wn; the
// current script window is wn during the run (back as it was when the
// routine is missing).
bool CallQslDblClk(short wn, const char* routine, const unsigned char* text, const hstring& value);
