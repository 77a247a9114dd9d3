/*
 * Builds two Qt dialogs: one edits the address, login and minimum signal of a satellite terminal,
 * the other picks, creates, edits and deletes dial-up entries. The first copies a settings struct
 * into its boxes and hands back an edited copy, leaving storage to its caller. The second moves
 * text between its boxes and rules_, which works on the entry store: choosing an entry loads the
 * boxes, closing copies them back and saves. While code alters the entry list, filling_ silences
 * the list's change signal, and the chosen entry is then loaded once by a direct call.
 */
#include "ConnectionSetupForm.h"

#include "BvDialogs.h"
#include "Codepage.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor. While two forms are alive it names the one
// built last.
TIridiumGOsettingsForm* IridiumGOsettingsForm = nullptr;
TModemSetupForm* ModemSetupForm = nullptr;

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
    // Gives the boxes and settings_ the device's defaults, so Settings() has values to return even
    // if the caller never calls SetSettings. It has to follow the creation of the boxes, because
    // SetSettings writes into them.
    SetSettings(DefaultDeviceSettings(QByteArrayLiteral("Iridium GO!")));
}

TIridiumGOsettingsForm::~TIridiumGOsettingsForm()
{
    // A newer form may have taken over the pointer; destroying the older one must not clear it.
    if (IridiumGOsettingsForm == this)
        IridiumGOsettingsForm = nullptr;
}

void TIridiumGOsettingsForm::SetSettings(const TIridiumGoSettings& settings)
{
    // The whole struct is kept because Settings() starts from it: fields without a box, such as
    // ShowMinSignal, come back as they were given.
    settings_ = settings;
    IPaddressBox->setText(AnsiToUnicode(settings.Address));
    UserNameBox->setText(AnsiToUnicode(settings.UserName));
    PasswordBox->setText(AnsiToUnicode(settings.Password));
    MinSignalBox->setText(QString::number(settings.MinSignal));
    // Hiding does not empty the box, so a hidden minimum signal is still read back with the number
    // set above.
    MinSignalBox->setVisible(settings.ShowMinSignal);
    MinSigLabel->setVisible(settings.ShowMinSignal);
}

TIridiumGoSettings TIridiumGOsettingsForm::Settings() const
{
    TIridiumGoSettings settings = settings_;
    // Blanks around the address are dropped; user name and password are returned exactly as typed,
    // since a blank can be part of them.
    settings.Address = UnicodeToAnsi(IPaddressBox->text().trimmed());
    settings.UserName = UnicodeToAnsi(UserNameBox->text());
    settings.Password = UnicodeToAnsi(PasswordBox->text());
    bool ok = false;
    // " 3 " gives 3. An empty box or "abc" leaves ok false, and the value copied from settings_
    // stands.
    const int signal = MinSignalBox->text().trimmed().toInt(&ok);
    if (ok)
        settings.MinSignal = signal;
    return settings;
}

// --- Network Connection Setup --------------------------------------------------------------------------

