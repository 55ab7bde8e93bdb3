// Builders of the data dictionary: registers, settings blocks and their
// matrices, field by field, in the order the definition scripts declare
// them (begin, options, fields, matrix, markers, keys, end).
//
// States of one thread's builder (one definition at a time per thread):
//   idle --StRc--> register open --StAr--> matrix open --EndAr--> register
//   open --EndRc--> idle;  idle --StBl--> block open (same matrix steps)
//   --EndBl--> idle.
// A begin while another definition is open abandons the open one: nothing
// of it was entered anywhere. A begin refused for a too-long name leaves
// the builder idle, so the built-ins that follow do nothing.
// Nothing is entered into the dictionary before the definition ends; then
// the whole descriptor is published at once (d8dict.h).
//
// Errors in a definition (long names, duplicates, wrong lengths, missing
// fields) are reported through ErrorC and the definition goes on; an open
// matrix at the end stops the program ("EndArray missing"); redefining a
// register that may not be redefined ends the program with status 1.
//
// Definitions also run after the start-up's definition run (a script file
// run by EXEC_FILE, the window definitions run again). From then on the
// faults that stop the program during start-up (a register redefined, a
// key name repeated, an unknown record-list field) are refused instead:
// the text goes to the log with the script call stack, the item is not
// built and the script goes on (DefinitionFault).
#pragma once

#include <cstdint>
#include <string>

#include "defs/d8dict.h"

struct m4defsenv;

struct glExecType;
class hstring;

// Set while the customised data definition runs: registers begun then may
// be redefined by a later RecordBegin of the same name.
void SetCustomisedDefinition(bool running);
// Set while user-defined registers are built: wrong string lengths go to
// the log instead of the error report.
void SetDefiningUserRegisters(bool running);

// True while definition faults stop the program: until the start-up's
// definition run has ended (the first opening of the local database).
bool DefinitionFaultsAreFatal();
// Reports a definition fault found after that run: logs the text with the
// calling thread's script call stack. The caller refuses the item.
void DefinitionFault(const std::string& text);

// REQUIRES: a register open. Refused after start-up (see above) when the
// register exists and may not be redefined: the builder stays idle.
void StRc(m4defsenv* env, glExecType* exec, const char* name, short simple, const char* tag, const char* cvname,
          unsigned char allowRedefine);
void Rec2Field(m4defsenv* env, const char* name, M4Type type, short length, const char* linkVc,
               int32_t autoNumbering);
// Ends the register and publishes it; returns its descriptor, null when no
// register was open.
FileDesc2* EndRc(m4defsenv* env);

void StBl(const char* name, const char* tag, const char* cvname);
// Ends the block and publishes it; null when no block was open.
BlockDesc* EndBl();

void StAr(const char* name, short rowTypes);
void Ar2Field(m4defsenv* env, const char* name, M4Type type, short length, const char* linkVc);
void ArrayRowType(short rowType);
void EndAr();

// Keeps the calling thread's register or block under construction aside
// while another definition is built in between (a reply that defines
// registers, handled while a definition script runs), and puts it back
// when it ends.
struct D8BuildState;
class DefinitionStateKept {
 public:
  DefinitionStateKept();
  ~DefinitionStateKept();
  DefinitionStateKept(const DefinitionStateKept&) = delete;
  DefinitionStateKept& operator=(const DefinitionStateKept&) = delete;

 private:
  D8BuildState* saved_;
};

void NewAutosyncHeader(int direction, unsigned char logFullImages);
void NewAutosyncBlockHeader(int direction, short withFields);
void SerialNoBlock(glExecType* exec, const char* name);
void UsedInC(glExecType* exec, int number);
void ImpExpLevel(glExecType* exec, short level);
void SetBlockInServer();
void SetBlockForAllCompanies();
// Sets (on) or clears the bits in the flag word of the block under
// construction; nothing when none is open.
void SetBlockFlagBits(int32_t bits, bool on);
// The flag word of the block under construction; 0 when none is open.
int32_t BlockBuildFlags();
void RegisterForAllCompanies(unsigned char alwaysGlobal);
void VirtualRegister();

void FieldIsTransDate(const char* name);
void FieldIsLocation(const char* name);
void FieldIsGroup(const char* name);
void FieldIsUser(const char* name);
void FieldIsOKBy(const char* name);
void FieldIsHTMLFlag(const char* name);
void FieldIsInvalid(const char* name);

// Changes a field's type (to one of the same base type), length and
// linked register; the offset stays.
void ChangeField(const char* name, M4Type type, short length, const char* linkVc);
void ChangeMatrixField(const char* name, M4Type type, short length, const char* linkVc);
