#pragma once
// TPrintForm: the "Print Message" dialog: printer, copies, margins (inches) and font for the main
// window's printing. It edits a TPrintSetup (the [Print] values of MainSettings) and a printer;
// Print applies the boxes, Cancel leaves both as they were. Main thread only.

#include "Form2.h"

class QComboBox;
class QLineEdit;
class QPrinter;
class QSpinBox;
struct TPrintSetup;
struct TPrinterMetrics;

class TPrintForm : public TForm2
{
    Q_OBJECT

public:
    TPrintForm(QWidget* owner, TPrintSetup& setup, QPrinter& printer);
    ~TPrintForm() override;

    QComboBox* PrintersBox = nullptr;
    QPushButton* SetupButton = nullptr;
    QSpinBox* CopiesBox = nullptr;
    QLineEdit* EditLeft = nullptr;
    QLineEdit* EditRight = nullptr;
    QLineEdit* EditTop = nullptr;
    QLineEdit* EditBottom = nullptr;
    QComboBox* FontNameBox = nullptr;
    QLineEdit* FontSizeEdit = nullptr;
    QPushButton* PrintButton = nullptr;
    QPushButton* CancelBtn = nullptr;

    // Fills the boxes from the setup and the printer (the dialog when shown).
    void PrepareForShow();
    // The printer of the box becomes current; the margins show the stored ones, or the printer's own.
    void PrinterChanged();
    // Print: the boxes into the setup and the printer.
    void ApplyBoxes();

    static TPrinterMetrics MetricsOf(QPrinter& printer);
    // Shows the dialog modally; true on Print.
    static bool AskPrintSetup(QWidget* owner, TPrintSetup& setup, QPrinter& printer);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TPrintSetup& setup_;
    QPrinter& printer_;
};
