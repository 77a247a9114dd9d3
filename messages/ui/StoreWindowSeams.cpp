/*
 * Connects the message store's questions to modal windows by replacing two hooks in a copy of the
 * current seams and setting that copy back.
 */
#include "StoreWindowSeams.h"

#include "BuildMsgListForm.h"
#include "BvDialogs.h"
#include "StoreSeams.h"

#include <QPointer>
#include <QWidget>

void InstallStoreWindowSeams(QWidget* mainWindow)
{
    TStoreSeams seams = StoreSeams();
    QPointer<QWidget> owner(mainWindow);
    seams.ShowRebuildWindow = [owner](const QByteArray& folder) {
        auto* form = new TBuildMsgListForm(owner.data(), folder);
        // The form may be destroyed while its modal loop runs; the pointer then reads null and the
        // delete does nothing.
        QPointer<TBuildMsgListForm> alive(form);
        const bool ok = form->ShowModal() == mrOk;
        delete alive.data();
        return ok;
    };
    seams.AskYesNoWarning = [owner](QObject* asker, const QByteArray& text) {
        QWidget* parent = qobject_cast<QWidget*>(asker);
        return ShowMessageDialog(parent ? parent : owner.data(), text, mtWarning, mbYes | mbNo) == mrYes;
    };
    SetStoreSeams(seams);
}
