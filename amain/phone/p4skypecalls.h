// The Skype operations of the communications windows and the Skype glue of
// the idle pass. There is no Skype client on this platform: the platform
// interface never becomes ready, so calls and chats are only recorded
// (tests and the developer tools read the record), a transfer sends
// nothing and no Skype message is copied. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void SkypeOutboundCall(const std::string& target);
void SkypeStartChat(const std::string& name);
// The calls recorded ("SkypeOutboundCall +3725551234"), oldest first.
const std::vector<std::string>& SkypeCalls();
void ClearSkypeCalls();

// Sends "ALTER CALL <name key> TRANSFER <target>" for the first Skype call
// of the server queue (status 1, else 5, 2, 6), when the interface is ready.
void SkypeTransferCall(const std::string& target);
// Whether this installation wants a Skype connection: "Skypef" of
// "ClIntegrationBlock", the mail service, the "EnNoSkype" marker, the
// scripts' "HasSkypeConnection" and the machine's "SkypeConnection" setting.
bool ShouldConnectToSkype();
// Asks the platform to start the Skype interface unless it is attached.
void IdleSkypeAPIInit();
// Drops the queued Skype calls whose time is up.
void PollQueuedSkypeCalls();
// The idle task COPYSKYPEMESSAGES: on its first run (unless the marker
// "EnNoAutoImportSkypeChats" was present at start) notes the mail-service
// test and marks itself done. Nothing is copied.
void IdleCopySkypeMessages();
// The idle pass's Skype step (every COPYSKYPEMESSAGES run): the copy above,
// the interface start every 300 000 ms while a connection is wanted, and the
// queued calls while the interface is ready.
void SkypeIdleStep();

// A Skype user entry: its name and the data the interface gave for it.
struct SkypeUser {
  std::string name;
  std::string data;
};
// Frees the entry (null allowed).
void DisposeSkypeUser(SkypeUser* user);
