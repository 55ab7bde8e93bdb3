#include "lists/u4winfields.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/m4thread.h"
#include "vm/m4builtins.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "defs/d8winviews.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "users/u4rcdefaults.h"
#include "lists/u4rights.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

std::shared_ptr<const SlotAccessRec> View() {
  if (GetThreadSlotno() < 0) return nullptr;
  return CurSlotAccess();
}

std::vector<ModDesc> Modules() {
  std::vector<ModDesc> out;
  const auto view = View();
  if (!view) return out;
  for (const ModDesc& m : GetModsRecp())
    if (ARModAccess(view.get(), m.code, view->defaultLevel, true) == kLevelFull) out.push_back(m);
  return out;
}

std::vector<Rp2Desc> Reports(const std::string& module) {
  std::vector<Rp2Desc> out;
  const auto view = View();
  if (!view) return out;
  for (const Rp2Desc& r : GetRepRecp())
    if (r.module == module &&
        ARFuncAccess(view.get(), nullptr, kAccReport, r.windowClass, r.name, kLevelFull, nullptr) != kLevelNone)
      out.push_back(r);
  return out;
}

template <typename T>
std::optional<T> Nth(const std::vector<T>& list, int number) {
  if (number < 1 || number > int(list.size())) return std::nullopt;
  return list[size_t(number - 1)];
}

// At most n characters, cut on a UTF-8 character boundary.
std::string Characters(const std::string& text, size_t n) {
  size_t at = 0, count = 0;
  while (at < text.size() && count < n) {
    at++;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) at++;
    count++;
  }
  return text.substr(0, at);
}

std::string Cut255(const std::string& text) {
  if (text.size() <= 255) return text;
  size_t n = 255;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

std::string PopName(glExecType* exec) {
  char text[256] = {};
  Pop_cstr(text, exec);
  return text;
}

void PushText(const std::string& text, glExecType* exec) { Push_cstr(Cut255(text).c_str(), exec); }

int num_of_modules(glExecType* exec, unsigned char*) {
  Push_int(short(GetNumOfModules()), exec);
  return 1;
}
int module_code(glExecType* exec, unsigned char*) {
  const int n = Pop_int(exec);
  PushText(GetModuleCode(n), exec);
  return 1;
}
int module_desc(glExecType* exec, unsigned char*) {
  const int n = Pop_int(exec);
  PushText(GetModuleDesc(n), exec);
  return 1;
}
int num_of_reports(glExecType* exec, unsigned char*) {
  const std::string module = PopName(exec);
  Push_int(short(GetNumOfReports(module)), exec);
  return 1;
}
template <std::string (*F)(const std::string&, int)>
int report_text(glExecType* exec, unsigned char*) {
  const int n = Pop_int(exec);
  const std::string module = PopName(exec);
  PushText(F(module, n), exec);
  return 1;
}

// Building a definition may run its definition code on the caller's
// context: the running state is put back whatever happened.
class ExecStateKeeper {
 public:
  explicit ExecStateKeeper(glExecType* exec) : exec_(exec) {
    if (!exec_) return;
    varPool_ = exec_->varPool;
    stackSz_ = exec_->stackSz;
    frameCount_ = exec_->frameCount;
    markerHead_ = exec_->markerHead;
    codeBase_ = exec_->codeBase;
    pc_ = exec_->pc;
    codeEnd_ = exec_->codeEnd;
    pendingWindow_ = exec_->pendingWindow;
    codeLevel_ = exec_->codeLevel;
  }
  ~ExecStateKeeper() {
    if (!exec_) return;
    while (exec_->stackSz > stackSz_) Pop_nul(exec_);
    exec_->varPool = varPool_;
    exec_->frameCount = frameCount_;
    exec_->markerHead = markerHead_;
    exec_->codeBase = codeBase_;
    exec_->pc = pc_;
    exec_->codeEnd = codeEnd_;
    exec_->pendingWindow = pendingWindow_;
    exec_->codeLevel = codeLevel_;
  }
  ExecStateKeeper(const ExecStateKeeper&) = delete;
  ExecStateKeeper& operator=(const ExecStateKeeper&) = delete;

 private:
  glExecType* exec_;
  VarPool* varPool_ = nullptr;
  int32_t stackSz_ = 0;
  int16_t frameCount_ = 0;
  stack_atom* markerHead_ = nullptr;
  const unsigned char* codeBase_ = nullptr;
  int32_t pc_ = 0, codeEnd_ = 0, pendingWindow_ = -1, codeLevel_ = 0;
};

// The definition of a class, held while it is read (released on leaving).
class HeldDefinition {
 public:
  HeldDefinition(glExecType* exec, const std::string& windowClass) {
    ExecStateKeeper keep(exec);
    entry_ = WNameR3desc(windowClass.c_str(), 1, nullptr, int32_t(GetThreadCompileType()), false, false);
    if (entry_) WindowDefHold(entry_);
  }
  ~HeldDefinition() {
    if (entry_) WindowDefRelease(entry_);
  }
  HeldDefinition(const HeldDefinition&) = delete;
  HeldDefinition& operator=(const HeldDefinition&) = delete;
  const uint8_t* block() const { return entry_ ? R3Block(entry_) : nullptr; }

 private:
  r3desc* entry_ = nullptr;
};

const FrameEntry* FrameAt(const uint8_t* def, int n) { return GetFrameEntryp(def, n); }

const Cdesc* ControlAt(const uint8_t* def, int n) {
  const int count = WdCnt(def, kR4Controls);
  const int off = WdOff(def, kR4Controls);
  if (n < 0 || n >= count || off <= 0) return nullptr;
  return DoGetCdescp(def + off, n, count);
}

// The name and display value of the criteria field a control is bound
// to: the first field, not a dummy, at the control's place.
void FieldOfControl(const record& rc, const Cdesc* c, std::string& name, std::string& value) {
  name = "error";
  value.clear();
  const FileDesc2* desc = rc.get_fnr();
  FieldDesc* fields = desc ? FileFields(desc) : nullptr;
  if (!fields) return;
  for (int n = 0; n < desc->fieldCount; n++) {
    const FieldDesc& f = fields[n];
    if (f.type == M4Dummy || f.fo != c->fieldOffset) continue;
    name.assign(reinterpret_cast<const char*>(f.name + 1), f.name[0]);
    unsigned char text[256] = {0};
    M4DToStr(static_cast<const char*>(rc.get_const_dpr()) + f.fo, M4Type(f.type), int16_t(f.length), text, 0);
    value.assign(reinterpret_cast<const char*>(text + 1), text[0]);
    return;
  }
}

std::string WindowClassArg(glExecType* exec) { return Cut255(PopName(exec)); }

// Element built-ins: (class, element) or (class, element, mode).
template <auto kAnswer>
int window_field_text(glExecType* exec, unsigned char*) {
  const int element = Pop_int(exec);
  const std::string cls = WindowClassArg(exec);
  PushText(kAnswer(exec, cls, element), exec);
  return 1;
}

template <auto kAnswer>
int window_field_number(glExecType* exec, unsigned char*) {
  const int element = Pop_int(exec);
  const std::string cls = WindowClassArg(exec);
  Push_int(short(kAnswer(exec, cls, element)), exec);
  return 1;
}

template <auto kAnswer>
int window_field_placed(glExecType* exec, unsigned char*) {
  const int mode = Pop_int(exec);
  const int element = Pop_int(exec);
  const std::string cls = WindowClassArg(exec);
  Push_int(short(kAnswer(exec, cls, element, mode)), exec);
  return 1;
}

int window_field_count(glExecType* exec, unsigned char*) {
  const std::string cls = WindowClassArg(exec);
  Push_int(short(GetWindowFldCnt(exec, cls)), exec);
  return 1;
}

// GETWINDOWDESC(class): empty.
int window_desc(glExecType* exec, unsigned char*) {
  std::string out;
  GetWindowDesc(PopName(exec), out);
  PushText(out, exec);
  return 1;
}

}  // namespace

