/*
 * Repaints nested controls at any depth too, skips hidden ones and ignores a null window.
 */
#include "RepaintControls.h"

#include <QWidget>

void RepaintControls(QWidget* window)
{
    if (!window)
        return;
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    for (QWidget* child : children)
        if (child->isVisible())
            child->repaint();
    window->repaint();
}
