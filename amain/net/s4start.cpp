#include "net/s4start.h"

#include "amac/osapp.h"

void InitializeBonjour() {}

void InitTX() { OSInitTX(); }

void StartTcpIpServer() {}

void StartEmailFetchers(int) {}

void FindTarnoServerWithBonjour() {}
