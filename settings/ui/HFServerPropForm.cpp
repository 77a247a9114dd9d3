/*
 * Edits a numbered series of modem channels, one settings panel per tab, and writes them together
 * on OK. LoadChannels builds the tabs from the common settings, AddChannel appends one, and
 * channels are removed from the end, so the tab at index i always belongs to section number i + 1.
 * OKButtonClick checks all panels before it saves the first. The window is hidden rather than
 * destroyed, so ShowHFServerPropForm can show it again, and leaving without OK reloads the stored
 * channels.
 */
#include "HFServerPropForm.h"

#include "BvDialogs.h"
#include "IniFile2.h"
#include "ModemPropFormette.h"
#include "SettingsStores.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr char HFPropServerSection[] = "HF Server";
constexpr char HFPropChannelPrefix[] = "HF Terminal-";

// n counts from 1, while tab indexes count from 0: the first tab uses "HF Terminal-1".
QByteArray HFPropSection(int n)
{
    return HFPropChannelPrefix + QByteArray::number(n);
}

}  // namespace

THFServerPropForm::THFServerPropForm(QWidget* owner, bool scanPorts) : TForm2(owner), scanPorts_(scanPorts)
{
    setObjectName(QStringLiteral("HFServerPropForm"));
    setWindowTitle(QStringLiteral("HF Terminal Properties"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    PageControl = new QTabWidget(central);
    layout->addWidget(PageControl, 1);
    auto* buttons = new QHBoxLayout();
    NewButton = new QPushButton(QStringLiteral("New"), central);
    DeleteButton = new QPushButton(QStringLiteral("Delete"), central);
    OKButton = new QPushButton(QStringLiteral("OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addWidget(NewButton);
    buttons->addWidget(DeleteButton);
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    SetCancelButton(CancelButton);
    connect(NewButton, &QPushButton::clicked, this, [this] { NewButtonClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    LoadChannels();
}

THFServerPropForm::~THFServerPropForm() = default;

int THFServerPropForm::ChannelCount() const
{
    return PageControl->count();
}

// Null for an index outside the tabs. The panel sits inside a plain page widget, so it is looked
// up among the page's children.
TModemPropFormette* THFServerPropForm::Panel(int index) const
{
    QWidget* page = PageControl->widget(index);
    return page ? page->findChild<TModemPropFormette*>() : nullptr;
}

// The new channel always belongs to the section of its own number; readSection changes just where
// the first values come from. With two tabs open, n is 3, giving "Chan 3" on "HF Terminal-3".
TModemPropFormette* THFServerPropForm::AddChannel(const QByteArray& readSection)
{
    const int n = PageControl->count() + 1;
    auto* page = new QWidget(PageControl);
    auto* layout = new QVBoxLayout(page);
    TModemPropFormette::TOptions options;
    options.ReadSection = readSection;
    options.Scan = scanPorts_;
    auto* panel = new TModemPropFormette(page, HFPropSection(n), options);
    layout->addWidget(panel);
    layout->addStretch(1);
    PageControl->addTab(page, QStringLiteral("Chan %1").arg(n));
    return panel;
}

void THFServerPropForm::ClearChannels()
{
    while (PageControl->count() > 0) {
        QWidget* page = PageControl->widget(PageControl->count() - 1);
        PageControl->removeTab(PageControl->count() - 1);
        // removeTab takes the page out of the tab widget without freeing it.
        delete page;
    }
}

void THFServerPropForm::LoadChannels()
{
    ClearChannels();
    const int count = CommonIni ? CommonIni->ReadInteger(QByteArray(HFPropServerSection), QByteArrayLiteral("Channel count"), 1) : 1;
    // Stops early at the first channel without a stored DecoderType. A count of 3 with only the
    // first two sections filled gives two tabs.
    for (int k = 1; PageControl->count() < count; ++k) {
        if (!CommonIni || CommonIni->ReadString(HFPropSection(k), QByteArrayLiteral("DecoderType"), {}).isEmpty())
            break;
        AddChannel(QByteArray());
    }
    // At least one channel is always shown, also with a count of 0 or without a settings store.
    // NewButtonClick relies on this for a valid current tab.
    if (PageControl->count() == 0)
        AddChannel(QByteArray());
    PageControl->setCurrentIndex(0);
}

void THFServerPropForm::NewButtonClick()
{
    const int active = PageControl->currentIndex();
    // Copies the stored section of the shown channel, not edits still pending in its panel. With
    // the second tab shown the index is 1, so "HF Terminal-2" is read.
    AddChannel(HFPropSection(active + 1));
    PageControl->setCurrentIndex(PageControl->count() - 1);
}

// Removes the last channel whichever tab is shown, which keeps the numbers free of gaps, and does
// nothing when one is left. The stored section is not touched; the smaller count written on OK
// leaves it out.
void THFServerPropForm::DeleteButtonClick()
{
    if (PageControl->count() <= 1)
        return;
    QWidget* page = PageControl->widget(PageControl->count() - 1);
    PageControl->removeTab(PageControl->count() - 1);
    delete page;
}

void THFServerPropForm::OKButtonClick()
{
    // Each channel's ports, speed, amplitudes and centre tone pass the panel's checks (a warning the
    // operator ignores lets them pass); the first that does not is shown and nothing is saved.
    for (int i = 0; i < PageControl->count(); ++i) {
        TModemPropFormette* panel = Panel(i);
        if (panel && !(panel->CheckRadioPortOk() && panel->CheckModemPortOk() && panel->CheckBaudOk() &&
                       panel->CheckAmplitudesOk(false, true) && panel->CheckAmplitudesOk(true, true) &&
                       panel->CheckCenterFrequencyOk())) {
            PageControl->setCurrentIndex(i);
            return;
        }
    }
    bool ok = true;
    for (int i = 0; i < PageControl->count(); ++i) {
        // A failure does not stop the loop: the remaining panels are still saved, and ok remembers
        // that one failed.
        if (TModemPropFormette* panel = Panel(i))
            ok &= panel->SaveSettings();
    }
    if (CommonIni)
        ok &= CommonIni->WriteInteger(QByteArray(HFPropServerSection), QByteArrayLiteral("Channel count"), PageControl->count());
    if (!ok) {
        // Said through the shown channel's panel; the window stays open for another try.
        if (TModemPropFormette* panel = Panel(PageControl->currentIndex()))
            panel->Ask(QByteArrayLiteral("The settings could not be written.\r\nCheck that the settings file can be written."),
                       mtError, mbOK);
        return;
    }
    SetModalResult(mrOk);
    hide();
}

void THFServerPropForm::CancelButtonClick()
{
    // The window is hidden before the tabs are rebuilt, so the rebuilding is not seen.
    SetModalResult(mrCancel);
    hide();
    LoadChannels();
}

bool ShowHFServerPropForm(QWidget* owner)
{
    // One window per options window: a child of it, freed with it.
    THFServerPropForm* form = owner ? owner->findChild<THFServerPropForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!form)
        form = new THFServerPropForm(owner);
    const bool ok = form->ShowModal() == mrOk;
    // Also covers a way out that did not run CancelButtonClick: without the reload, abandoned
    // edits would appear again at the next opening.
    if (!ok && form->isHidden())
        form->LoadChannels();
    return ok;
}
