/*
 * Paints the emblem from fractions of the requested side, so its proportions hold from the small
 * icon to the splash picture, and collects several sizes into one icon.
 */
#include "ProgramPictures.h"

#include <QPainter>
#include <QPainterPath>

QPixmap ProgramEmblem(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A sea-blue disc, an envelope and a radio wave above it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x5f, 0x9f));
    painter.drawEllipse(QRectF(s * 0.02, s * 0.02, s * 0.96, s * 0.96));
    const QRectF envelope(s * 0.22, s * 0.45, s * 0.56, s * 0.34);
    painter.setBrush(Qt::white);
    painter.drawRect(envelope);
    // The floor of one pixel keeps the flap visible on small icons: at 16 the width would be 0.48,
    // while at 128 it is 3.84.
    QPen line(QColor(0x1f, 0x5f, 0x9f), qMax<qreal>(1.0, s * 0.03));
    painter.setPen(line);
    painter.drawLine(envelope.topLeft(), QPointF(envelope.center().x(), envelope.center().y() + s * 0.03));
    painter.drawLine(envelope.topRight(), QPointF(envelope.center().x(), envelope.center().y() + s * 0.03));
    QPen wave(Qt::white, qMax<qreal>(1.0, s * 0.04));
    wave.setCapStyle(Qt::RoundCap);
    painter.setPen(wave);
    painter.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 2; ++i) {
        const qreal r = s * 0.1 * i;
        // Qt counts angles in sixteenths of a degree, so each arc starts at 45 degrees and spans
        // 90, centred on the top.
        painter.drawArc(QRectF(s * 0.5 - r, s * 0.36 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    return pixmap;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(ProgramEmblem(size));
    return icon;
}
