#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QPalette>
#include <QString>

class QWidget;

namespace kestrum::testing {

QPalette lightPalette();
// A GNOME (Adwaita-dark-like) and a KDE (Breeze Dark) dark palette.
QPalette darkPalette();
QPalette breezeDarkPalette();
// The three by name: "light", "GNOME dark", "Breeze Dark".
std::vector<std::pair<std::string, QPalette>> desktopPalettes();

using ViewMaker = std::function<std::unique_ptr<QWidget>()>;

struct Rendered {
    QImage image;
    // What clippedWidgets found in the view as shown.
    std::vector<std::string> clipped;
};

// Builds one view in a window of the given width with the window's margins, shows
// it, and renders it at the given device pixel ratio.
Rendered renderView(const ViewMaker& make, int width, qreal scale);

// Writes `<name>-light@1x.png` ... `<name>-dark@2x.png` into the build folder's
// screenshots/, under each palette in turn; returns what was clipped in any of them.
std::vector<std::string> writePictures(const QString& name, const ViewMaker& make, int width);

// Widgets of the view drawn smaller than they need to show their content (a cut
// text, a squeezed field), by name for the failure message.
std::vector<std::string> clippedWidgets(const QWidget& view);

}  // namespace kestrum::testing
