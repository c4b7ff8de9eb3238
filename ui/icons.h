#pragma once

#include <QColor>
#include <QIcon>

class QPalette;

namespace kestrum {

// The symbols the windows show. Each has a name in the freedesktop icon theme and
// a drawing of our own for a theme that lacks it.
enum class Symbol {
    uploading,          // the tray while a run goes on
    uploadAttention,    // the tray when a job or an original needs the user
    uploadDone,         // the tray after a run
    uploadingFile,      // a file in flight
    success,
    trash,
    warning,
    account,
    conversion,
    help,
    download,
    photo,
    video,
    drive,
    home,
    reload,
};

class Icons {
public:
    Icons() = delete;

    // The icon theme's name of the symbol.
    static QString themeName(Symbol symbol);
    // The name of its symbolic icon in the theme (most often the name and "-symbolic").
    static QString symbolicName(Symbol symbol);
    // The symbol in the palette's text colour: the desktop theme's symbolic icon
    // where the theme has one for every symbol the windows show (one family across
    // a window), else our drawing.
    static QIcon icon(Symbol symbol, const QPalette& palette);
    // The same, in the given colour (orange beside a warning).
    static QIcon symbolIn(Symbol symbol, const QColor& color);
    // Always our drawing, in the given colour (white on a coloured tile).
    static QIcon drawing(Symbol symbol, const QColor& color);
};

}  // namespace kestrum
