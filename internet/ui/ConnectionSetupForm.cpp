#include "ConnectionSetupForm.h"

#include "Codepage.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TIridiumGOsettingsForm* IridiumGOsettingsForm = nullptr;

TIridiumGOsettingsForm::TIridiumGOsettingsForm(QWidget* owner) : TForm2(owner)
{
    IridiumGOsettingsForm = this;
    setObjectName(QStringLiteral("IridiumGOsettingsForm"));
    setWindowTitle(QStringLiteral("Iridium GO! Settings"));
    auto* central = new QWidget(this);
    auto* form = new QFormLayout;
    IPaddressBox = new QLineEdit(central);
    UserNameBox = new QLineEdit(central);
    PasswordBox = new QLineEdit(central);
    PasswordBox->setEchoMode(QLineEdit::Password);
    MinSigLabel = new QLabel(QStringLiteral("Min Signal to Connect:"), central);
    MinSignalBox = new QLineEdit(central);
    form->addRow(QStringLiteral("IP Address:"), IPaddressBox);
    form->addRow(QStringLiteral("User Name:"), UserNameBox);
    form->addRow(QStringLiteral("Password:"), PasswordBox);
    form->addRow(MinSigLabel, MinSignalBox);
    OKbutton = new QPushButton(QStringLiteral("OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKbutton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetButtonModalResult(OKbutton, mrOk);
    SetButtonModalResult(CancelButton, mrCancel);
    SetDefaultButton(OKbutton);
    SetSettings(DefaultDeviceSettings(QByteArrayLiteral("Iridium GO!")));
}

TIridiumGOsettingsForm::~TIridiumGOsettingsForm()
{
    if (IridiumGOsettingsForm == this)
        IridiumGOsettingsForm = nullptr;
}

void TIridiumGOsettingsForm::SetSettings(const TIridiumGoSettings& settings)
{
    settings_ = settings;
    IPaddressBox->setText(AnsiToUnicode(settings.Address));
    UserNameBox->setText(AnsiToUnicode(settings.UserName));
    PasswordBox->setText(AnsiToUnicode(settings.Password));
    MinSignalBox->setText(QString::number(settings.MinSignal));
    MinSignalBox->setVisible(settings.ShowMinSignal);
    MinSigLabel->setVisible(settings.ShowMinSignal);
}

TIridiumGoSettings TIridiumGOsettingsForm::Settings() const
{
    TIridiumGoSettings settings = settings_;
    settings.Address = UnicodeToAnsi(IPaddressBox->text().trimmed());
    settings.UserName = UnicodeToAnsi(UserNameBox->text());
    settings.Password = UnicodeToAnsi(PasswordBox->text());
    bool ok = false;
    const int signal = MinSignalBox->text().trimmed().toInt(&ok);
    if (ok)
        settings.MinSignal = signal;
    return settings;
}