void GetWindowDesc(const std::string&, std::string& out) { out.clear(); }

namespace {

WindowFieldAnswer FieldAnswer(glExecType* exec, const std::string& windowClass, int element, int mode) {
  WindowFieldAnswer a;
  GetWindowFieldDefinition(exec, windowClass, element, mode, a);
  return a;
}

}  // namespace

std::string GetWindowFldName(glExecType* exec, const std::string& windowClass, int element) {
  return FieldAnswer(exec, windowClass, element, 1).name;
}
std::string GetWindowFldText(glExecType* exec, const std::string& windowClass, int element) {
  return FieldAnswer(exec, windowClass, element, 1).text;
}
int GetWindowFldTop(glExecType* exec, const std::string& windowClass, int element, int mode) {
  return FieldAnswer(exec, windowClass, element, mode).top;
}
int GetWindowFldLeft(glExecType* exec, const std::string& windowClass, int element, int mode) {
  return FieldAnswer(exec, windowClass, element, mode).left;
}
int GetWindowFldType(glExecType* exec, const std::string& windowClass, int element) {
  return FieldAnswer(exec, windowClass, element, 1).type;
}
std::string GetWindowFldVal(glExecType* exec, const std::string& windowClass, int element) {
  return FieldAnswer(exec, windowClass, element, 1).value;
}
int GetWindowFldWidth(glExecType* exec, const std::string& windowClass, int element, int mode) {
  return FieldAnswer(exec, windowClass, element, mode).width;
}
int GetWindowFldMaxLen(glExecType* exec, const std::string& windowClass, int element) {
  return FieldAnswer(exec, windowClass, element, 1).maxlen;
}

int GetWindowFldCnt(glExecType* exec, const std::string& windowClass) {
  HeldDefinition held(exec, windowClass);
  const uint8_t* def = held.block();
  if (!def) return 0;
  return WdCnt(def, kR4Frames) + 2 * WdCnt(def, kR4Controls);
}

