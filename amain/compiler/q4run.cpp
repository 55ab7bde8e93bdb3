#include "compiler/q4run.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4langstate.h"
#include "compiler/q4comp.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "compiler/q4stmt.h"
#include "compiler/q4seams.h"
#include "files/f4file.h"
#include "files/f4lines.h"
#include "files/f4log.h"
#include "files/f4picture.h"
#include "values/m4md5.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4interp.h"
#include "vm/m4stack.h"
#include "vm/m4verify.h"

namespace {

std::atomic<bool> g_startups_running{false};
std::mutex g_startup_name_mutex;
std::string g_startup_name;

std::atomic<handle_dummy_struct*> g_pictures{nullptr};

void log_line(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  LogText(h, kVerbSilent, nullptr);
}

void record_signature(const char* name, const void* bytes, int length) {
  unsigned char digest[17];  // length byte, then the digest
  MD5Block(bytes, length, digest);
  CompilerHooksNow().addSourceDigest(name, digest + 1);
}

// Sets the source name that compiler messages quote for the scope.
struct SourceNameScope {
  glCompType* comp;
  std::string saved;
  SourceNameScope(glCompType* c, const char* path) : comp(c), saved(c->sourceFile) { comp->sourceFile = path; }
  ~SourceNameScope() { comp->sourceFile = saved; }
};

bool ends_with(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Runs code of body from start at the level in a fresh call frame; see
// Exec_obj for what is checked afterwards. Top-level code gets a block
// marker of its own, which its end of code (a routine return) removes with
// the frame; an event body opens its own block and returns into an exit
// frame, as a routine does.
bool run_code(const unsigned char* body, int32_t start, int level, glExecType* exec, const char* name,
              bool topLevel) {
  if (!body || exec != GetThreadExec()) return false;
  bool outermost = exec->runDepth == 0;
  uint64_t ticket = outermost ? QslRunBegin() : 0;
  int32_t startSz = exec->stackSz;
  int16_t startFrames = exec->frameCount;
  stack_atom* startMarker = exec->markerHead;
  bool ownPool = false;
  if (!exec->varPool) {
    exec->varPool = CompilerHooksNow().newVarPool();
    ownPool = true;
  }
  unsigned char stop = 0;
  exec->runDepth++;
  bool started = Push_code_pointer(nullptr, exec, nullptr, 0);
  stack_atom* marker = nullptr;
  if (started) {
    started = topLevel ? (marker = PushBlockMarker(exec, 0)) != nullptr : Mark_stack_for_exit(nullptr, exec);
    if (!started && !exec->runError) Pop_code_pointer(exec);
  }
  if (started) {
    Interp2(start, body, level, &stop, kFileRunBudget);
    if (!exec->runError) {
      if (exec->frameCount > startFrames) {
        // Stopped before its end: the frame (and the marker) are left.
        if (marker && exec->markerHead == marker) Pop_dv(1, exec);
        else Pop_code_pointer(exec);
      } else if (marker && exec->markerHead == marker) {
        Pop_dv(0, exec);
      }
    }
  }
  exec->runDepth--;
  bool failed = !started || exec->runError != 0;
  if (!failed && !stop) {
    if (exec->frameCount != startFrames) {
      log_line("Check_cpsnos execp->Cps_nos = " + std::to_string(exec->frameCount) + " (" + name + ")");
      failed = true;
    } else if (exec->stackSz != startSz) {
      log_line(std::string("Assertion oldstacksz==execp->stackSz failed: ") + name);
      failed = true;
    }
  }
  if (failed || stop) UnwindRun(exec, startSz, startFrames, startMarker);
  if (ownPool) CompilerHooksNow().freeVarPool(&exec->varPool);
  if (outermost) {
    exec->runError = 0;
    QslRunEnd(ticket);
  }
  return !failed;
}

bool load_source(const char* path, hstring& text) {
  hstring name;
  name.copyc(path);
  return LoadFileAsString(name, text, 0, -1);
}

// Loads, signs and compiles a source into *code on the thread's compiler
// context; the code position of exec is left as it was.
bool compile_source(const char* path, std::vector<unsigned char>* code, glExecType* exec) {
  code->clear();
  hstring text;
  if (!load_source(path, text)) return false;
  record_signature(path, text.data(), text.length());
  if (text.empty()) return false;
  glCompType* comp = GetThreadComp();
  SourceNameScope named(comp, path);
  return Compile_it(text.data(), text.length(), code, exec, comp);
}

}  // namespace

int QslFileMode(const char* path) {
  if (!path) return 0;
  size_t n = std::strlen(path);
  if (n <= 4) return 0;
  const char* ext = path + n - 4;
  if (ext[0] != '.') return 0;
  char low[4];
  for (int i = 0; i < 3; i++) low[i] = char(ext[1 + i] >= 'A' && ext[1 + i] <= 'Z' ? ext[1 + i] + 32 : ext[1 + i]);
  low[3] = 0;
  if (std::strcmp(low, "qsl") == 0) return 1;
  if (std::strcmp(low, "qob") == 0) return 2;
  return 0;
}

bool Compile_file(const char* path, std::vector<unsigned char>* code, glExecType* exec) {
  code->clear();
  int mode = QslFileMode(path);
  if (mode == 0) return false;
  if (mode == 1) return compile_source(path, code, exec);
  hstring bytes;
  if (!load_source(path, bytes)) return false;
  record_signature(path, bytes.data(), bytes.length());
  if (bytes.empty()) return false;
  code->assign(bytes.data(), bytes.data() + bytes.length());
  return true;
}

bool Exec_obj(const unsigned char* body, int level, glExecType* exec, const char* name) {
  return run_code(body, 8, level, exec, name ? name : "", true);
}

namespace {

// Runs freshly compiled code of a script file once, verified first.
bool run_verified(const std::vector<unsigned char>& code, int level, glExecType* exec, const char* path) {
  QslVerifiedScope verified(code.data(), int32_t(code.size()));
  if (!verified.ok()) {
    log_line(std::string("Code damaged: ") + path);
    return false;
  }
  return run_code(code.data(), 8, level, exec, path, true);
}

}  // namespace

void Exec_file(const char* path, int level, glExecType* exec) {
  int mode = QslFileMode(path);
  if (mode == 1) {
    std::vector<unsigned char> code;
    if (compile_source(path, &code, exec)) Exec_obj(code.data(), level, exec, path);
    return;
  }
  if (mode != 2) return;
  hstring name;
  name.copyc(path);
  handle_dummy_struct* lengthSlot = nullptr;
  int length = 0;
  const void* file = MapFileH(name, &lengthSlot, &length);
  if (!file) return;
  record_signature(path, file, length);
  QobCursor cur;
  QobStart(&cur, file, length);
  QobSrcHdr hdr;
  const unsigned char* body = nullptr;
  while (QobNextPart(&cur, &hdr, &body)) {
    CheckQOBVersion(hdr);
    if (QobVersionMismatchSeen()) break;
    if (hdr.type != kQobCode) continue;
    std::string part(hdr.path);
    if (ends_with(part, "s61.qsl") || ends_with(part, "s80.qsl") || ends_with(part, "s90.qsl")) break;
    Exec_obj(body, level, exec, path);
  }
  if (cur.damaged) log_line(std::string("Object file damaged: ") + path + ": " + cur.why);
  UnmapFile(file, &lengthSlot);
}

bool Compile_2file(const char* path, glExecType* exec) {
  std::vector<unsigned char> code;
  return compile_source(path, &code, exec);
}

namespace {
std::mutex g_notCompiledMutex;
std::vector<std::string> g_notCompiled;
}  // namespace

void NoteSourceCompiled(const std::string& path, bool compiled) {
  const std::lock_guard<std::mutex> lock(g_notCompiledMutex);
  std::erase(g_notCompiled, path);
  if (!compiled) g_notCompiled.push_back(path);
}

std::vector<std::string> SourcesNotCompiled() {
  const std::lock_guard<std::mutex> lock(g_notCompiledMutex);
  return g_notCompiled;
}

bool Exec_2File(const char* path, int level, glExecType* exec) {
  int32_t savedPc = exec->pc;
  std::vector<unsigned char> code;
  const bool compiled = compile_source(path, &code, exec);
  NoteSourceCompiled(path, compiled);
  bool ok = compiled && run_verified(code, level, exec, path);
  exec->pc = savedPc;
  return ok;
}

void Exec_3File(const char* path, glExecType* exec) {
  glCompType* comp = GetThreadComp();
  SourceNameScope named(comp, path);
  size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] == 'f') {
    if (g_pictures.load()) return;
    handle_dummy_struct* set = LoadM4Pix(path);
    handle_dummy_struct* none = nullptr;
    if (set && !g_pictures.compare_exchange_strong(none, set)) m4free(set);
    return;
  }
  // The code lives until its run returns, then it is freed.
  std::vector<unsigned char> code;
  if (!compile_source(path, &code, exec)) return;
  run_verified(code, exec->codeLevel, exec, path);
}

