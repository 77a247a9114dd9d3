#pragma once
// TPrintSetupForm ("Print Setup"): the printer, the margins (in inches or millimetres, read in the
// unit shown) and a preview of the page with the picture or map in the margin box. Print closes
// it with OK; the caller then prints into MarginBox. Modal; main thread only.

#include "Form2.h"
#include "PrintMarginRules.h"

#include <QImage>

class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QRadioButton;
class TIniFile2;

namespace tovimar {

class TPrintSetupForm : public TForm2
{
    Q_OBJECT

public:
    TPrintSetupForm(QPrinter& printer, const QImage& shown, const TIniFile2& ini, QWidget* owner);

    QComboBox* PrintersBox = nullptr;
    QPushButton* SetupButton = nullptr;
    QLineEdit* EditLeft = nullptr;
    QLineEdit* EditTop = nullptr;
    QLineEdit* EditRight = nullptr;
    QLineEdit* EditBottom = nullptr;
    QRadioButton* Inchesbutton = nullptr;
    QRadioButton* MMbutton = nullptr;
    QLabel* PreviewImage = nullptr;
    QPushButton* PrintButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void PrintersBoxChange();
    void EditLeftChange();
    // The unit changed: the boxes are shown in the new unit.
    void UnitChange();
    void PrintButtonClick();
    // The margins read from the boxes (inches) and the box they leave on the page.
    TPrintMargins Margins() const;
    QRectF MarginBox() const { return marginBox_; }
    const TPrintPage& Page() const { return page_; }

private:
    void DrawPreview();
    void SetBoxes(const TPrintMargins& margins);

    QPrinter& printer_;
    QImage shown_;
    TPrintPage page_;
    QRectF marginBox_;
    bool millimetres_ = false;
    bool filling_ = false;
};

} // namespace tovimar
