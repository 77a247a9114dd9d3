#pragma once
// The "Show Hints" box of a window: while it is unchecked the window's hints (tool tips) stay
// hidden. Main thread only; owned by the window.

#include <QObject>

class QAbstractButton;
class QWidget;

class THintSwitch : public QObject
{
public:
    // Follows the box from now on (and its present state).
    THintSwitch(QWidget* window, QAbstractButton* box);
    bool HintsShown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    bool shown_ = true;
};
