/*
 * Builds the export window's fixed layout and connects Cancel, the one button with a handler.
 */
#include "ExportArchiveForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

TExportArchiveForm* ExportArchiveForm = nullptr;

TExportArchiveForm::TExportArchiveForm(QWidget* owner) : TForm2(owner)
{
    // WA_DeleteOnClose is not set here, unlike in the import window, so the object outlives
    // close() and the global pointer stays valid until the owner or another holder deletes it.
    ExportArchiveForm = this;
    setObjectName(QStringLiteral("ExportArchiveForm"));
    setWindowTitle(QStringLiteral("Export Files"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* fileBox = new QGroupBox(QStringLiteral("File name for exported archive"), central);
    auto* fileLayout = new QHBoxLayout(fileBox);
    // The prompt is the field's real text, not a placeholder, so Edit1->text() returns it until it
    // is edited.
    Edit1 = new QLineEdit(QStringLiteral("Click \"Browse\" to select file"), fileBox);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    BrowseButton = new QPushButton(QStringLiteral("Browse"), fileBox);
    BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
    fileLayout->addWidget(Edit1, 1);
    fileLayout->addWidget(BrowseButton);
    layout->addWidget(fileBox);
    layout->addWidget(new QGroupBox(QStringLiteral("Files to export"), central), 1);
    auto* buttons = new QHBoxLayout;
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetCancelButton(CancelButton);
    connect(CancelButton, &QPushButton::clicked, this, &TExportArchiveForm::CancelButtonClick);
}

TExportArchiveForm::~TExportArchiveForm()
{
    if (ExportArchiveForm == this)
        ExportArchiveForm = nullptr;
}

void TExportArchiveForm::CancelButtonClick()
{
    // Hides the window; its contents are kept for the next show.
    close();
}
