/*
 * Shows a frameless window with product, station kind and version while the program starts, and
 * frees itself when closed. The constructor builds the controls and registers the window in
 * StartupForm; each show fills in the texts, looks for a picture, places the window and notes the
 * time. CloseWhenDue compares that time with the clock and has to be called repeatedly from
 * outside, as no timer runs here. After a close the pointer must be taken from StartupForm again,
 * not kept.
 */
#include "StartupForm.h"

#include "Codepage.h"
#include "Folders.h"
#include "ProgramPictures.h"
#include "ProgramStart.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

TStartupForm* StartupForm = nullptr;

namespace {

constexpr char SplashNotice[] =
    "Radio e-mail for vessels and shore stations.\n"
    "HF, packet, satellite and Internet links.\n"
    "Use under the terms shipped with the program.";

QLabel* MakeLabel(QWidget* parent, const QRect& place, int points)
{
    auto* label = new QLabel(parent);
    label->setGeometry(place);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QFont font = label->font();
    font.setPointSize(points);
    label->setFont(font);
    return label;
}

} // namespace

TStartupForm::TStartupForm(QWidget* owner, const QByteArray& programFolder) : TForm2(owner)
{
    // The first folder that is not empty wins: the argument, then ProgramRootPath, then the
    // executable's folder.
    programFolder_ = !programFolder.isEmpty() ? programFolder
                     : !ProgramRootPath.isEmpty() ? ProgramRootPath
                                                  : ExecutableFolder();
    setObjectName(QStringLiteral("StartupForm"));
    // Closing deletes the object, so it must be made with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(SplashWidth, SplashHeight);

    Panel1 = new QWidget(this);
    Panel1->setCursor(Qt::WaitCursor);
    setCentralWidget(Panel1);
    Image1 = new QLabel(Panel1);
    Image1->setGeometry(26, 26, 130, 130);
    Image1->setPixmap(ProgramEmblem(130));
    Label1 = MakeLabel(Panel1, QRect(160, 40, 152, 30), 14);
    Label2 = MakeLabel(Panel1, QRect(160, 74, 152, 26), 12);
    Label3 = MakeLabel(Panel1, QRect(160, 104, 152, 18), 8);
    Label4 = MakeLabel(Panel1, QRect(14, 170, 298, 60), 8);
    StartupForm = this;
}

TStartupForm::~TStartupForm()
{
    // If a newer splash has registered itself meanwhile, the end of this one must not clear that
    // pointer.
    if (StartupForm == this)
        StartupForm = nullptr;
}

// One enabled server is enough; clients before it in the list do not matter.
QByteArray TStartupForm::StationKindText(const TSystemsList* list)
{
    if (list) {
        for (int i = 0; i < list->EnabledCount(); ++i) {
            const TSystemsEntry* entry = list->EnabledEntry(i);
            if (entry && SystemsEntryField(entry, &TSystemsEntry::Server))
                return QByteArrayLiteral("Server");
        }
    }
    return QByteArrayLiteral("client");
}

// Left and top are corrected last, so a window larger than the screen still shows its upper left
// corner. On a screen 800 wide, a window 327 wide at 700 has its right edge at 1026; moved to 799,
// it starts at 473.
QRect TStartupForm::KeepInside(const QRect& window, const QRect& screen)
{
    QRect placed = window;
    if (placed.right() > screen.right())
        placed.moveRight(screen.right());
    if (placed.bottom() > screen.bottom())
        placed.moveBottom(screen.bottom());
    if (placed.left() < screen.left())
        placed.moveLeft(screen.left());
    if (placed.top() < screen.top())
        placed.moveTop(screen.top());
    return placed;
}

void TStartupForm::PrepareShow()
{
    // Joined without a separator, so the folder must already end in one.
    const QByteArray picture = programFolder_ + SplashPictureFileName;
    splashPicture_ = false;
    if (QFileInfo(AnsiToUnicode(picture)).isFile()) {
        const QPixmap pixmap(AnsiToUnicode(picture));
        // A file that cannot be read as a picture leaves the drawn emblem in place.
        if (!pixmap.isNull()) {
            Image1->setGeometry(0, 0, SplashWidth, SplashHeight);
            Image1->setScaledContents(true);
            Image1->setPixmap(pixmap);
            // The picture fills the window, so it goes behind the labels to keep their text
            // visible.
            Image1->lower();
            splashPicture_ = true;
        }
    }
    Label1->setText(AnsiToUnicode(ProductName + ' ' + ProductShortVersion));
    Label2->setText(AnsiToUnicode(StationKindText(SystemsList)));
    Label3->setText(AnsiToUnicode(QByteArrayLiteral("version ") + ProductVersion));
    Label4->setText(QString::fromLatin1(SplashNotice));
    PlaceOverOwner();
    ShownAt = ProgramNow();
}

void TStartupForm::PlaceOverOwner()
{
    QWidget* owner = Owner();
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    // Without a screen the window stays where it is.
    if (!screen)
        return;
    QRect place(QPoint(0, 0), size());
    const QRect over = owner ? owner->frameGeometry() : screen->geometry();
    place.moveCenter(over.center());
    move(KeepInside(place, screen->geometry()).topLeft());
}

void TStartupForm::showEvent(QShowEvent* event)
{
    PrepareShow();
    TForm2::showEvent(event);
}

bool TStartupForm::CloseWhenDue()
{
    // Program time counts in days, hence the factor 86400 for seconds. Exactly 3 seconds is not
    // yet due, and 0 means not shown so far.
    if (ShownAt == 0 || (ProgramNow() - ShownAt) * 86400.0 <= SplashSeconds)
        return false;
    close();
    return true;
}

void TStartupForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    TForm2::keyPressEvent(event);
}

void TStartupForm::mouseDoubleClickEvent(QMouseEvent* event)
{
    close();
    event->accept();
}
