/*
 * Edits a caller's print setup and printer through references, with the form as a view of both.
 * Showing it fills the boxes, where PrinterChanged makes the chosen printer current and works out
 * which margins to display. The Print button runs ApplyBoxes, which parses the boxes into the
 * setup, and then ends the dialog with mrOk. AskPrintSetup wraps this in one modal call.
 */
#include "PrintDialog.h"

#include "Codepage.h"
#include "MainCommands.h"
#include "MainSettings.h"
#include "PostingDialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSpinBox>
#include <QVBoxLayout>

// Both references are kept, not copied, so the setup and the printer must outlive the form.
TPrintForm::TPrintForm(QWidget* owner, TPrintSetup& setup, QPrinter& printer)
    : TForm2(owner), setup_(setup), printer_(printer)
{
    setObjectName(QStringLiteral("PrintForm"));
    setWindowTitle(QStringLiteral("Print Message"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* printerGroup = new QGroupBox(QStringLiteral("Printe&r"), central);
    auto* printerLayout = new QHBoxLayout(printerGroup);
    PrintersBox = new QComboBox(printerGroup);
    SetupButton = new QPushButton(QStringLiteral("&Setup"), printerGroup);
    CopiesBox = new QSpinBox(printerGroup);
    CopiesBox->setRange(1, 999);
    CopiesBox->setValue(1);
    printerLayout->addWidget(PrintersBox, 1);
    printerLayout->addWidget(SetupButton);
    printerLayout->addWidget(CopiesBox);

    auto* marginGroup = new QGroupBox(QStringLiteral("&Margins (inches)"), central);
    auto* marginLayout = new QFormLayout(marginGroup);
    EditLeft = new QLineEdit(marginGroup);
    EditRight = new QLineEdit(marginGroup);
    EditTop = new QLineEdit(marginGroup);
    EditBottom = new QLineEdit(marginGroup);
    marginLayout->addRow(QStringLiteral("Left"), EditLeft);
    marginLayout->addRow(QStringLiteral("Right"), EditRight);
    marginLayout->addRow(QStringLiteral("Top"), EditTop);
    marginLayout->addRow(QStringLiteral("Bottom"), EditBottom);

    auto* fontGroup = new QGroupBox(QStringLiteral("&Font"), central);
    auto* fontLayout = new QHBoxLayout(fontGroup);
    FontNameBox = new QComboBox(fontGroup);
    FontNameBox->setEditable(true);
    FontSizeEdit = new QLineEdit(fontGroup);
    fontLayout->addWidget(FontNameBox, 1);
    fontLayout->addWidget(FontSizeEdit);

    auto* buttons = new QHBoxLayout;
    PrintButton = new QPushButton(QStringLiteral("&Print"), central);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(PrintButton);
    buttons->addWidget(CancelBtn);

    layout->addWidget(printerGroup);
    layout->addWidget(marginGroup);
    layout->addWidget(fontGroup);
    layout->addLayout(buttons);
    setCentralWidget(central);

    SetDefaultButton(PrintButton);
    SetCancelButton(CancelBtn);
    SetButtonModalResult(CancelBtn, mrCancel);
    // Print closes the dialog even when a box holds a faulty number; ApplyBoxes then keeps the old
    // value for it.
    connect(PrintButton, &QPushButton::clicked, this, [this] {
        ApplyBoxes();
        SetModalResult(mrOk);
    });
    connect(SetupButton, &QPushButton::clicked, this, [this] {
        QPageSetupDialog dialog(&printer_, this);
        dialog.exec();
        PrintersBox->setCurrentText(printer_.printerName());
    });
    // The signal activated comes from the operator's choice and not from filling the box in code,
    // which is why PrepareForShow calls PrinterChanged itself.
    connect(PrintersBox, &QComboBox::activated, this, [this] { PrinterChanged(); });
}

TPrintForm::~TPrintForm() = default;

// Sizes are in device pixels at the printer's resolution, one value serving both axes. The offset
// is the unprintable strip at the left and top: a paper edge at 0 and a page edge at 100 give an
// offset of 100. Fractions are cut off, not rounded.
TPrinterMetrics TPrintForm::MetricsOf(QPrinter& printer)
{
    TPrinterMetrics metrics;
    metrics.DpiX = metrics.DpiY = printer.resolution();
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    metrics.PhysicalWidth = int(paper.width());
    metrics.PhysicalHeight = int(paper.height());
    metrics.PageWidth = int(page.width());
    metrics.PageHeight = int(page.height());
    metrics.OffsetX = int(page.left() - paper.left());
    metrics.OffsetY = int(page.top() - paper.top());
    return metrics;
}

void TPrintForm::PrepareForShow()
{
    PrintersBox->clear();
    PrintersBox->addItems(QPrinterInfo::availablePrinterNames());
    PrintersBox->setCurrentText(printer_.printerName());
    PrinterChanged();
    // Set after PrinterChanged, because that clears the font box together with its text.
    FontNameBox->setCurrentText(AnsiToUnicode(setup_.FontName));
    FontSizeEdit->setText(QString::number(setup_.FontSize));
    // A stored count of 0 or less shows as 1.
    CopiesBox->setValue(std::max(1, setup_.Copies));
}

void TPrintForm::PrinterChanged()
{
    // With no printer installed the box is empty, and the printer object keeps the name it has.
    if (!PrintersBox->currentText().isEmpty())
        printer_.setPrinterName(PrintersBox->currentText());
    FontNameBox->clear();
    TPrintMargins margins;
    const double* stored = setup_.Margins;  // left, top, right, bottom
    // Four zeros mean that no margins are stored. One other value is enough to use the stored set
    // as it is: 0, 0.5, 0, 0 shows a top margin of 0.5 and zeros elsewhere, not the printer's own
    // margins.
    if (stored[0] != 0 || stored[1] != 0 || stored[2] != 0 || stored[3] != 0) {
        margins.Left = stored[0], margins.Top = stored[1], margins.Right = stored[2], margins.Bottom = stored[3];
    } else {
        margins = PrinterOwnMargins(MetricsOf(printer_));
    }
    EditLeft->setText(AnsiToUnicode(FormatMarginText(margins.Left)));
    EditRight->setText(AnsiToUnicode(FormatMarginText(margins.Right)));
    EditTop->setText(AnsiToUnicode(FormatMarginText(margins.Top)));
    EditBottom->setText(AnsiToUnicode(FormatMarginText(margins.Bottom)));
}

void TPrintForm::ApplyBoxes()
{
    bool ok = false;
    const int size = FontSizeEdit->text().trimmed().toInt(&ok);
    // Size and name are taken together: "0" or "abc" as the size leaves both font values as they
    // were and skips the printer name too.
    if (ok && size > 0) {
        setup_.FontSize = size;
        setup_.FontName = UnicodeToAnsi(FontNameBox->currentText());
        if (!PrintersBox->currentText().isEmpty())
            printer_.setPrinterName(PrintersBox->currentText());
    }
    // Boxes in the dialog's order; a faulty number keeps it and the ones after it.
    const std::pair<QLineEdit*, int> boxes[] = {{EditLeft, 0}, {EditRight, 2}, {EditTop, 1}, {EditBottom, 3}};
    // The second number of a pair is the place in Margins, which is stored left, top, right,
    // bottom. If Right cannot be parsed, Margins[0] already holds the new left value while places
    // 2, 1 and 3 keep their old ones.
    for (const auto& [box, index] : boxes) {
        double value = 0;
        if (!ParseDecimalText(UnicodeToAnsi(box->text()), value))
            break;
        setup_.Margins[index] = value;
    }
    setup_.Copies = ParseCopiesText(QByteArray::number(CopiesBox->value()));
    // The printer gets the parsed count, so it and the setup agree.
    printer_.setCopyCount(setup_.Copies);
}

void TPrintForm::showEvent(QShowEvent* event)
{
    PrepareForShow();
    TForm2::showEvent(event);
}

bool TPrintForm::AskPrintSetup(QWidget* owner, TPrintSetup& setup, QPrinter& printer)
{
    // The form lives just for this call, so its references to the caller's objects cannot dangle.
    TPrintForm form(owner, setup, printer);
    return form.ShowModal() == mrOk;
}
