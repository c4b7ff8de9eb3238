/*
 * Wraps one page widget in a vertical scroller and follows focus changes across the whole
 * application until the scroller is destroyed.
 */
#include "ui/page_scroll_area.h"

#include <QApplication>

namespace kestrum {

PageScrollArea::PageScrollArea(QWidget* page, QWidget* parent) : QScrollArea(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(page);
    viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns the page's background filling on.
    page->setAutoFillBackground(false);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && widget() != nullptr && widget()->isAncestorOf(now)) ensureWidgetVisible(now);
    });
}

}  // namespace kestrum
