/*
 * Builds the panel's sections once, top to bottom, then shows, hides and refills them from the
 * uploader's current values. The binding calls redraw on a change; redraw reads the uploader, sets
 * the sections, and ends with the height, which depends on what is visible. Only the boxes of
 * failed jobs are made and deleted as the list changes. Clicks call the uploader directly and
 * leave the display to the next redraw. The same code serves a page of the settings window, where
 * the panel leaves its size and ground to that window.
 */
#include "app/menu_bar_panel.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>

#include "app/menu_bar_texts.h"
#include "app/uploader_changes.h"
#include "queue/background_uploader.h"
#include "ui/button_return_key.h"
#include "ui/desktop_open.h"
#include "ui/device_pixels.h"
#include "ui/elided_label.h"
#include "ui/styled_label.h"
#include "ui/symbol_view.h"
#include "ui/view_style.h"

namespace kestrum {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A box on a faint orange ground with rounded corners: something needs the user.
// The ground is its palette's window colour, so that the labels in it pick their
// colours to read on it.
class AttentionBox : public QWidget {
public:
    explicit AttentionBox(QWidget* parent) : QWidget(parent) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(8, 8, 8, 8);
        stack->setSpacing(4);
        applyGround();
    }

    // The constructor installs a QVBoxLayout, so the cast holds as long as nothing replaces that
    // layout.
    QVBoxLayout* stack() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Fills only the rounded shape, so the parent's ground shows in the corners.
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, palette().color(QPalette::Window));
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // The ground is mixed from the parent's colours, so a new palette or a new parent means
        // mixing it again.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) applyGround();
    }

private:
    // Starts from the parent's window colour, not from the box's own: that one is already tinted,
    // and each call would tint it further. Without a parent the application's palette stands in.
    void applyGround() {
        // setPalette below sends a PaletteChange to this same widget, which leads through
        // changeEvent back here; the flag ends that loop.
        if (applying_) return;
        applying_ = true;
        const QPalette outer = parentWidget() != nullptr ? parentWidget()->palette() : QApplication::palette();
        QColor tint = ViewStyle::color(TextColor::warning, outer);
        tint.setAlphaF(0.08f);
        QPalette own = palette();
        own.setColor(QPalette::Window, ViewStyle::over(tint, outer.color(QPalette::Window)));
        setPalette(own);
        applying_ = false;
    }

    bool applying_ = false;
};

// A symbol beside a label, in one row, the symbol centred on the label's first line.
QWidget* symbolRow(Symbol symbol, QWidget* label, QWidget* parent, std::optional<QColor> color = std::nullopt) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    SymbolView::Color ink;
    if (color) ink = [color = *color](const QPalette&) { return color; };
    auto* icon = new SymbolView(symbol, 14, std::move(ink), row);
    // The symbol's area is as high as one line of the label: beside a 20-pixel line the 14-pixel
    // symbol gets 20. It never gets less than its own 14.
    icon->setFixedHeight(std::max(14, label->fontMetrics().height()));
    if (auto* text = qobject_cast<QLabel*>(label)) text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->addWidget(icon, 0, Qt::AlignTop);
    // The label moves from the parent it was made with to the row, which then owns it; the caller
    // must still place the returned row.
    label->setParent(row);
    line->addWidget(label, 1);
    return row;
}

// A line that keeps to one line and cuts its text (at the end, or in the middle for
// a file name) when it is too long; its width comes from the panel, never from its text.
ElidedLabel* oneLine(TextStyle style, TextColor color, const QString& description, Qt::TextElideMode mode,
                     QWidget* parent) {
    auto* label = new ElidedLabel(style, color, mode, parent);
    label->setAccessibleDescription(description);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

}  // namespace

// Reads place_, so it may be called only once that is set; the constructor sets it before its body
// runs.
QPushButton* MenuBarPanel::button(const QString& title, QWidget* parent) const {
    auto* made = new QPushButton(title, parent);
    // In the tray's pop-up, a little smaller than the text, never under the desktop's
    // small size; on a page of the window, as the window's other buttons.
    if (place_ == Place::tray) {
        QFont font = made->font();
        // pointSizeF() is -1 for a font sized in pixels, and such a font stays as it is. A
        // 10-point font becomes 9, or the desktop's smallest size if that is larger.
        if (font.pointSizeF() > 0) font.setPointSizeF(std::max(font.pointSizeF() * 0.9, ViewStyle::smallestSize(font)));
        made->setFont(font);
    }
    return made;
}

