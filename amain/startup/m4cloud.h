// Cloud roles: which hosting role the running server has (the scripts and
// settings decide), the command-line set-up of cloud nodes and
// controllers (handed to script routines), and the request that asks the
// node of a hosting partner to create a hosted company server.
//
// The node of hosting partner p listens on 127.0.0.1, port 56328 + p; a
// partner whose port falls outside 1..65535 has no node.
//
// Request 184 ("vi_mpCreateLCS") body, big-endian, frozen:
//   a (32), b (32), c (32), five strings (each a 32-bit length, the bytes
//   and a zero pad byte when the length is odd), a small number (16), a
//   last number (32). The reply is one 16-bit boolean.
#pragma once

#include <cstdint>
#include <string>

class hstring;

bool IsCloudController();
bool IsCloudNode();
// True when "ServerIsCloudController" of "CloudSettingsBlock" is 2; the
// partner number is then "HostingPartner" (left unchanged otherwise).
bool IsCloudNode(int16_t* partner);
bool IsRemoteBackupsServer();

// The node port of the partner; -1 when outside 1..65535.
int CloudNodePort(int partner);

struct CreateLCSFields {
  int32_t a = 0, b = 0, c = 0;
  hstring* texts[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  int16_t small = 0;
  int32_t last = 0;
};
// The request body as sent on the wire.
std::string EncodeCreateLCSBody(const CreateLCSFields& fields);

// "--setup-cloudnode=": hands the node name, number, ports and set-up text
// to the routine "AutoSetupCloudNode2"; the caller ends the run. True when
// the routine ran and answered true.
bool AutoSetupCloudNode();
// "--autoconfigure-cloudcontroller": false (logged) when the name, code,
// API key or partner number is missing; otherwise true when the routine
// "AutoConfigureCloudController" ran (the caller ends the run then), and
// true without effect when no such routine is defined.
bool AutoConfigureCloudController(bool* ran);

// Runs the live-sync set-up again for every company of a server (not in a
// clone, nor in a run that imports a file at start) in the system
// language with the global program mode 4, and sets the sync-wanted
// status and both live-sync flags. Nothing elsewhere.
void RestartLiveSync();