void GetWindowFieldDefinition(glExecType* exec, const std::string& windowClass, int element, int mode,
                              WindowFieldAnswer& out) {
  out = WindowFieldAnswer{};
  FileDesc2* rcVc = NameToVc(gdefsp, "RcVc");
  HeldDefinition held(exec, windowClass);
  const uint8_t* def = held.block();
  if (!def) return;
  const int frames = WdCnt(def, kR4Frames);
  const int controls = WdCnt(def, kR4Controls);
  if (element < 0) return;
  std::unique_ptr<record> rc;
  auto criteria = [&]() -> const record* {
    if (!rcVc) return nullptr;
    if (!rc) {
      rc = std::make_unique<record>(rcVc);
      rc->clear();
      RcWDefaultVals(*rc, windowClass.c_str());
    }
    return rc.get();
  };
  auto bind = [&](const Cdesc* c) {
    if (const record* r = criteria())
      FieldOfControl(*r, c, out.name, out.value);
    else
      out.name = "error";
  };
  if (mode == 1 && element < frames) {
    const FrameEntry* f = FrameAt(def, element);
    if (!f || (f->style != 0 && f->style != 1)) return;
    out.text = Cut255(std::string(reinterpret_cast<const char*>(f->pText + 1), f->pText[0]));
    out.top = f->rect.top;
    out.left = f->rect.left;
    out.type = 1;
    return;
  }
  if (mode == 1 && element < frames + controls) {
    const Cdesc* c = ControlAt(def, element - frames);
    if (!c) return;
    bind(c);
    out.top = c->rect.top;
    out.left = c->rect.left;
    out.text = Cut255(c->label ? c->label : "");
    switch (c->kind) {
      case k4EditField:
        // The label column runs from x = 1 to 6 pixels before the input.
        out.left = 1;
        out.width = c->rect.left - 6;
        out.type = 4;
        break;
      case k4RadioButton:
        out.type = 3;
        out.value = std::to_string(c->value[0]);
        break;
      case k4CheckBox:
        out.type = 2;
        break;
      default:
        break;
    }
    return;
  }
  if (mode == 2 && element >= frames + controls && element < frames + 2 * controls) {
    const Cdesc* c = ControlAt(def, element - frames - controls);
    if (!c || c->kind != k4EditField) return;
    bind(c);
    out.top = c->rect.top - 16;
    out.left = c->rect.left;
    out.width = (c->rect.right - c->rect.left) / 7;
    out.type = 4;
  }
}

int GetNumOfModules() { return int(Modules().size()); }

std::string GetModuleCode(int number) {
  const auto m = Nth(Modules(), number);
  return m ? m->code : std::string();
}

std::string GetModuleDesc(int number) {
  const auto m = Nth(Modules(), number);
  return m ? Characters(m->name, 30) : std::string();
}

int GetNumOfReports(const std::string& module) { return int(Reports(module).size()); }

std::string GetReportCode(const std::string& module, int number) {
  const auto r = Nth(Reports(module), number);
  return r ? r->name : std::string();
}

std::string GetReportDesc(const std::string& module, int number) {
  const auto r = Nth(Reports(module), number);
  return r ? Cut255(r->title) : std::string();
}

std::string GetReportWindow(const std::string& module, int number) {
  const auto r = Nth(Reports(module), number);
  return r ? r->windowClass : std::string();
}

void InstallWindowFieldBuiltins() {
  SetBuiltin(kFamilyM4Function, 150, num_of_modules);
  SetBuiltin(kFamilyM4Function, 151, module_code);
  SetBuiltin(kFamilyM4Function, 152, module_desc);
  SetBuiltin(kFamilyM4Function, 153, num_of_reports);
  SetBuiltin(kFamilyM4Function, 154, report_text<GetReportCode>);
  SetBuiltin(kFamilyM4Function, 155, report_text<GetReportDesc>);
  SetBuiltin(kFamilyM4Function, 156, report_text<GetReportWindow>);
  SetBuiltin(kFamilyM4Function, 163, window_desc);
  SetBuiltin(kFamilyM4Function, 164, window_field_count);
  SetBuiltin(kFamilyM4Function, 165, window_field_text<GetWindowFldName>);
  SetBuiltin(kFamilyM4Function, 166, window_field_text<GetWindowFldText>);
  SetBuiltin(kFamilyM4Function, 167, window_field_placed<GetWindowFldTop>);
  SetBuiltin(kFamilyM4Function, 168, window_field_placed<GetWindowFldLeft>);
  SetBuiltin(kFamilyM4Function, 169, window_field_number<GetWindowFldType>);
  SetBuiltin(kFamilyM4Function, 170, window_field_text<GetWindowFldVal>);
  SetBuiltin(kFamilyM4Function, 171, window_field_placed<GetWindowFldWidth>);
  SetBuiltin(kFamilyM4Function, 172, window_field_number<GetWindowFldMaxLen>);
}
