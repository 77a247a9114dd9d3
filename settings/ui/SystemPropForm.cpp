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
#include "IniFile2.h"
#include "SettingsStores.h"
#include "StationListModel.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

TSystemPropForm* SystemPropForm = nullptr;

namespace {

QString SysPropText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray SysPropBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

QByteArrayList SysPropLines(const QPlainTextEdit* memo)
{
    QByteArrayList lines;
    for (const QByteArray& line : SysPropBytes(memo->toPlainText()).split('\n'))
        if (!TrimBlanks(line).isEmpty())
            lines.append(TrimBlanks(line));
    return lines;
}

}  // namespace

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
    for (int i = 0; i < 6; ++i)
        modesLayout->addWidget(others[i], 1 + i / 4, i % 4);
    auto* scan = new QGroupBox(QStringLiteral("Scan List (HF only)"), station);
    auto* scanLayout = new QHBoxLayout(scan);
    ScanListBox = new QLineEdit(scan);
    ScanListBox->setToolTip(QStringLiteral("Enter scan list, frequencies in KHz separated by comma's"));
    AutoScanCheck = new QCheckBox(QStringLiteral("Auto"), scan);
    scanLayout->addWidget(ScanListBox, 1);
    scanLayout->addWidget(AutoScanCheck);
    stationLayout->addWidget(incoming);
    stationLayout->addWidget(modes);
    stationLayout->addWidget(scan);
    stationLayout->addStretch();
    Pages->addTab(station, QStringLiteral("Station"));

    // Gateway
    auto* gateway = new QWidget(Pages);
    auto* gatewayLayout = new QGridLayout(gateway);
    DomainNameBox = new QLineEdit(gateway);
    AlternateDomainBox = new QLineEdit(gateway);
    LocalAddressBox = new QLineEdit(gateway);
    AcceptAttachmentBox = new QCheckBox(QStringLiteral("Accept attachments"), gateway);
    AttachmentLimitBox = new QLineEdit(gateway);
    AcceptFileTypeBox = new QLineEdit(gateway);
    gatewayLayout->addWidget(new QLabel(QStringLiteral("Domain Name:"), gateway), 0, 0);
    gatewayLayout->addWidget(DomainNameBox, 0, 1);
    gatewayLayout->addWidget(new QLabel(QStringLiteral("Alternate Domain:"), gateway), 1, 0);
    gatewayLayout->addWidget(AlternateDomainBox, 1, 1);
    gatewayLayout->addWidget(new QLabel(QStringLiteral("Local address:"), gateway), 2, 0);
    gatewayLayout->addWidget(LocalAddressBox, 2, 1);
    gatewayLayout->addWidget(AcceptAttachmentBox, 3, 0, 1, 2);
    gatewayLayout->addWidget(new QLabel(QStringLiteral("Max size (bytes):"), gateway), 4, 0);
    gatewayLayout->addWidget(AttachmentLimitBox, 4, 1);
    gatewayLayout->addWidget(new QLabel(QStringLiteral("Accept only files of type:"), gateway), 5, 0);
    gatewayLayout->addWidget(AcceptFileTypeBox, 5, 1);
    gatewayLayout->setRowStretch(6, 1);
    Pages->addTab(gateway, QStringLiteral("Gateway"));

    // From Internet
    auto* fromInternet = new QWidget(Pages);
    auto* internetLayout = new QGridLayout(fromInternet);
    POP3AccountBox = new QLineEdit(fromInternet);
    IncomingPOP3Box = new QCheckBox(QStringLiteral("Route incoming POP3 messages to gateway"), fromInternet);
    IncomingSMTPbox = new QCheckBox(QStringLiteral("Route incoming SMTP messages to gateway"), fromInternet);
    RcptToButton = new QRadioButton(QStringLiteral("Use RCPT TO header:"), fromInternet);
    ToCcButton = new QRadioButton(QStringLiteral("Find recipients in To/Cc headers"), fromInternet);
    RcptToBox = new QLineEdit(fromInternet);
    ParseReceivedCheck = new QCheckBox(QStringLiteral("Also look in \"Received\" headers"), fromInternet);
    SendInetBounceCheck = new QCheckBox(QStringLiteral("Send \"Bounce\" message"), fromInternet);
    internetLayout->addWidget(new QLabel(QStringLiteral("POP3 account:"), fromInternet), 0, 0);
    internetLayout->addWidget(POP3AccountBox, 0, 1);
    internetLayout->addWidget(IncomingPOP3Box, 1, 0, 1, 2);
    internetLayout->addWidget(SendInetBounceCheck, 2, 0, 1, 2);
    internetLayout->addWidget(IncomingSMTPbox, 3, 0, 1, 2);
    internetLayout->addWidget(RcptToButton, 4, 0);
    internetLayout->addWidget(RcptToBox, 4, 1);
    internetLayout->addWidget(ToCcButton, 5, 0, 1, 2);
    internetLayout->addWidget(ParseReceivedCheck, 6, 0, 1, 2);
    internetLayout->setRowStretch(7, 1);
    Pages->addTab(fromInternet, QStringLiteral("From Internet"));

    // From Radio
    auto* fromRadio = new QWidget(Pages);
    auto* radioLayout = new QGridLayout(fromRadio);
    AddRtoIFooterCheck = new QCheckBox(QStringLiteral("Add &Footer"), fromRadio);
    auto* footerEdit = new QPushButton(QStringLiteral("&Edit"), fromRadio);
    ShortFooterMemo = new QPlainTextEdit(fromRadio);
    SMTPAccountBox = new QLineEdit(fromRadio);
    SendRadioBounceCheck = new QCheckBox(QStringLiteral("Send \"Bounce\" message"), fromRadio);
    radioLayout->addWidget(AddRtoIFooterCheck, 0, 0);
    radioLayout->addWidget(footerEdit, 0, 1);
    radioLayout->addWidget(new QLabel(QStringLiteral("Except to these addresses: "), fromRadio), 1, 0, 1, 2);
    radioLayout->addWidget(ShortFooterMemo, 2, 0, 1, 2);
    radioLayout->addWidget(new QLabel(QStringLiteral("SMTP account:"), fromRadio), 3, 0);
    radioLayout->addWidget(SMTPAccountBox, 3, 1);
    radioLayout->addWidget(SendRadioBounceCheck, 4, 0, 1, 2);
    Pages->addTab(fromRadio, QStringLiteral("From Radio"));

    // Users
    auto* users = new QWidget(Pages);
    auto* usersLayout = new QVBoxLayout(users);
    auto* allow = new QGroupBox(QStringLiteral("Allow connections"), users);
    auto* allowLayout = new QVBoxLayout(allow);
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
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    SetCancelButton(CancelButton);

    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(AutoRegCheck, &QCheckBox::toggled, exclude, &QWidget::setVisible);
    connect(AcceptAttachmentBox, &QCheckBox::toggled, this, [this](bool on) {
        AttachmentLimitBox->setEnabled(on);
        AcceptFileTypeBox->setEnabled(on);
    });
    connect(RcptToButton, &QRadioButton::toggled, RcptToBox, &QWidget::setEnabled);
    connect(welcomeEdit, &QPushButton::clicked, this, [this] {
        const QByteArray name = SysPropBytes(SystemNameBox->text());
        if (IsSafeEditorName(name))
            ShowEditFile(this, UserRootPath + "Welcome." + name + ".txt", QByteArrayLiteral("Welcome message"), true);
    });
    connect(footerEdit, &QPushButton::clicked, this, [this] {
        const QByteArray name = SysPropBytes(SystemNameBox->text());
        if (IsSafeEditorName(name))
            ShowEditFile(this, UserRootPath + "RtoIfooter." + name + ".txt",
                         QByteArrayLiteral("Radio-to-Internet Footer"), true);
    });
    SystemPropForm = this;
}

