// The script built-ins of string lists, installed into the dispatcher.
#pragma once

void InstallStringListBuiltins();
