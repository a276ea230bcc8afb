/*
 * Renders the embedded SVG once into pixmaps of seven sizes and hands out the same cached icon
 * afterwards.
 */
#include "app/ApplicationIcon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace tavrin::app {

QIcon applicationIcon() {
    static const QIcon icon = [] {
        QIcon made;
        QSvgRenderer renderer(QStringLiteral(":/Tavrin/App/Tavrin.svg"));
        // The empty icon is cached as well, so a failed load is not tried again.
        if (!renderer.isValid())
            return made;
        // Drawn here rather than left to an icon engine plug-in, which may be missing.
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds uninitialised pixels, which would show through wherever the
            // drawing is transparent.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
            painter.end();
            made.addPixmap(QPixmap::fromImage(image));
        }
        return made;
    }();
    return icon;
}

} // namespace tavrin::app
