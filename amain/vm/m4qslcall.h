// Script routines called by name from native code: whether a routine is
// defined, and running it with arguments pushed in order and a boolean
// result slot in front.
//
// Stand-in until the interpreter runs QOB code: native functions entered
// with QslRegisterRoutine stand for the routines of the loaded objects.
// Nothing is registered in a normal run, so every routine reads as not
// defined there.
#pragma once

#include <cstdint>
#include <vector>

#include "base/hstring.h"

// One pushed argument: a string or an integer (16, 32 or 64 bits alike).
struct QslArg {
  bool isText = false;
  hstring text;
  int64_t number = 0;

  static QslArg Text(const hstring& value) {
    QslArg arg;
    arg.isText = true;
    arg.text = value;
    return arg;
  }
  static QslArg Number(int64_t value) {
    QslArg arg;
    arg.number = value;
    return arg;
  }
};

// A routine: gets the arguments, leaves its boolean result.
using QslRoutineFn = bool (*)(const std::vector<QslArg>& args);

bool QslRoutineDefined(const char* name);
// Runs the routine (step limit 1,000,000,000 once it is interpreted):
// false when it is not defined, else true with *result the boolean it left
// (result may be null).
bool QslCallByName(const char* name, const std::vector<QslArg>& args, bool* result);
// Enters the routine under the name (null removes it).
void QslRegisterRoutine(const char* name, QslRoutineFn routine);
