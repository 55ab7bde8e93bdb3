// Links to outside devices that scripts drive over TCP: the NT7000 payment
// terminal (its own frame), the shared payment link (Rahaxi, EFTPOS,
// Posnet: the script's bytes unframed) and the TESA HT28 lock link. The
// program opens each link from its settings block, frames or passes the
// bytes, and hands every reply to a script routine of a fixed name
// ("ReceiveNT7000", "ReceiveRahaxiReply", "ReceivePosnetReply",
// "EFTPOSTreatMessage", "ReceiveTESAHT28Reply").
//
// NT7000 frame, both directions, big-endian: 87 CD, header length 00 08,
// data length (16), type (16), data. Types: 1 data, 2 the terminal closes,
// 3 nothing, 4 keep-alive asked, 5 keep-alive answer.
#pragma once

#include <cstdint>
#include <string>

// The bytes of an NT7000 frame; data over 65,535 bytes makes none ("").
std::string Nt7000Frame(uint16_t type, const void* data, size_t length);

// Open the NT7000 link ("NT7000Block"), the shared payment link as a
// Rahaxi link ("RahaxiBlock") and the lock link ("ELockSystemBlock") from
// their settings' host and port; the link stays closed without them.
void InitNT7000();
void InitRahaxi();
void InitTESAHT28();

// Sends a type-1 frame on the NT7000 link, opening it first (with its
// first-open frame) when closed; data over 65,535 bytes is refused
// (logged). False when nothing was sent.
bool SendNT7000(const void* data, size_t length);
// The data links: the bytes unchanged; the link opened first when closed.
// SendPosnet answers 1 when the socket layer refused the bytes, else 0
// (also when no link opened); SendTESAHT28 0 after sending, 25920 when no
// link could be opened.
void SendRahaxi(const void* data, size_t length);
void SendEFTPOS(const void* data, size_t length);
int SendPosnet(const std::string& host, int port, int timeout, const void* data, size_t length);
int SendTESAHT28(const void* data, size_t length);

// A frame from the terminal (the socket layer cut it by its lengths):
// checked, answered or handed to "ReceiveNT7000". Also used by the fuzzer.
void TreatNt7000Frame(int socket, const unsigned char* bytes, size_t length);

// Registers the received-message handlers of the device socket kinds and
// the built-ins behind them.
void InstallDeviceLinks();
