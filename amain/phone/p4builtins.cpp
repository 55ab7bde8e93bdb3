// The script built-ins of telephony: call reports, number normalisation and
// caller look-up, exchange kinds, DTMF and the Asterisk commands.
#include "phone/p4builtins.h"

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "platform/osnotify.h"
#include "phone/p4asterisk.h"
#include "phone/p4chat.h"
#include "phone/p4sysmess.h"
#include "phone/p4callerid.h"
#include "phone/p4callqueue.h"
#include "phone/p4pbx.h"
#include "records/m4record.h"
#include "vm/m4builtins.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

std::string PopText(glExecType* exec) {
  hstring h;
  Pop_m4str(h, exec);
  return Str(h);
}

bool PopRecordArg(record* out, glExecType* exec) {
  void* image = nullptr;
  FileDesc2* file = nullptr;
  BlockDesc* block = nullptr;
  int loop = 0;
  (void)Pop_record(&image, &file, &block, &loop, exec);
  if (exec->runError || !file || !image) return false;
  *out = record(file, image, nullptr);
  return true;
}

// CALLSTATUS(identifier, status, caller, recipient, kind, run hook).
int call_status(glExecType* exec, unsigned char*) {
  const bool runHook = Pop_bool(exec) != 0;
  const int kind = Pop_int(exec);
  const std::string recipient = PopText(exec), caller = PopText(exec);
  const int status = Pop_int(exec);
  const std::string id = PopText(exec);
  if (exec->runError) return 0;
  CallStatusFromQSL(id, status, caller, recipient, kind, runHook);
  return 1;
}

// ERICPOLSTATUS(identifier, status, caller, recipient): kind 5 with the hook.
int ericpol_status(glExecType* exec, unsigned char*) {
  const std::string recipient = PopText(exec), caller = PopText(exec);
  const int status = Pop_int(exec);
  const std::string id = PopText(exec);
  if (exec->runError) return 0;
  CallStatusFromQSL(id, status, caller, recipient, 5, true);
  return 1;
}

// NORMALIZEPHONENUMBER(number): empty when the number is refused.
int normalize_phone_number(glExecType* exec, unsigned char*) {
  const std::string number = PopText(exec);
  if (exec->runError) return 0;
  std::string out;
  if (!NormalizePhoneNumber(number, &out)) out.clear();
  hstring h;
  h.copy_data(out.data(), int(out.size()));
  Push_hstr(h, exec);
  return 1;
}

// GetCallerContactRecord(number, contact): the company the index found the
// contact in, -1 otherwise.
int get_caller_contact_record(glExecType* exec, unsigned char*) {
  record contact;
  const bool ok = PopRecordArg(&contact, exec);
  const std::string number = PopText(exec);
  if (exec->runError) return 0;
  int16_t company = -1;
  if (ok) (void)GetCallerContactRec(number, contact, int16_t(GetThreadCompno()), &company);
  contact.abandon();
  Push_int(company, exec);
  return 1;
}

int is_asterisk_pbx_type(glExecType* exec, unsigned char*) {
  const int type = Pop_long(exec);
  if (exec->runError) return 0;
  Push_bool(type >= 0 && type <= 10 && IsAsteriskPbxType(int16_t(type)) ? 1 : 0, exec);
  return 1;
}

int send_dtmf(glExecType* exec, unsigned char*) {
  const std::string digits = PopText(exec);
  if (exec->runError) return 0;
  PBXSendDTMF(digits);
  return 1;
}

// RestartAsterisk(code, mode).
int restart_asterisk(glExecType* exec, unsigned char*) {
  const int mode = Pop_int(exec);
  const std::string code = PopText(exec);
  if (exec->runError) return 0;
  (void)RestartAsterisk(code, int16_t(mode));
  return 1;
}

// ReloadAsteriskConfig(code, module).
int reload_asterisk_config(glExecType* exec, unsigned char*) {
  const std::string module = PopText(exec), code = PopText(exec);
  if (exec->runError) return 0;
  (void)ReloadAsteriskConfig(code, module);
  return 1;
}

// AsteriskManagerAction(PBX connection record, area with the lines).
int asterisk_manager_action(glExecType* exec, unsigned char*) {
  const m4area* area = Pop_area(exec);
  record pbx;
  const bool ok = PopRecordArg(&pbx, exec);
  if (exec->runError) return 0;
  if (ok && area) {
    hstring text;
    M4AreaToHStr(area, text);
    (void)AsteriskManagerAction(pbx, Str(text));
  }
  pbx.abandon();
  return 1;
}

// HasSoftphone(): the desktop SIP phone's library is present.
int has_softphone(glExecType* exec, unsigned char*) {
  Push_bool(HasLinphone() ? 1 : 0, exec);
  return 1;
}

// CurUserPBXConnections(): the session user's exchange connection codes;
// empty for a user without the softphone.
int cur_user_pbx_connections(glExecType* exec, unsigned char*) {
  std::string codes;
  (void)GetCurUserPBXConnections(codes);
  Push_cstr(codes.c_str(), exec);
  return 1;
}

