/*
 * Shows how far an index search has come and lets the user stop it. The constructor builds the
 * widgets, and ShowProgress passes the same n and m to two IndexSearch functions, one for the
 * wording and one for the percentage.
 */
#include "IndexSearchProgressForm.h"

#include "Codepage.h"
#include "IndexSearch.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TSearchProgressForm::TSearchProgressForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("SearchProgressForm"));
    setWindowTitle(QStringLiteral("Index Search Progress"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    Label = new QLabel(body);
    ProgressBar = new QProgressBar(body);
    // QProgressBar ignores a value outside its range, so the bar moves only for percentages from 0
    // to 100.
    ProgressBar->setRange(0, 100);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), body);
    layout->addWidget(Label);
    layout->addWidget(ProgressBar);
    layout->addWidget(CancelButton, 0, Qt::AlignHCenter);
    setCentralWidget(body);
    SetCancelButton(CancelButton);
    connect(CancelButton, &QPushButton::clicked, this, &TSearchProgressForm::CancelButtonClick);
}

void TSearchProgressForm::ShowProgress(int n, int m)
{
    Label->setText(AnsiToUnicode(IndexSearchProgressText(n, m)));
    ProgressBar->setValue(IndexSearchProgressPercent(n, m));
}

void TSearchProgressForm::CancelButtonClick()
{
    AbortIndexSearch();
}
