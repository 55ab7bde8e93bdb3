// Look-ups of registers, blocks and fields in the data dictionary. They
// only read it, on any thread, without locks. Registers and blocks are
// found through 256-bucket name hashes; fields by a walk of the field
// table. Field names are compared exactly; register and block names
// without regard to letter case.
#pragma once

#include <string>

#include "defs/d8dict.h"

struct m4defsenv;
struct glExecType;

class hstring;

// What the dictionary borrows from the layers above, registered at
// start-up (InstallLayerSeams): the register aliases a thread's scripts
// declared (none while unset), the error shown to the user for a fault the
// look-ups and the builders of the dictionary and the window definitions
// meet (only logged while unset), and the script call-stack dump of a
// definition fault met while a script runs (only the text logged while
// unset).
struct DictLookupHooks {
  bool (*registerAlias)(glExecType* exec, const char* alias, std::string* registerName) = nullptr;
  void (*error)(const char* text) = nullptr;
  void (*callStack)(glExecType* exec, const char* text) = nullptr;
};
void SetDictLookupHooks(const DictLookupHooks& hooks);
// Shows the text (at most 255 bytes) as an error without a message number
// through the registered error; the caller goes on.
void DictError(const char* text);
void DictError(const hstring& text);
// Logs the text with the script call stack of the thread's context (only
// the text without a context).
void DictFaultTrace(glExecType* exec, const char* text);

// ---- Registers and blocks ----

// The register of that name; null when none. An unknown name may still be
// the old name "SubscribedConferencesVc", which gives MailVc.
FileDesc2* NameToVc(m4defsenv* env, const char* name);
FileDesc2* NameToVc(m4defsenv* env, const hstring& name);  // cut to 256 bytes
// The register of the export tag: by tag, by name, four old tags, then the
// tag less trailing digits; the newest definition of that name. Null none.
FileDesc2* TagToVc(const hstring& tag);
FileDesc2* TagToVc(const char* tag);
BlockDesc* NameToBlock(const char* name);
BlockDesc* NameToBlock(const hstring& name);  // cut to 255 bytes
BlockDesc* TagToBlock(const hstring& tag);
// The block's field table; null when it has none.
FieldDesc* GetBlpFdp(const BlockDesc* block);

// ---- Field numbers by name (-1 when not found) ----

int RecordFieldNumber(const FileDesc2* desc, const char* name);
int F5FieldNumber(const FileDesc2* desc, const char* name);
int F5FieldNumber(const FileDesc2* desc, const hstring& name);
// Not found: always logs "Field name not found in F4FieldNumber 1" with a
// backtrace, then stops the program with it when fatal is set; else -1.
int F4FieldNumber(const FileDesc2* desc, const char* name, unsigned char fatal);
// Not found: -1 when fatal is clear; otherwise logs and stops with "Field
// name not found in F4FieldNumber 2".
int F4FieldNumber(const FileDesc2* desc, const hstring& name, unsigned char fatal);
int RecordRowFieldNumber(const FileDesc2* desc, const char* name);
int F4RowFieldNumber(const FileDesc2* desc, const char* name, unsigned char fatal);
int F4RowFieldNumber(const FileDesc2* desc, const hstring& name, unsigned char fatal);
int BlockFieldNumber(const BlockDesc* block, const char* name);
int B5FieldNumber(const BlockDesc* block, const char* name);
// Not found: stops with "Field name not found in B4FieldNumber".
int B4FieldNumber(const BlockDesc* block, const char* name);
int BlockRowFieldNumber(const BlockDesc* block, const char* name);

// ---- Field descriptors (null when not found) ----

FieldDesc* FieldFoDesc(const FileDesc2* desc, int fo);
FieldDesc* FieldNameDesc(const FileDesc2* desc, const unsigned char* pname);
FieldDesc* FieldNameDescC(const FileDesc2* desc, const char* name);
// Offset of the named field; -1 when none.
int FieldOffset(const FileDesc2* desc, const char* name);
RowFieldDesc* RowFieldNameDesc(const FileDesc2* desc, const unsigned char* pname);
RowFieldDesc* RowFieldFoDesc(const FileDesc2* desc, short rowType, int fo);
FieldDesc* BlockFieldFoDesc(const BlockDesc* block, int fo);
RowFieldDesc* BlockRowFieldFoDesc(const BlockDesc* block, short rowType, int fo);
// The row field by name in the block's matrix when a block with a matrix
// is given, else in the register's; reports "fdp missing " + name + " " +
// the owner's name when none.
RowFieldDesc* GetAr2Fdp(const char* name, const FileDesc2* desc, const BlockDesc* block);

// ---- Field types for the script compiler ----

int GetRecordFieldType(const FileDesc2* desc, const char* name);
int GetBlockFieldType(const BlockDesc* block, const char* name);
int GetRowFieldType(const FileDesc2* desc, const char* name);
int GetBlockRowFieldType(const BlockDesc* block, const char* name);

// ---- Window class names from register names (out: C strings) ----

void GetVcLClass(const char* vc, char* out);
int GetVcSClass(const char* vc, char* out);
void GetVcDClass(const char* vc, char* out);
int GetFnrDClass(const FileDesc2* desc, char* recordClass, char* vc);
void GetVcFromLClass(const hstring& listClass, hstring& vc);

// ---- The fixed slots ----

// After every build of the data dictionary: looks each name of the fixed
// slots (gdefsp->dbc, defs/d8dbcnames.h) up and stores its descriptor (null
// when the definitions declare no such register or block) in the field
// named after it.
void SetupDBCnames();
