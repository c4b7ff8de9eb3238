#include "ui/icons.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSettings>
#include <QSvgRenderer>

#include "ui/device_pixels.h"

namespace kestrum {

namespace {

struct SymbolNames {
    const char* theme;
    const char* drawing;  // below :/kestrum/icons/
    // The theme's symbolic icon where it is not the theme name's: an arrow out of
    // a tray reads as sending, where the symbolic "go-up" is a bare chevron.
    const char* symbolic = nullptr;
};

// The symbols the windows show beside text; the tray's own are not among them.
constexpr Symbol windowSymbols[] = {Symbol::uploadingFile, Symbol::success, Symbol::trash,   Symbol::warning,
                                    Symbol::account,       Symbol::conversion, Symbol::help, Symbol::download,
                                    Symbol::photo,         Symbol::video,   Symbol::drive,   Symbol::home,
                                    Symbol::reload};

SymbolNames names(Symbol symbol) {
    switch (symbol) {
        case Symbol::uploading: return {"kestrum-uploader-uploading", "uploading"};
        case Symbol::uploadAttention: return {"kestrum-uploader-attention", "upload-attention"};
        case Symbol::uploadDone: return {"kestrum-uploader-done", "upload-done"};
        case Symbol::uploadingFile: return {"go-up", "uploading-file", "send-to-symbolic"};
        case Symbol::success: return {"emblem-default", "success"};
        case Symbol::trash: return {"user-trash", "trash"};
        case Symbol::warning: return {"dialog-warning", "warning"};
        case Symbol::account: return {"avatar-default", "account"};
        case Symbol::conversion: return {"applications-graphics", "conversion"};
        case Symbol::help: return {"help-browser", "help"};
        case Symbol::download: return {"go-down", "download", "document-save-symbolic"};
        case Symbol::photo: return {"image-x-generic", "photo"};
        case Symbol::video: return {"video-x-generic", "video"};
        case Symbol::drive: return {"drive-harddisk", "drive"};
        case Symbol::home: return {"user-home", "home"};
        case Symbol::reload: return {"view-refresh", "reload"};
    }
    return {"", ""};
}

// Draws an SVG drawing, sharp at any size and scale; with an ink, every painted
// pixel takes that colour and keeps its coverage (a theme's symbolic icon in the
// palette's text colour).
class DrawingEngine final : public QIconEngine {
public:
    explicit DrawingEngine(QByteArray svg, std::optional<QColor> ink = std::nullopt)
        : svg_(std::move(svg)), ink_(ink) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal opacity = painter->opacity() * (mode == QIcon::Disabled ? 0.4 : 1.0) * (ink_ ? ink_->alphaF() : 1.0);
        // Drawn at its size in device pixels and put on whole pixels: at 125 % a
        // picture drawn at a fractional place, or scaled, is blurred.
        const DevicePixels pixels(*painter);
        const QRect target = pixels.nearest(rect);
        if (target.isEmpty()) return;
        painter->setOpacity(opacity);
        painter->drawImage(target.topLeft(), drawn(target.size()));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new DrawingEngine(svg_, ink_); }
    QString key() const override { return QStringLiteral("kestrum-drawing"); }

private:
    // The drawing at that size; with an ink, every painted pixel takes its colour
    // and keeps its coverage.
    QImage drawn(const QSize& size) const {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QSvgRenderer(svg_).render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        if (ink_) {
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), QColor(ink_->rgb()));
        }
        return image;
    }

    QByteArray svg_;
    std::optional<QColor> ink_;
};

// The desktop theme's symbolic icons (name-symbolic.svg) by name, from the theme and
// the themes it inherits, read once per theme.
const QHash<QString, QString>& symbolicFiles() {
    static QHash<QString, QHash<QString, QString>> byTheme;
    const QString theme = QIcon::themeName();
    const QString key = theme + QChar(0) + QIcon::themeSearchPaths().join(QChar(0));
    auto found = byTheme.find(key);
    if (found != byTheme.end()) return *found;
    QHash<QString, QString> files;
    QStringList themes{theme};
    for (int i = 0; i < themes.size() && i < 8; ++i) {
        for (const QString& root : QIcon::themeSearchPaths()) {
            const QString folder = root + QLatin1Char('/') + themes[i];
            if (!QDir(folder).exists()) continue;
            QDirIterator walk(folder, {QStringLiteral("*-symbolic.svg")}, QDir::Files, QDirIterator::Subdirectories);
            while (walk.hasNext()) {
                const QString path = walk.next();
                const QString name = QFileInfo(path).completeBaseName();
                if (!files.contains(name)) files.insert(name, path);
            }
            const QSettings index(folder + QStringLiteral("/index.theme"), QSettings::IniFormat);
            for (const QString& parent : index.value(QStringLiteral("Icon Theme/Inherits")).toStringList()) {
                if (!themes.contains(parent)) themes.append(parent);
            }
        }
    }
    return *byTheme.insert(key, std::move(files));
}

// One family across a window: the theme's symbolic icons when it has every symbol
// the windows show, else our drawings for all of them.
bool themeHasEverySymbol() {
    const auto& files = symbolicFiles();
    for (const Symbol symbol : windowSymbols) {
        if (!files.contains(Icons::symbolicName(symbol))) return false;
    }
    return true;
}

std::optional<QIcon> themeSymbol(Symbol symbol, const QColor& color) {
    if (std::find(std::begin(windowSymbols), std::end(windowSymbols), symbol) == std::end(windowSymbols) ||
        !themeHasEverySymbol()) {
        return std::nullopt;
    }
    QFile file(symbolicFiles().value(Icons::symbolicName(symbol)));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QIcon(new DrawingEngine(file.readAll(), color));
}

}  // namespace

QString Icons::themeName(Symbol symbol) { return QString::fromLatin1(names(symbol).theme); }

QString Icons::symbolicName(Symbol symbol) {
    const SymbolNames named = names(symbol);
    if (named.symbolic != nullptr) return QString::fromLatin1(named.symbolic);
    return themeName(symbol) + QStringLiteral("-symbolic");
}

QIcon Icons::icon(Symbol symbol, const QPalette& palette) { return symbolIn(symbol, palette.color(QPalette::WindowText)); }

QIcon Icons::symbolIn(Symbol symbol, const QColor& color) {
    if (auto themed = themeSymbol(symbol, color)) return *themed;
    return drawing(symbol, color);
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
