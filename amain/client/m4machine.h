// The identity of the machine and session: the slot's machine and
// terminal fields for scripts and printing, this machine's addresses and
// the public host name that other programs reach it by. The company locks
// (LockCompany, CompanyLockLevel) are the company table's
// (records/m4companies.h).
#pragma once

#include <cstdint>
#include <string>

#include "records/m4companies.h"

// The session slot's fields of the thread (empty, or false, when the
// thread serves no slot or the slot does not carry the field).
std::string CurMailboxName();
std::string CurMachineName();
std::string CurBranchID();
std::string CurTerminalID();
// The slot's machine address when it has one, else FirstLocalIP().
std::string CurIpAddress();
// This machine's first address that is neither "localhost" nor begins
// with "127"; empty when there is none.
std::string FirstLocalIP();
// The address the server listens on unless it is "0.0.0.0" or the socket
// layer is not running; otherwise FirstLocalIP().
std::string SrvIPAddress();

// The name others reach this program by: --public-host-name= when given,
// else SrvIPAddress().
std::string PublicHostName();
// The web port the server named at registration (0 none).
int32_t ServerWebPort();
void SetServerWebPort(int32_t port);
// "host:webport" for links the server writes (request 2025): the public
// host name followed by ":" and the web port learned at registration; an
// empty host gives an empty text.
std::string DoGetServerAddressAndWebPort();
