/*
 * Builds the Help tab from three parts stacked top to bottom: the numbered steps, the version with
 * its update check, and the links. The constructor creates the widgets once; after that redraw
 * only changes texts and visibility from AppVersion and the UpdateChecker, and the binding calls
 * it again when the checker changes. Clicks go the other way, to HelpActions or the checker, and
 * those that open something outside the application pass through openOrExplain.
 */
#include "app/help_tab.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>

#include "app/app_version.h"
#include "app/circle_label.h"
#include "ui/busy_indicator.h"
#include "ui/desktop_open.h"
#include "ui/group_box.h"
#include "ui/link_button.h"
#include "ui/styled_label.h"
#include "ui/symbol_message_box.h"

namespace kestrum {

namespace {

// The build date in the user's locale, short date and time to the minute; none
// when unknown. (Some locales' short time has seconds.)
QString buildDateText() {
    const auto built = AppVersion::buildDate();
    if (!built) return {};
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(built->time_since_epoch()).count();
    // This overload gives local time, so the date and time below are those of the user's time
    // zone.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(milliseconds);
    const QLocale locale;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Takes the seconds out of the pattern together with the separator before them: "HH:mm:ss"
    // becomes "HH:mm" and "h:mm:ss AP" becomes "h:mm AP". A pattern without seconds stays as it
    // is.
    time.remove(QRegularExpression(QStringLiteral("[:.]ss?(\\.z+)?")));
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(when.time(), time);
}

}  // namespace

const char* const HelpTab::fileManagerHelpTitle = "Send to Kestrum from your file manager";
// The escapes stand for curly quotes, bullets and arrows, so whoever shows this text must decode
// it with fromUtf8, as showFileManagerHelp does.
const char* const HelpTab::fileManagerHelpText =
    "Kestrum Uploader adds \u201cSend to Kestrum\u201d to the menu your file manager shows for selected files:\n\n"
    "\u2022 Files (GNOME): right-click the files and choose Scripts \u2192 Send to Kestrum, or Open With "
    "\u2192 Send to Kestrum.\n"
    "\u2022 Dolphin (KDE): right-click the files and choose Actions \u2192 Send to Kestrum.\n"
    "\u2022 Nemo (Cinnamon) and Thunar (Xfce): right-click the files and choose Send to Kestrum.\n\n"
    // The commands stand on lines of their own: within a sentence a line would break
    // at their hyphens, and a command is copied from here into a terminal.
    "Files' Scripts entry and Thunar's action are yours to turn on. Run this once in a terminal:\n"
    "kestrum-file-manager-actions\n"
    "This takes them away again:\n"
    "kestrum-file-manager-actions --remove\n\n"
    "If it isn't there yet, close every file manager window and open it again, or log out and back in.";

HelpTab::HelpTab(UpdateChecker& updates, HelpActions& actions, QWidget* parent)
    : QWidget(parent), updates_(updates), actions_(actions) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(14);
    stack->addWidget(makeHowTo());
    stack->addWidget(makeUpdates());
    stack->addLayout(makeLinks());
    stack->addStretch(1);

    // The binding and the first redraw come last because redraw uses the labels, buttons and busy
    // indicator that makeUpdates creates; until then their pointers are null. The direct call
    // fills the texts without waiting for a change.
    binding_ = ModelBinding(updates_, this, [this] { redraw(); });
    redraw();
}

QWidget* HelpTab::makeHowTo() {
    auto* group = new GroupBox(QStringLiteral("How to use"), this);
    auto* stack = group->content();
    stack->setSpacing(8);
    const char* const steps[] = {
        "In your file manager, select pictures or videos (the files themselves, not a folder).",
        "Right-click them and choose Send to Kestrum.",
        "Pick a folder, check the conversion, and click Upload.",
    };
    int number = 0;
    for (const char* step : steps) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* circle = new CircleLabel(CircleLabel::Look::tint, 18, TextStyle::caption, group);
        circle->setBold(true);
        // The increment must come before the description below reads `number`: the first pass
        // shows 1 in the circle and describes its text as "Step 1".
        circle->setText(QString::number(++number));
        row->addWidget(circle, 0, Qt::AlignTop);
        auto* text = new StyledLabel(TextStyle::body, TextColor::primary, QStringLiteral("Step %1").arg(number), group);
        text->setWordWrap(true);
        text->setText(QString::fromUtf8(step));
        row->addWidget(text, 1);
        stack->addLayout(row);
    }
    stack->addSpacing(4);
    auto* note = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Menu note"), group);
    note->setWordWrap(true);
    note->setText(QStringLiteral("Don't see Send to Kestrum in the menu? Click File Manager Setup\u2026 below to see "
                                 "where your file manager shows it."));
    stack->addWidget(note);
    stack->addSpacing(2);

    auto* buttons = new QHBoxLayout;
    auto* pictures = new QPushButton(QStringLiteral("Open Pictures"), group);
    connect(pictures, &QPushButton::clicked, this, [this] {
        // Handed over as a function rather than called here, because HelpActions throws when the
        // desktop cannot open the folder and openOrExplain has to be around the call.
        openOrExplain(this, [this] { actions_.openPicturesFolder(); }, QStringLiteral("Couldn't Open the Folder"));
    });
    auto* setup = new QPushButton(QStringLiteral("File Manager Setup\u2026"), group);
    connect(setup, &QPushButton::clicked, this, [this] { showFileManagerHelp(); });
    buttons->addWidget(pictures);
    buttons->addWidget(setup);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    return group;
}

