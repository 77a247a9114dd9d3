/*
 * Fills and sizes the window for the other station's notices. ShowRadioNotice makes the form, adds
 * the lines and only then shows it, because showEvent measures the text the memo holds at that
 * moment. Text added later does not resize the window but scrolls, and the oldest lines are cut
 * once the limit is passed.
 */
#include "RadioNoticeForm.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Codepage.h"
#include "Level10.h"

TRadioNoticeForm::TRadioNoticeForm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("RadioNoticeForm"));
    setWindowTitle(QStringLiteral("Notice"));
    auto* top = new QVBoxLayout(this);
    NoticeMemo = new QPlainTextEdit(this);
    NoticeMemo->setObjectName(QStringLiteral("NoticeMemo"));
    NoticeMemo->setReadOnly(true);
    NoticeMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    top->addWidget(NoticeMemo, 1);
    auto* bottom = new QHBoxLayout;
    CloseButton = new QPushButton(QStringLiteral("OK"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);
    bottom->addStretch();
    bottom->addWidget(CloseButton);
    bottom->addStretch();
    top->addLayout(bottom);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
}

bool TRadioNoticeForm::AddNoticeLine(const QByteArray& line)
{
    TNoticeText notice;
    // The free function of the same name decides what counts as a notice line. The notice is new
    // for each call, so an accepted line is its first.
    if (!::AddNoticeLine(notice, line))
        return false;
    NoticeMemo->appendPlainText(AnsiToUnicode(notice.Lines.value(0)));
    return true;
}

// The window grows or shrinks by the difference between the text and the memo.
void TRadioNoticeForm::showEvent(QShowEvent* event)
{
    const QFontMetrics metrics(NoticeMemo->font());
    int height = 0, width = 0;
    const QStringList lines = NoticeMemo->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        height += metrics.lineSpacing();
        width = qMax(width, metrics.horizontalAdvance(line));
    }
    const QRect inner = NoticeMemo->viewport()->rect();
    const int margin = 2 * int(NoticeMemo->document()->documentMargin()) + 4;
    // With text 400 wide, a margin of 12 and a viewport of 250, the window becomes 162 wider.
    QSize fitted(qMax(minimumSizeHint().width(), this->width() + width + margin - inner.width()),
                 qMax(minimumSizeHint().height(), this->height() + height + margin - inner.height()));
    // A peer's very long or many lines scroll in the memo rather than push the window off the screen.
    if (const QScreen* shownOn = screen())
        fitted = fitted.boundedTo(shownOn->availableGeometry().size());
    resize(fitted);
    QDialog::showEvent(event);
}

void TRadioNoticeForm::AddNotice(const QByteArrayList& lines)
{
    for (const QByteArray& line : lines)
        NoticeMemo->appendPlainText(AnsiToUnicode(line));
    QTextDocument* text = NoticeMemo->document();
    const int over = text->characterCount() - int(kNoticeTextLimit);
    if (over <= 0)
        return;
    // Whole lines go from the top.
    const QTextBlock kept = text->findBlock(over).next();
    QTextCursor cursor(text);
    cursor.setPosition(kept.isValid() ? kept.position() : text->lastBlock().position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

TRadioNoticeForm* ShowRadioNotice(QWidget* owner, const QByteArrayList& lines)
{
    auto* form = new TRadioNoticeForm(owner);
    // The form deletes itself on close, so the returned pointer is dead from then on.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->AddNotice(lines);
    form->show();
    return form;
}
