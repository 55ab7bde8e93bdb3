#include "server/s4login.h"

#include <memory>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "files/f4log.h"
#include "links/l4userlist.h"
#include "defs/d8lookup.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4accessrec.h"
#include "base/m4dictionary.h"
#include "users/u4editfield.h"
#include "users/u4finduser.h"
#include "users/u4logoff.h"
#include "users/u4pwchange.h"
#include "users/u4login.h"
#include "users/u4pwhash.h"
#include "users/u4pwserver.h"
#include "users/u4ssosession.h"
#include "users/u4userslist.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

int16_t Refuse(int16_t type, const char* why) {
  std::string line = std::string(AcToCstr(type)) + " refused: " + why;
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return msgNotAllowed;
}

int16_t GetSalt(mem_reader& in, m4area* out) {
  hstring name;
  in.get_string(name);
  dictionary options, results;
  in.get_dictionary(options);
  if (!in.complete()) return Refuse(mpGetSaltForLogin, "body does not read");
  const bool found = GetSaltForLogin(GetThreadSlotno(), ToStd(name), options, results);
  ROSendBool(out, found ? 1 : 0);
  ROSendDictionary(out, results);
  return msgOK;
}

int16_t Login(mem_reader& in, m4area* out) {
  hstring name;
  in.get_string(name);
  if (!in.complete()) return Refuse(mpLogin, "body does not read");
  dictionary options, results;
  // An old client sends the name alone: it logs in with no proof.
  if (in.pos < in.length) in.get_dictionary(options);
  if (!in.complete()) return Refuse(mpLogin, "body does not read");
  const int status = Do_TryToLogin(GetThreadSlotno(), ToStd(name), options, results);
  ROSendInt(out, int16_t(status));
  ROSendDictionary(out, results);
  // The session's access record: the client's menus, windows and script
  // answers follow it; every request is still checked here.
  const std::shared_ptr<const SlotAccessRec> access =
      status == kLoginAccepted ? SlotAccess(GetThreadSlotno()) : nullptr;
  SendAccessRecord(out, access.get());
  return msgOK;
}

int16_t Upgrade(mem_reader& in) {
  hstring code, hash, salt;
  in.get_string(code);
  const bool global = in.get_bool() != 0;
  (void)in.get_long();  // the legacy value: an upgrade stores none
  in.get_string(hash);
  in.get_string(salt);
  const int16_t algorithm = in.get_int();
  const int32_t cost = in.get_long();
  if (!in.complete()) return Refuse(mpUpdateUserPasswordAsync, "body does not read");
  if (!Do_UpgradeUserPassword(GetThreadSlotno(), ToStd(code), global, ToStd(hash), ToStd(salt), algorithm, cost))
    return msgNotAllowed;
  return msgOK;
}

// The version-independent login: the user code and its legacy value.
// Users with the challenge login (algorithm 2) have no legacy value and
// are refused here.
int16_t LegacyLogin(mem_reader& in, m4area* out) {
  hstring code;
  in.get_string(code);
  const int32_t legacy = in.get_long();
  if (!in.complete()) return Refuse(vi_mpLogin, "body does not read");
  hashed_password hp;
  hp.old_cpw = legacy;
  dictionary options, results;
  SetPwHashInOptions(hp, options);
  const int status = Do_TryToLogin(GetThreadSlotno(), ToStd(code), options, results);
  ROSendStrm(out, code);
  hstring text;
  ROSendStrm(out, text.copy_data(DictText(results, "mailbox_code").data(), int(DictText(results, "mailbox_code").size())));
  ROSendStrm(out, text.copy_data(DictText(results, "mailbox_name").data(), int(DictText(results, "mailbox_name").size())));
  ROSendInt(out, int16_t(status));
  ROSendLong(out, results["old_user_session_id"].ival);
  ROSendInt(out, int16_t(results["errorcode"].ival));
  return msgOK;
}

int16_t LogOff(mem_reader& in) {
  const int32_t session = in.get_long();
  if (!in.complete()) return Refuse(mpLogOffUser, "body does not read");
  (void)Do_LogOffUser(session, GetThreadSlotno(), true);
  return msgOK;  // 52 has no reply
}

// The client's goodbye: a logout record for the slot's user, then that
// session alone ends (its locks released, its slot logged out and freed)
// while the connection stays open for a new registration. Reception has
// already bound the session to this connection; an unknown session
// arrives with no slot and changes nothing.
int16_t Disconnect() {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0) return msgOK;
  StoreUserLogin(1, SlotUser(slot), slot, GetThreadCompno(), 1, -1);
  (void)Unregister(SlotSessionId(slot), false, -1);
  return msgOK;  // 29 has no reply
}

