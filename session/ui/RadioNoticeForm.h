#pragma once
// TRadioNoticeForm: a small window showing the notice lines the other station sent, sized to its
// text when shown; "OK" closes it. Made by the session window when a notice is complete. Main
// thread only.

#include <QByteArrayList>
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TRadioNoticeForm : public QDialog
{

public:
    explicit TRadioNoticeForm(QWidget* owner);

    // A line longer than 2 characters beginning with "|" adds its rest, trimmed; others are refused.
    bool AddNoticeLine(const QByteArray& line);
    // Adds a notice's lines (already without their "|"); of notice after notice only the newest
    // text is kept, as much as one notice may hold.
    void AddNotice(const QByteArrayList& lines);

    QPlainTextEdit* NoticeMemo;
    QPushButton* CloseButton;

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows a notice's lines (already without their "|") in a new window that frees itself on close.
TRadioNoticeForm* ShowRadioNotice(QWidget* owner, const QByteArrayList& lines);
