/*
 * Shows or hides a coloured band according to the release the update checker knows of. The binding
 * calls redraw() on each change, and the button passes the click back to the checker, so the band
 * stores no release itself.
 */
#include "app/update_banner.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "ui/desktop_open.h"
#include "ui/symbol_view.h"
#include "ui/view_style.h"

namespace kestrum {

UpdateBanner::UpdateBanner(UpdateChecker& updates, QWidget* parent) : QWidget(parent), updates_(updates) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);

    auto* symbol = new SymbolView(Symbol::download, 16, [](const QPalette&) { return QColor(Qt::white); }, this);
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    text_ = new QLabel(this);
    // The version comes from the feed; as plain text, markup in it is shown literally and not
    // interpreted.
    text_->setTextFormat(Qt::PlainText);
    text_->setAccessibleDescription(QStringLiteral("Update available"));
    QPalette white = text_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    text_->setPalette(white);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    auto* download = new QPushButton(QStringLiteral("Download"), this);
    // The address is worked out at the click, from the release known then.
    connect(download, &QPushButton::clicked, this, [this] { openOrExplain(this, [this] { updates_.openDownload(); }); });
    row->addWidget(download, 0, Qt::AlignVCenter);

    binding_ = ModelBinding(updates_, this, [this] { redraw(); });
    redraw();
}

void UpdateBanner::redraw() {
    const auto& release = updates_.available();
    setVisible(release.has_value());
    // The old text stays in the label, unseen while the band is hidden.
    if (!release) return;
    text_->setText(QStringLiteral("Kestrum Uploader %1 is available.").arg(QString::fromStdString(release->version)));
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    // Reading the palette at each painting lets the band follow a change of the accent colour.
    QPainter(this).fillRect(rect(), ViewStyle::accent(palette()));
}

}  // namespace kestrum
