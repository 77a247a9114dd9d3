/*
 * Edits the properties of one system in a window of six tabs, run either modal or beside the rest
 * of the program. ShowSystemPropForm creates it and sets the system name, start page and mode; the
 * first showEvent then runs LoadSystem, which finds the Entry and copies its properties into the
 * controls. OK goes the other way through ValidateCallsign, a password check, ReadControls and
 * SaveSystemProperties, and a refusal at any of these steps keeps the window open. The global
 * SystemPropForm marks the open window. Tab numbers in the code follow the order in which the
 * constructor adds the pages.
 */
#include "SystemPropForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "BvDialogs.h"
#include "Callsigns.h"
#include "Codepage.h"
#include "DelimitedFields.h"
#include "EditForm.h"
#include "Folders.h"
#include "HintSwitch.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "StationListModel.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

// Non-null while a window is open; ShowSystemPropForm tests it to avoid opening a second one.
TSystemPropForm* SystemPropForm = nullptr;

namespace {

QString SysPropText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

// Reverse of SysPropText. It gives no sign of characters the code page lacks, which is why the
// password is tested with TryUnicodeToAnsi before saving.
QByteArray SysPropBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

// Gives the memo's lines with surrounding blanks removed and blank lines left out, so an empty
// memo gives an empty list.
QByteArrayList SysPropLines(const QPlainTextEdit* memo)
{
    QByteArrayList lines;
    for (const QByteArray& line : SysPropBytes(memo->toPlainText()).split('\n'))
        if (!TrimBlanks(line).isEmpty())
            lines.append(TrimBlanks(line));
    return lines;
}

}  // namespace

