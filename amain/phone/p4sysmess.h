// System messages to a session: a line with its sender that the client
// shows in its message line (server message 6).
#pragma once

#include <functional>
#include <string>

#include "base/m4slot.h"

// Sends the session of the slot a system message: the sender, then the
// text (each cut to 255 bytes). Nothing for a slot without a connection.
void SendSysMess(m4_slot_id slot, const char* text, const char* sender);
// The same for the thread's current slot.
void SendSysMess(const char* sender, const char* text);

// A system message to every session in normal use or logging in (title,
// then text): noRestart clears the start-as-server setting, goingDown
// refuses every later registration (status 8), minutes > 0 schedules the
// server's stop that many minutes later. beforeEach, when given, is told
// each receiving slot before its message goes.
void SendSystemMessage(const std::string& text, const std::string& title, int minutes, bool noRestart,
                       bool goingDown, const std::function<void(m4_slot_id)>& beforeEach = {});
// An alarm (server message 16: prefix, text, record reference) to every
// session in normal use whose mailbox name is exactly the one given (a
// shorter name that only begins it does not match). True when one was
// sent. Outside a server the alarm is shown here (AlarmMessage, without
// the prefix) when the thread's user is the mailbox's (or, without one, a
// single-user session's is). False at once inside a client/server send.
bool SendAlarmMessage(const std::string& text, const std::string& prefix, const std::string& mailbox,
                      const std::string& reference);
// Sends one alarm (server message 16: prefix, text, record reference) to
// the slot; false when it could not go.
bool SendAlarmToSlot(m4_slot_id slot, const std::string& prefix, const std::string& text,
                     const std::string& reference);
// Shows an alarm for the record the reference names: a position report
// ("PositionAlertVc") opens in its window (gOpenAlarmRecord, set by the
// window layer); any other record goes with its first key number and the
// text to the script routine "AlarmMessage" when the objects define it.
// Nothing for a reference that names no register here.
void AlarmMessage(const std::string& text, const std::string& reference);
extern std::function<void(const std::string& reference)> gOpenAlarmRecord;
