#include "share/share_header.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QWidgetAction>

#include "share/icon_tile.h"
#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/styled_label.h"
#include "ui/tool_tips.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int rowSpacing = 12;
constexpr int titleSpacing = 2;
constexpr int accountSymbolSize = 18;
// Around the account's line at the head of its menu: level with the items' titles.
constexpr int headingInset = 12;
constexpr int headingPadding = 4;

// A menu button drawn as its symbol alone, without a frame until hovered and
// without the arrow that marks a menu.
class AccountButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.features &= ~QStyleOptionToolButton::HasMenu;
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

}  // namespace

ShareHeader::ShareHeader(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(rowSpacing);
    layout->addWidget(new IconTile(this), 0, Qt::AlignVCenter);

    auto* titles = column(titleSpacing);
    titles->addWidget(text(TextStyle::headline, TextColor::primary, this, false, QStringLiteral("Send to Kestrum")));
    summary_ = new ElidedLabel(TextStyle::subheadline, TextColor::secondary, Qt::ElideRight, this);
    summary_->setAccessibleDescription(QStringLiteral("Summary"));
    titles->addWidget(summary_);
    layout->addLayout(titles, 1);

    account_ = new AccountButton(this);
    account_->setAutoRaise(true);
    account_->setIconSize(QSize(accountSymbolSize, accountSymbolSize));
    account_->setPopupMode(QToolButton::InstantPopup);
    account_->setAccessibleName(QStringLiteral("Account"));
    menu_ = new QMenu(account_);
    // The only place the sheet says which account it uses: text to read at the head
    // of the menu, not a greyed-out item. Inert, so the keyboard goes past it.
    signedInAs_ = new StyledLabel(TextStyle::body, TextColor::secondary, menu_);
    signedInAs_->setContentsMargins(headingInset, headingPadding, headingInset, headingPadding);
    heading_ = new QWidgetAction(menu_);
    heading_->setDefaultWidget(signedInAs_);
    heading_->setEnabled(false);
    menu_->addAction(heading_);
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Sign Out")), &QAction::triggered, this, [this] { model_.signOut(); });
    account_->setMenu(menu_);
    layout->addWidget(account_, 0, Qt::AlignVCenter);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void ShareHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The drawn symbol takes the text colour of the palette.
    if (event->type() == QEvent::PaletteChange) redraw();
}

void ShareHeader::redraw() {
    summary_->setText(QString::fromStdString(model_.summary()));
    const auto title = accountMenuTitle(model_);
    account_->setVisible(title.has_value());
    if (!title) return;
    const QString signedInAs = QString::fromStdString(*title);
    account_->setIcon(Icons::icon(Symbol::account, palette()));
    setPlainToolTip(account_, signedInAs);
    heading_->setText(signedInAs);
    signedInAs_->setText(signedInAs);
}

}  // namespace kestrum
