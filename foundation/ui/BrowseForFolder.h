#pragma once
// The platform's folder picker.

#include <QByteArray>

class QWidget;

// Shows the folder picker titled `title`, starting at `folder` when one is given. On OK the chosen
// folder, ending with "/", is stored in `folder` and true returned; on cancel `folder` is unchanged.
bool BrowseForFolder(const QByteArray& title, QByteArray& folder, QWidget* owner = nullptr);
