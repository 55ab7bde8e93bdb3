// The platform's Bluetooth serial link. This platform has none: the link
// is never in use and connects nowhere.
#pragma once

inline bool OSUseBluetoothComm() { return false; }
inline bool OSConnectBluetoothComm() { return false; }
// Sends the length-byte text over the link.
inline void OSOutBluetoothCommData(const unsigned char*) {}
// Reads up to n bytes into buffer; returns the count.
inline int OSReadBluetoothCommData(unsigned char*, int) { return 0; }
