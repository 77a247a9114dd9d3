/*
 * Builds the telnet server window and passes its input to core_, which holds the server state and
 * makes the decisions. Values go from core_ into the boxes once in the constructor; after that,
 * edits go back through the connected signals, and core_->Enabled decides what the check box
 * shows. Channel changes can come from other threads and reach the tabs through a queued call. The
 * pages use sessions owned by core_, so they have to be gone before core_ is.
 */
#include "TelnetServerForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "ModuleWindowHide.h"
#include "SessionEngine.h"
#include "SessionPanel.h"
#include "TelnetServer.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

TTelnetServerForm* TelnetServerForm = nullptr;

TTelnetServerForm::TTelnetServerForm(QWidget* owner, bool autoStarted, bool ownTaskbarButton,
                                     const QByteArray& bindAddress)
    : TForm2(owner, autoStarted, ownTaskbarButton), core_(std::make_unique<TTelnetServerWindow>(bindAddress))
{
    setObjectName(QStringLiteral("TelnetServerForm"));
    setWindowTitle(QStringLiteral("Telnet Server"));
    // An accepted close deletes the form, so it must be created with new and not be touched after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    TelnetServerForm = this;

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout();
    TNSportBox = new QLineEdit(central);
    TNSportBox->setObjectName(QStringLiteral("TNSportBox"));
    EnabledBox = new QCheckBox(QStringLiteral("Enabled"), central);
    EnabledBox->setObjectName(QStringLiteral("EnabledBox"));
    SystemBox = new QComboBox(central);
    SystemBox->setObjectName(QStringLiteral("SystemBox"));
    PasswordEdit = new QLineEdit(central);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    CloseButton = new QPushButton(QStringLiteral("&Close"), central);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    auto* systemLabel = new QLabel(QStringLiteral("System:"), central);
    top->addWidget(new QLabel(QStringLiteral("Port(s):"), central));
    top->addWidget(TNSportBox);
    top->addWidget(EnabledBox);
    top->addWidget(systemLabel);
    top->addWidget(SystemBox);
    top->addWidget(new QLabel(QStringLiteral("Default p/w"), central));
    top->addWidget(PasswordEdit);
    top->addStretch();
    top->addWidget(CloseButton);
    layout->addLayout(top);

    PageControl = new QTabWidget(central);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The tab index equals the slot number, and ChannelChanged relies on this when it sets a
    // caption by slot.
    for (int n = 0; n < TTelnetServer::SlotCount; ++n) {
        auto* page = new TSessionPanel(core_->Session(n), PageControl);
        page->setObjectName(QStringLiteral("TNSTabSheet%1").arg(n));
        PageControl->addTab(page, n == 0 ? QStringLiteral("Status") : QStringLiteral("Chan %1").arg(n));
        Pages.push_back(page);
    }
    layout->addWidget(PageControl, 1);
    setCentralWidget(central);

    Ask = [](QWidget* parent, const QByteArray& text) {
        return ShowMessageDialog(parent, text, mtConfirmation, mbYes | mbNo, mbNoBtn, mbNoBtn);
    };
    // The handler may run on a connection thread, where widgets must not be touched. The queued
    // call moves the work to the form's thread, and with the form as context Qt drops pending
    // calls once the form is destroyed.
    core_->SetChannelChangedHandler([this](int slot) {
        QMetaObject::invokeMethod(this, [this, slot] { ChannelChanged(slot); }, Qt::QueuedConnection);
    });

    // This has to come before the lines below, which copy the core's values into the boxes.
    core_->FormCreate();
    TNSportBox->setText(AnsiToUnicode(core_->PortsText));
    PasswordEdit->setText(AnsiToUnicode(core_->PasswordText));
    for (const QByteArray& system : core_->Systems)
        SystemBox->addItem(AnsiToUnicode(system));
    // findText gives -1 for a name that is not in the list; qMax turns that into 0, the first
    // system.
    SystemBox->setCurrentIndex(qMax(0, SystemBox->findText(AnsiToUnicode(core_->SystemName))));
    SystemBox->setVisible(core_->SystemBoxVisible);
    systemLabel->setVisible(core_->SystemBoxVisible);
    EnabledBox->setChecked(core_->Enabled);
    CloseButton->setText(AnsiToUnicode(core_->CloseCaption));

    // The signals are connected only after the boxes are filled. Otherwise adding the first system
    // would already call SystemBoxChange and alter the core's choice.
    connect(EnabledBox, &QCheckBox::clicked, this, &TTelnetServerForm::EnabledBoxClick);
    connect(SystemBox, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { core_->SystemBoxChange(UnicodeToAnsi(text)); });
    connect(TNSportBox, &QLineEdit::textEdited, this,
            [this](const QString& text) { core_->PortsText = UnicodeToAnsi(text); });
    connect(PasswordEdit, &QLineEdit::textEdited, this,
            [this](const QString& text) { core_->PasswordChange(UnicodeToAnsi(text)); });
    connect(CloseButton, &QPushButton::clicked, this, &TTelnetServerForm::CloseButtonClick);
    RestoreWindowPlacement(this, TelnetServerPlacementName, wpCentre, 400, 300);
}

// The explicit order matters: left to Qt, the child pages would be deleted in the base class
// destructor, after the member core_ and its sessions had gone.
TTelnetServerForm::~TTelnetServerForm()
{
    // Connection threads may be posting to the window: none is once the handler is gone.
    core_->SetChannelChangedHandler(nullptr);
    // The pages leave their engines first; the server then ends its connections.
    delete PageControl;
    PageControl = nullptr;
    Pages.clear();
    core_.reset();
    // A newer window may have taken over the global pointer, which must then stay as it is.
    if (TelnetServerForm == this)
        TelnetServerForm = nullptr;
}

void TTelnetServerForm::EnabledBoxClick(bool checked)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // textEdited reports typing only, so text put into the box by setText reaches the core here.
    core_->PortsText = UnicodeToAnsi(TNSportBox->text());
    core_->EnabledBoxClick(checked);
    QApplication::restoreOverrideCursor();
    // The core may have refused the change, so the box follows its state. setChecked does not emit
    // clicked, so this does not call the method again.
    EnabledBox->setChecked(core_->Enabled);
    CloseButton->setText(AnsiToUnicode(core_->CloseCaption));
}

void TTelnetServerForm::CloseButtonClick()
{
    if (core_->Enabled)
        HideModuleWindow(this);
    else
        close();
}

void TTelnetServerForm::ChannelChanged(int slot)
{
    QByteArray caption;
    bool highlighted = false;
    if (!core_->ChannelChanged(slot, caption, highlighted))
        return;
    PageControl->setTabText(slot, AnsiToUnicode(caption));
    // An invalid QColor gives the tab its normal text colour back.
    PageControl->tabBar()->setTabTextColor(slot, highlighted ? QColor(Qt::blue) : QColor());
}

// The question comes first, so a refused close leaves placement and server untouched. An empty
// question, or no Ask function, closes without asking.
void TTelnetServerForm::closeEvent(QCloseEvent* event)
{
    const QByteArray question = core_->CloseQuestion();
    if (!question.isEmpty() && Ask && Ask(this, question) != mrYes) {
        event->ignore();
        return;
    }
    SaveWindowPlacement(this, TelnetServerPlacementName);
    core_->FormClose();
    TForm2::closeEvent(event);
}

void TTelnetServerForm::changeEvent(QEvent* event)
{
    TForm2::changeEvent(event);
    HideWhenMinimised(this, event);
}