// Adds the pages in a fixed order: Identification 0, Station 1, Gateway 2, From Internet 3, From
// Radio 4, Users 5. LoadSystem, ValidateCallsign and OKButtonClick address them by these numbers,
// so a page inserted in between means changing the numbers there too.
TSystemPropForm::TSystemPropForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("SystemPropForm"));
    setWindowTitle(QStringLiteral("System Properties"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Pages = new QTabWidget(central);
    layout->addWidget(Pages, 1);

    // Identification
    auto* ident = new QWidget(Pages);
    auto* identLayout = new QVBoxLayout(ident);
    auto* basic = new QGroupBox(QStringLiteral("Basic settings"), ident);
    auto* basicLayout = new QGridLayout(basic);
    // The name in this box is also the search key: LoadSystem looks the system up by it when Entry
    // has not been set. ShowSystemPropForm replaces the initial text before showing.
    SystemNameBox = new QLineEdit(QStringLiteral("NewSystem"), basic);
    OurCallsignBox = new QLineEdit(basic);
    LogonPasswordBox = new QLineEdit(basic);
    LogonPasswordBox->setEchoMode(QLineEdit::Password);
    MustCheck = new QCheckBox(QStringLiteral("Must Check"), basic);
    basicLayout->addWidget(new QLabel(QStringLiteral("System Name"), basic), 0, 0);
    basicLayout->addWidget(SystemNameBox, 0, 1);
    basicLayout->addWidget(new QLabel(QStringLiteral("Our Callsign"), basic), 1, 0);
    basicLayout->addWidget(OurCallsignBox, 1, 1);
    basicLayout->addWidget(new QLabel(QStringLiteral("Logon p/w:"), basic), 2, 0);
    basicLayout->addWidget(LogonPasswordBox, 2, 1);
    basicLayout->addWidget(MustCheck, 2, 2);
    auto* advanced = new QGroupBox(QStringLiteral("Advanced settings"), ident);
    auto* advancedLayout = new QGridLayout(advanced);
    advancedLayout->addWidget(
        new QLabel(QStringLiteral("(used only when required by the applicable  radio regulations)"), advanced), 0, 0, 1, 4);
    PrefixBox = new QLineEdit(advanced);
    SuffixBox = new QLineEdit(advanced);
    CWIDcheck = new QCheckBox(QStringLiteral("CW ID"), advanced);
    advancedLayout->addWidget(new QLabel(QStringLiteral("Prefix:"), advanced), 1, 0);
    advancedLayout->addWidget(PrefixBox, 1, 1);
    advancedLayout->addWidget(new QLabel(QStringLiteral("Suffix: "), advanced), 1, 2);
    advancedLayout->addWidget(SuffixBox, 1, 3);
    advancedLayout->addWidget(CWIDcheck, 2, 0);
    auto* amtor = new QGroupBox(QStringLiteral("Amtor/Sitor settings"), ident);
    auto* amtorLayout = new QGridLayout(amtor);
    AnswerbackBox = new QLineEdit(amtor);
    SelcallBox = new QLineEdit(amtor);
    amtorLayout->addWidget(new QLabel(QStringLiteral("Answerback:"), amtor), 0, 0);
    amtorLayout->addWidget(AnswerbackBox, 0, 1);
    amtorLayout->addWidget(new QLabel(QStringLiteral("Selcall:"), amtor), 0, 2);
    amtorLayout->addWidget(SelcallBox, 0, 3);
    identLayout->addWidget(basic);
    identLayout->addWidget(advanced);
    identLayout->addWidget(amtor);
    identLayout->addStretch();
    Pages->addTab(ident, QStringLiteral("Identification"));

    // Station
    auto* station = new QWidget(Pages);
    auto* stationLayout = new QVBoxLayout(station);
    auto* incoming = new QGroupBox(QStringLiteral("Incoming connects"), station);
    auto* incomingLayout = new QVBoxLayout(incoming);
    AutoRegCheck = new QCheckBox(QStringLiteral("Allow &Auto-registration"), incoming);
    SendWelcomeCheck = new QCheckBox(QStringLiteral("Send welcome message"), incoming);
    auto* welcomeEdit = new QPushButton(QStringLiteral("&Edit"), incoming);
    incomingLayout->addWidget(AutoRegCheck);
    incomingLayout->addWidget(SendWelcomeCheck);
    incomingLayout->addWidget(welcomeEdit);
    auto* modes = new QGroupBox(QStringLiteral("Allowed modes (if available)"), station);
    auto* modesLayout = new QGridLayout(modes);
    // Index i carries the label i + 1, so PactorChecks[0] is "Pactor 1". LoadSystem and
    // ReadControls use the same index for the Pactor array in the properties.
    for (int i = 0; i < 4; ++i) {
        PactorChecks[i] = new QCheckBox(QStringLiteral("Pactor %1").arg(i + 1), modes);
        modesLayout->addWidget(PactorChecks[i], 0, i);
    }
    PacketCheck = new QCheckBox(QStringLiteral("Packet"), modes);
    CloverCheck = new QCheckBox(QStringLiteral("Clover"), modes);
    GTorCheck = new QCheckBox(QStringLiteral("GTor"), modes);
    AmtorCheck = new QCheckBox(QStringLiteral("Amtor"), modes);
    SitorCheck = new QCheckBox(QStringLiteral("Sitor"), modes);
    RobustCheck = new QCheckBox(QStringLiteral("Robust Conn."), modes);
    QCheckBox* others[] = {PacketCheck, CloverCheck, GTorCheck, AmtorCheck, SitorCheck, RobustCheck};
    // Row 0 holds the Pactor boxes, so these start in row 1, four to a row. Index 4, Sitor, goes
    // to row 2, column 0.
    for (int i = 0; i < 6; ++i)
        modesLayout->addWidget(others[i], 1 + i / 4, i % 4);
    auto* scan = new QGroupBox(QStringLiteral("Scan List (HF only)"), station);
    auto* scanLayout = new QHBoxLayout(scan);
    ScanListBox = new QLineEdit(scan);
    ScanListBox->setToolTip(QStringLiteral("Enter scan list, frequencies in KHz separated by comma's"));
    AutoScanCheck = new QCheckBox(QStringLiteral("Auto"), scan);
    scanLayout->addWidget(ScanListBox, 1);
    scanLayout->addWidget(AutoScanCheck);
    // Shown for server systems; the boxes are neither loaded nor saved, so they are inactive.
    TimeLimitsGroup = new QGroupBox(QStringLiteral("Time Limits"), station);
    auto* limitsLayout = new QGridLayout(TimeLimitsGroup);
    auto* allowanceBox = new QLineEdit(TimeLimitsGroup);
    auto* resetBox = new QLineEdit(TimeLimitsGroup);
    limitsLayout->addWidget(new QLabel(QStringLiteral("Daily allowance (minutes):"), TimeLimitsGroup), 0, 0);
    limitsLayout->addWidget(allowanceBox, 0, 1);
    limitsLayout->addWidget(new QLabel(QStringLiteral("Reset at (hh:mm) "), TimeLimitsGroup), 0, 2);
    limitsLayout->addWidget(resetBox, 0, 3);
    for (QLineEdit* box : {allowanceBox, resetBox}) {
        box->setEnabled(false);
        box->setToolTip(QStringLiteral("Not used by this station"));
    }
    stationLayout->addWidget(incoming);
    stationLayout->addWidget(TimeLimitsGroup);
    stationLayout->addWidget(modes);
    stationLayout->addWidget(scan);
    stationLayout->addStretch();
    Pages->addTab(station, QStringLiteral("Station"));

    // Gateway
    auto* gateway = new QWidget(Pages);
    auto* gatewayPageLayout = new QVBoxLayout(gateway);
    auto* domain = new QGroupBox(QStringLiteral("Domain"), gateway);
    auto* domainLayout = new QGridLayout(domain);
    DomainNameBox = new QLineEdit(domain);
    AlternateDomainBox = new QLineEdit(domain);
    LocalAddressBox = new QLineEdit(domain);
    domainLayout->addWidget(new QLabel(QStringLiteral("Domain Name:"), domain), 0, 0);
    domainLayout->addWidget(DomainNameBox, 0, 1);
    domainLayout->addWidget(new QLabel(QStringLiteral("Alternate Domain:"), domain), 1, 0);
    domainLayout->addWidget(AlternateDomainBox, 1, 1);
    domainLayout->addWidget(new QLabel(QStringLiteral("Local address:"), domain), 2, 0);
    domainLayout->addWidget(LocalAddressBox, 2, 1);
    auto* attachments = new QGroupBox(QStringLiteral("Attachments (global settings)"), gateway);
    auto* attachmentsLayout = new QGridLayout(attachments);
    AcceptAttachmentBox = new QCheckBox(QStringLiteral("Accept attachments"), attachments);
    AttachmentLimitBox = new QLineEdit(attachments);
    AcceptFileTypeBox = new QLineEdit(attachments);
    attachmentsLayout->addWidget(AcceptAttachmentBox, 0, 0, 1, 2);
    attachmentsLayout->addWidget(new QLabel(QStringLiteral("Max size (bytes):"), attachments), 1, 0);
    attachmentsLayout->addWidget(AttachmentLimitBox, 1, 1);
    attachmentsLayout->addWidget(new QLabel(QStringLiteral("Accept only files of type:"), attachments), 2, 0);
    attachmentsLayout->addWidget(AcceptFileTypeBox, 2, 1);
    gatewayPageLayout->addWidget(domain);
    gatewayPageLayout->addWidget(attachments);
    gatewayPageLayout->addStretch();
    Pages->addTab(gateway, QStringLiteral("Gateway"));

    // From Internet
    auto* fromInternet = new QWidget(Pages);
    auto* internetLayout = new QVBoxLayout(fromInternet);
    auto* pop3 = new QGroupBox(QStringLiteral("POP3 Routing"), fromInternet);
    auto* pop3Layout = new QGridLayout(pop3);
    POP3AccountBox = new QLineEdit(pop3);
    IncomingPOP3Box = new QCheckBox(QStringLiteral("Route incoming POP3 messages to gateway"), pop3);
    pop3Layout->addWidget(new QLabel(QStringLiteral("POP3 account:"), pop3), 0, 0);
    pop3Layout->addWidget(POP3AccountBox, 0, 1);
    pop3Layout->addWidget(IncomingPOP3Box, 1, 0, 1, 2);
    auto* unregistered = new QGroupBox(QStringLiteral("Mail for unregistered users"), fromInternet);
    auto* unregisteredLayout = new QVBoxLayout(unregistered);
    SendInetBounceCheck = new QCheckBox(QStringLiteral("Send \"Bounce\" message"), unregistered);
    // Kept in a local variable because the box is permanently disabled and is neither loaded nor
    // saved.
    auto* storeInInbox = new QCheckBox(QStringLiteral("Store in the \"Inbox\" folder"), unregistered);
    storeInInbox->setEnabled(false);
    storeInInbox->setToolTip(QStringLiteral("Not used by this station"));
    unregisteredLayout->addWidget(SendInetBounceCheck);
    unregisteredLayout->addWidget(storeInInbox);
    auto* smtpIn = new QGroupBox(QStringLiteral("SMTP Routing"), fromInternet);
    auto* smtpInLayout = new QGridLayout(smtpIn);
    IncomingSMTPbox = new QCheckBox(QStringLiteral("Route incoming SMTP messages to gateway"), smtpIn);
    // Both radio buttons have the same parent, which makes Qt treat them as exclusive.
    // ReadControls therefore needs to look at RcptToButton only.
    RcptToButton = new QRadioButton(QStringLiteral("Use RCPT TO header:"), smtpIn);
    ToCcButton = new QRadioButton(QStringLiteral("Find recipients in To/Cc headers"), smtpIn);
    RcptToBox = new QLineEdit(smtpIn);
    ParseReceivedCheck = new QCheckBox(QStringLiteral("Also look in \"Received\" headers"), smtpIn);
    smtpInLayout->addWidget(IncomingSMTPbox, 0, 0, 1, 2);
    smtpInLayout->addWidget(RcptToButton, 1, 0);
    smtpInLayout->addWidget(RcptToBox, 1, 1);
    smtpInLayout->addWidget(ToCcButton, 2, 0, 1, 2);
    smtpInLayout->addWidget(ParseReceivedCheck, 3, 0, 1, 2);
    internetLayout->addWidget(pop3);
    internetLayout->addWidget(unregistered);
    internetLayout->addWidget(smtpIn);
    internetLayout->addStretch();
    Pages->addTab(fromInternet, QStringLiteral("From Internet"));

    // From Radio
    auto* fromRadio = new QWidget(Pages);
    auto* radioLayout = new QVBoxLayout(fromRadio);
    auto* footer = new QGroupBox(QStringLiteral("Message Footer"), fromRadio);
    auto* footerLayout = new QGridLayout(footer);
    AddRtoIFooterCheck = new QCheckBox(QStringLiteral("Add &Footer"), footer);
    auto* footerEdit = new QPushButton(QStringLiteral("&Edit"), footer);
    // Takes one address per line; SysPropLines splits it again when the controls are read.
    ShortFooterMemo = new QPlainTextEdit(footer);
    footerLayout->addWidget(AddRtoIFooterCheck, 0, 0);
    footerLayout->addWidget(footerEdit, 0, 1);
    footerLayout->addWidget(new QLabel(QStringLiteral("Except to these addresses: "), footer), 1, 0, 1, 2);
    footerLayout->addWidget(ShortFooterMemo, 2, 0, 1, 2);
    auto* smtpOut = new QGroupBox(QStringLiteral("SMTP routing"), fromRadio);
    auto* smtpOutLayout = new QGridLayout(smtpOut);
    SMTPAccountBox = new QLineEdit(smtpOut);
    smtpOutLayout->addWidget(new QLabel(QStringLiteral("SMTP account:"), smtpOut), 0, 0);
    smtpOutLayout->addWidget(SMTPAccountBox, 0, 1);
    auto* invalid = new QGroupBox(QStringLiteral("Mail for invalid addresses"), fromRadio);
    auto* invalidLayout = new QVBoxLayout(invalid);
    SendRadioBounceCheck = new QCheckBox(QStringLiteral("Send \"Bounce\" message"), invalid);
    invalidLayout->addWidget(SendRadioBounceCheck);
    radioLayout->addWidget(footer, 1);
    radioLayout->addWidget(smtpOut);
    radioLayout->addWidget(invalid);
    Pages->addTab(fromRadio, QStringLiteral("From Radio"));

    // Users
    auto* users = new QWidget(Pages);
    auto* usersLayout = new QVBoxLayout(users);
    auto* allow = new QGroupBox(QStringLiteral("Allow connections"), users);
    auto* allowLayout = new QVBoxLayout(allow);
    // Columns and rows are set up in LoadSystem, because the field list depends on the system.
    UserGrid = new QTableWidget(allow);
    UserGrid->verticalHeader()->setVisible(false);
    allowLayout->addWidget(UserGrid);
    auto* exclude = new QGroupBox(QStringLiteral("Exclude connections"), users);
    auto* excludeLayout = new QVBoxLayout(exclude);
    ExcludeMemo = new QPlainTextEdit(exclude);
    excludeLayout->addWidget(ExcludeMemo);
    usersLayout->addWidget(allow, 2);
    usersLayout->addWidget(exclude, 1);
    Pages->addTab(users, QStringLiteral("Users"));

    auto* buttons = new QHBoxLayout;
    ShowHintBox = new QCheckBox(QStringLiteral("Show Hints"), central);
    // Hints start switched on when there is no user settings store or the key is absent from it.
    ShowHintBox->setChecked(UserIni ? UserIni->ReadBool("Settings", "Show Option Hints", true) : true);
    new THintSwitch(this, ShowHintBox);
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    auto* help = new QPushButton(QStringLiteral("&Help"), central);
    help->setEnabled(false);
    help->setToolTip(QStringLiteral("No help is installed."));
    buttons->addWidget(ShowHintBox);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(help);
    layout->addLayout(buttons);
    setCentralWidget(central);
    // Neither button gets a modal result here. OK may refuse to close, and a window that is not
    // modal has to be closed instead of ending with a result.
    SetDefaultButton(OKButton);
    SetCancelButton(CancelButton);

    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    // Hides the whole Exclude group while auto-registration is off. These toggled connections act
    // only on a change of state, so LoadSystem also sets the dependent states itself.
    connect(AutoRegCheck, &QCheckBox::toggled, exclude, &QWidget::setVisible);
    connect(AcceptAttachmentBox, &QCheckBox::toggled, this, [this](bool on) {
        AttachmentLimitBox->setEnabled(on);
        AcceptFileTypeBox->setEnabled(on);
    });
    connect(RcptToButton, &QRadioButton::toggled, RcptToBox, &QWidget::setEnabled);
    // The name is read at the time of the click, so the file follows what the box shows, even a
    // new name not saved yet. "Demo" gives "Welcome.Demo.txt" under UserRootPath. The name becomes
    // part of a path, so one that IsSafeEditorName refuses opens nothing.
    connect(welcomeEdit, &QPushButton::clicked, this, [this] {
        const QByteArray name = SysPropBytes(SystemNameBox->text());
        if (IsSafeEditorName(name))
            ShowEditFile(this, UserRootPath + "Welcome." + name + ".txt", QByteArrayLiteral("Welcome message"), true);
    });
    // Works like the welcome text, with the name again read at the click: "Demo" gives
    // "RtoIfooter.Demo.txt".
    connect(footerEdit, &QPushButton::clicked, this, [this] {
        const QByteArray name = SysPropBytes(SystemNameBox->text());
        if (IsSafeEditorName(name))
            ShowEditFile(this, UserRootPath + "RtoIfooter." + name + ".txt",
                         QByteArrayLiteral("Radio-to-Internet Footer"), true);
    });
    // Published last, when all the controls exist.
    SystemPropForm = this;
}

TSystemPropForm::~TSystemPropForm()
{
    // closeEvent may have cleared the pointer already, and a new window may have taken it over
    // before this one is deleted. The comparison leaves that newer pointer alone.
    if (SystemPropForm == this)
        SystemPropForm = nullptr;
}

// Puts a question or message to the user and returns the button chosen. Ask, when set, answers in
// place of the message box.
int TSystemPropForm::AskBox(const QByteArray& text, int dialogType, int buttons)
{
    return Ask ? Ask(text, dialogType, buttons) : ShowMessageDialog(this, text, dialogType, buttons);
}

// The first account of the mail client, or empty without a user settings store. Loading and saving
// both pass it on, so they work from the same default.
QByteArray TSystemPropForm::DefaultAccount() const
{
    return UserIni ? UserIni->ReadString("Mail Client", "Account 1", {}) : QByteArray();
}

void TSystemPropForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // Loads on the first show only. Hiding and showing the window again must not overwrite edits
    // that have not been saved.
    if (!loaded_)
        LoadSystem();
}

