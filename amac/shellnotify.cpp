#include "platform/osnotify.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4log.h"
#include "startup/m4idle.h"

OSCallAnswerHooks gOSCallAnswer{nullptr, nullptr};
OSPhoneQueries gOSPhone{nullptr, nullptr};

namespace {

// The payload is the caller's, handed over: freed with its notification,
// or at the end of the program when one is still shown.
struct FreePayload {
  void operator()(NotificationData* payload) const { std::free(payload); }
};
struct Shown {
  std::string identifier;
  std::unique_ptr<NotificationData, FreePayload> payload;
  bool answered;
};

const OSNotificationService* g_service = nullptr;
std::map<uint32_t, Shown> g_shown;  // main thread only

std::string ptext(const unsigned char* text) {
  return text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : std::string();
}

// The timed removal's idle task: removes the notifications of its
// argument (the identifier) and ends.
int remove_notification_task(idle_task* task) {
  std::string identifier(task->argument.data() ? task->argument.data() : "", size_t(task->argument.length()));
  OSRemoveNotification(identifier.c_str());
  return 0;
}

void schedule_removal(const std::string& identifier, int seconds) {
  static bool actionSet = false;
  if (!actionSet) {
    SetIdleTaskAction(kTaskRemoveNotification, remove_notification_task);
    actionSet = true;
  }
  DateM4TimeRec when{};
  GetCurrentDateTime(&when);
  AddSecondsToDateTime(&when, seconds);
  hstring key, description, empty, argument;
  key.copyc("REMOVENOTIFICATION");
  description.copyc("Remove Notification");
  argument.copyc(identifier.c_str());
  auto* task = new idle_task(kTaskRemoveNotification, kTaskBuiltIn, &when, key, description, empty, argument, empty, empty);
  task->enqueue(0);
}

}  // namespace

void OSSetNotificationService(const OSNotificationService* service) { g_service = service; }

std::string GetNotifiationResponseIdentifier() {
  char text[64];
  std::snprintf(text, sizeof text, "responsehandlerp[%i]", int(getpid()));
  return text;
}

namespace {
std::vector<std::pair<std::string, std::string>> g_headless;
}  // namespace

const std::vector<std::pair<std::string, std::string>>& HeadlessNotifications() { return g_headless; }
void HeadlessNotificationsReset() { g_headless.clear(); }

uint32_t OSShowNotification(const unsigned char* title, const unsigned char* text, const unsigned char* button,
                            const unsigned char* identifier, NotificationData* payload, int seconds) {
  if (!g_service || !g_service->show) {
    // Without a notification service (headless) the notification is kept
    // for reading back, the last 100 at most.
    if (g_headless.size() >= 100) g_headless.erase(g_headless.begin());
    g_headless.emplace_back(ptext(title), ptext(text));
  }
  const uint32_t id = g_service && g_service->show ? g_service->show(ptext(title), ptext(text), ptext(button)) : 0;
  if (id == 0) {
    // Nothing will ever answer for it.
    std::free(payload);
    return 0;
  }
  // A notification shown again under its id replaces the old one (and its payload).
  g_shown[id] = Shown{ptext(identifier), std::unique_ptr<NotificationData, FreePayload>(payload), false};
  if (seconds > 0) schedule_removal(ptext(identifier), seconds);
  return id;
}

void OSRemoveNotification(uint32_t id) {
  if (g_shown.find(id) == g_shown.end()) return;
  if (g_service && g_service->close) g_service->close(id);
}

void OSRemoveNotification(const char* identifier) {
  std::vector<uint32_t> ids;
  for (const auto& [id, shown] : g_shown) {
    if (shown.identifier == identifier) ids.push_back(id);
  }
  for (uint32_t id : ids) OSRemoveNotification(id);
}

void OSNotificationActivated(uint32_t id, const std::string& actionKey) {
  auto it = g_shown.find(id);
  if (it == g_shown.end() || it->second.answered) return;
  it->second.answered = true;
  const kNotificationResponseType answer = actionKey == "default"  ? kNotificationClicked
                                           : actionKey == "action" ? kNotificationAction
                                                                   : kNotificationNoAnswer;
  HandleNotificationResponse(answer, it->second.payload.get());
}

void OSNotificationClosed(uint32_t id) {
  auto it = g_shown.find(id);
  if (it == g_shown.end()) return;
  if (!it->second.answered) HandleNotificationResponse(kNotificationDismissed, it->second.payload.get());
  g_shown.erase(it);
}

int OSOpenNotifications() { return int(g_shown.size()); }

void HandleNotificationResponse(kNotificationResponseType answer, NotificationData* payload) {
  if (!payload || payload->kind != 0) return;
  if ((answer == kNotificationClicked || answer == kNotificationAction) && gOSCallAnswer.accept)
    gOSCallAnswer.accept(payload->call);
  if (answer == kNotificationDismissed && gOSCallAnswer.reject) gOSCallAnswer.reject(payload->call);
}
