/*
 * Lets the operator choose stations or type a path, and keeps the two views in step through
 * state_. Each show rebuilds state_ from the hint, the text already in the path box and the
 * posting choices, then copies it to the controls. A list click flows from the selection to the
 * path text, and typing flows back from the text to the selection. OK hands state_ to
 * AcceptPostDialog, and the caller then reads the path box. A caller must therefore set the hint
 * and the text before showing the form.
 */
#include "PostingDialog.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "OwnAddresses.h"
#include "SettingsStores.h"
#include "SystemsList.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Turns null when the owner destroys the form, so the next Instance call makes a new one instead
// of using a dead pointer.
QPointer<TPostForm> PostForm;
}

TPostForm::TPostForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("PostForm"));
    setWindowTitle(QStringLiteral("Post Message"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* via = new QGroupBox(QStringLiteral("Post Via"), central);
    auto* viaLayout = new QVBoxLayout(via);
    auto* prompt = new QLabel(
        QStringLiteral("Select one or more stations from the list for this message to be sent to. "), via);
    prompt->setWordWrap(true);
    PostText = new QLineEdit(via);
    PostText->setObjectName(QStringLiteral("PostText"));
    AlwaysPost = new QCheckBox(via);
    AlwaysPost->setObjectName(QStringLiteral("AlwaysPost"));
    AlwaysAsk = new QCheckBox(QStringLiteral("Always ask."), via);
    AlwaysAsk->setObjectName(QStringLiteral("AlwaysAsk"));
    viaLayout->addWidget(prompt);
    viaLayout->addWidget(PostText);
    viaLayout->addWidget(AlwaysPost);
    viaLayout->addWidget(AlwaysAsk);

    auto* stations = new QGroupBox(QStringLiteral("Available stations"), central);
    auto* stationsLayout = new QVBoxLayout(stations);
    PostListBox = new QListWidget(stations);
    PostListBox->setObjectName(QStringLiteral("PostListBox"));
    PostListBox->setSelectionMode(QAbstractItemView::MultiSelection);
    stationsLayout->addWidget(PostListBox);

    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), central);
    HelpButton = new QPushButton(QStringLiteral("Help"), central);
    HelpButton->setEnabled(false);
    HelpButton->setToolTip(QStringLiteral("No help is installed."));
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(HelpButton);

    layout->addWidget(via);
    layout->addWidget(stations);
    layout->addLayout(buttons);
    setCentralWidget(central);

    SetDefaultButton(OKButton);
    SetCancelButton(CancelBtn);
    SetButtonModalResult(CancelBtn, mrCancel);
    // OK has no fixed modal result: a refused path must leave the dialog open, so mrOk is set just
    // after AcceptPath agrees.
    connect(OKButton, &QPushButton::clicked, this, [this] {
        if (AcceptPath())
            SetModalResult(mrOk);
    });
    connect(PostListBox, &QListWidget::itemClicked, this, [this] { ListClicked(); });
    connect(PostText, &QLineEdit::textEdited, this, [this] { PathEdited(); });
    // The two boxes exclude each other, but both may be off.
    connect(AlwaysPost, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            AlwaysAsk->setChecked(false);
    });
    connect(AlwaysAsk, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            AlwaysPost->setChecked(false);
    });
}

TPostForm::~TPostForm() = default;

// Row i of the list stands for Items[i] and Selected[i], so the rows must stay in the order of
// state_. A Selected list shorter than Items leaves the remaining rows unselected.
void TPostForm::SetStateToControls()
{
    Updating = true;
    PostListBox->clear();
    for (int i = 0; i < state_.Items.size(); ++i) {
        auto* item = new QListWidgetItem(AnsiToUnicode(state_.Items.at(i)), PostListBox);
        item->setSelected(i < state_.Selected.size() && state_.Selected.at(i));
    }
    // NoUpdate moves the current row without touching the selection just restored.
    if (PostListBox->count() > 0)
        PostListBox->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    PostText->setText(AnsiToUnicode(state_.PostText));
    AlwaysPost->setText(AnsiToUnicode(state_.AlwaysPostCaption));
    // The toggle handlers run during these calls. If state_ had both flags on, setting AlwaysAsk
    // last would switch AlwaysPost off again.
    AlwaysPost->setChecked(state_.AlwaysPost);
    AlwaysAsk->setChecked(state_.AlwaysAsk);
    Updating = false;
}

void TPostForm::PrepareForShow()
{
    // Without a systems list the choices are empty.
    const QByteArray choices = SystemsList ? SystemsList->PostingChoices(ListMailClientAccounts()) : QByteArray();
    state_ = PreparePostDialog(DestinationHint, UnicodeToAnsi(PostText->text()), choices, *UserIni);
    SetStateToControls();
}

// Reads the whole selection again rather than the clicked row, since PathFromSelection builds the
// path from all the Selected flags.
void TPostForm::ListClicked()
{
    for (int i = 0; i < PostListBox->count() && i < state_.Selected.size(); ++i)
        state_.Selected[i] = PostListBox->item(i)->isSelected();
    state_.PostText = PathFromSelection(state_);
    Updating = true;
    PostText->setText(AnsiToUnicode(state_.PostText));
    Updating = false;
}

void TPostForm::PathEdited()
{
    if (Updating)
        return;
    state_.PostText = UnicodeToAnsi(PostText->text());
    SelectFromPath(state_);
    Updating = true;
    for (int i = 0; i < PostListBox->count() && i < state_.Selected.size(); ++i)
        PostListBox->item(i)->setSelected(state_.Selected.at(i));
    // A path typed by hand drops the "always post" choice; a click in the list leaves it.
    AlwaysPost->setChecked(false);
    Updating = false;
}

// The message appears over the still open dialog, and what the operator entered stays in the
// boxes.
bool TPostForm::AcceptPath()
{
    state_.PostText = UnicodeToAnsi(PostText->text());
    state_.AlwaysPost = AlwaysPost->isChecked();
    state_.AlwaysAsk = AlwaysAsk->isChecked();
    QByteArray error;
    if (!AcceptPostDialog(state_, *UserIni, error)) {
        ShowMessageDialog(this, error, mtError, mbOK);
        return false;
    }
    // AcceptPostDialog may have changed the path, and AskPostPath takes its result from this box.
    PostText->setText(AnsiToUnicode(state_.PostText));
    return true;
}

void TPostForm::showEvent(QShowEvent* event)
{
    PrepareForShow();
    TForm2::showEvent(event);
}

void TPostForm::closeEvent(QCloseEvent* event)
{
    DestinationHint.clear();
    TForm2::closeEvent(event);
}

// The owner counts just for the call that makes the form; later calls get the existing one,
// whatever owner they pass.
TPostForm* TPostForm::Instance(QWidget* owner)
{
    if (!PostForm)
        PostForm = new TPostForm(owner);
    return PostForm;
}

bool TPostForm::AskPostPath(QWidget* owner, const QByteArray& destinationHint, QByteArray& path)
{
    TPostForm* form = Instance(owner);
    form->DestinationHint = destinationHint;
    // The form is kept between uses, so this also replaces the text of the last use, even with an
    // empty path. On Cancel the caller's path stays untouched.
    form->PostText->setText(AnsiToUnicode(path));
    const bool ok = form->ShowModal() == mrOk;
    form->DestinationHint.clear();
    if (ok)
        path = UnicodeToAnsi(form->PostText->text());
    return ok;
}
