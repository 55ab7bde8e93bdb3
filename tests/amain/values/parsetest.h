// Test helpers of the text readers (with testtext.h for std::string to and
// from hstring): ParseLog, the log capture of testenv.h, under which a test
// reads the problem lines a parse wrote.
#pragma once

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"

using ParseLog = LogCapture;
