// Declaration checks of script routines against what native code expects.
// Stand-in until the developer tools are built: the argument count and the
// result type are compared; argument types are compared once the type
// letters of built-in signatures exist.
#pragma once

class hstring;
struct glExecType;
struct VmRoutine;

// signature: one type letter per argument, "&" before a by-reference one.
// resultType: the expected stack_type (0: a procedure). style 1 logs the
// mismatch with the routine's name; style 2 only fills error. True when
// the declaration matches.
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
