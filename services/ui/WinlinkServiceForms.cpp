/*
 * Builds two modal dialogs in code and turns what the operator enters into calls of the service
 * functions. Text passes between the Unicode widgets and the byte strings of the service through
 * the code page helpers, in both directions. Each send handler collects the boxes, hands them over
 * together with the Ask callbacks, writes back the values that are passed by reference, and then
 * closes the window or reports a failed post. The options window also fills its boxes from the
 * stored options when it is built and stores them again in done().
 */
#include "WinlinkServiceForms.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "HintSwitch.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Shared by both windows, so that a failed post reads the same in each.
constexpr char WinlinkPostFailedText[] =
    "The message could not be placed in the Outbox: no routing rule took it (see the debug log).";

QByteArray ServiceFormText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

} // namespace

// The callbacks hold the bare parent pointer and must not be called once that widget is gone. Both
// forms keep them as a member of the widget they point to.
TWinlinkServiceAsk WinlinkServiceDialogs(QWidget* parent)
{
    TWinlinkServiceAsk ask;
    ask.Error = [parent](const QByteArray& text) { ShowMessageDialog(parent, text, mtError, mbOK); };
    // Only mrYes counts as consent; every other return value reads as no.
    ask.ConfirmYesNo = [parent](const QByteArray& text) {
        return ShowMessageDialog(parent, text, mtConfirmation, mbYes | mbNo) == mrYes;
    };
    // True only for Ignore: OK gives false here, although it looks like the affirmative button.
    ask.WarnOkIgnore = [parent](const QByteArray& text) {
        return ShowMessageDialog(parent, text, mtWarning, mbOK | mbIgnore) == mrIgnore;
    };
    return ask;
}

