#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QLayout>
#include <QRect>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include "Form2.h"
#include "SettingsStores.h"

namespace {

TWindowBounds WorkArea(const QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {0, 0, window->width(), window->height()};
    const QRect area = screen->availableGeometry();
    return {area.x(), area.y(), area.width(), area.height()};
}

bool IsSizeable(const QWidget* window)
{
    return window->minimumSize() != window->maximumSize()
           && !window->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint);
}

// Set while a window opens minimised or maximised: the normal geometry Qt noted then (taken before the
// window had a frame, so it is the frame's place) and the bounds it was given.
const char WindowPlacementNotedNormal[] = "brevantNotedNormalGeometry";
const char WindowPlacementRestoredBounds[] = "brevantRestoredBounds";

bool HasOwnTaskbarButton(QWidget* window)
{
    if (auto* form = qobject_cast<TForm2*>(window))
        return form->HasOwnTaskbarButton();
    return !window->parentWidget();
}

}  // namespace

bool RestoreWindowPlacement(QWidget* window, const QByteArray& name, int placement, int minimumWidth,
                            int minimumHeight)
{
    if (!window)
        return false;
    window->setWindowState(window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // A window never sized yet is placed at the size its layout asks, as it will show: centring its
    // unlaid-out size put it off-centre and partly off the screen.
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    QByteArray stored;
    const bool hasStored = ReadStoredWindowSize(name, stored);
    const TWindowBounds own{window->x(), window->y(), window->width(), window->height()};
    const TWindowBounds bounds = PlaceWindowBounds(own, IsSizeable(window), hasStored ? &stored : nullptr, placement,
                                                   minimumWidth, minimumHeight, WorkArea(window));
    // The layout gives the window its minimum size now rather than when it shows.
    if (window->layout())
        window->layout()->activate();
    window->move(bounds.Left, bounds.Top);
    window->resize(bounds.Width, bounds.Height);
    // The window holds to its own minimum size: a smaller stored size grows, and the grown window
    // is moved back inside the work area's right and bottom edges.
    const TWindowBounds area = WorkArea(window);
    if (window->width() != bounds.Width || window->height() != bounds.Height) {
        if (qint64(window->x()) + window->width() > area.Right())
            window->move(area.Right() - window->width(), window->y());
        if (qint64(window->y()) + window->height() > area.Bottom())
            window->move(window->x(), area.Bottom() - window->height());
    }

    switch (ReadStoredWindowState(name)) {
    case wsMinimised:
        if (window->objectName() == QLatin1StringView("MainForm"))
            return true;
        if (HasOwnTaskbarButton(window))
            window->setWindowState(window->windowState() | Qt::WindowMinimized);
        else if (auto* form = qobject_cast<TForm2*>(window))
            ClearVisibleState(form);
        else
            window->hide();
        break;
    case wsMaximised:
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
        break;
    default:
        break;
    }
    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) {
        window->setProperty(WindowPlacementNotedNormal, window->normalGeometry());
        window->setProperty(WindowPlacementRestoredBounds,
                            QRect(bounds.Left, bounds.Top, bounds.Width, bounds.Height));
    } else {
        window->setProperty(WindowPlacementNotedNormal, QVariant());
    }
    return false;
}

void SaveWindowPlacement(QWidget* window, const QByteArray& name)
{
    if (!window || !UserIni)
        return;
    const Qt::WindowStates states = window->windowState();
    int state = wsNormal;
    if (!window->isVisible() || states.testFlag(Qt::WindowMinimized))
        state = wsMinimised;
    else if (states.testFlag(Qt::WindowMaximized))
        state = wsMaximised;

    TWindowBounds bounds{window->x(), window->y(), window->width(), window->height()};
    if (states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // The normal geometry is the client area; the stored place is the frame's, as move() takes it.
        // A window that opened maximised and kept its normal place has it noted before it had a frame:
        // the bounds it was given are stored as they were.
        const QRect normal = window->normalGeometry();
        const QVariant noted = window->property(WindowPlacementNotedNormal);
        const QPoint frameOffset = window->geometry().topLeft() - window->frameGeometry().topLeft();
        if (normal.isValid() && noted.isValid() && noted.toRect() == normal) {
            const QRect restored = window->property(WindowPlacementRestoredBounds).toRect();
            bounds = {restored.x(), restored.y(), restored.width(), restored.height()};
        } else if (normal.isValid()) {
            bounds = {normal.x() - frameOffset.x(), normal.y() - frameOffset.y(), normal.width(), normal.height()};
        }
        window->setWindowState(states & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
        window->setProperty(WindowPlacementNotedNormal, QVariant());
    }
    WriteStoredWindowPlacement(name, state, bounds);
}