void TSystemPropForm::LoadSystem()
{
    // Set before the lookup, so a system that was not found is not searched for again at the next
    // show.
    loaded_ = true;
    // An Entry set beforehand is used as it is; otherwise the name box decides, and an unknown
    // name gives null.
    if (!Entry && SystemsList)
        Entry = SystemsList->FindByNameDef(SysPropBytes(SystemNameBox->text()), nullptr);
    // Without an entry the controls keep their initial state and no tab is hidden. OK then has
    // nothing to save and just closes the window.
    if (!Entry)
        return;
    TSystemsEntry& e = *Entry;
    // The properties arrive as one structure, and the controls are filled from it. Editing them
    // changes nothing in the entry until OK passes a new structure to SaveSystemProperties.
    const TSystemProperties p = LoadSystemProperties(e, DefaultAccount());
    setWindowTitle(SysPropText(e.Name + " System Properties"));
    SystemNameBox->setText(SysPropText(p.Name));
    OurCallsignBox->setText(SysPropText(p.Callsign));
    PrefixBox->setText(SysPropText(p.Prefix));
    SuffixBox->setText(SysPropText(p.Suffix));
    AnswerbackBox->setText(SysPropText(p.Answerback));
    SelcallBox->setText(SysPropText(p.Selcall));
    LogonPasswordBox->setText(SysPropText(p.Password));
    MustCheck->setChecked(p.MustCheck);
    AutoRegCheck->setChecked(p.AutoRegister);
    SendWelcomeCheck->setChecked(p.Welcome);
    for (int i = 0; i < 4; ++i)
        PactorChecks[i]->setChecked(p.Pactor[i]);
    PacketCheck->setChecked(p.Packet);
    CloverCheck->setChecked(p.Clover);
    GTorCheck->setChecked(p.GTor);
    AmtorCheck->setChecked(p.Amtor);
    SitorCheck->setChecked(p.Sitor);
    RobustCheck->setChecked(p.Robust);
    CWIDcheck->setChecked(p.CWID);
    ScanListBox->setText(SysPropText(p.ScanList));
    AutoScanCheck->setChecked(p.AutoScan);
    DomainNameBox->setText(SysPropText(p.PrimaryDomain));
    AlternateDomainBox->setText(SysPropText(p.AlternateDomain));
    LocalAddressBox->setText(SysPropText(p.LocalAddress));
    SMTPAccountBox->setText(SysPropText(p.SmtpAccount));
    POP3AccountBox->setText(SysPropText(p.Pop3Account));
    IncomingPOP3Box->setChecked(p.RouteIncomingPop3);
    IncomingSMTPbox->setChecked(p.RouteIncomingSmtp);
    // Both calls are needed. Qt ignores unchecking the checked button of an exclusive group, so
    // the choice is made by whichever of the two calls passes true.
    RcptToButton->setChecked(p.UseRcptHeader);
    ToCcButton->setChecked(!p.UseRcptHeader);
    RcptToBox->setText(SysPropText(p.RcptHeader));
    // Set directly because toggled may not fire. If the header is not used, RcptToButton stays
    // unchecked as created, no signal comes, and the box would remain enabled.
    RcptToBox->setEnabled(p.UseRcptHeader);
    ParseReceivedCheck->setChecked(p.ParseReceived);
    SendInetBounceCheck->setChecked(p.SendInternetBounce);
    SendRadioBounceCheck->setChecked(p.SendRadioBounce);
    AcceptAttachmentBox->setChecked(p.AcceptAttachments);
    AttachmentLimitBox->setText(QString::number(p.AttachmentLimit));
    // Needed for the same reason: with attachments refused, the check box never changes from its
    // initial state, so its handler does not run.
    AttachmentLimitBox->setEnabled(p.AcceptAttachments);
    AcceptFileTypeBox->setText(SysPropText(p.AcceptFileTypes));
    AcceptFileTypeBox->setEnabled(p.AcceptAttachments);
    AddRtoIFooterCheck->setChecked(p.AddFooter);
    ShortFooterMemo->setPlainText(SysPropText(p.ShortFooterDomains.join('\n')));
    ExcludeMemo->setPlainText(SysPropText(p.Excluded.join('\n')));
    // The memo's parent is the Exclude group, so its frame disappears too. With auto-registration
    // off, no toggled signal would arrive to hide it.
    ExcludeMemo->parentWidget()->setVisible(p.AutoRegister);

    // Remembered for ReadControls, which passes the flag back along with the user rows.
    usersReadOnly_ = p.UsersReadOnly;
    // Splitting an empty field list gives one empty element and not an empty list, hence the test
    // on the first element. Such a system gets a single Callsign column.
    QByteArrayList columns = TSystemsList::UserListFields(e).split(',');
    if (columns.isEmpty() || columns.first().isEmpty())
        columns = {"Callsign"};
    UserGrid->setColumnCount(int(columns.size()));
    QStringList labels;
    for (const QByteArray& column : columns)
        labels.append(SysPropText(column));
    UserGrid->setHorizontalHeaderLabels(labels);
    // A read-only list gets exactly one row per user. An editable one gets at least 100 rows, and
    // always 20 or more spare ones for new users: 30 users give max(101, 51) - 1 = 100 rows, 150
    // users give max(101, 171) - 1 = 170.
    const int rows = p.UsersReadOnly ? int(p.Users.size()) : std::max(101, int(p.Users.size()) + 21) - 1;
    UserGrid->setRowCount(rows);
    // Field numbers start at 1 and grid columns at 0, hence c + 1. The spare rows get no items, so
    // a reader of the grid has to expect null there.
    for (int r = 0; r < p.Users.size(); ++r)
        for (int c = 0; c < columns.size(); ++c)
            UserGrid->setItem(r, c, new QTableWidgetItem(SysPropText(GetCsvField(p.Users[r], c + 1))));
    UserGrid->setEditTriggers(p.UsersReadOnly ? QAbstractItemView::NoEditTriggers
                                              : QAbstractItemView::AllEditTriggers);

    // The Gateway, From Internet and From Radio tabs and the time limits appear for server systems
    // only.
    const bool server = e.Server;
    Pages->setTabVisible(2, server);
    Pages->setTabVisible(3, server);
    Pages->setTabVisible(4, server);
    TimeLimitsGroup->setVisible(server);
    // Systems that are not servers show the Station tab only if their entry asks for it.
    Pages->setTabVisible(1, server || e.StationSettingsVisible);
    // A request to start on the Users page also makes the tab visible, even if the entry would
    // hide it, because it is made the current page next.
    Pages->setTabVisible(5, e.UserListVisible || UsersPageFirst);
    if (UsersPageFirst)
        Pages->setCurrentIndex(5);
}

