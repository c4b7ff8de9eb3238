/*
 * Gives Qt both icon sources in one call, so callers need no check of their own.
 */
#include "app/app_icon.h"

namespace kestrum {

QIcon applicationIcon() {
    return QIcon::fromTheme(QStringLiteral("kestrum-uploader"),
                            QIcon(QStringLiteral(":/kestrum/app/kestrum-uploader.svg")));
}

}  // namespace kestrum
