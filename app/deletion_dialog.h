#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>

#include "platform/photos/deletion_confirmation.h"

namespace kestrum {

// Asks the user in a dialog before photos and videos leave the Pictures and Videos
// folders. The queue runner asks from its own thread and waits; the dialog shows on
// the main thread. Closing the dialog is a no; so is every question still open when
// the application shuts down (shutDown()), and every later one.
class DeletionDialog : public QObject, public DeletionConfirmation {
    Q_OBJECT
public:
    explicit DeletionDialog(QObject* parent = nullptr);
    ~DeletionDialog() override;

    bool confirmDeletion(const std::vector<LibraryAsset>& assets) override;
    void shutDown();

    // The question's texts, for the dialog and its tests.
    static QString title(const std::vector<LibraryAsset>& assets);
    static QString details(const std::vector<LibraryAsset>& assets);

signals:
    // Emitted on the main thread for each dialog shown (tests answer it).
    void dialogShown(QWidget* dialog);

private:
    struct Question {
        bool answered = false;
        bool yes = false;
    };
    void ask(std::shared_ptr<Question> question, std::vector<LibraryAsset> assets);
    void answer(const std::shared_ptr<Question>& question, bool yes);

    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<std::shared_ptr<Question>> open_;
    bool shutDown_ = false;
};

}  // namespace kestrum