TSystemPropForm::~TSystemPropForm()
{
    if (SystemPropForm == this)
        SystemPropForm = nullptr;
}

int TSystemPropForm::AskBox(const QByteArray& text, int dialogType, int buttons)
{
    return Ask ? Ask(text, dialogType, buttons) : ShowMessageDialog(this, text, dialogType, buttons);
}

QByteArray TSystemPropForm::DefaultAccount() const
{
    return UserIni ? UserIni->ReadString("Mail Client", "Account 1", {}) : QByteArray();
}

void TSystemPropForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (!loaded_)
        LoadSystem();
}

void TSystemPropForm::LoadSystem()
{
    loaded_ = true;
    if (!Entry && SystemsList)
        Entry = SystemsList->FindByNameDef(SysPropBytes(SystemNameBox->text()), nullptr);
    if (!Entry)
        return;
    TSystemsEntry& e = *Entry;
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
    RcptToButton->setChecked(p.UseRcptHeader);
    ToCcButton->setChecked(!p.UseRcptHeader);
    RcptToBox->setText(SysPropText(p.RcptHeader));
    RcptToBox->setEnabled(p.UseRcptHeader);
    ParseReceivedCheck->setChecked(p.ParseReceived);
    SendInetBounceCheck->setChecked(p.SendInternetBounce);
    SendRadioBounceCheck->setChecked(p.SendRadioBounce);
    AcceptAttachmentBox->setChecked(p.AcceptAttachments);
    AttachmentLimitBox->setText(QString::number(p.AttachmentLimit));
    AttachmentLimitBox->setEnabled(p.AcceptAttachments);
    AcceptFileTypeBox->setText(SysPropText(p.AcceptFileTypes));
    AcceptFileTypeBox->setEnabled(p.AcceptAttachments);
    AddRtoIFooterCheck->setChecked(p.AddFooter);
    ShortFooterMemo->setPlainText(SysPropText(p.ShortFooterDomains.join('\n')));
    ExcludeMemo->setPlainText(SysPropText(p.Excluded.join('\n')));
    ExcludeMemo->parentWidget()->setVisible(p.AutoRegister);

    usersReadOnly_ = p.UsersReadOnly;
    QByteArrayList columns = TSystemsList::UserListFields(e).split(',');
    if (columns.isEmpty() || columns.first().isEmpty())
        columns = {"Callsign"};
    UserGrid->setColumnCount(int(columns.size()));
    QStringList labels;
    for (const QByteArray& column : columns)
        labels.append(SysPropText(column));
    UserGrid->setHorizontalHeaderLabels(labels);
    const int rows = p.UsersReadOnly ? int(p.Users.size()) : std::max(101, int(p.Users.size()) + 21) - 1;
    UserGrid->setRowCount(rows);
    for (int r = 0; r < p.Users.size(); ++r)
        for (int c = 0; c < columns.size(); ++c)
            UserGrid->setItem(r, c, new QTableWidgetItem(SysPropText(GetCsvField(p.Users[r], c + 1))));
    UserGrid->setEditTriggers(p.UsersReadOnly ? QAbstractItemView::NoEditTriggers
                                              : QAbstractItemView::AllEditTriggers);

    const bool server = e.Server;
    Pages->setTabVisible(2, server);
    Pages->setTabVisible(3, server);
    Pages->setTabVisible(4, server);
    Pages->setTabVisible(1, server || e.StationSettingsVisible);
    Pages->setTabVisible(5, e.UserListVisible || UsersPageFirst);
    if (UsersPageFirst)
        Pages->setCurrentIndex(5);
}