// Puts the callsign into its stored form and checks it. Returns true if it is valid, or if the
// user answers the warning with Ignore; any other answer returns false and keeps the window open.
bool TSystemPropForm::ValidateCallsign()
{
    const QByteArray callsign = AsciiUpperText(TrimBlanks(SysPropBytes(OurCallsignBox->text())));
    // The cleaned text goes back into the box, where ReadControls picks it up: " ab1c " becomes
    // "AB1C". This happens even when the callsign is then refused.
    OurCallsignBox->setText(SysPropText(callsign));
    if (IsValidStationCallsign(callsign))
        return true;
    // The box may be on a page that is not in front, so its tab is selected before it gets the
    // focus and the warning appears.
    Pages->setCurrentIndex(0);
    OurCallsignBox->setFocus();
    return AskBox(QByteArrayLiteral("Callsigns must contain letters and numbers only, and be 2 to 8 caracters long."),
                  mtWarning, mbOK | mbIgnore) == mrIgnore;
}

// Collects the controls into a new TSystemProperties without touching Entry. OKButtonClick calls
// it after ValidateCallsign, whose rewritten callsign it takes over.
TSystemProperties TSystemPropForm::ReadControls() const
{
    TSystemProperties p;
    // Name, prefix and suffix lose surrounding blanks here. The callsign needs no trimming,
    // because ValidateCallsign has already done it in the box.
    p.Name = TrimBlanks(SysPropBytes(SystemNameBox->text()));
    p.Callsign = SysPropBytes(OurCallsignBox->text());
    p.Prefix = TrimBlanks(SysPropBytes(PrefixBox->text()));
    p.Suffix = TrimBlanks(SysPropBytes(SuffixBox->text()));
    p.Answerback = SysPropBytes(AnswerbackBox->text());
    p.Selcall = SysPropBytes(SelcallBox->text());
    p.Password = SysPropBytes(LogonPasswordBox->text());
    p.MustCheck = MustCheck->isChecked();
    p.AutoRegister = AutoRegCheck->isChecked();
    for (int i = 0; i < 4; ++i)
        p.Pactor[i] = PactorChecks[i]->isChecked();
    p.Packet = PacketCheck->isChecked();
    p.Clover = CloverCheck->isChecked();
    p.GTor = GTorCheck->isChecked();
    p.Amtor = AmtorCheck->isChecked();
    p.Sitor = SitorCheck->isChecked();
    p.Robust = RobustCheck->isChecked();
    p.CWID = CWIDcheck->isChecked();
    p.ScanList = SysPropBytes(ScanListBox->text());
    p.AutoScan = AutoScanCheck->isChecked();
    p.PrimaryDomain = SysPropBytes(DomainNameBox->text());
    p.AlternateDomain = SysPropBytes(AlternateDomainBox->text());
    p.LocalAddress = SysPropBytes(LocalAddressBox->text());
    p.SmtpAccount = SysPropBytes(SMTPAccountBox->text());
    p.Pop3Account = SysPropBytes(POP3AccountBox->text());
    p.RouteIncomingPop3 = IncomingPOP3Box->isChecked();
    p.RouteIncomingSmtp = IncomingSMTPbox->isChecked();
    p.UseRcptHeader = RcptToButton->isChecked();
    p.RcptHeader = SysPropBytes(RcptToBox->text());
    p.ParseReceived = ParseReceivedCheck->isChecked();
    p.SendInternetBounce = SendInetBounceCheck->isChecked();
    p.SendRadioBounce = SendRadioBounceCheck->isChecked();
    // Blanks around the number are accepted. An empty box, or text that is not a whole number such
    // as "10k", gives 0.
    p.AttachmentLimit = AttachmentLimitBox->text().trimmed().toInt();
    p.AcceptAttachments = AcceptAttachmentBox->isChecked();
    p.AcceptFileTypes = SysPropBytes(AcceptFileTypeBox->text());
    p.AddFooter = AddRtoIFooterCheck->isChecked();
    p.ShortFooterDomains = SysPropLines(ShortFooterMemo);
    p.Excluded = SysPropLines(ExcludeMemo);
    p.UsersReadOnly = usersReadOnly_;
    // Each grid row becomes one line, the unused ones included: an editable grid with 3 users
    // still passes on 100 lines. Their order is that of the grid.
    for (int r = 0; r < UserGrid->rowCount(); ++r) {
        QByteArray line;
        for (int c = 0; c < UserGrid->columnCount(); ++c) {
            const QTableWidgetItem* item = UserGrid->item(r, c);
            // A cell that was never filled has no item and counts as an empty field, so later
            // columns keep their place in the line. The column number starts at 1, as in
            // LoadSystem.
            SetCsvField(item ? SysPropBytes(item->text()) : QByteArray(), line, c + 1);
        }
        p.Users.append(line);
    }
    return p;
}

