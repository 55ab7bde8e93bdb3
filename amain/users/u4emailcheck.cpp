#include "users/u4emailcheck.h"

#include <atomic>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

std::atomic<bool> g_offline{false};

// Runs the routine with what push left on the stack; with a result cell,
// pops it into *status. The stack is left as it was found whatever the
// routine did.
bool RunScript(const char* routine, bool withResult, int16_t* status, void (*push)(glExecType*, const void*),
               const void* args) {
  glExecType* exec = GetThreadExec();
  if (!exec || !QslRoutineDefined(routine)) return false;
  const int32_t before = exec->stackSz;
  const int depth = StackDepth(exec);
  if (withResult) Push_int(0, exec);
  push(exec, args);
  const bool ran = CallQsl(routine) && !LastExecQslFailed();
  bool answered = false;
  if (ran && withResult && StackDepth(exec) == depth + 1) {
    *status = Pop_int(exec);
    answered = true;
  }
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return withResult ? answered : ran;
}

void PushText(glExecType* exec, const std::string& text) {
  hstring h;
  Push_hstr(h.copy_data(text.data(), int(text.size())), exec);
}

}  // namespace

int16_t EmailValidationStatusWithVtlID(const std::string& email, int32_t number, const std::string& userCode) {
  struct Args {
    const std::string& email;
    int32_t number;
    const std::string& user;
  } args{email, number, userCode};
  int16_t status = kEmailStatusUnknown;
  if (!RunScript("EmailValidationStatusWithVtlID", true, &status,
                 [](glExecType* exec, const void* p) {
                   const Args& a = *static_cast<const Args*>(p);
                   PushText(exec, a.email);
                   Push_long(a.number, exec);
                   PushText(exec, a.user);
                 },
                 &args))
    return kEmailStatusUnknown;
  return status;
}

int16_t UpdateEmailValidationStatus(const std::string& email) {
  if (OfflineModeIsActive()) return kEmailValidated;
  int16_t status = kEmailStatusUnknown;
  if (!RunScript("CheckUserEmailAddressRemote", true, &status,
                 [](glExecType* exec, const void* p) { PushText(exec, *static_cast<const std::string*>(p)); }, &email))
    return kEmailStatusUnknown;
  return status;
}

bool ValidateUserEmailAddress(const std::string& userCode) {
  return RunScript("ValidateUserEmailAddressRemote", false, nullptr,
                   [](glExecType* exec, const void* p) { PushText(exec, *static_cast<const std::string*>(p)); },
                   &userCode);
}

bool VantorelIDResetPassword() {
  return RunScript("LoginClassForgotPassword", false, nullptr, [](glExecType*, const void*) {}, nullptr);
}

bool CallUpdateVtlIDLoginHistory(const std::string& userCode, const std::string& email, bool flag) {
  struct Args {
    const std::string& user;
    const std::string& email;
    bool flag;
  } args{userCode, email, flag};
  return RunScript("StoreVtlIDEmailStatus", false, nullptr,
                   [](glExecType* exec, const void* p) {
                     const Args& a = *static_cast<const Args*>(p);
                     PushText(exec, a.email);
                     PushText(exec, a.user);
                     Push_bool(a.flag ? 1 : 0, exec);
                   },
                   &args);
}

bool OfflineModeIsActive() { return g_offline.load(); }
void SetOfflineModeActive(bool on) { g_offline.store(on); }

bool IsPlaceholderLoginEmail(const std::string& email) {
  return email == "sample@example.invalid" || email == "test@example.invalid";
}
