#pragma once
// Widgets shared by the HF terminal and the HF server window: tool buttons and the combo boxes that
// follow a core's box state.

#include "TerminalCore.h"
#include "Codepage.h"

#include <QComboBox>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>

inline QToolButton* AddTerminalButton(QToolBar* bar, const char* text, const char* hint, bool checkable)
{
    auto* button = new QToolButton(bar);
    button->setText(QString::fromLatin1(text));
    button->setToolTip(QString::fromLatin1(hint));
    button->setCheckable(checkable);
    bar->addWidget(button);
    return button;
}

// Items, text, enabling and visibility of a box from its state; the items are refilled only when
// they differ.
inline void SyncTerminalBox(QComboBox* box, const TTerminalBox& state)
{
    QStringList items;
    for (const QByteArray& item : state.Items)
        items << AnsiToUnicode(item);
    QStringList current;
    for (int i = 0; i < box->count(); ++i)
        current << box->itemText(i);
    if (current != items) {
        box->clear();
        box->addItems(items);
    }
    if (box->currentText() != AnsiToUnicode(state.Text))
        box->setEditText(AnsiToUnicode(state.Text));
    box->setEnabled(state.Enabled);
    box->setVisible(state.Visible);
}
