// The card-payment host link (slot kind 38): one TCP connection to the
// payment host with a framed, acknowledged text protocol. Scripts send with
// SendBambora(area); data frames from the host run the script routine
// "BamboraTreatMessage", frames given up run "BamboraTreatMessageFailed".
//
// Frame (ASCII, numbers decimal and zero-padded):
//   STX, "020200", code "000", sequence (3), type (1), length (6), data,
//   checksum (3), ETX
// Types: '0' data, '1' answered with an acknowledgement, '2' acknowledged,
// '3' refused. The data field is escaped (DLE -> DLE 0x10, STX -> DLE 0x11,
// ETX -> DLE 0x12); the length and the checksum (XOR of every byte from STX
// to the last data byte, 000..255) cover the escaped form.
//
// Sequence numbers of data frames: a link starts at 999; after n comes
// n + 1, and after 998 and 999 comes 0. Every data frame stays in the
// link's acknowledgement list until acknowledged or given up: a refusal
// sends it again (at most four times, the fifth gives it up); the idle
// task "HOST2T" sends again, every second, the first frame not sent in
// the last second, and gives up frames sent five times.
//
// The link record, the slot's copy of the sending script's variables and
// the payment slot are guarded by the server mutex. Scripts never run with
// it held.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

struct glExecType;

// The global payment-terminal slot: -1 when none.
socket_ref PaymentTerminalSocket();

// Sends one message on the link of the slot, making the link first when
// the slot has none (the slot given is the payment slot). A length of 0
// closes every link of the kind and connects anew without sending. When no
// link can be made nothing is sent (the failed attempt is logged).
void SendHost2T(glExecType* exec, socket_ref slot, const void* data, int length);

struct Host2tEntry;

// REQUIRES the server mutex. Appends the frame to the acknowledgement list
// when keep is set (taking the link's sequence number) and sends it at
// once unless queue_only is set. False for a slot without a link.
bool SendFrame(socket_ref slot, const std::string& frame, bool keep, bool queue_only);
// REQUIRES the server mutex. Sends an acknowledgement ('2') or a refusal
// ('3') of the sequence, with an empty data field; it is not kept.
void SendAck(socket_ref slot, int sequence, bool positive);
// Handles received bytes of the link: called on the main thread by the
// received-message dispatch. Incomplete frames wait for their rest (at
// most 64 KiB are kept: past that the link is closed, logged).
void TreatHost2TMessage(socket_ref slot, const void* bytes, int length);
// The resend and give-up step of the payment slot's link (idle task).
void PollHost2t();
// Gives the entry up: the script routine "BamboraTreatMessageFailed" gets
// its whole frame; then the entry is freed. The entry is already out of
// its list.
void TreatMessageFailed(socket_ref slot, Host2tEntry* entry);

// REQUIRES the server mutex. Frees the slot's link record and variables
// and forgets the payment slot when it was this one (teardown of the slot).
void ForgetHost2tSlot(socket_ref slot);

// The framing (also for tests): the escaped data and a whole frame.
std::string Host2tEscape(const void* data, int length);
std::string Host2tFrame(int sequence, char type, const std::string& escaped);
// The number of frames waiting for an acknowledgement on the slot's link,
// -1 for a slot without a link.
int Host2tPending(socket_ref slot);
