/*
 * Builds the window's pages once, then lets events drive the rest: activation rereads the
 * settings, the first showing starts a silent update check, and a new palette or style redraws
 * icons and page grounds. The order in which tabs are added is shared knowledge: the Tab values
 * and the list of symbols both follow it.
 */
#include "app/settings_window.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QScrollArea>
#include <QTabWidget>

#include "app/account_tab.h"
#include "app/conversion_tab.h"
#include "app/help_tab.h"
#include "app/update_banner.h"
#include "ui/button_return_key.h"
#include "ui/icons.h"
#include "ui/page_scroll_area.h"
#include "ui/view_style.h"

namespace kestrum {

SettingsWindow::SettingsWindow(const AppServices& services, QWidget* parent)
    : QMainWindow(parent),
      account_(services.settings, services.main, services.http),
      conversion_(services.settings),
      updates_(services.main, services.http, services.workspace, services.site, services.running),
      help_(services.workspace, services.site) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Kestrum Uploader"));

    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(new UpdateBanner(updates_, content));

    tabs_ = new QTabWidget(content);
    tabs_->setDocumentMode(false);
    // A tab's page scrolls when a large font makes it taller than the window.
    tabs_->addTab(new PageScrollArea(new AccountTab(account_, services.workspace)), QStringLiteral("Account"));
    tabs_->addTab(new PageScrollArea(new ConversionTab(conversion_)), QStringLiteral("Conversion"));
    tabs_->addTab(new PageScrollArea(new HelpTab(updates_, help_)), QStringLiteral("Help"));
    // Both calls walk the tabs that exist at that moment, so they come after the pages are added;
    // addUploadsTab() repeats them for its late page.
    drawTabIcons();
    groundPages();
    auto* padded = new QVBoxLayout;
    padded->setContentsMargins(20, 20, 20, 20);
    padded->addWidget(tabs_);
    stack->addLayout(padded, 1);
    setCentralWidget(content);
    setFixedSize(contentWidth, contentHeight);
    new ButtonReturnKey(this);

    // Naming this window as the context ends the connection with it, so the lambda can't run on a
    // deleted window.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) reload();
    });
}

// The cast holds as long as the enum follows the order of the addTab() calls: help is 2, the third
// tab. Uploads has no value here.
void SettingsWindow::showTab(Tab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

void SettingsWindow::addUploadsTab(QWidget* panel, bool select) {
    // A repeated call leaves before it touches the panel, which then gets no parent here, and
    // `select` has no effect.
    if (hasUploadsTab_) return;
    hasUploadsTab_ = true;
    const int index = tabs_->addTab(new PageScrollArea(panel), QStringLiteral("Uploads"));
    drawTabIcons();
    groundPages();
    if (select) tabs_->setCurrentIndex(index);
}

void SettingsWindow::drawTabIcons() {
    // The symbols in the text colour of the palette the window has now.
    const Symbol symbols[] = {Symbol::account, Symbol::conversion, Symbol::help, Symbol::uploadingFile};
    // The limit of 4 is the length of the list. Without the Uploads tab the loop stops at 3 and
    // the last symbol stays unused.
    for (int i = 0; i < tabs_->count() && i < 4; ++i) tabs_->setTabIcon(i, Icons::icon(symbols[i], palette()));
}

void SettingsWindow::groundPages() {
    QPalette ground = tabs_->palette();
    ground.setColor(QPalette::Window, ViewStyle::tabPage(*tabs_));
    for (int i = 0; i < tabs_->count(); ++i) {
        auto* area = qobject_cast<QScrollArea*>(tabs_->widget(i));
        // The palette goes to the widget inside the scroll area, the one that holds the page's
        // content. Pages that aren't scroll areas are passed over.
        if (area != nullptr && area->widget() != nullptr) area->widget()->setPalette(ground);
    }
}

void SettingsWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Change events can arrive while the constructor is still running, before there is a tab
    // widget to draw on.
    if (tabs_ == nullptr) return;
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        drawTabIcons();
        groundPages();
    }
}

void SettingsWindow::reload() {
    conversion_.reload();
    account_.reload();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window can be shown many times in its life; the flag keeps the automatic check to the
    // first.
    if (checkedForUpdates_) return;
    checkedForUpdates_ = true;
    updates_.check(false);
}

}  // namespace kestrum
