/*
 * Settles at launch which process stays the application, using a name on the session bus first and
 * a file lock second. A process that finds the name taken sends its arguments to the owner, where
 * the exported object turns the call into the launched() signal. The bus connection, the name and
 * the lock belong to one SingleInstance, which has to live as long as the application does.
 */
#include "app/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "core/diagnostics_log.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

// What the running application exports on the bus.
class LauncherAdaptor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kestrums.uploader.Launcher")
public:
    // Being a child of the owner, the adaptor is deleted with it and its pointer stays valid.
    explicit LauncherAdaptor(SingleInstance* owner) : QObject(owner), owner_(owner) {}

public slots:
    // Only compared with the known switches; nothing in them is run or opened.
    Q_SCRIPTABLE void HandOver(const QStringList& arguments) { emit owner_->launched(arguments); }

private:
    SingleInstance* owner_;
};

namespace {

constexpr int handOverMilliseconds = 10'000;
constexpr int attempts = 3;

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString name, std::optional<std::filesystem::path> lockFile,
                               QObject* parent)
    : QObject(parent), bus_(std::move(bus)), name_(std::move(name)), lockFile_(std::move(lockFile)) {}

SingleInstance::~SingleInstance() {
    // Registration fails if the path is already in use, and then the object found there is not
    // this one's to remove.
    if (exported_) bus_.unregisterObject(QString::fromLatin1(objectPath));
}

SingleInstance::Lock SingleInstance::takeLock() {
    // Without a lock file the answer is the same as for a lock obtained, which leaves the decision
    // to the bus.
    if (!lockFile_) return Lock::taken;
    try {
        // The lock is kept in a member so that it outlasts this call and is held for the life of
        // the object.
        lock_ = FileLock::tryAcquire(*lockFile_);
        return lock_ ? Lock::taken : Lock::heldElsewhere;
    } catch (const FileError& error) {
        // Nothing to lock with: the bus, when there is one, still keeps one instance.
        log("launch: " + error.description());
        return Lock::taken;
    }
}

bool SingleInstance::handOver(const QStringList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(name_, QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(interfaceName), QStringLiteral("HandOver"));
    call << arguments;
    // Blocks the calling thread. With three attempts of 10 seconds each, a silent owner can hold
    // up a launch for about 30 seconds.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, handOverMilliseconds);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    log("launch: the running application did not take the launch: " + reply.errorMessage().toStdString());
    return false;
}

SingleInstance::Claim SingleInstance::claim(const QStringList& arguments) {
    if (!bus_.isConnected()) {
        log("launch: no session bus; the lock file alone keeps one application running");
        return takeLock() == Lock::taken ? Claim::first : Claim::runningElsewhere;
    }
    // Exported before the name is requested, because another launch may call as soon as the name
    // has an owner.
    exported_ = bus_.registerObject(QString::fromLatin1(objectPath), new LauncherAdaptor(this),
                                    QDBusConnection::ExportScriptableSlots);
    QDBusConnectionInterface* names = bus_.interface();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Without queueing the bus answers at once instead of lining this process up as the next
        // owner, and no later launch can take the name over.
        const auto asked = names->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
        // An error here is not the same as a name already taken: asking again is skipped and the
        // lock decides.
        if (!asked.isValid()) {
            log("launch: the session bus refused the name: " + asked.error().message().toStdString());
            return takeLock() == Lock::taken ? Claim::first : Claim::runningElsewhere;
        }
        if (asked.value() == QDBusConnectionInterface::ServiceRegistered) {
            if (takeLock() == Lock::taken) return Claim::first;
            // Keeping the name would draw later launches to a process that is not the application.
            names->unregisterService(name_);
            return Claim::runningElsewhere;
        }
        // On failure the owner may have ended meanwhile, so the next round asks for the name again
        // and can win it.
        if (handOver(arguments)) return Claim::handedOver;
    }
    return Claim::runningElsewhere;
}

}  // namespace kestrum

#include "single_instance.moc"
