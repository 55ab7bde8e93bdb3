#include "web/h4sso.h"

#include <cstring>
#include <functional>
#include <mutex>

#include "net/s4message.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "vm/q4hash.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "net/s4events.h"
#include "net/s4net.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "records/m4dbapi.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/m4sessions.h"
#include "users/u4finduser.h"
#include "users/u4logoff.h"
#include "users/u4pwhash.h"
#include "users/u4pwserver.h"
#include "users/u4ssosession.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4remote.h"
#include "vm/m4routines.h"
#include "vm/m4valapi.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include "web/h4router.h"
#include "web/h4scriptpage.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4weblogin.h"

namespace {

std::string SsoText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

hstring SsoH(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

std::string UpperName(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The form as sent, else the URL's argument text.
std::string FormText(const AnalysedRequest& request) {
  return !request.served.raw_post_data.empty() ? request.served.raw_post_data.str() : request.arguments;
}

bool SecureConnection(socket_ref socket) {
  if (GetThreadWebSecureMode()) return true;
  ServerLock lock;
  m4socket* s = Slot(socket);
  return s && s->use_tls != 0;
}

// The company a request works in: the thread's, else the first.
int RequestCompany() { return GetThreadCompno() > 0 ? GetThreadCompno() : 1; }

// The company of a script thread's work, given back at the end.
struct CompanyScope {
  explicit CompanyScope(int company) : before(GetThreadCompno()) { SetThreadCompno(company); }
  ~CompanyScope() { SetThreadCompno(before); }
  int before;
};

int KvidSetting(const char* field) { return int(WebSettingInt("KVIDSessionsBlock", field)); }

// Runs a script routine by name on a script thread that sees the request
// (its session and cookies): push lays down the arguments, pop reads what
// the routine left. False when no such routine exists.
bool CallRequestRoutine(const char* name, const std::function<void(glExecType*)>& push,
                        const std::function<void(glExecType*)>& pop) {
  const std::string upper = UpperName(name);
  if (!QslRoutineDefined(upper.c_str())) return false;
  ServedRequest served;
  served.socket = GetThreadHTTPSocket();
  served.args = SsoText(GetThreadWebArgsRef());
  served.secure = GetThreadWebSecureMode();
  served.session = GetThreadCurrentWebSession();
  served.raw_post_data = ThreadRawPostData();
  cookie* cookies = GetThreadCookiesToSet();
  SetThreadCookiesToSet(nullptr);
  const m4_slot_id slot = GetThreadSlotno();
  bool ran = false;
  const int company = RequestCompany();
  RunOnScriptThread([&](glExecType* exec) {
    CompanyScope scope(company);
    BeginServedRequest(served);
    SetThreadCurrentWebSession(served.session);
    const m4_slot_id own = GetThreadSlotno();
    if (slot >= 0) SetThreadSlotno(slot);
    SetThreadCookiesToSet(cookies);
    VmRoutine routine{};
    if (exec && QslRoutine(upper.c_str(), &routine, nullptr)) {
      const int32_t before = exec->stackSz;
      push(exec);
      ExecQsl(&routine, 1000000000);
      if (!LastExecQslFailed()) {
        pop(exec);
        ran = true;
      }
      while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
    }
    cookies = GetThreadCookiesToSet();
    SetThreadCookiesToSet(nullptr);
    SetThreadSlotno(own);
    SetThreadCurrentWebSession(nullptr);
    EndServedRequest();
  });
  SetThreadCookiesToSet(cookies);
  return ran;
}

void PutLoginSession(const std::string& key, const std::string& value) {
  (void)CallRequestRoutine(
      "PutKorvelheimIDLoginSession",
      [&](glExecType* exec) {
        Push_hstr(SsoH(key), exec);
        Push_hstr(SsoH(value), exec);
      },
      [](glExecType*) {});
}

bool IsPartner(const std::string& login) {
  bool partner = false;
  (void)CallRequestRoutine(
      "CheckIfVantorelIDIsPartner",
      [&](glExecType* exec) {
        Push_bool(0, exec);
        Push_hstr(SsoH(login), exec);
      },
      [&](glExecType* exec) { partner = Pop_bool(exec) != 0; });
  return partner;
}

// The customer whose "Code" is the login, else whose "eMail" is; its web
// login allowed and the password matching its stored value.
bool ContactCheck(const std::string& login, const std::string& password) {
  if (password.empty() || login.empty()) return false;
  bool passed = false;
  const int company = RequestCompany();
  RunOnScriptThread([&](glExecType*) {
    CompanyScope scope(company);
    FileDesc2* cu = NameToVc(gdefsp, "CUVc");
    if (!cu) return;
    record c(cu);
    c.set_cstring("Code", login.c_str());
    bool found = m4_ReadFirstLPMain(cu, c.get_dpr(), 1, 1, nullptr, nullptr);
    if (!found && c.field_number("eMail") >= 0) {
      c.clear();
      c.set_cstring("eMail", login.c_str());
      found = m4_ReadFirstCKey(cu, "eMail", c.get_dpr(), 1, 1);
    }
    if (!found || c.get_integer("AllowLogin") == 0) return;
    hstring code;
    c.get_string("Code", code);
    const int32_t expected = c.get_long("Password");
    passed = expected != 0 && CalcPasswordOld(password, SsoText(code), 0) == expected;
  });
  return passed;
}

// Connection and session of a posted completion are kept until the main
// thread has answered.
int TreatFinishLogin(kTxMessageType, void* data, socket_ref socket, TimingData*) {
  auto* d = static_cast<msg_finish_vtlid_login_data*>(data);
  if (!d) return 0;
  bool open = false;
  {
    ServerLock lock;
    if (m4socket* s = Slot(socket)) {
      open = s->use != s_unused && ValidOsSocket(s->fd);
      if (s->use == s_http || s->use == s_https) s->kind_data[0] = 5;
    }
  }
  if (open) {
    SetThreadHTTPSocket(socket);
    SetThreadContentAlreadySent(0);
    (void)WebLoginWithKorvelheimIDContinue(socket, d->slot, d->company, d->redirect, d->identity, d->identitySession,
                                           d->accessList, d->authCustCode, d->further, d->partnerCode, d->session);
    ServerLock lock;
    if (m4socket* s = Slot(socket); s && s->use != s_unused) {
      s->keep_alive = 0;
      s->close_when_sent = 1;
      CloseSocketNoMutexFn(socket, false, "single sign-on completion");
    }
    WakeSender();
    SetThreadHTTPSocket(-1);
    SetThreadContentAlreadySent(0);
  }
  if (d->session) ReleaseWebSession(d->session);
  delete d;
  return 0;
}

void InstallFinishLogin() {
  static std::once_flag once;
  std::call_once(once, [] { SetMessageHandler(msg_finish_vtlid_login, TreatFinishLogin); });
}

// An answer that the router's exit would otherwise follow with a header.
void AnswerEmpty(socket_ref socket, int type, uint8_t* keepAlive) {
  m4area* area = nullptr;
  {
    ServerLock lock;
    if (m4socket* s = Slot(socket)) area = s->reply_area;
  }
  WebSendContentType(socket, type, area ? int64_t(M4AreaGetSize(area)) : 0, keepAlive, 200, time(nullptr), true);
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

void PostKorvelheimIDCompletion(socket_ref socket, msg_finish_vtlid_login_data* data) {
  InstallFinishLogin();
  if (data->session) HoldWebSession(data->session);
  {
    ServerLock lock;
    if (m4socket* s = Slot(socket)) {
      if (!ValidOsSocket(s->fd)) SetRepCancel("");
      if (s->reply_area) FreeM4Area(s->reply_area);
      s->reply_area = nullptr;
      if (s->use == s_http || s->use == s_https) s->kind_data[0] = 3;
    }
  }
  // Nothing more goes out from this thread, and the connection stays open
  // for the main thread's answer.
  SetThreadContentAlreadySent(1);
  ThreadWebReply().keep_alive = 1;
  EnqueueMessage(data, msg_finish_vtlid_login, socket, 0);
}

bool WebLoginAsp(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive) {
  const std::string form = FormText(request);
  const std::string login = UpperName(GetCodeArgumentText(form, "login").substr(0, 255));
  if (login.empty()) return false;
  // One job on a script thread walks every company: this runs on the main
  // thread, which serves every login meanwhile, and a hand-off per company
  // (up to the whole company table for an unknown name) costs two thread
  // switches each, to a script thread of low priority that a busy machine
  // may leave waiting for many milliseconds at a time.
  const int companies = NumberOfCompanies();
  int found = 0;
  RunOnScriptThread([&](glExecType*) {
    const int before = GetThreadCompno();
    for (int company = 1; company <= companies && !found; company++) {
      SetThreadCompno(company);
      FileDesc2* users = NameToVc(gdefsp, "UserVc");
      if (!users) continue;
      record user(users);
      if (FindUser(login, user)) found = company;
    }
    SetThreadCompno(before);
  });
  if (!found) return false;
  if (!request.arguments.empty()) request.arguments += "&";
  request.arguments += "company=" + std::to_string(found);
  return WebLogin(socket, request, keepAlive);
}

bool WebLoginWithKorvelheimID(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive, bool partner) {
  (void)keepAlive;
  const int allow = KvidSetting("AllowKVIDLoginf");
  std::string failed, companyText;
  bool post = false;
  msg_finish_vtlid_login_data* data = nullptr;
  if (allow == 1 || (allow == 2 && partner)) {
    const std::string url = request.arguments;
    const std::string form = FormText(request);
    std::string login = GetCodeArgumentText(form, "login").substr(0, 255);
    std::string password = GetCodeArgumentText(form, "passwd");
    const std::string custPage = SafeLocalLocation(GetCodeArgumentText(form, "custpage").substr(0, 255));
    failed = GetCodeArgumentText(form, "failed").substr(0, 255);
    companyText = GetCodeArgumentText(url, "company");
    if (companyText.empty()) companyText = GetCodeArgumentText(form, "company");
    const int company = companyText.empty() ? 1 : int(int16_t(std::atoi(companyText.c_str())));
    if (!companyText.empty()) companyText = std::to_string(company);
    const int32_t hash = password.empty() ? 0 : CalcPasswordOld(password, login, 0);
    std::string access;
    const bool confirmed =
        !password.empty() && !login.empty() && WebCheckKorvelheimID(hash, login, access, false) == kIdentityMatch;
    bool proceed = false;
    if (confirmed && partner) {
      if (IsPartner(login)) proceed = true;
      else PutLoginSession("login_err", "1");
    } else if (confirmed) {
      proceed = true;
    }
    if (proceed) {
      (void)CallRequestRoutine(
          "StoreKorvelheimIDCustomer",
          [&](glExecType* exec) {
            Push_hstr(SsoH(login), exec);
            Push_cstr("", exec);
            Push_long(hash, exec);
          },
          [](glExecType*) {});
      post = true;
    } else if (KvidSetting("LoginVtlIDAndContact") == 1 && ContactCheck(login, password)) {
      post = true;
    }
    if (post) {
      data = new msg_finish_vtlid_login_data;
      data->identity = login;
      data->company = company;
      data->redirect = custPage;
      data->session = GetThreadCurrentWebSession();
      data->slot = GetThreadSlotno();
    }
    std::fill(password.begin(), password.end(), '\0');
  }
  if (data) {
    PostKorvelheimIDCompletion(socket, data);
    request.path.clear();
    return true;
  }
  PutLoginSession("loginfailed", "true");
  (void)SendRedirectPage(socket, SafeLocalLocation(failed), companyText, true, false, 303);
  request.path.clear();
  return false;
}

void WebLoginKorvelheimIDSession(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive) {
  (void)keepAlive;
  const std::string companyText = std::to_string(GetThreadCompno());
  hstring arg;
  WebGetArg(SsoH("redirect_link"), arg);
  std::string redirect = SafeLocalLocation(SsoText(arg));
  if (SsoText(arg).empty()) redirect = "/";
  if (KvidSetting("AllowKVIDLoginf") == 0 && KvidSetting("LoginSession") == 0) {
    (void)SendRedirectPage(socket, redirect, companyText, true, false, 302);
    request.path.clear();
    return;
  }
  WebLogOut(false);
  WebGetArg(SsoH("kvid_token"), arg);
  m4_uuid_t token{};
  arg.parse_uuid(&token);
  int16_t result = 0;
  std::string identity, access, sessionText, authCust, further, partnerCode;
  int32_t company = -1;
  (void)CallRequestRoutine(
      "LoginKorvelheimIDWithSession2",
      [&](glExecType* exec) {
        Push_cstr("", exec);
        stack_atom* v1 = exec->top;
        Push_cstr("", exec);
        stack_atom* v2 = exec->top;
        Push_cstr("", exec);
        stack_atom* v3 = exec->top;
        Push_long(-1, exec);
        stack_atom* v4 = exec->top;
        Push_cstr("", exec);
        stack_atom* v5 = exec->top;
        Push_cstr("", exec);
        stack_atom* v6 = exec->top;
        Push_cstr("", exec);
        stack_atom* v7 = exec->top;
        Push_int(0, exec);
        Push_uuid(&token, exec);
        for (stack_atom* v : {v1, v2, v3, v4, v5, v6, v7}) Push_stackref(v, exec);
      },
      [&](glExecType* exec) {
        result = int16_t(Pop_int(exec));
        hstring h;
        Pop_m4str(h, exec);
        partnerCode = SsoText(h);
        Pop_m4str(h, exec);
        further = SsoText(h);
        Pop_m4str(h, exec);
        authCust = SsoText(h);
        company = Pop_long(exec);
        Pop_m4str(h, exec);
        sessionText = SsoText(h).substr(0, 255);
        Pop_m4str(h, exec);
        access = SsoText(h);
        Pop_m4str(h, exec);
        identity = SsoText(h);
      });
  if (result != 9) {
    (void)SendRedirectPage(socket, redirect, companyText, true, false, 302);
    request.path.clear();
    return;
  }
  auto* data = new msg_finish_vtlid_login_data;
  data->accessList = access;
  data->identity = identity;
  SsoH(sessionText).parse_uuid(&data->identitySession);
  data->company = company;
  data->redirect = redirect;
  data->authCustCode = authCust;
  data->further = further;
  data->partnerCode = partnerCode;
  data->session = GetThreadCurrentWebSession();
  data->slot = GetThreadSlotno();
  PostKorvelheimIDCompletion(socket, data);
  request.path.clear();
}

bool WebLoginWithKorvelheimIDContinue(socket_ref socket, m4_slot_id slot, int32_t company, const std::string& redirect,
                                      const std::string& identity, const m4_uuid_t& identitySession,
                                      const std::string& accessList, const std::string& authCustCode,
                                      const std::string& further, const std::string& partnerCode, m4session* session) {
  (void)slot;
  (void)further;
  const m4_slot_id entrySlot = GetThreadSlotno();
  const int entryCompany = GetThreadCompno();
  if (company < 1) company = 1;
  if (company != entryCompany) SetServCompany(company);
  const std::string companyText = std::to_string(company);
  SetThreadCurrentWebSession(session);
  hstring zsession;
  GetCookie(SsoH("ZSESSION"), zsession);
  if (zsession.length() == 0 && session) {
    const std::string id = WebSessionIdText(session);
    hstring name, comment;
    name.copyc("ZSESSION");
    comment.copyc("Session ID");
    SetCCookie(name, SsoH(id), comment, 0);
  }
  const bool allowCustomer = KvidSetting("UpdateCustomerInfo") == 1 || KvidSetting("LoginVtlIDAndContact") == 1;
  const bool restrict = KvidSetting("RestrictUser") == 1;
  std::string name = identity;
  if (KvidSetting("LoginWithCustCode") == 1 && !authCustCode.empty()) name = authCustCode;
  // The identity was checked by the identity service (or its session
  // token by the script): it logs in on the in-process road.
  const bool ok = WebLoginPreAuthenticated(socket, name, accessList, true, allowCustomer, restrict);
  if (ok) {
    const int32_t number = GetWebSessionId("");
    const m4_slot_id webSlot = number > 0 ? FindSlot(number) : -1;
    if (webSlot >= 0) {
      SetThreadSlotno(webSlot);
      PutLoginSession("kvid_session_partnercode", partnerCode);
      PutLoginSession("kvid_session_vantorelid", identity);
      PutLoginSession("kvid_session_authcustcode", authCustCode);
      PutLoginSession("kvid_selected_compno", "");
      PutLoginSession("kvid_selected_partner", "");
      unsigned char text[64] = {0};
      UUIDToPStr(&identitySession, text, true);
      SetKorvelheimID(std::string(reinterpret_cast<const char*>(text + 1), text[0]));
      SetThreadSlotno(entrySlot);
    }
  } else {
    PutLoginSession("loginfailed", "true");
  }
  (void)SendRedirectPage(socket, SafeLocalLocation(redirect), companyText, true, false, 303);
  SetThreadCurrentWebSession(nullptr);
  if (company != entryCompany) SetServCompany(entryCompany);
  return ok;
}

bool ServeLoginRoute(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive) {
  const std::string& path = request.path;
  if (path == "dologin") {
    (void)WebLogin(socket, request, keepAlive);
    return true;
  }
  if (path == "dologinasp") {
    (void)WebLoginAsp(socket, request, keepAlive);
    return true;
  }
  if (path == "dologinkorvelheimid" || path == "dologinpartnerkorvelheimid") {
    (void)WebLoginWithKorvelheimID(socket, request, keepAlive, path == "dologinpartnerkorvelheimid");
    return true;
  }
  if (path == "dologinkorvelheimidsession") {
    WebLoginKorvelheimIDSession(socket, request, keepAlive);
    return true;
  }
  if (path == "oauth-authorize") {
    if (SecureConnection(socket)) (void)RunWebRoutine("DisplayRestAPILoginWindow", request, GetThreadSlotno());
    AnswerEmpty(socket, 0, keepAlive);
    return true;
  }
  if (path == "oauth-login") {
    if (SecureConnection(socket)) {
      const std::string form = FormText(request);
      std::string login = GetCodeArgumentText(form, "login");
      std::string password = GetCodeArgumentText(form, "passwd");
      bool accepted = false;
      // An empty password is refused whatever the identity stores.
      if (!password.empty() && !login.empty()) {
        const int32_t expected = CalcPasswordOld(password, login, 0);
        const int company = RequestCompany();
        RunOnScriptThread([&](glExecType*) {
          CompanyScope scope(company);
          FileDesc2* ids = NameToVc(gdefsp, "KVIDUserVc");
          if (!ids) return;
          record r(ids);
          r.set_cstring("eMail", login.c_str());
          if (!m4_ReadFirstCKey(ids, "eMail", r.get_dpr(), 1, 1)) return;
          const int32_t stored = r.get_long("Password");
          // Compared without an early exit: the time taken says nothing.
          const uint32_t diff = uint32_t(stored) ^ uint32_t(expected);
          accepted = r.get_integer("ActiveFlag") == 1 && stored != 0 && diff == 0;
        });
      }
      std::fill(password.begin(), password.end(), '\0');
      if (accepted) {
        (void)RunWebRoutine("OAuthCheckUserAccess", request, GetThreadSlotno());
      } else {
        (void)SendRedirectPage(socket, "/oauth-authorize", "1", true, false, 302);
        request.path.clear();
        return true;
      }
      request.path.clear();
    }
    // A redirect the routine set goes out with the answer's header.
    if (!GetThreadContentAlreadySent()) AnswerEmpty(socket, 0, keepAlive);
    return true;
  }
  if (path == "oauth-token") {
    if (SecureConnection(socket)) {
      const std::string grant = GetCodeArgumentText(FormText(request), "grant_type").substr(0, 255);
      if (EndsWith(grant, "authorization_code")) (void)RunWebRoutine("OAuthRequestToken", request, GetThreadSlotno());
      else if (EndsWith(grant, "refresh_token")) (void)RunWebRoutine("OAuthUseRefreshToken", request, GetThreadSlotno());
    }
    AnswerEmpty(socket, 16, keepAlive);
    return true;
  }
  return false;
}
