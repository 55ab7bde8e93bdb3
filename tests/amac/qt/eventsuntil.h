// Serving the Qt event loop in the desktop tests until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

// Waits (events served) until the condition holds; false after a
// generous bound.
inline bool EventsUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTimer guard;
    guard.start(200);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}
