#include "share/share_sheet.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFrame>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>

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

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll_);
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
    scroll_->setWidget(content);
    // The pane draws on the window's colour, like the rest of the sheet.
    scroll_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    layout->addWidget(scroll_, 1);

    layout->addWidget(divider(this));
    buttons_ = new SheetButtonBar(model_, this);
    layout->addWidget(buttons_);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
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
        scroll_->setFocus();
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

void ShareSheet::closeEvent(QCloseEvent* event) {
    // The window stays until the model ends the share; the program then exits.
    event->ignore();
    if (const auto action = closeAction(model_)) perform(model_, *action);
}

}  // namespace kestrum
