/*
 * Swallows the tool tip events of one window while its box is unchecked; the filter sits on the
 * application because such events go to the child widget under the pointer, not to the window.
 */
#include "HintSwitch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QWidget>

THintSwitch::THintSwitch(QWidget* window, QAbstractButton* box) : QObject(window), window_(window)
{
    shown_ = box->isChecked();
    connect(box, &QAbstractButton::toggled, this, [this](bool on) { shown_ = on; });
    qApp->installEventFilter(this);
}

bool THintSwitch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip && !shown_) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == window_)
            return true;
    }
    return QObject::eventFilter(watched, event);
}
