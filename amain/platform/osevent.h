// The application's event queue: user events (keys, modifier changes,
// mouse) and application events waiting for the main thread.
//
// Without a display nothing produces mouse events yet; key and modifier
// events come from whatever front end is attached (tests post them). The
// queue belongs to the main thread; other threads post through
// OSPerformOnMainThread.
#pragma once

#include <cstdint>

#include "platform/osrunloop.h"

enum OSEventType : uint8_t {
  kOSEventKeyDown = 1,
  kOSEventFlagsChanged = 2,     // the held modifier keys changed
  kOSEventLeftMouseDown = 3,
  kOSEventLeftMouseUp = 4,
  kOSEventLeftMouseDragged = 5,
  kOSEventMouseMoved = 6,
  kOSEventAppKitDefined = 7,
  kOSEventSystemDefined = 8,
  kOSEventApplicationDefined = 9,
  kOSEventPeriodic = 10,
};

// Event masks: one bit per type.
constexpr uint32_t OSEventMask(OSEventType type) { return 1u << type; }
constexpr uint32_t kOSAnyEventMask = 0xffffffffu;

// Modifier bits of an event, as the toolkit numbers them.
constexpr uint32_t kOSShiftKeyMask = 1u << 17;
constexpr uint32_t kOSControlKeyMask = 1u << 18;
constexpr uint32_t kOSOptionKeyMask = 1u << 19;
constexpr uint32_t kOSCommandKeyMask = 1u << 20;

struct OSEvent {
  OSEventType type;
  uint32_t modifiers;
  char chars[32];  // key events: the characters, ignoring modifiers (UTF-8)
  int32_t data;    // application-defined events: the poster's number
};

// Appends an event to the queue. Main thread only.
void OSPostEvent(const OSEvent& event);
// Events waiting.
int OSQueuedEventCount();
// Drops every queued event.
void OSFlushEvents();

// Takes the first queued event whose type is in the mask (events of other
// types keep their places). While there is none, runs run-loop passes of
// the mode until untilMs; a deadline already past gives one pass that does
// not wait. False when no event came in time, or when the run loop is
// asked to stop.
bool OSNextEvent(uint32_t mask, uint64_t untilMs, OSRunLoopMode mode, OSEvent* out);