TModemSetupForm::TModemSetupForm(QWidget* owner, TDialEntryStore& store) : TForm2(owner), rules_(store)
{
    // The widgets are built first and the signals connected last, so the handlers find their boxes
    // in place. The entry, modem and port lists stay empty until Fill.
    ModemSetupForm = this;
    setObjectName(QStringLiteral("ModemSetupForm"));
    setWindowTitle(QStringLiteral("Network Connection Setup"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* modemGroup = new QGroupBox(QStringLiteral("Modem Properties"), central);
    auto* modemForm = new QFormLayout(modemGroup);
    ModemBox = new QComboBox(modemGroup);
    // Editable, so that an entry's modem can be shown even when it is not among the devices given
    // to Fill; a fixed list would ignore a text it does not contain.
    ModemBox->setEditable(true);
    NewModemButton = new QPushButton(QStringLiteral("Create new modem"), modemGroup);
    // Modems are found by the system's modem manager; there is nothing to create here.
    NewModemButton->setEnabled(false);
    NewModemButton->setToolTip(QStringLiteral("Modems are set up by the system's modem manager"));
    auto* modemRow = new QHBoxLayout;
    modemRow->addWidget(ModemBox, 1);
    modemRow->addWidget(NewModemButton);
    modemForm->addRow(QStringLiteral("Attached Modem:"), modemRow);
    ComPortBox = new QComboBox(modemGroup);
    ComPortBox->setToolTip(QStringLiteral("COM-port that the mdoem is attached to"));
    PortDescriptionLabel = new QLabel(modemGroup);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(ComPortBox);
    portRow->addWidget(PortDescriptionLabel, 1);
    modemForm->addRow(QStringLiteral("Attached to COM port:"), portRow);
    BaudrateBox = new QComboBox(modemGroup);
    BaudrateBox->addItems({QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
                           QStringLiteral("38400"), QStringLiteral("57600")});
    BaudrateBox->setToolTip(QStringLiteral("Maximum port speed"));
    modemForm->addRow(QStringLiteral("Maximum baud rate:"), BaudrateBox);
    UserInitbox = new QLineEdit(modemGroup);
    UserInitbox->setToolTip(QStringLiteral("Additional initialiation strings if needed for the modem"));
    modemForm->addRow(QStringLiteral("Extra Initialization Strings"), UserInitbox);
    layout->addWidget(modemGroup);

    auto* netGroup = new QGroupBox(QStringLiteral("Network Connection Properties"), central);
    auto* netForm = new QFormLayout(netGroup);
    NetworkConnectionBox = new QComboBox(netGroup);
    NewConnectionButton = new QPushButton(QStringLiteral("New Connection"), netGroup);
    DeleteConnectionButton = new QPushButton(QStringLiteral("Delete Connection"), netGroup);
    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(NetworkConnectionBox, 1);
    entryRow->addWidget(NewConnectionButton);
    entryRow->addWidget(DeleteConnectionButton);
    netForm->addRow(QStringLiteral("Network Connection:"), entryRow);
    PhoneNumberBox = new QLineEdit(netGroup);
    PhoneNumberBox->setToolTip(QStringLiteral("Enter the complete phone number, including any contry or area code"));
    netForm->addRow(QStringLiteral("Phone Number"), PhoneNumberBox);
    LoginNameBox = new QLineEdit(netGroup);
    LoginNameBox->setToolTip(QStringLiteral("If a new login name is entered, also re-enter the password"));
    netForm->addRow(QStringLiteral("Login Name"), LoginNameBox);
    PasswordBox = new QLineEdit(netGroup);
    PasswordBox->setEchoMode(QLineEdit::Password);
    PasswordBox->setToolTip(QStringLiteral("Passwords can be entered and saved, but cannot be shown here"));
    netForm->addRow(QStringLiteral("Password"), PasswordBox);
    layout->addWidget(netGroup);

    CloseButton = new QPushButton(QStringLiteral("&Close"), central);
    CloseButton->setToolTip(QStringLiteral("Click \"OK\" to save changes and close this Option Window."));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(CloseButton);

    // The signal also fires when code clears the list or adds the first item. Without the guard,
    // EntryChanged would then load an entry from a half-built list.
    connect(NetworkConnectionBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_)
            EntryChanged();
    });
    // Not guarded by filling_: the handler only rewrites the description label, so extra calls
    // while the list is being filled do no harm.
    connect(ComPortBox, &QComboBox::currentIndexChanged, this, [this] { PortChanged(); });
    connect(NewConnectionButton, &QPushButton::clicked, this, &TModemSetupForm::NewConnectionClick);
    connect(DeleteConnectionButton, &QPushButton::clicked, this, &TModemSetupForm::DeleteConnectionClick);
    // The dialog ends with mrOk only after a successful CloseClick; after a failed save it stays
    // open with the typed text still in the boxes.
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        if (CloseClick())
            SetModalResult(mrOk);
    });
}

TModemSetupForm::~TModemSetupForm()
{
    // The same ownership rule as for the other form: only the form that the pointer names may
    // reset it.
    if (ModemSetupForm == this)
        ModemSetupForm = nullptr;
}

// Both kinds of message go through here so that one replacement of Ask covers them.
// DeleteConnectionClick compares the result with mbYesBtn, so a replacement has to return that
// number for yes; for errors the result is ignored.
int TModemSetupForm::AskUser(const QByteArray& text, bool question)
{
    if (Ask)
        return Ask(text, question);
    return question ? ShowMessageDialog(this, text, mtConfirmation, mbYes | mbNo, mbNoBtn, mbNoBtn)
                    : ShowMessageDialog(this, text, mtError, mbOK);
}

void TModemSetupForm::Fill(const QByteArrayList& entries, const QByteArrayList& modems, const QByteArrayList& ports,
                           const QByteArray& entry)
{
    filling_ = true;
    // Stored before the port list is rebuilt, because adding the first port makes it current and
    // so calls PortChanged, which reads ports_.
    ports_ = ports;
    ComPortBox->clear();
    // Only the part before the equals sign is listed: "COM3=USB Serial" appears as COM3, and
    // PortChanged looks up the description later.
    for (const QByteArray& port : ports)
        ComPortBox->addItem(AnsiToUnicode(port.left(port.indexOf('='))));
    // Adding items selected the first port by itself. This takes the selection back, so no port is
    // claimed to be the modem's.
    ComPortBox->setCurrentIndex(-1);
    ModemBox->clear();
    for (const QByteArray& modem : modems)
        ModemBox->addItem(AnsiToUnicode(modem));
    NetworkConnectionBox->clear();
    for (const QByteArray& name : entries)
        NetworkConnectionBox->addItem(AnsiToUnicode(name));
    // The lookup is exact and case-sensitive. With the entries A and B, asking for "B" selects row
    // 1, asking for "C" falls back to row 0, and an empty list gives -1.
    const int index = NetworkConnectionBox->findText(AnsiToUnicode(entry));
    NetworkConnectionBox->setCurrentIndex(index >= 0 ? index : (entries.isEmpty() ? -1 : 0));
    filling_ = false;
    // Called directly because the selection above was made with the signal silenced. With no entry
    // selected the other boxes keep their contents.
    if (NetworkConnectionBox->currentIndex() >= 0)
        EntryChanged();
}

