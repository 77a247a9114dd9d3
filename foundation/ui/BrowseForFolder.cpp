/*
 * Asks for a folder through Qt's directory dialog, converting between byte strings and QString.
 */
#include "BrowseForFolder.h"

#include "Codepage.h"

#include <QApplication>
#include <QFileDialog>

bool BrowseForFolder(const QByteArray& title, QByteArray& folder, QWidget* owner)
{
    if (!owner)
        owner = QApplication::activeWindow();
    const QString chosen = QFileDialog::getExistingDirectory(owner, AnsiToUnicode(title), AnsiToUnicode(folder),
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return false;
    folder = UnicodeToAnsi(chosen);
    // The root already ends in a slash and gets no second one.
    if (!folder.endsWith('/'))
        folder += '/';
    return true;
}
