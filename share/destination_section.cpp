#include "share/destination_section.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "ui/busy_indicator.h"
#include "ui/button_return_key.h"
#include "ui/icons.h"
#include "ui/picker.h"
#include "ui/styled_label.h"
#include "ui/tool_tips.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int sectionSpacing = 8;
constexpr int rowSpacing = 8;
constexpr int spinnerSize = 16;
constexpr int reloadSize = 26;
// Long display paths are cut in the menu's field, not the sheet made wider.
constexpr int shortestPickerCharacters = 16;
// Where an entry of the menu keeps its folder's id (64-bit).
constexpr int folderIDRole = Qt::UserRole + 1;

}  // namespace

DestinationSection::DestinationSection(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, sectionSpacing);
    layout->addWidget(text(TextStyle::headline, TextColor::primary, this, false, QStringLiteral("Destination")));

    auto* folderRow = row(rowSpacing);
    picker_ = new Picker({}, this);
    picker_->setTitle(QStringLiteral("Folder"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(shortestPickerCharacters);
    picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The end of a path names the folder itself: both ends stay.
    picker_->setElideMode(Qt::ElideMiddle);
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        model_.setSelectedFolderID(picker_->itemData(index, folderIDRole).toLongLong());
    });
    folderRow->addWidget(picker_, 1, Qt::AlignVCenter);

    // The reload button and the spinner that stands in for it take the same room.
    reload_ = new QToolButton(this);
    reload_->setFixedSize(reloadSize, reloadSize);
    reload_->setAutoRaise(true);
    reload_->setToolTip(QStringLiteral("Reload folders"));
    reload_->setAccessibleName(QStringLiteral("Reload folders"));
    connect(reload_, &QToolButton::clicked, this, [this] { model_.loadFolders(); });
    folderRow->addWidget(reload_, 0, Qt::AlignVCenter);
    auto* spinnerBox = new QWidget(this);
    spinnerBox->setFixedSize(reloadSize, reloadSize);
    spinner_ = new BusyIndicator(spinnerSize, spinnerBox);
    spinner_->move((reloadSize - spinnerSize) / 2, (reloadSize - spinnerSize) / 2);
    spinner_->setAccessibleName(QStringLiteral("Loading folders"));
    // It keeps the focus that the reload button had, and Return there presses nothing.
    spinner_->installEventFilter(this);
    folderRow->addWidget(spinnerBox, 0, Qt::AlignVCenter);
    layout->addLayout(folderRow);

    newFolder_ = new QCheckBox(QStringLiteral("Put them in a new folder inside it"), this);
    onSwitched(newFolder_, [this] { return model_.useNewFolder(); }, [this](bool on) { model_.setUseNewFolder(on); });
    layout->addWidget(newFolder_);

    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Folder name"));
    name_->setAccessibleName(QStringLiteral("Folder name"));
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setNewFolderName(text.toStdString()); });
    layout->addWidget(name_);
    nameTooShort_ = text(TextStyle::caption, TextColor::secondary, this, true,
                         QStringLiteral("Folder names need at least 3 characters."));
    layout->addWidget(nameTooShort_);

    error_ = text(TextStyle::caption, TextColor::error, this, true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setAccessibleDescription(QStringLiteral("Folder error"));
    layout->addWidget(error_);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void DestinationSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Drawn symbols take the text colour of the palette.
    if (event->type() == QEvent::PaletteChange) {
        reload_->setIcon(Icons::icon(Symbol::reload, palette()));
        if (picker_->count() > 0) picker_->setItemIcon(0, Icons::icon(Symbol::home, palette()));
    }
}

bool DestinationSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == spinner_ && event->type() == QEvent::KeyPress && isReturnKey(*static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DestinationSection::drawFolders() {
    std::vector<FolderEntry> entries = folderEntries(model_);
    // Rebuilt only when the list changed, so that an open menu is not disturbed.
    if (entries != entries_) {
        entries_ = std::move(entries);
        picker_->clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            picker_->addItem(QString::fromStdString(entries_[i].title));
            picker_->setItemData(picker_->count() - 1, QVariant::fromValue<qlonglong>(entries_[i].id), folderIDRole);
            if (i == 0) {
                picker_->setItemIcon(0, Icons::icon(Symbol::home, palette()));
                if (entries_.size() > 1) picker_->addSeparator();
            }
        }
    }
    // A chosen folder that is not (or no longer) listed shows as no item.
    const int selected = picker_->findData(QVariant::fromValue<qlonglong>(model_.selectedFolderID()), folderIDRole);
    if (selected != picker_->currentIndex()) picker_->setCurrentIndex(selected);
    // The whole path, which the box may shorten.
    setPlainToolTip(picker_, picker_->currentText());
}

void DestinationSection::redraw() {
    drawFolders();
    const bool loading = model_.foldersLoading();
    picker_->setEnabled(!loading);
    // The focus stays in the reload button's place, on the spinner while the list
    // loads: the focus of a control that hides moves on to the next, where Return uploads.
    QWidget* spinnerBox = spinner_->parentWidget();
    const QWidget* focus = window()->focusWidget();
    const bool focused = focus == reload_ || focus == spinner_;
    if (loading) {
        spinnerBox->show();
        if (focused) spinner_->setFocus();
        reload_->hide();
    } else {
        reload_->show();
        if (focused) reload_->setFocus();
        spinnerBox->hide();
    }
    if (reload_->icon().isNull()) reload_->setIcon(Icons::icon(Symbol::reload, palette()));

    const ReadyParts parts = readyParts(model_);
    newFolder_->setChecked(model_.useNewFolder());
    name_->setVisible(parts.folderName);
    const QString name = QString::fromStdString(model_.newFolderName());
    if (name_->text() != name) name_->setText(name);
    nameTooShort_->setVisible(parts.nameTooShort);

    showText(error_, model_.foldersError());
}

}  // namespace kestrum