void TModemSetupForm::EntryChanged()
{
    // Only a modem entry fills the boxes; any other kind leaves them as they are.
    if (rules_.SelectEntry(UnicodeToAnsi(NetworkConnectionBox->currentText())))
        ShowRules();
}

void TModemSetupForm::ShowRules()
{
    // Replaces whatever was typed. Edits reach rules_ only in CloseClick, so choosing another
    // modem entry before closing discards them.
    ModemBox->setCurrentText(AnsiToUnicode(rules_.Modem));
    PhoneNumberBox->setText(AnsiToUnicode(rules_.PhoneNumber));
    LoginNameBox->setText(AnsiToUnicode(rules_.LoginName));
    PasswordBox->setText(AnsiToUnicode(rules_.Password));
}

void TModemSetupForm::PortChanged()
{
    // The leading :: is needed: inside the class the plain name means the label widget, not the
    // function that finds the description. With no port selected the function gets an empty name.
    PortDescriptionLabel->setText(AnsiToUnicode(::PortDescriptionLabel(ports_, UnicodeToAnsi(ComPortBox->currentText()))));
}

void TModemSetupForm::NewConnectionClick()
{
    QByteArray name;
    const bool given = AskName ? AskName(name)
                               : ShowInputQuery(this, QByteArrayLiteral("New Connection"),
                                                QByteArrayLiteral("New Connection Name"), name);
    // "  Office " becomes "Office". A name of blanks only ends here like a cancelled question,
    // without a message.
    name = name.trimmed();
    if (!given || name.isEmpty())
        return;
    if (!rules_.NewConnection(name))
        AskUser("The network connection \"" + name + "\" could not be created.", false);
    // Adding to an empty list or changing the selection would fire the change signal, so it is
    // silenced until the new entry is selected.
    filling_ = true;
    // A name that is already listed gets no second row; the existing one is selected instead.
    if (NetworkConnectionBox->findText(AnsiToUnicode(name)) < 0)
        NetworkConnectionBox->addItem(AnsiToUnicode(name));
    NetworkConnectionBox->setCurrentIndex(NetworkConnectionBox->findText(AnsiToUnicode(name)));
    filling_ = false;
    // The direct call also covers the case where the name was already the current row, for which
    // the list would send no signal at all.
    EntryChanged();
}

void TModemSetupForm::DeleteConnectionClick()
{
    const QByteArray entry = UnicodeToAnsi(NetworkConnectionBox->currentText());
    if (entry.isEmpty())
        return;
    // DeleteQuestion and DeleteConnection take no name, so the entry to work on has to be set
    // before either is called.
    rules_.Entry = entry;
    // An answer other than Yes leaves both the store and the list as they are.
    if (AskUser(rules_.DeleteQuestion(), true) != mbYesBtn)
        return;
    if (!rules_.DeleteConnection()) {
        AskUser("The network connection \"" + entry + "\" could not be deleted.", false);
        return;
    }
    // The deleted entry leaves the list; the next one is shown.
    filling_ = true;
    // The store has already dropped the entry, so list and store agree again. The current row is
    // still the deleted entry, since its text was read from there.
    NetworkConnectionBox->removeItem(NetworkConnectionBox->currentIndex());
    filling_ = false;
    // When that was the last entry, nothing is selected afterwards and this keeps rules_ from
    // still naming the deleted one. Otherwise EntryChanged selects the row that became current.
    rules_.Entry.clear();
    if (NetworkConnectionBox->currentIndex() >= 0)
        EntryChanged();
}

bool TModemSetupForm::CloseClick()
{
    // The boxes are passed on untrimmed. Entry is not set here: it comes from the earlier
    // selection, and the error text below uses it too.
    rules_.Modem = UnicodeToAnsi(ModemBox->currentText());
    rules_.PhoneNumber = UnicodeToAnsi(PhoneNumberBox->text());
    rules_.LoginName = UnicodeToAnsi(LoginNameBox->text());
    rules_.Password = UnicodeToAnsi(PasswordBox->text());
    if (rules_.Close())
        return true;
    AskUser("The network connection \"" + rules_.Entry + "\" could not be saved.", false);
    return false;
}
