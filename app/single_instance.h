#pragma once

#include <filesystem>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include "platform/files/file_lock.h"

namespace kestrum {

// Makes this process the one running application, or hands this launch's
// arguments to the one that runs so that this process can end.
//
// The running application owns a name on the session bus and answers HandOver
// there. It also holds an flock on a file in the container: without a session
// bus the lock alone decides, and it keeps two sessions of one user (two buses)
// from running two applications, and so two queue runners, at once.
//
// claim() steps: export HandOver, ask for the name without queueing -> got it:
// take the lock (held elsewhere: give the name back, runningElsewhere) -> first;
// the name is taken: call the owner's HandOver (10 s at most) -> handedOver; the
// owner went away meanwhile: ask again (three times at most). No bus: the lock
// alone -> first or runningElsewhere.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,             // this process is the application; launched() brings later launches
        handedOver,        // the running application has this launch's arguments
        runningElsewhere,  // another one runs where it cannot be reached (another session, no bus)
    };

    static constexpr const char* busName = "com.kestrums.uploader";
    static constexpr const char* objectPath = "/com/kestrums/uploader";
    static constexpr const char* interfaceName = "com.kestrums.uploader.Launcher";

    // `lockFile`: none when there is no container to put it in.
    SingleInstance(QDBusConnection bus, QString name, std::optional<std::filesystem::path> lockFile,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim(const QStringList& arguments);

signals:
    // A later launch's whole command line; on the thread of this object.
    void launched(const QStringList& arguments);

private:
    friend class LauncherAdaptor;

    enum class Lock { taken, heldElsewhere };
    Lock takeLock();
    bool handOver(const QStringList& arguments);

    QDBusConnection bus_;
    QString name_;
    std::optional<std::filesystem::path> lockFile_;
    std::optional<FileLock> lock_;
    bool exported_ = false;
};

}  // namespace kestrum