QWidget* HelpTab::makeUpdates() {
    auto* group = new GroupBox(QStringLiteral("Updates"), this);
    auto* row = new QHBoxLayout;
    group->content()->addLayout(row);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    // The strings given to these three are descriptions, not what the lines say. redraw sets the
    // texts, and hides the build date and the status when there is none to show.
    version_ = new StyledLabel(TextStyle::body, TextColor::primary, QStringLiteral("Version"), group);
    built_ = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Build date"), group);
    status_ = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Update status"), group);
    status_->setWordWrap(true);
    for (auto* line : {version_, built_, status_}) lines->addWidget(line);
    row->addLayout(lines, 1);

    checking_ = new BusyIndicator(group);
    row->addWidget(checking_, 0, Qt::AlignVCenter);
    // Neither is disabled during a check: a check that runs ignores a second one.
    check_ = new QPushButton(QStringLiteral("Check for Updates"), group);
    connect(check_, &QPushButton::clicked, this, [this] { updates_.check(true); });
    row->addWidget(check_, 0, Qt::AlignVCenter);
    // Shares its place in the row with the check button: redraw shows one or the other, depending
    // on whether an update is available.
    download_ = new QPushButton(QStringLiteral("Download Update"), group);
    connect(download_, &QPushButton::clicked, this,
            [this] { openOrExplain(this, [this] { updates_.openDownload(); }); });
    row->addWidget(download_, 0, Qt::AlignVCenter);
    return group;
}

// Returns a layout without a parent, which the constructor's addLayout takes over. The link
// buttons belong to the tab itself.
QLayout* HelpTab::makeLinks() {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // Pairs a title with the HelpActions method to call, so that one loop makes all the links, in
    // this order.
    const std::pair<QString, void (HelpActions::*)()> links[] = {
        {QString::fromStdString(actions_.site().hostLabel()), &HelpActions::openSite},
        {QStringLiteral("Privacy Policy"), &HelpActions::openPrivacyPolicy},
        {QStringLiteral("Contact Us"), &HelpActions::openContact},
    };
    for (const auto& [title, open] : links) {
        auto* link = new LinkButton(title, this);
        // `open = open` copies the method pointer into the slot, as the table is gone by the time
        // of a click.
        connect(link, &LinkButton::clicked, this, [this, open = open] {
            HelpActions& actions = actions_;
            openOrExplain(this, [&actions, open] { (actions.*open)(); });
        });
        row->addWidget(link, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    return row;
}

// open() shows the box and returns at once, so the box must live on the heap and delete itself
// when closed. It belongs to the top-level window, which it blocks while open.
void HelpTab::showFileManagerHelp() {
    auto* box = new SymbolMessageBox(Symbol::help, QString::fromUtf8(fileManagerHelpTitle),
                                     QString::fromUtf8(fileManagerHelpTitle), QMessageBox::Close, window());
    box->setInformativeText(QString::fromUtf8(fileManagerHelpText));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void HelpTab::redraw() {
    const QString version = QString::fromStdString(AppVersion::version());
    version_->setText(QStringLiteral("Version %1 (%2)").arg(version).arg(AppVersion::build()));
    const QString built = buildDateText();
    // An unknown build date gives an empty string, and the whole line hides instead of reading
    // "Built" with nothing after it.
    built_->setVisible(!built.isEmpty());
    built_->setText(QStringLiteral("Built %1").arg(built));
    status_->setVisible(updates_.status().has_value());
    status_->setText(QString::fromStdString(updates_.status().value_or("")));
    checking_->setVisible(updates_.checking());
    check_->setVisible(!updates_.available());
    download_->setVisible(updates_.available().has_value());
}

}  // namespace kestrum
