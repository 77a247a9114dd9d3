/*
 * Paints a borrowed picture in the rectangle its view works out, with an overlay on top, and
 * passes mouse and resize events to optional hooks. The setters only store state and schedule a
 * repaint; the next paint does the drawing.
 */
#include "FaxPictureControl.h"

#include <QMouseEvent>
#include <QPainter>

namespace tovimar {

TPictureControl::TPictureControl(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MainImage"));
    setMouseTracking(true);
    setAutoFillBackground(false);
}

void TPictureControl::SetPicture(const QImage* picture, TFaxPictureView* view)
{
    picture_ = picture;
    view_ = view;
    update();
}

void TPictureControl::SetOverlay(const QImage& overlay, const QPoint& offset)
{
    overlay_ = overlay;
    overlayOffset_ = offset;
    update();
}

QImage TPictureControl::Rendered()
{
    // grab() runs the paint code into a pixmap, so the background and overlay are included.
    return grab().toImage();
}

void TPictureControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
    if (!picture_ || !view_ || picture_->isNull())
        return;
    // SetPicture does not pass the size on, so the view gets it here before the placement is asked
    // for.
    view_->Control = size();
    const QRectF placed = view_->PlacePicture();
    if (placed.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, view_->Scale() > 1);
    painter.drawImage(placed, *picture_);
    if (!overlay_.isNull())
        painter.drawImage(placed.topLeft() + QPointF(overlayOffset_), overlay_);
}

void TPictureControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The view is updated before the hook, so a Resized handler already finds the new size there.
    if (view_)
        view_->Control = size();
    if (Resized)
        Resized();
}

void TPictureControl::mousePressEvent(QMouseEvent* event)
{
    if (MouseDown)
        MouseDown(event);
}

void TPictureControl::mouseMoveEvent(QMouseEvent* event)
{
    if (MouseMove)
        MouseMove(event);
}

void TPictureControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (MouseUp)
        MouseUp(event);
}

void TPictureControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (DoubleClick)
        DoubleClick(event);
}

} // namespace tovimar
