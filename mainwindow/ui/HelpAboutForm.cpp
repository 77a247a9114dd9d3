/*
 * Builds the about box in code and keeps a single instance in HelpAboutForm, which the constructor
 * sets and the destructor clears. ShowAbout reuses that instance or makes one, then shows and
 * raises it. Version text and position are worked out when the box is shown, not when it is built.
 */
#include "HelpAboutForm.h"

#include "Codepage.h"
#include "ProgramPictures.h"
#include "ProgramStart.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

THelpABoutForm* HelpAboutForm = nullptr;

namespace {

constexpr char AboutNotice[] =
    "E-mail over HF radio, packet, satellite and the Internet\n"
    "for vessels, expeditions and the stations that serve them.\n"
    "Use under the terms shipped with the program.";

} // namespace

THelpABoutForm::THelpABoutForm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("HelpAboutForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About"));
    // The leading :: is needed because the member label ProgramIcon hides the function of that
    // name.
    setWindowIcon(::ProgramIcon());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    ProgramIcon = new QLabel(this);
    ProgramIcon->setPixmap(ProgramEmblem(32));
    ProductPicture = new QLabel(this);
    ProductPicture->setPixmap(ProgramEmblem(96));
    auto* name = new QLabel(AnsiToUnicode(ProductName), this);
    QFont nameFont = name->font();
    nameFont.setPointSize(nameFont.pointSize() + 6);
    nameFont.setBold(true);
    name->setFont(nameFont);
    Version = new QLabel(QStringLiteral("Version"), this);
    Comments = new QLabel(QStringLiteral("A Radio Mail Program."), this);
    Notice = new QLabel(QString::fromLatin1(AboutNotice), this);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(ProgramIcon, 0, 0, Qt::AlignTop);
    grid->addWidget(name, 0, 1);
    grid->addWidget(ProductPicture, 1, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(Version, 1, 1);
    grid->addWidget(Comments, 2, 1);
    grid->addWidget(Notice, 3, 1);
    grid->addWidget(OKButton, 4, 0, 1, 2, Qt::AlignHCenter);
    // Ties the window's size to the layout's size hint, so a longer version text makes the box
    // grow.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    HelpAboutForm = this;
}

THelpABoutForm::~THelpABoutForm()
{
    if (HelpAboutForm == this)
        HelpAboutForm = nullptr;
}

THelpABoutForm* THelpABoutForm::ShowAbout(QWidget* owner)
{
    // An existing box keeps its first owner; the argument counts only when a new one is made.
    THelpABoutForm* form = HelpAboutForm ? HelpAboutForm : new THelpABoutForm(owner);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

void THelpABoutForm::showEvent(QShowEvent* event)
{
    Version->setText(AnsiToUnicode(QByteArrayLiteral("Version ") + ProductVersion));
    // The new text may change the width, so the size is settled before the centre is computed.
    adjustSize();
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Centres the frame: 400 by 300 on a 1920 by 1080 screen at 0,0 lands at 760,390.
        QRect place(QPoint(0, 0), frameGeometry().size());
        place.moveCenter(screen->geometry().center());
        move(place.topLeft());
    }
    QDialog::showEvent(event);
}