MenuBarPanel::MenuBarPanel(BackgroundUploader& uploader, UploaderChanges& changes, std::function<void()> open,
                           std::function<void()> quit, QWidget* parent, Place place)
    : QWidget(parent), uploader_(uploader), place_(place), open_(std::move(open)), quit_(std::move(quit)) {
    if (place_ == Place::tray) {
        setFixedWidth(panelWidth);
        new ButtonReturnKey(this);
    }
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(new StyledLabel(TextStyle::headline, TextColor::primary, this));
    // Fetches the label back as the row's first item and casts it without a check, so nothing may
    // be added to the row before it.
    static_cast<QLabel*>(header->itemAt(0)->widget())->setText(QStringLiteral("Kestrum Uploader"));
    header->addStretch(1);
    pause_ = button(QStringLiteral("Pause"), this);
    connect(pause_, &QPushButton::clicked, this, [this] { togglePause(); });
    header->addWidget(pause_);
    stack->addLayout(header);

    stack->addWidget(makeCurrentJob());
    status_ = new StyledLabel(TextStyle::body, TextColor::secondary, QStringLiteral("Upload status"), this);
    status_->setWordWrap(true);
    stack->addWidget(status_);
    stack->addWidget(makeSummary());
    stack->addWidget(makeKeyringWait());
    stack->addWidget(makePendingTrash());
    waiting_ = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Waiting uploads"), this);
    stack->addWidget(waiting_);
    // Stays empty here. redrawFailedJobs fills it, and nothing but widgets may go into it, since
    // that method uses each item's widget without testing for null.
    failedJobs_ = new QVBoxLayout;
    failedJobs_->setSpacing(12);
    stack->addLayout(failedJobs_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);
    auto* footer = new QHBoxLayout;
    if (place_ == Place::tray) {
        auto* openButton = button(QStringLiteral("Open Kestrum Uploader"), this);
        // open_ and quit_ must hold a function: calling an empty std::function throws.
        connect(openButton, &QPushButton::clicked, this, [this] { open_(); });
        footer->addWidget(openButton);
    }
    auto* quitButton = button(QStringLiteral("Quit"), this);
    connect(quitButton, &QPushButton::clicked, this, [this] { quit_(); });
    footer->addStretch(1);
    footer->addWidget(quitButton);
    stack->addLayout(footer);
    // On a page, what it shows sits at the top.
    if (place_ == Place::window) stack->addStretch(1);

    // Last, because redraw uses the widgets made above without testing for null. The direct call
    // gives the panel its first content.
    binding_ = ModelBinding(changes, this, [this] { redraw(); });
    redraw();
}