void CallEvents(const unsigned char* body, int32_t size, int kind, int level, glExecType* exec, int32_t window) {
  m4LangState saved{};
  SaveLanguageState(&saved);
  if (!body) {
    log_line("CallEvents without code " + std::to_string(exec->frameCount));
    return;
  }
  int32_t savedPc = exec->pc;
  int32_t pos = size >= 8 ? QobTablesOffset(body) : size;
  auto in = [&](int32_t at, int32_t bytes) { return at >= 8 && bytes >= 0 && at <= size - bytes; };
  // The window table: 32-bit positions, each followed by a Pascal name.
  while (in(pos, 4) && QobBE32(body + pos) != 0xFFFFFFFFu) {
    pos += 4;
    if (!in(pos, 1)) break;
    pos += 1 + body[pos];
  }
  pos += 4;
  std::vector<std::pair<int32_t, int32_t>> events;
  while (in(pos, 4) && QobBE32(body + pos) != 0xFFFFFFFFu) {
    if (!in(pos, 8)) break;
    events.push_back({int32_t(QobBE32(body + pos)), int32_t(QobBE32(body + pos + 4))});
    pos += 8;
  }
  int32_t codeEnd = size >= 8 ? QobTablesOffset(body) : 0;
  for (const auto& ev : events) {
    if (ev.second < 8 || ev.second >= codeEnd || ev.first < 8 || ev.first >= codeEnd) {
      log_line("Event table entry outside the code skipped");
      continue;
    }
    if (body[ev.second] != kind) continue;
    int16_t frames = exec->frameCount;
    exec->pendingWindow = window;
    bool ok = run_code(body, ev.first, level, exec, "event", false);
    exec->pendingWindow = -1;
    if (ok && exec->frameCount != frames) {
      log_line("stack not cleaned!");
      break;
    }
  }
  exec->pc = savedPc;
  RestoreLanguageState(&saved, !gbasep->cmd.server);
}

void CallAllStartups(glExecType* exec, const char* objectName) {
  bool ownPool = false;
  if (!exec->varPool) {
    exec->varPool = CompilerHooksNow().newVarPool();
    ownPool = true;
  }
  std::vector<QobLoadedObject> objects;
  QobLoadedObjects(&objects);
  for (const QobLoadedObject& obj : objects) {
    if (objectName && obj.name != objectName) continue;
    {
      std::lock_guard<std::mutex> lock(g_startup_name_mutex);
      g_startup_name = obj.name;
    }
    for (const QobLoadedPart& part : obj.parts) {
      g_startups_running = true;
      CallEvents(part.body, part.size, kEventStartup, part.level, exec);
      g_startups_running = false;
    }
    std::lock_guard<std::mutex> lock(g_startup_name_mutex);
    g_startup_name.clear();
  }
  CompilerHooksNow().endWait();
  if (ownPool) CompilerHooksNow().freeVarPool(&exec->varPool);
}

bool StartupsRunning() { return g_startups_running.load(); }

std::string StartupObjectName() {
  std::lock_guard<std::mutex> lock(g_startup_name_mutex);
  return g_startup_name;
}

handle_dummy_struct* ProgramPictureSet() { return g_pictures.load(); }