// The callbacks can be made before the window has any content, because they capture nothing but
// the pointer.
TWL2KOptionsForm::TWL2KOptionsForm(QWidget* owner) : QDialog(owner), Ask(WinlinkServiceDialogs(this))
{
    setObjectName(QStringLiteral("WL2KOptionsForm"));
    setWindowTitle(QStringLiteral("Winlink-2000 Options"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Winlink-2000 System Settings"), this);
    auto* form = new QFormLayout(group);
    // No fallback: the stored limit replaces this 100 further down, even when the stored text is
    // empty.
    LimitBox = new QLineEdit(QStringLiteral("100"), group);
    AlternateBox = new QLineEdit(group);
    PrefixBox = new QLineEdit(group);
    SuffixBox = new QLineEdit(group);
    WhitelistBox = new QCheckBox(QStringLiteral("Use WhiteList"), group);
    ViaBox = new QLineEdit(group);
    form->addRow(QStringLiteral("Message size limit (max size in KB)"), LimitBox);
    form->addRow(QStringLiteral("Alternate Address: (Message forwarding address)"), AlternateBox);
    form->addRow(QStringLiteral("Callsign Prefix:"), PrefixBox);
    form->addRow(QStringLiteral("Suffix:"), SuffixBox);
    form->addRow(QStringLiteral("Spam Control:"), WhitelistBox);
    form->addRow(QStringLiteral("Send Via:"), ViaBox);
    layout->addWidget(group);
    auto* buttons = new QHBoxLayout();
    ShowHintBox = new QCheckBox(QStringLiteral("Show hints"), this);
    QueryButton = new QPushButton(QStringLiteral("Query only"), this);
    SendButton = new QPushButton(QStringLiteral("Send"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    // The element type is spelled out because the braces mix check box and push button pointers,
    // from which no common type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{ShowHintBox, QueryButton, SendButton, CancelButton})
        buttons->addWidget(w);
    layout->addLayout(buttons);
    // Neither click closes the window by itself; the handler calls accept() once the message is
    // posted.
    connect(SendButton, &QPushButton::clicked, this, [this] { SendButtonClick(false); });
    connect(QueryButton, &QPushButton::clicked, this, [this] { SendButtonClick(true); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    LimitBox->setToolTip(QStringLiteral("The largest message accepted, in kilobytes"));
    AlternateBox->setToolTip(QStringLiteral("An e-mail or radio address your messages are forwarded to; empty for none"));
    PrefixBox->setToolTip(QStringLiteral("A prefix shown with your callsign, without \"/\""));
    SuffixBox->setToolTip(QStringLiteral("A suffix shown after your callsign, without \"/\""));
    WhitelistBox->setToolTip(QStringLiteral("Accept Internet mail only from addresses on your white list"));
    ViaBox->setToolTip(QStringLiteral("The system or station the message is sent through"));
    QueryButton->setToolTip(QStringLiteral("Ask the server for your present options only"));
    SendButton->setToolTip(QStringLiteral("Send these options to the server"));
    ShowHintBox->setChecked(true);
    new THintSwitch(this, ShowHintBox);

    const TWl2kOptions options = LoadWl2kOptions();
    LimitBox->setText(AnsiToUnicode(options.SizeLimit));
    AlternateBox->setText(AnsiToUnicode(options.Alternate));
    PrefixBox->setText(AnsiToUnicode(options.Prefix));
    SuffixBox->setText(AnsiToUnicode(options.Suffix));
    WhitelistBox->setChecked(options.Whitelist);
    ViaBox->setText(AnsiToUnicode(options.Via));
}

// Reads the boxes anew on each call, so done() gets the values SendButtonClick wrote back and not
// those first typed.
TWl2kOptions TWL2KOptionsForm::Options() const
{
    TWl2kOptions options;
    options.SizeLimit = ServiceFormText(LimitBox);
    options.Alternate = ServiceFormText(AlternateBox);
    options.Prefix = ServiceFormText(PrefixBox);
    options.Suffix = ServiceFormText(SuffixBox);
    options.Whitelist = WhitelistBox->isChecked();
    options.Via = ServiceFormText(ViaBox);
    return options;
}

// The two focus results and a failed post leave the window open with the entries in place, so the
// operator can correct them and send again.
void TWL2KOptionsForm::SendButtonClick(bool query)
{
    TWl2kOptions options = Options();
    const TWinlinkSendResult result = SendWl2kOptions(options, query, Ask);
    // Has to come before accept(), which runs done(): that saves whatever the boxes hold at that
    // moment.
    ViaBox->setText(AnsiToUnicode(options.Via));
    LimitBox->setText(AnsiToUnicode(options.SizeLimit));
    switch (result) {
    case TWinlinkSendResult::FocusLimit:
        LimitBox->setFocus();
        return;
    case TWinlinkSendResult::FocusVia:
        ViaBox->setFocus();
        return;
    case TWinlinkSendResult::Posted:
        accept();
        return;
    case TWinlinkSendResult::PostFailed:
        Ask.Error(WinlinkPostFailedText);
        return;
    }
}

void TWL2KOptionsForm::done(int result)
{
    // Saved only after Send or Query only, from the boxes as they are now.
    if (result == QDialog::Accepted)
        SaveWl2kOptions(Options());
    // Comes after the saving, because the base class hides the window and emits finished() and
    // accepted() or rejected(); a slot on these finds the options already stored.
    QDialog::done(result);
}

TPositionRequestForm::TPositionRequestForm(QWidget* owner) : QDialog(owner), Ask(WinlinkServiceDialogs(this))
{
    setObjectName(QStringLiteral("PositionRequestForm"));
    setWindowTitle(QStringLiteral("Winlink-2000 Position Request "));
    auto* layout = new QVBoxLayout(this);
    auto* via = new QFormLayout();
    ViaBox = new QLineEdit(QStringLiteral("WL2K"), this);
    ViaBox->setToolTip(QStringLiteral("The station to send the request to; WL2K means any WL2K station"));
    via->addRow(QStringLiteral("Via:"), ViaBox);
    layout->addLayout(via);
    auto* requests = new QGroupBox(QStringLiteral("Request Positions for:"), this);
    auto* requestsLayout = new QVBoxLayout(requests);
    // The 19 rows start without items. QTableWidget has none for a cell until something is put
    // into it.
    RequestGrid = new QTableWidget(19, 2, requests);
    RequestGrid->setHorizontalHeaderLabels({QStringLiteral("Callsign"), QStringLiteral("Count")});
    RequestGrid->setToolTip(QStringLiteral("Enter callsigns and (optional) a count of the number of recent reports desired"));
    requestsLayout->addWidget(RequestGrid);
    layout->addWidget(requests);
    auto* copies = new QGroupBox(QStringLiteral("Send a Copy to:"), this);
    auto* copiesLayout = new QVBoxLayout(copies);
    CopyMemo = new QPlainTextEdit(copies);
    copiesLayout->addWidget(CopyMemo);
    layout->addWidget(copies);
    auto* buttons = new QHBoxLayout();
    SendButton = new QPushButton(QStringLiteral("&Send"), this);
    CloseButton = new QPushButton(QStringLiteral("&Close"), this);
    buttons->addWidget(SendButton);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    connect(SendButton, &QPushButton::clicked, this, [this] { SendButtonClick(); });
    // Close ends with Accepted as well, so the result code does not tell whether a request was
    // posted.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TPositionRequestForm::SendButtonClick()
{
    std::vector<TPositionRequestRow> rows;
    for (int r = 0; r < RequestGrid->rowCount(); ++r) {
        // Null for a cell that was never filled; such a cell counts as empty text below.
        const QTableWidgetItem* call = RequestGrid->item(r, 0);
        const QTableWidgetItem* count = RequestGrid->item(r, 1);
        TPositionRequestRow row;
        row.Callsigns = call ? UnicodeToAnsi(call->text()) : QByteArray();
        row.Count = count ? UnicodeToAnsi(count->text()).trimmed() : QByteArray();
        // The callsign cell decides: a row with blank callsigns and a count of 5 is dropped, while
        // a callsign without a count is kept with an empty count.
        if (!row.Callsigns.trimmed().isEmpty())
            rows.push_back(row);
    }
    // An empty memo gives a list with one empty line and not an empty list, as split() returns the
    // whole text when it finds no separator.
    QByteArrayList copyLines = UnicodeToAnsi(CopyMemo->toPlainText()).split('\n');
    QByteArray via = ServiceFormText(ViaBox);
    const TWinlinkSendResult result = SendPositionRequest(via, rows, copyLines, Ask);
    ViaBox->setText(AnsiToUnicode(via));
    // The focus goes to Via for every result, not only when Via was refused.
    ViaBox->setFocus();
    if (result == TWinlinkSendResult::Posted)
        accept();
    else if (result == TWinlinkSendResult::PostFailed)
        Ask.Error(WinlinkPostFailedText);
}
