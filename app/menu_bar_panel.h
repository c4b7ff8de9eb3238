#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "ui/model_binding.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kestrum {

class BackgroundUploader;
class ElidedLabel;
class StyledLabel;
class UploaderChanges;

// What the queue runner is doing, shown in the tray's panel (and, where the
// desktop has no tray, in the settings window): the current upload with its
// progress and speed, a pause, the last summary, originals that could not be
// moved to the Trash, jobs that failed, and the way to the settings window or out.
// It holds no state: each change of the runner redraws it from the runner's values.
class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    // Where it shows: the tray's pop-up (320 wide, as tall as what it shows, with a
    // border), or a page of the settings window (its content at the top, and no
    // button that opens the window it is in).
    enum class Place { tray, window };

    // `open` and `quit`: the application's "Open Kestrum Uploader" and "Quit".
    MenuBarPanel(BackgroundUploader& uploader, UploaderChanges& changes, std::function<void()> open,
                 std::function<void()> quit, QWidget* parent = nullptr, Place place = Place::tray);

    static constexpr int panelWidth = 320;

    void redraw();
    // A job runs, or the queue waits for the user: paused, the keyring locked, a
    // job to retry, originals for the Trash.
    bool needsUser() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A caption line of the summary whose symbol tells whether anything was removed.
    struct ResultLine {
        QWidget* row = nullptr;
        QWidget* removed = nullptr;
        QWidget* notRemoved = nullptr;
        StyledLabel* text = nullptr;
    };

    QPushButton* button(const QString& title, QWidget* parent) const;
    QWidget* makeCurrentJob();
    QWidget* makeSummary();
    QWidget* makeKeyringWait();
    QWidget* makePendingTrash();
    void redrawFailedJobs();
    void togglePause();
    ResultLine makeResultLine(const QString& description, QWidget* parent);
    static void showResultLine(ResultLine& line, const std::optional<std::string>& text, bool removed);

    void fitHeight();

    BackgroundUploader& uploader_;
    Place place_;
    std::function<void()> open_;
    std::function<void()> quit_;

    QPushButton* pause_ = nullptr;
    QWidget* current_ = nullptr;
    ElidedLabel* destination_ = nullptr;
    QProgressBar* progress_ = nullptr;
    StyledLabel* count_ = nullptr;
    StyledLabel* speed_ = nullptr;
    std::vector<QWidget*> nameRows_;
    std::vector<ElidedLabel*> names_;
    StyledLabel* status_ = nullptr;
    QWidget* summary_ = nullptr;
    StyledLabel* summaryText_ = nullptr;
    ResultLine trashLine_;
    ResultLine photosLine_;
    QWidget* keyringWait_ = nullptr;
    QWidget* pendingTrash_ = nullptr;
    StyledLabel* pendingCount_ = nullptr;
    StyledLabel* pendingAdvice_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    StyledLabel* waiting_ = nullptr;
    QVBoxLayout* failedJobs_ = nullptr;
    QString failedKey_;
    ModelBinding binding_;
};

}  // namespace kestrum
