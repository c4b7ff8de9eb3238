#include "ui/icons.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace kestrum {

namespace {

struct SymbolNames {
    const char* theme;
    const char* drawing;  // below :/kestrum/icons/
};

SymbolNames names(Symbol symbol) {
    switch (symbol) {
        case Symbol::uploading: return {"kestrum-uploader-uploading", "uploading"};
        case Symbol::uploadAttention: return {"kestrum-uploader-attention", "upload-attention"};
        case Symbol::uploadDone: return {"kestrum-uploader-done", "upload-done"};
        case Symbol::uploadingFile: return {"go-up", "uploading-file"};
        case Symbol::success: return {"emblem-default", "success"};
        case Symbol::trash: return {"user-trash", "trash"};
        case Symbol::warning: return {"dialog-warning", "warning"};
        case Symbol::account: return {"avatar-default", "account"};
        case Symbol::conversion: return {"applications-graphics", "conversion"};
        case Symbol::help: return {"help-browser", "help"};
        case Symbol::download: return {"go-down", "download"};
        case Symbol::photo: return {"image-x-generic", "photo"};
        case Symbol::video: return {"video-x-generic", "video"};
        case Symbol::drive: return {"drive-harddisk", "drive"};
        case Symbol::home: return {"user-home", "home"};
        case Symbol::reload: return {"view-refresh", "reload"};
    }
    return {"", ""};
}

// Draws one of our SVG drawings, sharp at any size and scale.
class DrawingEngine final : public QIconEngine {
public:
    explicit DrawingEngine(QByteArray svg) : svg_(std::move(svg)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QSvgRenderer renderer(svg_);
        painter->save();
        if (mode == QIcon::Disabled) painter->setOpacity(0.4);
        renderer.render(painter, rect);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new DrawingEngine(svg_); }
    QString key() const override { return QStringLiteral("kestrum-drawing"); }

private:
    QByteArray svg_;
};

}  // namespace

QString Icons::themeName(Symbol symbol) { return QString::fromLatin1(names(symbol).theme); }

QIcon Icons::icon(Symbol symbol, const QPalette& palette) {
    const QString name = themeName(symbol);
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return drawing(symbol, palette.color(QPalette::WindowText));
}

QIcon Icons::drawing(Symbol symbol, const QColor& color) {
    QFile file(QStringLiteral(":/kestrum/icons/%1.svg").arg(QString::fromLatin1(names(symbol).drawing)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // The drawings paint in "currentColor".
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    if (color.alpha() < 255) {
        svg.replace("<svg ", QStringLiteral("<svg opacity=\"%1\" ").arg(color.alphaF()).toLatin1());
    }
    return QIcon(new DrawingEngine(std::move(svg)));
}

}  // namespace kestrum
