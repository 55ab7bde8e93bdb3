// Desktop notifications: a title, a text, an optional action button and a
// payload the caller allocated (malloc); the user's answer comes back by
// the notification service's id.
//
// Payloads are kept in a table keyed by the id the service gave, never
// handed to the service: an answer for an id not in the table (another
// program's, or one already closed) is ignored, and each payload is freed
// exactly once, when its notification leaves. Answers: an activation gives
// 1 (the notification itself), 2 (its action button), other activations
// 0; a notification that closes without having been activated gives 4;
// one closing after its activation is only freed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct NotificationData {
  int32_t kind;  // 0 a phone call, 2 a plain message
  void* call;    // the phone's call object; null for messages
};

// The service that shows notifications (the desktop shell sets it when a
// notification service answers on the session bus).
struct OSNotificationService {
  // Shows one; the service's id, 0 when it failed.
  uint32_t (*show)(const std::string& title, const std::string& text, const std::string& button);
  void (*close)(uint32_t id);
};
void OSSetNotificationService(const OSNotificationService* service);

// "responsehandlerp[<process id>]".
std::string GetNotifiationResponseIdentifier();
// Shows the notification; seconds > 0 removes it that many seconds later
// (an idle task). The id, 0 when nothing shows (the payload is then freed
// at once). Texts are length-byte strings.
uint32_t OSShowNotification(const unsigned char* title, const unsigned char* text, const unsigned char* button,
                            const unsigned char* identifier, NotificationData* payload, int seconds);
// Without a notification service: the (title, text) of the last 100
// notifications shown, oldest first.
const std::vector<std::pair<std::string, std::string>>& HeadlessNotifications();
void HeadlessNotificationsReset();
// Removes the notification of the id, or every one with the identifier.
void OSRemoveNotification(uint32_t id);
void OSRemoveNotification(const char* identifier);

// The service's answers (main thread).
void OSNotificationActivated(uint32_t id, const std::string& actionKey);
void OSNotificationClosed(uint32_t id);
// Notifications shown and not yet closed.
int OSOpenNotifications();

// The window shell's handling of an answer: acts on a phone call's
// payload (kind 0) only: 1 and 2 answer the call, 4 rejects it, each only
// while the phone is present (the phone sets gOSCallAnswer).
enum kNotificationResponseType : int32_t {
  kNotificationNoAnswer = 0,
  kNotificationClicked = 1,   // the notification itself: accept
  kNotificationAction = 2,    // its action button: accept
  kNotificationDismissed = 4, // closed unanswered: reject
};
void HandleNotificationResponse(kNotificationResponseType answer, NotificationData* payload);
struct OSCallAnswerHooks {
  void (*accept)(void* call);
  void (*reject)(void* call);
};
extern OSCallAnswerHooks gOSCallAnswer;
// The built-in SIP phone, which the telephony layer registers at start-up:
// present (its library loads with every function it needs) and whether
// its microphone is off. Without the registration there is no phone.
struct OSPhoneQueries {
  bool (*present)();
  bool (*muted)();
};
extern OSPhoneQueries gOSPhone;
inline bool HasLinphone() { return gOSPhone.present && gOSPhone.present(); }
inline bool LinPhoneMuted() { return gOSPhone.muted && gOSPhone.muted(); }
