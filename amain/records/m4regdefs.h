// Registers defined at run time: each "RegisterDefinitionVc" record
// describes one register (its fields are the record's rows), each
// "VelmoraVc" record an installed application, which is listed as a
// module. The definitions become registers of the data dictionary with
// the builders the definition scripts use; running them again redefines
// each register in place.
//
// A definition is checked before anything is built: every row needs a
// name not used before (the synchronisation fields "UUID",
// "ServerSequence" and "SyncFlags" included) and a field type a register
// can store; at most one row may be the matrix (type M4Matrix), and
// matrix columns need that row. An invalid definition defines nothing and
// is traced with its reason.
#pragma once

#include <string>

#include "base/hstring.h"
#include "defs/d8dict.h"

class record;
struct m4area;
struct mem_reader;

// "R", the definition's "UUID" as 40 upper-case hexadecimal digits, "Vc".
void RegDefVcName(const FileDesc2* defReg, const void* image, hstring& out);
// Empty when the definition can be built, else why not.
std::string CheckRegDef(const record& def);
// Builds the register the definition describes (nothing for a definition
// without rows or an invalid one: null then). listIt adds it to the
// register list of the user interface under its application's module.
FileDesc2* RunOneRegDef(const record& def, bool listIt);
// The same for a record image of "RegisterDefinitionVc".
FileDesc2* RunOneRegDefImage(FileDesc2* defReg, void* image, bool listIt);
// Lists the application as a module when its "Status" is 1.
void InstallVelmoraModule(const record& app);
// The field actions of the two registers (FAFunc, accounting/a4fieldact.h),
// each with the synchronised registers' own (faAutosync). A definition
// saved or imported builds its register and adds it to the automatic
// synchronisation of every live-sync company; a changed one builds it
// again. An application saved or imported is listed as a module.
void faRegisterDefinitionVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5,
                            int window);
void faVelmoraVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window);
// Installs every application, then builds every stored definition, in
// main-key order. 0.
int Do_RunRegDefs();
// Builds the registers "REGDEFS.TXT" of the working folder describes:
// "RegisterDefinitionVc" records in the text-backup record form, blank
// lines between them. A missing file defines nothing. 0.
int Do_RunRegDefsFromFile();
// The definitions of the current run: the local registers' records (in
// a raw-data run the file above); in a client company the server's
// (request 119). awaitReply false sends the request without waiting: the
// registers are built when the answer is handled on the main thread (no
// answer: nothing is built). A client that cannot send that way, and a
// login, which needs the registers before it goes on, wait for the reply.
void RunRegDefs(bool awaitReply = true);

// Request 119's reply (the request body is empty): every "VelmoraVc"
// record in main-key order, each after a boolean true, then false; then
// the "RegisterDefinitionVc" records the same way. A register this
// installation does not declare gives only its false.
void WriteRegDefs(m4area* out);
// Reads that reply: installs the applications and builds the registers
// (listed), then reloads the user interface when anything came. A
// register or block under construction on the thread is kept aside
// meanwhile. False for a reply cut short or damaged (logged); what came
// before the damage is kept.
bool Send_RunRegDefs_Callback(mem_reader& in);
