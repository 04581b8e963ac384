// The real power-off: systemd-logind's Manager.PowerOff on the system bus, not interactive.
// Compiled into the shipped encoder program only; it refuses when the environment says this is a
// test or a demo.
#include "companions/encoder/power_off_logind.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdlib>
#include <memory>

namespace qvenc {

namespace {

class LogindPowerOff : public PowerOff {
public:
    bool available(std::string& why) override {
        if (std::getenv(NO_POWER_OFF_VARIABLE) == nullptr) return true;
        why = std::string("not powering off: ") + NO_POWER_OFF_VARIABLE + " is set (a test or demo run)";
        return false;
    }
    bool power_off(std::string& error) override {
        if (!available(error)) return false;
        std::unique_ptr<QCoreApplication> app;
        int argc = 1;
        char name[] = "QVenc";
        char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            error = "the system bus cannot be reached: " + bus.lastError().message().toStdString();
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "PowerOff");
        call << false;  // not interactive: no password question
        const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            error = "the power-off was refused: " + reply.errorName().toStdString() + ": " +
                    reply.errorMessage().toStdString();
            return false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<PowerOff> logind_power_off() { return std::make_unique<LogindPowerOff>(); }

}  // namespace qvenc
