// Shared by the network, web and device topic files of the built-ins.
#pragma once

struct glExecType;

// Pops the member's declared arguments, whatever their kinds (b4devices.cpp).
void PopDeclaredArgs(int family, int index, glExecType* exec);
