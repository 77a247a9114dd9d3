// The main window's remaining menu items (recent files, the View toggles, the items that only
// keep their place) and its keys: Alt with the navigation keys steps through files in every mode,
// Ctrl through valid times on a map; Space holds the pan tool; Esc undoes one thing at a time.

#include "ViewerMainForm.h"

#include "CatTreeForm.h"
#include "Codepage.h"
#include "FolderWatcher.h"
#include "TextUtils.h"
#include "ViewerToolForms.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace tovimar {

namespace {
// Has to stay below 10: RecentItemClick cuts a fixed three characters off the caption, which fits
// a one-digit number.
constexpr int RecentItemCount = 5;
const char* const KeptPlaceTip = "Not available in this viewer";
} // namespace

// Meant to run once, after the menus and the shared actions exist: it appends to RecentItems and
// creates new actions on every call.
void TMainForm::BuildViewCommands()
{
    // The recent files, before Exit.
    QAction* separator = File1->insertSeparator(Exit1);
    // Each item goes in front of the same separator, so they end up in the order 1 to 5. They stay
    // hidden until RefreshRecentItems gives them a file.
    for (int n = 1; n <= RecentItemCount; ++n) {
        auto* item = new QAction(this);
        item->setVisible(false);
        connect(item, &QAction::triggered, this, [this, item] { RecentItemClick(item); });
        File1->insertAction(separator, item);
        RecentItems += item;
    }
    // The captions are made when the menu opens, so changes to the recent list need not touch the
    // menu.
    connect(File1, &QMenu::aboutToShow, this, &TMainForm::RefreshRecentItems);

    // Adds a disabled item that explains itself in a tip. Menus do not show action tips by
    // default, hence setToolTipsVisible. The action is returned so that the caller can add a
    // shortcut or hide it.
    const auto kept = [this](QMenu* menu, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setEnabled(false);
        action->setToolTip(AnsiToUnicode(KeptPlaceTip));
        menu->setToolTipsVisible(true);
        return action;
    };
    kept(Edit1, QStringLiteral("&Copy"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    Image1->addSeparator();
    kept(Image1, QStringLiteral("&Invert Black/White"));
    kept(Image1, QStringLiteral("Smooth edges"))->setVisible(false);
    QMenu* resize = Image1->addMenu(QStringLiteral("Resi&ze"));
    for (const char* factor : {"0.5", "0.4", "0.3", "0.25", "0.2", "0.15", "0.125"})
        kept(resize, QString::fromLatin1(factor));
    // Enabled states are worked out as the menu opens, from the mode at that time. The rotate and
    // turn items and the resize submenu apply to pictures only.
    connect(Image1, &QMenu::aboutToShow, this, [this, resize] {
        const bool picture = mode_ == TDisplayMode::Picture;
        for (QAction* action : {RotateRight1, RotateLeft1, TurnOver1})
            action->setEnabled(picture);
        resize->setEnabled(picture);
    });
    connect(Edit1, &QMenu::aboutToShow, this, [this] { Undo1->setEnabled(HasUndoCopy()); });

    ToolBarItem1 = new QAction(QStringLiteral("&ToolBar"), this);
    StatusBarItem1 = new QAction(QStringLiteral("&StatusBar"), this);
    MenuItem1 = new QAction(QStringLiteral("&Menu"), this);
    Bitmaps1 = new QAction(QStringLiteral("&Bitmaps"), this);
    TextFiles1 = new QAction(QStringLiteral("Te&xt files"), this);
    for (QAction* toggle : {ToolBarItem1, StatusBarItem1, MenuItem1, Bitmaps1, TextFiles1})
        toggle->setCheckable(true);
    // In the menu's order; "Fit Width" only keeps its place, hidden.
    for (QAction* action : View1->actions())
        View1->removeAction(action);
    View1->addActions({ToolBarItem1, StatusBarItem1, MenuItem1, GribSettings1, ZoomIn1, ZoomOut1});
    kept(View1, QStringLiteral("Fit &Width"))->setVisible(false);
    View1->addActions({Bitmaps1, TextFiles1});
    // Tools "&Spectrum" and Window "Frequency Scope" are hidden.
    QAction* spectrum = Tools1->addAction(QStringLiteral("&Spectrum"), this, [this] {
        auto* form = new TSpectrumForm(this);
        form->show();
    });
    spectrum->setVisible(false);
    kept(Window1, QStringLiteral("Frequency Scope"))->setVisible(false);
    // The toggles use triggered, which setChecked does not emit. The View menu can therefore set
    // the check marks as it opens without switching any bars.
    connect(ToolBarItem1, &QAction::triggered, this, [this](bool on) {
        ToolBar1->setVisible(on);
        RedrawImage(false);
    });
    connect(StatusBarItem1, &QAction::triggered, this, [this](bool on) {
        statusBar()->setVisible(on);
        RedrawImage(false);
    });
    connect(MenuItem1, &QAction::triggered, this, [this](bool on) {
        SetMenuAttached(on);
        // The menu button is shown exactly while the menu bar is off, so the menus stay within
        // reach.
        menuButtonAction_->setVisible(!on);
        RedrawImage(false);
    });
    connect(View1, &QMenu::aboutToShow, this, [this] {
        // The marks are read from the bars themselves, because these can also change elsewhere;
        // Alt, for one, brings the menu bar back in HandleViewerKey.
        ToolBarItem1->setChecked(ToolBar1->isVisible());
        StatusBarItem1->setChecked(statusBar()->isVisible());
        MenuItem1->setChecked(menuAttached_);
    });
}

void TMainForm::RefreshRecentItems()
{
    const QByteArrayList& recent = start_.RecentFiles;
    for (int n = 1; n <= RecentItemCount; ++n) {
        QAction* item = RecentItems[n - 1];
        // Entry 0 of the list is left out, so item n shows entry n. With three entries, items 1
        // and 2 are visible and the other three hidden.
        const bool shown = recent.size() > n;
        item->setVisible(shown);
        if (shown)
            item->setText(AnsiToUnicode("&" + QByteArray::number(n) + ' ' + recent[n]));
    }
}

void TMainForm::RecentItemClick(QAction* item)
{
    // The caption from its fourth character on.
    const QByteArray path = TrimBlanks(UnicodeToAnsi(item->text()).mid(3));
    if (path.isEmpty())
        return;
    OpenFile(path, true);
    start_.AddRecentFile(path);
}

// Returns true when the key has been used up, and false to let it go on to other handlers.
bool TMainForm::HandleNavigationKey(QKeyEvent* event)
{
    const int key = event->key();
    const bool navigation = key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home ||
                            key == Qt::Key_End || key == Qt::Key_Up || key == Qt::Key_Down;
    if (!navigation)
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    const bool ctrl = mods & Qt::ControlModifier;
    // Steps from the current file within DateList. Ctrl turns a step into a whole day if the
    // caller allows it, while Home and End ignore Ctrl. The key counts as handled even if there is
    // no further file to open.
    const auto stepFiles = [&](bool dayStepsWithCtrl) {
        const QByteArrayList list = DateList();
        const QByteArray current = start_.CurrentFile;
        if (key == Qt::Key_PageDown || key == Qt::Key_Down)
            OpenFound(ctrl && dayStepsWithCtrl ? fileList_.AdvanceOneDay(list, current) : fileList_.Next(list, current));
        else if (key == Qt::Key_PageUp || key == Qt::Key_Up)
            OpenFound(ctrl && dayStepsWithCtrl ? fileList_.BackOneDay(list, current) : fileList_.Previous(list, current));
        else if (key == Qt::Key_Home)
            OpenFound(fileList_.First(list, current));
        else
            OpenFound(fileList_.Last(list, current));
        return true;
    };
    // Tested before the mode, so Alt reaches the files on a map too, where Ctrl alone would step
    // through valid times. Alt+Ctrl+PageDown goes on by one day of files.
    if (mods & Qt::AltModifier)
        return stepFiles(true);
    switch (mode_) {
    case TDisplayMode::Text:
        return stepFiles(true);
    case TDisplayMode::Picture:
        return stepFiles(true);
    case TDisplayMode::Map:
        if (!ctrl)
            return false;  // left to the focused control
        switch (key) {
        case Qt::Key_Up:
            StepMapTime(TValidStep::Previous);
            break;
        case Qt::Key_Down:
            StepMapTime(TValidStep::Next);
            break;
        case Qt::Key_Home:
            StepMapTime(TValidStep::First);
            break;
        case Qt::Key_End:
            StepMapTime(TValidStep::Last);
            break;
        default:
            // Only the two page keys are left here: PageUp goes a day back, PageDown a day on.
            StepMapTime(key == Qt::Key_PageUp ? TValidStep::DayBack : TValidStep::DayOn);
            break;
        }
        return true;
    default:
        // In the remaining modes Ctrl makes no difference, and a step goes to the next or previous
        // file.
        return stepFiles(false);
    }
}

bool TMainForm::HandleViewerKey(QKeyEvent* event)
{
    // While the catalog window is shown, key downs go only to it.
    if (CatTreeForm && CatTreeForm->isVisible()) {
        // The result is not looked at: even a key the catalog has no use for stops here and does
        // not reach the viewer.
        CatTreeForm->FormKeyDown(event);
        return true;
    }
    // Applies only while the menu bar is off. Both flags in start_.Bars are changed along with the
    // bar, so the stored state agrees with what is shown.
    if (event->key() == Qt::Key_Alt && !menuAttached_) {
        // The menu bar comes back for good.
        start_.Bars.Menu = true;
        start_.Bars.MenuBarRemoved = false;
        SetMenuAttached(true);
        return true;
    }
    if (HandleNavigationKey(event))
        return true;
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier &&
        (mode_ == TDisplayMode::Picture || mode_ == TDisplayMode::Map)) {
        // Holding the key sends repeated presses, which are swallowed without effect. If the pan
        // tool was already on, spacePan_ stays false and releasing Space leaves the tool on.
        if (!event->isAutoRepeat() && !PanButton->isChecked()) {
            PanButton->setChecked(true);
            spacePan_ = true;
        }
        return true;
    }
    // Each press ends at the first thing it could undo. With a moved view and both Scroll and Skew
    // on, three presses are needed: view, Scroll, Skew. If nothing applies, the key is passed on.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // A visible catalog has already taken the key above, so this closes one that exists but is
        // hidden.
        if (CatTreeForm) {
            CatTreeForm->close();
            return true;
        }
        // ResetView comes second in the condition because it acts as well as reports: it must not
        // run in other modes, and a false result lets Esc go on to the tools below.
        if ((mode_ == TDisplayMode::Picture || mode_ == TDisplayMode::Map) && ResetView()) {
            PanButton->setChecked(false);
            return true;
        }
        if (ScrollButton->isChecked()) {
            ScrollButton->setChecked(false);
            return true;
        }
        if (SkewButton->isChecked()) {
            SkewButton->setChecked(false);
            return true;
        }
    }
    return false;
}

void TMainForm::keyReleaseEvent(QKeyEvent* event)
{
    // The base class gets only the releases that were not used up here.
    if (!PreviewKeyUp(event))
        TForm2::keyReleaseEvent(event);
}

bool TMainForm::PreviewKeyUp(QKeyEvent* event)
{
    // Unlike on key down, the catalog's answer counts: a release it does not want goes on to the
    // tests below.
    if (CatTreeForm && CatTreeForm->isVisible() && CatTreeForm->FormKeyUp(event))
        return true;
    // Auto-repeat sends releases as well as presses, and acting on those would drop the pan tool
    // while Space is still held. The mode is not tested, so the tool is let go even if the mode
    // changed meanwhile.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && spacePan_) {
        spacePan_ = false;
        PanButton->setChecked(false);
        return true;
    }
    // Redraws but does not claim the key, so the release of Alt still reaches the base class.
    if (event->key() == Qt::Key_Alt)
        RedrawImage(false);
    return false;
}

} // namespace tovimar