// The users of a login e-mail address as the business logic lists them:
// one block, empty without the routine.
int16_t UserList(mem_reader& in, m4area* out) {
  hstring email;
  in.get_string(email);
  const int16_t option = in.get_int();
  if (!in.complete()) return Refuse(mpGetUserList, "body does not read");
  m4area* list = NewM4Area();
  Do_GetUserList(ToStd(email), option, list);
  ROSendArea(out, list);
  FreeM4Area(list);
  return msgOK;
}

int16_t ChangePassword(int16_t type, mem_reader& in, m4area* out) {
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc || rc->recLength <= 0) return Refuse(type, "no request register");
  record request(rc);
  if (!in.get_post(rc, request.get_dpr(), 1) || !in.complete()) return Refuse(type, "body does not read");
  // The passwords come sealed under the session user's proof, never as
  // the record's text fields (users/u4pwchange.h).
  dictionary sealed;
  if (in.pos < in.length) in.get_dictionary(sealed);
  if (!in.complete()) return Refuse(type, "body does not read");
  const m4_slot_id slot = GetThreadSlotno();
  int16_t error = 0;
  bool done = false;
  // A refusal for a wrong old password counts as a failed login of the
  // session's user; a user barred by the login limit is refused first.
  if (slot < 0 || PasswordChangeBarred(slot)) {
    error = kErrPasswordChangeBarred;
  } else if (!OpenPasswordChange(slot, type, sealed, request)) {
    error = kErrPasswordChangeUnconfirmed;
    NotePasswordChangeFailure(slot);
  } else {
    done = type == mpChangeDiscPassword ? Do_ChangeDiscPassword(request, slot, &error)
                                        : Do_ChangePassword(request, slot, &error);
    if (!done && error == kErrOldPassword) NotePasswordChangeFailure(slot);
  }
  ROSendBool(out, done ? 1 : 0);
  ROSendInt(out, error);
  return msgOK;
}

// The user search for a client: the user record image with the search
// value, then the two options (the low byte of each counts). The reply:
// found, the image as the search left it (its password fields blank, as
// in every user image sent), found among the global users, the count.
int16_t FindTheUser(mem_reader& in, m4area* out) {
  FileDesc2* reg = NameToVc(gdefsp, "UserVc");
  if (!reg || reg->recLength <= 0) return Refuse(mpFindTheUser, "no user register");
  record user(reg);
  if (!in.get_post(reg, user.get_dpr(), 1)) return Refuse(mpFindTheUser, "body does not read");
  const bool acceptWithoutCompanyRow = (in.get_int() & 0xFF) != 0;
  const bool byEmail = (in.get_int() & 0xFF) != 0;
  if (!in.complete()) return Refuse(mpFindTheUser, "body does not read");
  const FindUserResult found = Do_FindTheUser(user, acceptWithoutCompanyRow, byEmail);
  ROSendBool(out, found.found ? 1 : 0);
  ROSendPost(out, reg, user.get_dpr());
  ROSendBool(out, found.global ? 1 : 0);
  ROSendInt(out, found.count);
  return msgOK;
}

// The requests of other servers that ask this one for a user's or an
// identity's salted legacy value (users/u4pwserver.h): answered only in
// the configured role and only to the listed peers. A refusal is logged
// with the request and the address, never with what was asked.
int16_t RefusePeer(int16_t type, const std::string& peer) {
  std::string line = std::string(AcToCstr(type)) + " refused: " + peer.substr(0, 60) + " is not a configured peer";
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return msgNotAllowed;
}

int16_t SaltedPassword(const std::string& peer, mem_reader& in, m4area* out) {
  hstring code;
  in.get_string(code);
  const int32_t challenge = in.get_long();
  if (!in.complete()) return Refuse(vi_mpGetSaltedPassword, "body does not read");
  if (!PeerMayAskPasswords(peer, false)) return RefusePeer(vi_mpGetSaltedPassword, peer);
  int32_t salted = 0;
  const bool found = GetSaltedPassword(ToStd(code), challenge, &salted);
  ROSendLong(out, found ? 1 : 0);
  ROSendLong(out, salted);
  return msgOK;
}

