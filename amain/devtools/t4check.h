// The script link checker: proves after loading that every EXTERNAL and
// REMOTE declaration matches the GLOBAL routine it names and that every
// hook routine native code calls has the argument list native code
// pushes; lists which registered reports, documents, exports, imports and
// maintenances are written in QSL or natively, and local functions that
// hide global ones.
//
// Routine entries are read from loaded object bodies; every read is
// checked against the part's size, so a damaged body ends that part's walk
// with one row (or log line) "damaged code at offset N in <source>".
#pragma once

#include <cstdint>

class hstring;
class record;
struct glExecType;
struct VmRoutine;

// How Check_argl2 reports what it finds.
enum kErrorReportStyle : int {
  kCheckStyleLinkCheck = 0,  // findings through CheckErrm, trigger wording
  kCheckStyleLog = 1,        // one log line per finding
  kCheckStyleText = 2,       // the findings joined into the out text
};

// Checks the routine entry at entryOffset of the code part codeBase
// against a signature (argument letters, each after optional "&", "#",
// "$" markers that are not compared) and an expected result stack_type.
// caller and foundIn are length-prefixed texts (foundIn may be null) used
// by style 0. out is emptied first (may be null). True when nothing was
// found.
bool Check_argl2(const char* signature, int functionType, char ignored, const unsigned char* codeBase,
                 int32_t entryOffset, const unsigned char* caller, const unsigned char* foundIn, int style,
                 glExecType* exec, hstring* out, bool report);
// The same on a found routine with empty caller texts.
bool Check_argl2(const char* signature, int resultType, const VmRoutine* routine, int style, glExecType* exec,
                 hstring* error);

// Checks a found routine's declaration against a letter signature (see
// builtins/b4letters.h: "&" a VAR argument, "#" or "$" an array or vector,
// then the type letter): the result type (letter 0: a procedure), the
// argument count, each argument's type and, with strictRefs, whether it is
// passed by reference. False with the reasons in error on a mismatch,
// logged at verbosity 3 when report is set.
bool CheckVmLinkage(VmRoutine* routine, char result, const char* signature, bool report, glExecType* exec,
                    hstring& error, bool strictRefs);

// One finding: with report set a row (message at 0, routine at 100,
// caller at 230, found-in at 360); else the log line "LINK CHECK: ...".
// Texts are length-prefixed; foundIn may be null.
void CheckErrm(const char* message, const unsigned char* routineName, const unsigned char* caller,
               const unsigned char* foundIn, glExecType* exec, bool report);

// The hook check of the routine entry at entryOffset against one hook row:
// when the (upper-cased) routine name ends with suffix and the part before
// it names a register (prefixKind 0) or a window definition (1; any other
// value: not looked up), Check_argl2 in style 0. True when nothing found.
bool CheckOneTrigger(void* global, const unsigned char* codeBase, int32_t entryOffset, const unsigned char* caller,
                     const unsigned char* routineName, const char* suffix, const char* signature, int functionType,
                     char ignored, int prefixKind, glExecType* exec, bool report);

// The linkage walk over every loaded object; true when no finding.
bool LinkageIsOK(glExecType* exec, bool checkDoubleGlobals, bool report);
// The hidden-global rows on the current report.
void ListHiddenGlobalFunctions();
// The report "QSLLinkCheckRn".
void CheckAllQslFiles(record& spec);
// The updating flag of the routine of that name; false when none.
bool QslRoutineIsUpdating(glExecType* exec, const char* name);
// The language code objects compiled from a source under the folder
// carry ("turkish/" gives "TRU"); null when the path is under none.
const char* LanguageFolderCode(const char* sourcePath);