// Checks, saves and closes, in that order. Returns true only when the window is on its way out;
// after false it is still open with everything the user typed.
bool TSystemPropForm::OKButtonClick()
{
    if (!ValidateCallsign())
        return false;
    // A character the code page lacks would be stored as "?": a password other than the one typed,
    // and the box never shows it.
    QByteArray password;
    // The converted bytes serve only as a test, since ReadControls converts the box again. The
    // test comes before the save, so a refused password leaves the entry unchanged.
    if (!TryUnicodeToAnsi(LogonPasswordBox->text(), password)) {
        Pages->setCurrentIndex(0);
        LogonPasswordBox->setFocus();
        AskBox(QByteArrayLiteral("The logon password holds characters that cannot be stored; nothing was saved."),
               mtError, mbOK);
        return false;
    }
    if (Entry) {
        const QByteArrayList errors = SaveSystemProperties(*Entry, ReadControls(), DefaultAccount());
        // Messages returned by the save are shown together in one box, one per line, and the
        // window stays open for correction.
        if (!errors.isEmpty()) {
            AskBox(errors.join("\r\n"), mtError, mbOK);
            return false;
        }
        // The entry's name after saving goes back into the box, because ShowSystemPropForm reads
        // the box to tell its caller the resulting name.
        SystemNameBox->setText(SysPropText(Entry->Name));
    }
    // A modal window ends ShowModal with a result and is deleted by ShowSystemPropForm. The other
    // kind closes and deletes itself in closeEvent.
    if (ModalMode)
        SetModalResult(mrOk);
    else
        close();
    return true;
}

