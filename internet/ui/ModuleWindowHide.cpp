/*
 * Gets a module window out of the way and shows its owner, at once for a button or key and through
 * a queued call after a minimise.
 */
#include "ModuleWindowHide.h"

#include "Form2.h"

#include <QEvent>

void HideModuleWindow(TForm2* form)
{
    if (form->HasOwnTaskbarButton())
        form->showMinimized();
    else
        form->hide();
    if (form->Owner())
        form->Owner()->show();
}

void HideWhenMinimised(TForm2* form, QEvent* event)
{
    if (event->type() != QEvent::WindowStateChange || !form->isMinimized() || form->HasOwnTaskbarButton())
        return;
    // After the state change has run its course.
    QMetaObject::invokeMethod(
        form,
        [form] {
            // Without clearing the flag first, a later show() would bring the window back still
            // minimised.
            form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
            form->hide();
            if (form->Owner())
                form->Owner()->show();
        },
        Qt::QueuedConnection);
}