QWidget* MenuBarPanel::makeCurrentJob() {
    current_ = new QWidget(this);
    auto* stack = new QVBoxLayout(current_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    destination_ = oneLine(TextStyle::body, TextColor::primary, QStringLiteral("Current upload"), Qt::ElideRight, current_);
    stack->addWidget(destination_);
    progress_ = new QProgressBar(current_);
    // Thousandths, so that the bar moves in finer steps than whole percents; redraw scales the
    // uploader's fraction to match.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(8);
    progress_->setAccessibleName(QStringLiteral("Upload progress"));
    stack->addWidget(progress_);
    auto* counts = new QHBoxLayout;
    count_ = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Files done"), current_);
    speed_ = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Upload speed"), current_);
    speed_->setEqualDigits(true);
    counts->addWidget(count_);
    counts->addStretch(1);
    counts->addWidget(speed_);
    stack->addLayout(counts);
    // Four rows are made in advance and redraw shows as many as it has names for; a fifth name
    // would get no row. names_ and nameRows_ grow together, so an index means the same row in
    // both.
    for (int i = 0; i < 4; ++i) {
        auto* name = oneLine(TextStyle::caption, TextColor::secondary, QStringLiteral("File being uploaded"),
                             Qt::ElideMiddle, current_);
        names_.push_back(name);
        nameRows_.push_back(symbolRow(Symbol::uploadingFile, name, current_));
        stack->addWidget(nameRows_.back());
    }
    return current_;
}

// Makes both symbols side by side; showResultLine then leaves one of them visible. The row belongs
// to `parent`, and ResultLine only keeps pointers into it.
MenuBarPanel::ResultLine MenuBarPanel::makeResultLine(const QString& description, QWidget* parent) {
    ResultLine line;
    line.row = new QWidget(parent);
    auto* row = new QHBoxLayout(line.row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    line.removed = new SymbolView(Symbol::trash, 12, {}, line.row);
    line.notRemoved = new SymbolView(Symbol::warning, 12, {}, line.row);
    line.text = new StyledLabel(TextStyle::caption, TextColor::secondary, description, line.row);
    line.text->setWordWrap(true);
    row->addWidget(line.removed, 0, Qt::AlignTop);
    row->addWidget(line.notRemoved, 0, Qt::AlignTop);
    row->addWidget(line.text, 1);
    return line;
}

// Without a value the whole row hides, and what it holds stays as it was until a later value
// overwrites it.
void MenuBarPanel::showResultLine(ResultLine& line, const std::optional<std::string>& value, bool removed) {
    line.row->setVisible(value.has_value());
    if (!value) return;
    line.text->setText(text(*value));
    line.removed->setVisible(removed);
    line.notRemoved->setVisible(!removed);
}

QWidget* MenuBarPanel::makeSummary() {
    summary_ = new QWidget(this);
    auto* stack = new QVBoxLayout(summary_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    summaryText_ = new StyledLabel(TextStyle::body, TextColor::primary, QStringLiteral("Last upload"), summary_);
    summaryText_->setWordWrap(true);
    stack->addWidget(symbolRow(Symbol::success, summaryText_, summary_));
    trashLine_ = makeResultLine(QStringLiteral("Trash result"), summary_);
    stack->addWidget(trashLine_.row);
    photosLine_ = makeResultLine(QStringLiteral("Pictures and Videos result"), summary_);
    stack->addWidget(photosLine_.row);
    return summary_;
}

// The texts are set once, here; redraw only shows or hides the box.
QWidget* MenuBarPanel::makeKeyringWait() {
    auto* box = new AttentionBox(this);
    keyringWait_ = box;
    auto* headline = new StyledLabel(TextStyle::callout, TextColor::warning, QStringLiteral("Keyring wait"), box);
    headline->setWordWrap(true);
    headline->setText(QString::fromUtf8(MenuBarTexts::keyringWait));
    box->stack()->addWidget(symbolRow(Symbol::warning, headline, box, ViewStyle::color(TextColor::warning, palette())));
    auto* reason = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Keyring wait reason"), box);
    reason->setWordWrap(true);
    reason->setText(text(MenuBarTexts::keyringWaitReason()));
    box->stack()->addWidget(reason);
    auto* buttons = new QHBoxLayout;
    // The keyring's own unlock prompt again, for a user who dismissed it.
    auto* again = button(QStringLiteral("Try Again"), box);
    connect(again, &QPushButton::clicked, this, [this] { uploader_.askKeyringAgain(); });
    buttons->addWidget(again);
    buttons->addStretch(1);
    box->stack()->addLayout(buttons);
    return box;
}

// redraw sets the count and the advice, and shows Open Folder only when the files wait for a
// permission; the other two buttons are there whenever the box is.
QWidget* MenuBarPanel::makePendingTrash() {
    auto* box = new AttentionBox(this);
    pendingTrash_ = box;
    pendingCount_ = new StyledLabel(TextStyle::callout, TextColor::warning, QStringLiteral("Pending Trash"), box);
    pendingCount_->setWordWrap(true);
    box->stack()->addWidget(symbolRow(Symbol::warning, pendingCount_, box, ViewStyle::color(TextColor::warning, palette())));
    pendingAdvice_ = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Pending Trash advice"), box);
    pendingAdvice_->setWordWrap(true);
    box->stack()->addWidget(pendingAdvice_);
    auto* buttons = new QHBoxLayout;
    openFolder_ = button(QStringLiteral("Open Folder"), box);
    connect(openFolder_, &QPushButton::clicked, this, [this] {
        openOrExplain(this, [this] { uploader_.openFilesAndFoldersSettings(); }, QStringLiteral("Couldn't Open the Folder"));
    });
    auto* again = button(QStringLiteral("Try Again"), box);
    connect(again, &QPushButton::clicked, this, [this] { uploader_.retryPendingTrash(); });
    auto* keep = button(QStringLiteral("Keep Files"), box);
    connect(keep, &QPushButton::clicked, this, [this] { uploader_.clearPendingTrash(); });
    buttons->addWidget(openFolder_);
    buttons->addWidget(again);
    buttons->addWidget(keep);
    buttons->addStretch(1);
    box->stack()->addLayout(buttons);
    return box;
}

// Runs with each redraw, also those for mere progress, so it first reduces what the boxes would
// show to one string and stops when that has not changed. Boxes the user may be clicking then stay
// the same widgets. With no jobs at the start both strings are empty and nothing is built.
void MenuBarPanel::redrawFailedJobs() {
    const auto& jobs = uploader_.jobsNeedingAttention();
    QString key;
    for (const auto& job : jobs) {
        // The null character ends each job's part, so that "ab", "c" and "a", "bc" give different
        // keys.
        key += text(job.id.text() + MenuBarTexts::failedJob(job) + job.lastError.value_or("")) + QChar(0);
    }
    if (key == failedKey_) return;
    failedKey_ = key;
    // Later, not now: this may run inside a click of a button of one of these boxes.
    while (auto* item = failedJobs_->takeAt(0)) {
        // takeAt removes the item from the layout but deletes neither the item nor its widget,
        // hence both deletions; it returns null once the layout is empty, which ends the loop.
        // Hiding takes the box off the panel before its delayed deletion.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    for (const auto& job : jobs) {
        auto* box = new AttentionBox(this);
        auto* headline = new StyledLabel(TextStyle::callout, TextColor::warning, QStringLiteral("Failed upload"), box);
        headline->setWordWrap(true);
        headline->setText(text(MenuBarTexts::failedJob(job)));
        box->stack()->addWidget(symbolRow(Symbol::warning, headline, box, ViewStyle::color(TextColor::warning, palette())));
        if (job.lastError) {
            auto* error = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Failure"), box);
            error->setWordWrap(true);
            error->setText(text(*job.lastError));
            // With a line spacing of 16 pixels this is 16 * 3 + 2 = 50.
            error->setMaximumHeight(error->fontMetrics().lineSpacing() * 3 + 2);  // three lines at most
            box->stack()->addWidget(error);
        }
        auto* buttons = new QHBoxLayout;
        // A job that cannot be read cannot run again: it can only be discarded.
        if (job.state != JobState::unreadable) {
            auto* retry = button(QStringLiteral("Retry"), box);
            // The id is copied into the slot, since `job` is gone by the time of the click.
            connect(retry, &QPushButton::clicked, this, [this, id = job.id] { uploader_.retry(id); });
            buttons->addWidget(retry);
        }
        auto* discard = button(QStringLiteral("Discard"), box);
        connect(discard, &QPushButton::clicked, this, [this, id = job.id] { uploader_.discard(id); });
        buttons->addWidget(discard);
        buttons->addStretch(1);
        box->stack()->addLayout(buttons);
        failedJobs_->addWidget(box);
    }
}

// Asks the uploader, not the button's text, which way to switch, and leaves the new text to
// redraw.
void MenuBarPanel::togglePause() {
    if (uploader_.isPaused()) {
        uploader_.resume();
    } else {
        uploader_.pause();
    }
}

// The middle of the panel shows one thing at a time, in this order of precedence: the active job,
// the pause, the last summary, the idle line. The status and the summary are hidden first, so a
// branch only has to show its own. The boxes and lines after that are independent of the choice
// and may appear beside it.
void MenuBarPanel::redraw() {
    const auto button = MenuBarTexts::headerButton(uploader_.isRunning(), uploader_.isPaused());
    pause_->setVisible(button != MenuBarTexts::HeaderButton::none);
    pause_->setText(button == MenuBarTexts::HeaderButton::resume ? QStringLiteral("Resume") : QStringLiteral("Pause"));

    const JobSummary* active = uploader_.activeJob();
    current_->setVisible(active != nullptr);
    status_->setVisible(false);
    summary_->setVisible(false);
    if (active) {
        destination_->setText(text(MenuBarTexts::uploadingTo(active->destinationName)));
        // Clamped first, because QProgressBar ignores a value outside its range: 0.3756 gives 375,
        // and 1.2 gives 1000 rather than leaving the bar where it was.
        progress_->setValue(static_cast<int>(std::clamp(uploader_.overallProgress(), 0.0, 1.0) * 1000));
        count_->setText(text(MenuBarTexts::progressCount(uploader_.doneCount(), uploader_.failedCount(),
                                                         uploader_.batchCount())));
        const auto speed = MenuBarTexts::speed(uploader_.bytesPerSecond());
        speed_->setVisible(speed.has_value());
        speed_->setText(text(speed.value_or("")));
        const auto names = MenuBarTexts::namesInFlight(uploader_.activeNames());
        // With two names, rows 0 and 1 show and rows 2 and 3 hide; a hidden row keeps its old
        // text.
        for (std::size_t i = 0; i < names_.size(); ++i) {
            nameRows_[i]->setVisible(i < names.size());
            if (i < names.size()) names_[i]->setText(text(names[i]));
        }
    } else if (uploader_.isPaused()) {
        status_->setVisible(true);
        status_->setText(QString::fromUtf8(MenuBarTexts::paused));
    } else if (const auto& last = uploader_.lastSummary()) {
        summary_->setVisible(true);
        summaryText_->setText(text(*last));
        const auto& trash = uploader_.lastTrash();
        // The trash symbol needs at least one file moved; a result with a text but a count of 0
        // gets the warning symbol.
        showResultLine(trashLine_, trash ? trash->summary() : std::nullopt, trash && trash->trashed > 0);
        const auto& photos = uploader_.lastRemoval();
        showResultLine(photosLine_, photos ? photos->summary() : std::nullopt, photos && photos->removed > 0);
    } else if (!uploader_.waitsForKeyring()) {
        // While the queue waits for the keyring no idle line shows: the box below says what it
        // waits for.
        status_->setVisible(true);
        status_->setText(QString::fromUtf8(MenuBarTexts::idle));
    }
    keyringWait_->setVisible(uploader_.waitsForKeyring());

    const auto& pending = uploader_.pendingTrash();
    pendingTrash_->setVisible(!pending.empty());
    pendingCount_->setText(text(MenuBarTexts::pendingTrash(pending.size())));
    const bool permission = uploader_.pendingTrashNeedsPermission();
    pendingAdvice_->setText(QString::fromUtf8(permission ? MenuBarTexts::pendingTrashPermission
                                                          : MenuBarTexts::pendingTrashAdvice));
    openFolder_->setVisible(permission);

    const auto& waiting = uploader_.waitingJobs();
    waiting_->setVisible(!waiting.empty());
    waiting_->setText(text(MenuBarTexts::waiting(waiting.size(), active != nullptr)));
    redrawFailedJobs();
    fitHeight();
}

bool MenuBarPanel::needsUser() const {
    return uploader_.isRunning() || uploader_.activeJob() != nullptr || uploader_.isPaused() ||
           uploader_.waitsForKeyring() || !uploader_.jobsNeedingAttention().empty() || !uploader_.pendingTrash().empty();
}

void MenuBarPanel::fitHeight() {
    // Only the tray's pop-up sizes itself. On a page, or inside another widget, the surrounding
    // layout decides.
    if (place_ != Place::tray || !isWindow()) return;
    // As tall as what it shows now: a section that hid leaves no gap.
    layout()->activate();
    // Wrapped labels make the height depend on the width, so it is asked for the panel's fixed
    // 320. heightForWidth gives -1 when the layout has no such dependence, and then the size hint
    // counts.
    const int height = heightForWidth(panelWidth);
    resize(panelWidth, height > 0 ? height : sizeHint().height());
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
    if (place_ != Place::tray) return;
    // A border, so that the pop-up reads as one on a window of the same colour, along
    // the window's outermost device pixels: a height that is no whole number of them
    // (162 at 125 % is 202.5) is rounded to the window's (203 rows), not cut to the
    // 202 whole ones inside it.
    QPainter painter(this);
    const DevicePixels pixels(painter);
    const QRect window = pixels.nearest(QRectF(rect()));
    // The ground goes first: it covers the whole window and would paint over the border.
    painter.fillRect(window, palette().color(QPalette::Window));
    pixels.outline(window, ViewStyle::outline(palette()));
}

}  // namespace kestrum