// Leaves without reading the controls, so changes made in them are dropped. It takes the same two
// ways out as OK.
void TSystemPropForm::CancelButtonClick()
{
    if (ModalMode)
        SetModalResult(mrCancel);
    else
        close();
}

// Handles the lifetime of a window that is not modal, however it is closed. A modal one is left
// alone here, since ShowSystemPropForm still reads its name box after ShowModal returns.
void TSystemPropForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    // The base class decides first; if the close was refused, the window must live on.
    if (event->isAccepted() && !ModalMode) {
        // Cleared at once because deleteLater takes effect only when control is back in the event
        // loop. Until then, ShowSystemPropForm would raise a window that is about to vanish
        // instead of opening a new one.
        if (SystemPropForm == this)
            SystemPropForm = nullptr;
        deleteLater();
    }
}

// Opens the window for the named system. Returns true only after OK in a modal window; a window
// opened beside the program returns false at once, because its outcome is not known yet. nameAfter
// is optional and is written only on true.
bool ShowSystemPropForm(QWidget* owner, const QByteArray& systemName, bool modal, bool usersPage, QByteArray* nameAfter)
{
    // An open window is just brought to the front. The system, page and mode asked for are
    // ignored, and it keeps showing its own system.
    if (SystemPropForm) {
        SystemPropForm->raise();
        return false;
    }
    auto* form = new TSystemPropForm(owner);
    // Name, page and mode have to be set before showing, because the first showEvent loads the
    // system and picks the page from them.
    form->SystemNameBox->setText(SysPropText(systemName));
    form->UsersPageFirst = usersPage;
    form->ModalMode = modal;
    if (!modal) {
        form->show();
        return false;
    }
    const bool ok = form->ShowModal() == mrOk;
    // Read before the delete below, as the name box goes with the form.
    if (ok && nameAfter)
        *nameAfter = SysPropBytes(form->SystemNameBox->text());
    // The destructor also clears SystemPropForm, so the next call can open a new window.
    delete form;
    return ok;
}
