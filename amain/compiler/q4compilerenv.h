// The compiler's part of the global record (see base/m4baseenv.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "vm/m4vmenv.h"

struct m4compilerenv : m4vmenv {
  // Window definitions being compiled (compiler/q4calls.cpp): where the
  // name of the last WINDOWBEGIN starts in its source and its code
  // position; the source offset the last EndWindow reached and its code
  // position; whether a window was compiled for the window tools. And the
  // window the running script belongs to (compiler/q4hooks.h). Compiles
  // and scripts run on several threads: atomics.
  std::atomic<int32_t> windowBeginSource, windowBeginCode;
  std::atomic<int32_t> endWindowSource, endWindowCode;
  std::atomic<uint8_t> windowCompiled;
  std::atomic<int16_t> curScriptWindow;
};

inline m4compilerenv* gcompilerp = nullptr;
