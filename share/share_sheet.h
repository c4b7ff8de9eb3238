#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "share/share_model.h"
#include "ui/model_binding.h"

class QScrollArea;

namespace kestrum {

class DonePane;
class FinishedPane;
class HandedOffPane;
class HandingOffPane;
class ReadyPane;
class ShareHeader;
class SheetButtonBar;
class SignInPane;
class UploadingPane;
class Workspace;

// The share sheet of kestrum-share: a window of fixed size with the header, the
// pane of the share's phase (it scrolls when it is longer than the window) and the
// phase's buttons. It only shows the model: every control writes into it, every
// button calls it, and the model ends the share. Escape presses the phase's
// Cancel, Stop or Close; Return its default button, wherever the focus is but on
// a button or a link (Space switches a check box or opens a menu); closing the
// window does what Escape does, or, where there is no such button, what Done does.
class ShareSheet : public QDialog {
    Q_OBJECT
public:
    // In device-independent pixels.
    static constexpr int sheetWidth = 480;
    static constexpr int sheetHeight = 520;

    ShareSheet(ShareModel& model, Workspace& workspace, QWidget* parent = nullptr);

    // Places the window in the middle of the screen it is on.
    void centreOnScreen();

    ShareHeader* header() const { return header_; }
    SheetButtonBar* buttons() const { return buttons_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The pane shown now.
    QWidget* pane() const;
    SignInPane* signInPane() const { return signIn_; }
    ReadyPane* readyPane() const { return ready_; }
    HandingOffPane* handingOffPane() const { return handingOff_; }
    HandedOffPane* handedOffPane() const { return handedOff_; }
    UploadingPane* uploadingPane() const { return uploading_; }
    DonePane* donePane() const { return done_; }
    FinishedPane* finishedPane() const { return finished_; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void placeFocus();
    void revealUploadError();

    ShareModel& model_;
    // The upload error last brought into view.
    std::optional<std::string> revealedError_;
    ShareHeader* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    SignInPane* signIn_ = nullptr;
    ReadyPane* ready_ = nullptr;
    HandingOffPane* handingOff_ = nullptr;
    HandedOffPane* handedOff_ = nullptr;
    UploadingPane* uploading_ = nullptr;
    DonePane* done_ = nullptr;
    FinishedPane* finished_ = nullptr;
    SheetButtonBar* buttons_ = nullptr;
    std::optional<ShareModel::Phase> shownPhase_;
    ModelBinding binding_;
};

}  // namespace kestrum