int16_t IdentityPassword(int16_t type, const std::string& peer, mem_reader& in, m4area* out) {
  m4_uuid_t asker{};
  hstring email, unused;
  if (type == vi_mpGetKVIDPassword3) {
    in.read(&asker, sizeof asker);
    in.get_string(email);
  } else {
    in.get_string(unused);
    (void)in.get_long();
    if (type == vi_mpGetKVIDPassword2) {
      in.get_string(unused);
      in.get_string(email);
    } else {
      (void)in.get_long();
    }
  }
  const int32_t challenge = in.get_long();
  if (!in.complete()) return Refuse(type, "body does not read");
  if (!PeerMayAskPasswords(peer, true)) return RefusePeer(type, peer);
  std::string users, access;
  const int result = type == vi_mpGetKVIDPassword3
                         ? GetKVIDPassword2(challenge, ToStd(email), users, &asker, access)
                         : GetKVIDPassword(challenge, ToStd(email), users, &asker, access);
  ROSendLong(out, result);
  hstring text;
  ROSendStrm(out, text.copy_data(users.data(), int(users.size())));
  if (type == vi_mpGetKVIDPassword3) ROSendStrm(out, text.copy_data(access.data(), int(access.size())));
  return msgOK;
}

void SendText(m4area* out, const std::string& text) {
  if (text.empty()) {
    ROSendHandle(out, nullptr);
    return;
  }
  m4area* area = NewM4Area();
  AddToM4Area(area, text.data(), int32_t(text.size()));
  handle_dummy_struct* handle = M4AreaToHandle(area);
  FreeM4Area(area);
  ROSendHandle(out, handle);
  if (handle) m4free(handle);
}

int16_t GlobalUser(const std::string& peer, mem_reader& in, m4area* out) {
  hstring code;
  in.get_string(code);
  if (!in.complete()) return Refuse(vi_mpGetGlobalUser, "body does not read");
  if (!PeerMayAskPasswords(peer, false)) return RefusePeer(vi_mpGetGlobalUser, peer);
  std::string user, conf;
  const bool found = GetGlobalUserForPeer(ToStd(code), user, conf);
  ROSendLong(out, found ? 1 : 0);
  SendText(out, user);
  SendText(out, conf);
  return msgOK;
}

}  // namespace

bool IsPeerPasswordRequest(int16_t type) {
  return type == vi_mpGetSaltedPassword || type == vi_mpGetGlobalUser || type == vi_mpGetKVIDPassword ||
         type == vi_mpGetKVIDPassword2 || type == vi_mpGetKVIDPassword3;
}

int16_t DoPeerPasswordRequest(int16_t type, const std::string& peer, mem_reader& in, m4area* out) {
  switch (type) {
    case vi_mpGetSaltedPassword: return SaltedPassword(peer, in, out);
    case vi_mpGetKVIDPassword:
    case vi_mpGetKVIDPassword2:
    case vi_mpGetKVIDPassword3: return IdentityPassword(type, peer, in, out);
    case vi_mpGetGlobalUser: return GlobalUser(peer, in, out);
    default: return msgNotAllowed;
  }
}

bool IsLoginRequest(int16_t type) {
  return type == mpGetSaltForLogin || type == mpLogin || type == mpUpdateUserPasswordAsync || type == mpLogOffUser ||
         type == mpDisconnect || type == mpGetUserList || type == mpChangePassword || type == mpChangeDiscPassword || type == vi_mpLogin || type == mpFindTheUser ||
         type == vi_mpGetKorvelheimIDSession || type == mpGetEditFieldAccessForAccessGroup;
}

int16_t DoLoginRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpGetSaltForLogin: return GetSalt(in, out);
    case mpLogin: return Login(in, out);
    case mpUpdateUserPasswordAsync: return Upgrade(in);
    case mpLogOffUser: return LogOff(in);
    case mpDisconnect: return Disconnect();
    case mpGetUserList: return UserList(in, out);
    case mpChangePassword:
    case mpChangeDiscPassword: return ChangePassword(type, in, out);
    case vi_mpLogin: return LegacyLogin(in, out);
    case mpFindTheUser: return FindTheUser(in, out);
    case mpGetEditFieldAccessForAccessGroup: return ServeEditFieldAccess(GetThreadSlotno(), in, out);
    case vi_mpGetKorvelheimIDSession: {
      // The requesting session's own single-sign-on session.
      const std::string id = SlotKorvelheimID(GetThreadSlotno());
      hstring text;
      ROSendBool(out, 1);
      ROSendStrm(out, text.copy_data(id.data(), int(id.size())));
      return msgOK;
    }
    default: return msgNotAllowed;
  }
}
