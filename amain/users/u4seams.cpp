#include "users/u4seams.h"

#include "base/m4thread.h"
#include "engine/d4hooks.h"
#include "net/s4nethooks.h"
#include "records/m4rechooks.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "users/u4curuser.h"
#include "users/u4linesessions.h"
#include "users/u4recidtext.h"
#include "users/u4userslist.h"
#include "users/u4viewfilter.h"

void InitUsersSeams() {
  gEngineHooks.recordIdText = BuildRecordIdStr2;
  gEngineHooks.currentUserSign = CurrentUserSign;
  gEngineHooks.clientLoggedIn = [] { return IsClientLoggedin(nullptr); };
  // The records layer's server messages, locks and user signs.
  gRecordsHooks.sendServerMessageToAll = SendServerMessageToAll;
  gRecordsHooks.serverMessagesWanted = ServerMessagesWanted;
  gRecordsHooks.sendServerMessageToSlot = SendServerMessageToSlot;
  gRecordsHooks.setSeveralSessionsPerMachine = SetSeveralSessionsPerMachine;
  gRecordsHooks.getCurUser = GetCurUser;
  gRecordsHooks.setUserSign = SetUserSign;
  gRecordsHooks.curSlotSessionId = CurSlotSessionId;
  gRecordsHooks.curSlotSocket = CurSlotSocket;
  gRecordsHooks.findSlot = FindSlot;
  gRecordsHooks.slotSign = SlotSign;
  gRecordsHooks.slotRefusesRegister = SlotRefusesRegister;
  gRecordsHooks.slotRefusesBlock = SlotRefusesBlock;
  // The limited-access question is the thread's slot's: asked for another
  // slot, the thread serves that one while it is answered.
  gRecordsHooks.slotHidesRecord = [](m4_slot_id slot, FileDesc2* reg, void* image) {
    const m4_slot_id served = GetThreadSlotno();
    if (slot != served) SetThreadSlotno(slot);
    const bool hidden = !SessionMaySeeRecord(reg, image);
    if (slot != served) SetThreadSlotno(served);
    return hidden;
  };
  gRecordsHooks.oneClientTest = OneClientTest;
  gRecordsHooks.slotClientMode = SlotClientMode;
  // A closing socket's sessions let go of it.
  gNetHooks.releaseSocketSlots = [](socket_ref socket, void (*done)(m4_slot_id slot)) {
    for (m4_slot_id slot = FirstSlotWithSocket(socket); slot != -1; slot = FirstSlotWithSocket(socket)) {
      SetSlotSocket(slot, -1);
      done(slot);
    }
  };
  InitUsersLineSeams();
}
