// The floating "Reconnecting" window shown while the client connects to
// its server again. This platform layer has no native windows: the window
// is a state the core and tests can read, and opening and closing it is
// logged by the caller.
#pragma once

#include <atomic>

inline std::atomic<int>& ReconnectingWindowState() {
  static std::atomic<int> state{0};  // 1 while open
  return state;
}
inline std::atomic<int>& ReconnectingWindowOpenCount() {
  static std::atomic<int> count{0};
  return count;
}
inline void OpenReConnectingWindow() {
  if (ReconnectingWindowState().exchange(1) == 0) ReconnectingWindowOpenCount()++;
}
// Keeps the window responsive for ms milliseconds between attempts.
inline void PollReConnectWindow(int ms) { (void)ms; }
inline void CloseReConnectingWindow() { ReconnectingWindowState().store(0); }
inline bool ReConnectingWindowIsOpen() { return ReconnectingWindowState().load() != 0; }
