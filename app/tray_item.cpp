/*
 * Mirrors the uploader's state in a tray icon with a menu, and opens the panel on demand. Changes
 * arrive through the model binding and lead to redraw(), which reads the state afresh each time;
 * clicks go the other way, to the uploader or to the two callbacks. The panel is made when first
 * needed and deletes itself on closing, so the pointer to it may be null at any time.
 */
#include "app/tray_item.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "app/menu_bar_panel.h"
#include "app/menu_bar_texts.h"
#include "app/uploader_changes.h"
#include "queue/background_uploader.h"
#include "ui/icons.h"

namespace kestrum {

namespace {

Symbol symbolOf(TrayIcon icon) {
    switch (icon) {
        case TrayIcon::uploading: return Symbol::uploading;
        case TrayIcon::attention: return Symbol::uploadAttention;
        case TrayIcon::done: return Symbol::uploadDone;
    }
    // Reached only by a value outside the cases above. With no default label, compilers can warn
    // when an enumerator is left out.
    return Symbol::uploading;
}

// Closes the panel once it loses the focus, as a drop-down does, after it had it.
class CloseWhenLeft : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) active_ = true;
        // A deactivation before the first activation is ignored, or the panel could close before
        // the user ever had it in focus.
        if (event->type() == QEvent::WindowDeactivate && active_) static_cast<QWidget*>(watched)->close();
        // False passes the event on, so the panel still handles it as usual.
        return false;
    }

private:
    bool active_ = false;
};

}  // namespace

TrayItem::TrayItem(BackgroundUploader& uploader, UploaderChanges& changes, std::function<void()> open,
                   std::function<void()> quit, QObject* parent)
    : QObject(parent), uploader_(uploader), changes_(changes), open_(std::move(open)), quit_(std::move(quit)) {
    icon_.setToolTip(QStringLiteral("Kestrum Uploader"));
    connect(menu_.addAction(QStringLiteral("Open Kestrum Uploader")), &QAction::triggered, this, [this] { open_(); });
    pause_ = menu_.addAction(QStringLiteral("Pause"));
    connect(pause_, &QAction::triggered, this, [this] {
        // Asks the uploader at the moment of the click instead of trusting the label.
        if (uploader_.isPaused()) {
            uploader_.resume();
        } else {
            uploader_.pause();
        }
    });
    menu_.addSeparator();
    connect(menu_.addAction(QStringLiteral("Quit")), &QAction::triggered, this, [this] { quit_(); });
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that brings up the menu, don't open the panel.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showPanel();
    });
    binding_ = ModelBinding(changes_, this, [this] { redraw(); });
    redraw();
}

// The panel is made without a parent, so it is deleted here. If it was closed before, the pointer
// is null and the delete does nothing.
TrayItem::~TrayItem() { delete panel_; }

bool TrayItem::trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayItem::addBundledIconTheme() {
    QStringList paths = QIcon::themeSearchPaths();
    const QString bundled = QStringLiteral(":/kestrum/icon-theme");
    // The check keeps repeated calls from adding the path twice.
    if (!paths.contains(bundled)) QIcon::setThemeSearchPaths(paths << bundled);
}

void TrayItem::redraw() {
    const MenuBarState& state = uploader_.menuBar();
    const QString name = Icons::themeName(symbolOf(state.symbol()));
    // A theme icon keeps its name, which the tray host is given to look up.
    const QIcon themed = QIcon::fromTheme(name);
    // The names are compared because a theme lookup can come back empty or with a more general
    // icon. A matching theme icon is set only when the name changes; a drawn one is set again on
    // each redraw.
    if (icon_.icon().name() != name || themed.name() != name) {
        icon_.setIcon(themed.name() == name ? themed : Icons::drawing(symbolOf(state.symbol()), Qt::black));
    }
    // Comes after the icon is set, so that the item doesn't appear without one.
    icon_.setVisible(state.isInserted());

    const auto button = MenuBarTexts::headerButton(uploader_.isRunning(), uploader_.isPaused());
    pause_->setText(button == MenuBarTexts::HeaderButton::resume ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // With nothing to pause or resume, the entry stays in the menu as a greyed "Pause".
    pause_->setEnabled(button != MenuBarTexts::HeaderButton::none);
}

void TrayItem::showPanel() {
    // A panel that is still open is reused, placed again and brought to the front.
    if (!panel_) {
        panel_ = new MenuBarPanel(uploader_, changes_, open_, quit_);
        // A small frameless window that closes when the user turns elsewhere. (Not a
        // pop-up: those are hidden from screen readers.)
        panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        panel_->installEventFilter(new CloseWhenLeft(panel_));
        panel_->setAttribute(Qt::WA_DeleteOnClose);
        panel_->setWindowTitle(QStringLiteral("Kestrum Uploader"));
    }
    panel_->adjustSize();
    // Beside the tray: below (or above) the item where the host says where it is,
    // else by the pointer, kept on the screen.
    QRect anchor = icon_.geometry();
    // Some tray hosts don't report where the item is; a one-pixel rectangle at the pointer then
    // stands for it.
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QSize size = panel_->sizeHint();
    QPoint place(anchor.center().x() - size.width() / 2, anchor.bottom() + 4);
    // For an item from y 1040 to 1079 under an area ending at 1039, a panel 400 high would start
    // at 1083. It doesn't fit, so it goes above, at 1040 - 400 - 4 = 636.
    if (place.y() + size.height() > area.bottom()) place.setY(anchor.top() - size.height() - 4);
    // The inner max keeps the upper bound from falling below the lower, which std::clamp doesn't
    // allow. A panel wider than the screen starts at the left edge.
    place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    panel_->move(place);
    panel_->show();
    panel_->raise();
    // The closing filter acts only once the panel has been active, so it depends on this
    // activation.
    panel_->activateWindow();
}

}  // namespace kestrum
