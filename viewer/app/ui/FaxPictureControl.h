#pragma once
// MainImage: the control that shows the picture where its view places it, with the zoom
// rectangle's overlay in front of it. It draws only; the window handles its mouse through the
// hooks. Main thread only.

#include "FaxPictureView.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>

class QMouseEvent;

namespace tovimar {

class TPictureControl : public QWidget
{
public:
    explicit TPictureControl(QWidget* parent = nullptr);

    // Not owned; both must outlive the control (the window's members).
    void SetPicture(const QImage* picture, TFaxPictureView* view);
    // The overlay in front of the picture's rectangle (a null image: none), its top left corner
    // offset from the rectangle's.
    void SetOverlay(const QImage& overlay, const QPoint& offset = QPoint());
    bool HasOverlay() const { return !overlay_.isNull(); }
    const QImage& Overlay() const { return overlay_; }
    // What is on the screen now.
    QImage Rendered();

    std::function<void(QMouseEvent*)> MouseDown;
    std::function<void(QMouseEvent*)> MouseMove;
    std::function<void(QMouseEvent*)> MouseUp;
    std::function<void(QMouseEvent*)> DoubleClick;
    std::function<void()> Resized;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    const QImage* picture_ = nullptr;
    TFaxPictureView* view_ = nullptr;
    QImage overlay_;
    QPoint overlayOffset_;
};

} // namespace tovimar
