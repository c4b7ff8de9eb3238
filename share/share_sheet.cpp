#include "share/share_sheet.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

#include "share/done_pane.h"
#include "share/finished_pane.h"
#include "share/handed_off_pane.h"
#include "share/handing_off_pane.h"
#include "share/ready_pane.h"
#include "share/share_header.h"
#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_button_bar.h"
#include "share/sheet_parts.h"
#include "share/sign_in_pane.h"
#include "share/uploading_pane.h"
#include "ui/button_return_key.h"
#include "ui/page_scroll_area.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

constexpr int inset = 18;
constexpr int frameSpacing = 14;
// Kept free along the pane's trailing edge, clear of the scroll bar.
constexpr int paneTrailingSpace = 4;

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A control that does nothing of its own on Return, though some desktops' themes
// let the key switch or open it (GNOME's does, as its own toolkit does): a check box,
// a pop-up menu. A push or tool button or a link is pressed by Return.
bool takesReturnFromTheSheet(const QObject* control) {
    if (const auto* menu = qobject_cast<const QComboBox*>(control)) return !menu->isEditable();
    return qobject_cast<const QCheckBox*>(control) != nullptr;
}

}  // namespace

ShareSheet::ShareSheet(ShareModel& model, Workspace& workspace, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Send to Kestrum"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("kestrum-uploader")));
    setFixedSize(sheetWidth, sheetHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(frameSpacing);
    header_ = new ShareHeader(model_, this);
    layout->addWidget(header_);
    layout->addWidget(divider(this));

    auto* content = new QWidget;
    auto* panes = sheetParts::column(content, 0);
    panes->setContentsMargins(0, 0, paneTrailingSpace, 0);
    signIn_ = new SignInPane(model_, workspace, content);
    ready_ = new ReadyPane(model_, content);
    handingOff_ = new HandingOffPane(model_, content);
    handedOff_ = new HandedOffPane(model_, content);
    uploading_ = new UploadingPane(model_, content);
    done_ = new DonePane(model_, content);
    finished_ = new FinishedPane(model_, content);
    for (QWidget* pane : std::initializer_list<QWidget*>{signIn_, ready_, handingOff_, handedOff_, uploading_, done_, finished_}) {
        panes->addWidget(pane);
    }
    panes->addStretch(1);
    scroll_ = new PageScrollArea(content, this);
    layout->addWidget(scroll_, 1);

    layout->addWidget(divider(this));
    buttons_ = new SheetButtonBar(model_, this);
    layout->addWidget(buttons_);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
    // Keys reach the sheet's controls through the application.
    qApp->installEventFilter(this);
    new ButtonReturnKey(this);
}

QWidget* ShareSheet::pane() const {
    switch (model_.phase()) {
        case ShareModel::Phase::signIn: return signIn_;
        case ShareModel::Phase::ready: return ready_;
        case ShareModel::Phase::handingOff: return handingOff_;
        case ShareModel::Phase::handedOff: return handedOff_;
        case ShareModel::Phase::uploading: return uploading_;
        case ShareModel::Phase::done: return done_;
        case ShareModel::Phase::finishedWithErrors: return finished_;
    }
    return ready_;
}

void ShareSheet::redraw() {
    QWidget* shown = pane();
    for (QWidget* each : std::initializer_list<QWidget*>{signIn_, ready_, handingOff_, handedOff_, uploading_, done_, finished_}) {
        each->setVisible(each == shown);
    }
    if (model_.phase() != shownPhase_) {
        shownPhase_ = model_.phase();
        placeFocus();
    }
    revealUploadError();
}

void ShareSheet::revealUploadError() {
    // Upload's answer stands below the options: scrolled out of view, pressing
    // Upload would seem to do nothing.
    const auto error = model_.phase() == ShareModel::Phase::ready ? model_.uploadError() : std::nullopt;
    if (error == revealedError_) return;
    revealedError_ = error;
    if (!error) return;
    // Once the page has made room for the text.
    QTimer::singleShot(0, this, [this] {
        if (auto* layout = scroll_->widget()->layout()) layout->activate();
        scroll_->ensureWidgetVisible(ready_->uploadError());
    });
}

void ShareSheet::placeFocus() {
    // Focus left on a button that went away would move to the next one, and Return
    // would press it: Stop, right after Upload. It goes where the new phase wants
    // it: the first control of a pane to fill in, else the default button, else
    // nowhere that Return would press.
    const auto phase = model_.phase();
    if (phase == ShareModel::Phase::signIn || phase == ShareModel::Phase::ready) {
        QWidget* shown = pane();
        for (QWidget* next = shown->nextInFocusChain(); next && next != shown; next = next->nextInFocusChain()) {
            if (!shown->isAncestorOf(next)) break;
            if (next->isVisibleTo(this) && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
                next->setFocus();
                return;
            }
        }
    }
    QPushButton* main = buttons_->mainButton();
    if (main->isVisibleTo(this) && main->isEnabled()) {
        main->setFocus();
    } else {
        // The sheet itself: Escape still presses its button, Return nothing.
        setFocus();
    }
}

void ShareSheet::centreOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void ShareSheet::reject() { buttons_->pressEscape(); }

bool ShareSheet::eventFilter(QObject* watched, QEvent* event) {
    // Return in a check box or a menu is the sheet's, as in a field: the dialog
    // presses its default button.
    if (event->type() == QEvent::KeyPress && takesReturnFromTheSheet(watched) &&
        static_cast<QWidget*>(watched)->window() == this && isReturnKey(*static_cast<QKeyEvent*>(event))) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ShareSheet::closeEvent(QCloseEvent* event) {
    // The window stays until the model ends the share; the program then exits.
    event->ignore();
    if (const auto action = closeAction(model_)) perform(model_, *action);
}

}  // namespace kestrum
