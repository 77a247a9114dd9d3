#pragma once
// THelpABoutForm: the about box of the Help menu; one instance, not modal, centred on the screen.
// Shown, its version label reads "Version " + ProductVersion. OK or Escape closes it; closing
// frees it and clears HelpAboutForm. Main thread only.

#include <QDialog>

class QLabel;
class QPushButton;

class THelpABoutForm : public QDialog
{
    Q_OBJECT

public:
    explicit THelpABoutForm(QWidget* owner);
    ~THelpABoutForm() override;

    QLabel* ProgramIcon = nullptr;
    QLabel* ProductPicture = nullptr;
    QLabel* Version = nullptr;
    QLabel* Comments = nullptr;
    QLabel* Notice = nullptr;
    QPushButton* OKButton = nullptr;

    // Shows the one about box (made when there is none) and brings it to the front.
    static THelpABoutForm* ShowAbout(QWidget* owner);

protected:
    void showEvent(QShowEvent* event) override;
};

// The about box while it exists.
extern THelpABoutForm* HelpAboutForm;
