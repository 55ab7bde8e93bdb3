// Desktop notifications through the freedesktop notification service on
// the session bus (org.freedesktop.Notifications).
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "platform/osnotify.h"
#include "amac/qt/qtshell.h"
#include "amac/qt/qttext.h"

namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";

}  // namespace

// Receives the service's signals and hands them on.
class NotificationListener : public QObject {
  Q_OBJECT
 public slots:
  void actionInvoked(uint id, const QString& key) { OSNotificationActivated(id, key.toStdString()); }
  void closed(uint id, uint) { OSNotificationClosed(id); }
};

namespace {

NotificationListener* g_listener = nullptr;
const QString kConnection = QStringLiteral("tarno-notifications");

// The session bus as named now (a bus that was not there before is tried
// again at the next start).
QDBusConnection bus() { return QDBusConnection(kConnection); }

uint32_t show(const std::string& title, const std::string& text, const std::string& button) {
  QDBusInterface service(kService, kPath, kInterface, bus());
  if (!service.isValid()) return 0;
  QStringList actions{QStringLiteral("default"), QString()};
  if (!button.empty()) actions << QStringLiteral("action") << QtText(button);
  QDBusReply<uint> reply = service.call(QStringLiteral("Notify"), QStringLiteral("Tarno"), uint(0), QString(),
                                        QtText(title), QtText(text), actions, QVariantMap(), int(-1));
  return reply.isValid() ? reply.value() : 0;
}

void close_notification(uint32_t id) {
  QDBusInterface service(kService, kPath, kInterface, bus());
  if (service.isValid()) service.call(QStringLiteral("CloseNotification"), uint(id));
}

const OSNotificationService kQtService{show, close_notification};

}  // namespace

bool QtShellStartNotifications() {
  if (!bus().isConnected()) {
    QDBusConnection::disconnectFromBus(kConnection);
    // The address as the environment names it now.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QDBusConnection connection = address.isEmpty()
                                           ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection)
                                           : QDBusConnection::connectToBus(QString::fromUtf8(address), kConnection);
    if (!connection.isConnected()) {
      QDBusConnection::disconnectFromBus(kConnection);
      OSSetNotificationService(nullptr);
      return false;
    }
    delete g_listener;
    g_listener = new NotificationListener;
    bus().connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), g_listener,
                  SLOT(actionInvoked(uint, QString)));
    bus().connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), g_listener,
                  SLOT(closed(uint, uint)));
  }
  OSSetNotificationService(&kQtService);
  return true;
}

#include "qtnotify.moc"