// CHATCREATE(mailbox): a new chat with the mailbox invited; -1 none.
int chat_create(glExecType* exec, unsigned char*) {
  const std::string name = PopText(exec);
  if (exec->runError) return 0;
  Push_long(name.empty() ? -1 : InviteToChat(kNewChat, name), exec);
  return 1;
}

// CHATINVITE(chat, mailbox): true; a chat opened on the way (for -1) is
// killed again.
int chat_invite(glExecType* exec, unsigned char*) {
  const std::string name = PopText(exec);
  const int32_t chat = Pop_long(exec);
  if (exec->runError) return 0;
  const int32_t got = name.empty() ? chat : InviteToChat(chat, name);
  if (got != chat && got > 0) KillChat(got);
  Push_bool(1, exec);
  return 1;
}

// CHATTEXTROWCNT(chat): the lines memory keeps; 0 for an unknown chat.
int chat_text_row_count(glExecType* exec, unsigned char*) {
  const int32_t chat = Pop_long(exec);
  if (exec->runError) return 0;
  Push_long(CountChatTexts(chat), exec);
  return 1;
}

// CHATGETTHETEXT / CHATGETUSRTEXT(chat, index): the line (or its sender)
// counted from the newest (0); empty past the end or for an unknown chat.
int ChatLineField(glExecType* exec, bool sender) {
  const int32_t index = Pop_long(exec);
  const int32_t chat = Pop_long(exec);
  if (exec->runError) return 0;
  std::string text, from;
  GetChatTexts(chat, index, text, from);
  Push_cstr((sender ? from : text).c_str(), exec);
  return 1;
}
int chat_get_the_text(glExecType* exec, unsigned char*) { return ChatLineField(exec, false); }
int chat_get_usr_text(glExecType* exec, unsigned char*) { return ChatLineField(exec, true); }

// CHATADDTEXT(chat, text): distributes the line without a beep.
int chat_add_text(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  const int32_t chat = Pop_long(exec);
  if (exec->runError) return 0;
  DistributeChatText(chat, text, false);
  return 1;
}

// USERONLINE(mailbox): a session of that mailbox is logged in.
int user_online(glExecType* exec, unsigned char*) {
  const std::string name = PopText(exec);
  if (exec->runError) return 0;
  Push_bool(UserOnline(name) ? 1 : 0, exec);
  return 1;
}

// SENDSYSTEMMESSAGE(text, title, minutes, no restart, going down, unused).
int send_system_message(glExecType* exec, unsigned char*) {
  (void)Pop_int(exec);
  const bool goingDown = Pop_int(exec) != 0;
  const bool noRestart = Pop_int(exec) != 0;
  const int32_t minutes = Pop_long(exec);
  const std::string title = PopText(exec), text = PopText(exec);
  if (exec->runError) return 0;
  SendSystemMessage(text.substr(0, 255), title.substr(0, 255), minutes, noRestart, goingDown);
  return 1;
}

// SENDALARMMESSAGE(text, prefix, mailbox, record reference).
int send_alarm_message(glExecType* exec, unsigned char*) {
  const std::string reference = PopText(exec), mailbox = PopText(exec), prefix = PopText(exec),
                    text = PopText(exec);
  if (exec->runError) return 0;
  Push_bool(SendAlarmMessage(text, prefix, mailbox, reference) ? 1 : 0, exec);
  return 1;
}

}  // namespace

void InstallPhoneBuiltins() {
  SetBuiltin(kFamilyM4Function2, 242, send_system_message);
  SetBuiltin(kFamilyM4Function2, 251, send_alarm_message);
  SetBuiltin(kFamilyM4Function5, 123, has_softphone);
  SetBuiltin(kFamilyM4Function5, 186, cur_user_pbx_connections);
  SetBuiltin(kFamilyM4Function2, 227, chat_create);
  SetBuiltin(kFamilyM4Function2, 228, chat_invite);
  SetBuiltin(kFamilyM4Function2, 229, chat_text_row_count);
  SetBuiltin(kFamilyM4Function2, 230, chat_get_usr_text);
  SetBuiltin(kFamilyM4Function2, 231, chat_get_the_text);
  SetBuiltin(kFamilyM4Function2, 232, chat_add_text);
  SetBuiltin(kFamilyM4Function2, 233, user_online);
  SetBuiltin(kFamilyM4Function3, 181, call_status);
  SetBuiltin(kFamilyM4Function3, 167, ericpol_status);
  SetBuiltin(kFamilyM4Function3, 22, normalize_phone_number);
  SetBuiltin(kFamilyM4Function4, 185, get_caller_contact_record);
  SetBuiltin(kFamilyM4Function4, 164, is_asterisk_pbx_type);
  SetBuiltin(kFamilyM4Function5, 22, send_dtmf);
  SetBuiltin(kFamilyM4Function5, 149, restart_asterisk);
  SetBuiltin(kFamilyM4Function4, 139, reload_asterisk_config);
  SetBuiltin(kFamilyM4Function5, 150, asterisk_manager_action);
}