bool TSystemPropForm::ValidateCallsign()
{
    const QByteArray callsign = AsciiUpperText(TrimBlanks(SysPropBytes(OurCallsignBox->text())));
    OurCallsignBox->setText(SysPropText(callsign));
    if (IsValidStationCallsign(callsign))
        return true;
    Pages->setCurrentIndex(0);
    OurCallsignBox->setFocus();
    return AskBox(QByteArrayLiteral("Callsigns must contain letters and numbers only, and be 2 to 8 caracters long."),
                  mtWarning, mbOK | mbIgnore) == mrIgnore;
}

TSystemProperties TSystemPropForm::ReadControls() const
{
    TSystemProperties p;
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
    p.AttachmentLimit = AttachmentLimitBox->text().trimmed().toInt();
    p.AcceptAttachments = AcceptAttachmentBox->isChecked();
    p.AcceptFileTypes = SysPropBytes(AcceptFileTypeBox->text());
    p.AddFooter = AddRtoIFooterCheck->isChecked();
    p.ShortFooterDomains = SysPropLines(ShortFooterMemo);
    p.Excluded = SysPropLines(ExcludeMemo);
    p.UsersReadOnly = usersReadOnly_;
    for (int r = 0; r < UserGrid->rowCount(); ++r) {
        QByteArray line;
        for (int c = 0; c < UserGrid->columnCount(); ++c) {
            const QTableWidgetItem* item = UserGrid->item(r, c);
            SetCsvField(item ? SysPropBytes(item->text()) : QByteArray(), line, c + 1);
        }
        p.Users.append(line);
    }
    return p;
}

bool TSystemPropForm::OKButtonClick()
{
    if (!ValidateCallsign())
        return false;
    if (Entry) {
        const QByteArrayList errors = SaveSystemProperties(*Entry, ReadControls(), DefaultAccount());
        if (!errors.isEmpty()) {
            AskBox(errors.join("\r\n"), mtError, mbOK);
            return false;
        }
        SystemNameBox->setText(SysPropText(Entry->Name));
    }
    if (ModalMode)
        SetModalResult(mrOk);
    else
        close();
    return true;
}

void TSystemPropForm::CancelButtonClick()
{
    if (ModalMode)
        SetModalResult(mrCancel);
    else
        close();
}

void TSystemPropForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    if (event->isAccepted() && !ModalMode) {
        if (SystemPropForm == this)
            SystemPropForm = nullptr;
        deleteLater();
    }
}

void ShowSystemPropForm(QWidget* owner, const QByteArray& systemName, bool modal, bool usersPage)
{
    if (SystemPropForm) {
        SystemPropForm->raise();
        return;
    }
    auto* form = new TSystemPropForm(owner);
    form->SystemNameBox->setText(SysPropText(systemName));
    form->UsersPageFirst = usersPage;
    form->ModalMode = modal;
    if (!modal) {
        form->show();
        return;
    }
    form->ShowModal();
    delete form;
}
