// Waiting in the desktop tests for what the event loop brings: events are
// served until the condition holds, with a generous bound.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

// False when the condition still fails after the bound.
inline bool QtUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Wakes the wait when no event comes, so that the bound is seen.
    QTimer guard;
    guard.start(200);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}
