#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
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
    QByteArray stored;
    const bool hasStored = ReadStoredWindowSize(name, stored);
    const TWindowBounds own{window->x(), window->y(), window->width(), window->height()};
    const TWindowBounds bounds = PlaceWindowBounds(own, IsSizeable(window), hasStored ? &stored : nullptr, placement,
                                                   minimumWidth, minimumHeight, WorkArea(window));
    window->move(bounds.Left, bounds.Top);
    window->resize(bounds.Width, bounds.Height);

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
        const QRect normal = window->normalGeometry();
        const QPoint frameOffset = window->geometry().topLeft() - window->frameGeometry().topLeft();
        if (normal.isValid())
            bounds = {normal.x() - frameOffset.x(), normal.y() - frameOffset.y(), normal.width(), normal.height()};
        window->setWindowState(states & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    }
    WriteStoredWindowPlacement(name, state, bounds);
}
