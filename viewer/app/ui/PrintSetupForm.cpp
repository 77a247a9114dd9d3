/*
 * Lets the user choose a printer and margins, and shows their effect on a small page. Changes flow
 * one way: the printer gives page_, page_ and the four boxes give marginBox_, and marginBox_ is
 * drawn and finally handed to the printer. PrintersBoxChange starts at the first step and
 * EditLeftChange at the second, so a handler calls the one that matches what changed. Margins are
 * kept in inches, and millimetres_ tells how the box texts are to be read. While filling_ is set
 * these handlers return at once, so boxes can be filled without half-finished recalculations.
 */
#include "PrintSetupForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "PrintSave.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tovimar {

TPrintSetupForm::TPrintSetupForm(QPrinter& printer, const QImage& shown, const TIniFile2& ini, QWidget* owner)
    : TForm2(owner), printer_(printer), shown_(shown)
{
    setObjectName(QStringLiteral("PrintSetupForm"));
    setWindowTitle(QStringLiteral("Print Setup"));
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    auto* left = new QVBoxLayout;
    PrintersBox = new QComboBox(central);
    SetupButton = new QPushButton(QStringLiteral("&Setup"), central);
    auto* printerRow = new QHBoxLayout;
    printerRow->addWidget(PrintersBox, 1);
    printerRow->addWidget(SetupButton);
    left->addLayout(printerRow);
    auto* marginGroup = new QGroupBox(QStringLiteral("&Margins"), central);
    auto* margins = new QGridLayout(marginGroup);
    EditLeft = new QLineEdit(marginGroup);
    EditTop = new QLineEdit(marginGroup);
    EditRight = new QLineEdit(marginGroup);
    EditBottom = new QLineEdit(marginGroup);
    Inchesbutton = new QRadioButton(QStringLiteral("in"), marginGroup);
    MMbutton = new QRadioButton(QStringLiteral("mm"), marginGroup);
    margins->addWidget(new QLabel(QStringLiteral("Left"), marginGroup), 0, 0);
    margins->addWidget(EditLeft, 0, 1);
    margins->addWidget(new QLabel(QStringLiteral("Right"), marginGroup), 0, 2);
    margins->addWidget(EditRight, 0, 3);
    margins->addWidget(new QLabel(QStringLiteral("Top"), marginGroup), 1, 0);
    margins->addWidget(EditTop, 1, 1);
    margins->addWidget(new QLabel(QStringLiteral("Bottom"), marginGroup), 1, 2);
    margins->addWidget(EditBottom, 1, 3);
    margins->addWidget(Inchesbutton, 2, 1);
    margins->addWidget(MMbutton, 2, 3);
    left->addWidget(marginGroup);
    auto* buttons = new QHBoxLayout;
    PrintButton = new QPushButton(QStringLiteral("&Print"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(PrintButton);
    buttons->addWidget(CancelButton);
    left->addLayout(buttons);
    layout->addLayout(left);
    auto* previewGroup = new QGroupBox(QStringLiteral("Preview"), central);
    PreviewImage = new QLabel(previewGroup);
    PreviewImage->setFixedSize(160, 200);
    (new QVBoxLayout(previewGroup))->addWidget(PreviewImage);
    layout->addWidget(previewGroup);
    setCentralWidget(central);
    SetDefaultButton(PrintButton);
    SetCancelButton(CancelButton);
    SetButtonModalResult(CancelButton, mrCancel);

    // The show step.
    filling_ = true;
    // The unit has to be known before SetBoxes, which converts the stored margins to it.
    millimetres_ = !ReadInchesUnits(ini);
    Inchesbutton->setChecked(!millimetres_);
    MMbutton->setChecked(millimetres_);
    SetBoxes(ReadPrintMargins(ini));
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    PrintersBox->addItems(printers);
    // The printer passed in may be absent from the system's list. Adding its name keeps it
    // selected, where the first entry would otherwise replace it.
    if (!printer_.printerName().isEmpty() && !printers.contains(printer_.printerName()))
        PrintersBox->addItem(printer_.printerName());
    // findText returns -1 for an unknown or empty name, and the first entry is taken instead.
    // PrintersBoxChange then makes that entry the printer.
    PrintersBox->setCurrentIndex(std::max(0, PrintersBox->findText(printer_.printerName())));
    filling_ = false;
    // Called by hand, since no signal is connected yet and filling_ has just been released. It
    // fills page_ and marginBox_ and draws the first preview.
    PrintersBoxChange();

    connect(PrintersBox, &QComboBox::currentIndexChanged, this, &TPrintSetupForm::PrintersBoxChange);
    for (QLineEdit* box : {EditLeft, EditTop, EditRight, EditBottom})
        connect(box, &QLineEdit::textChanged, this, &TPrintSetupForm::EditLeftChange);
    // One button is enough: the two exclude each other, so this one toggles once per switch in
    // either direction.
    connect(MMbutton, &QRadioButton::toggled, this, &TPrintSetupForm::UnitChange);
    connect(SetupButton, &QPushButton::clicked, this, [this] {
        QPageSetupDialog dialog(&printer_, this);
        dialog.exec();
        // The dialog can change the paper or orientation in printer_ itself, so the page is read
        // again whatever the dialog's result.
        PrintersBoxChange();
    });
    connect(PrintButton, &QPushButton::clicked, this, &TPrintSetupForm::PrintButtonClick);
}

void TPrintSetupForm::SetBoxes(const TPrintMargins& margins)
{
    // Restored rather than cleared at the end, so a call made during the constructor's fill does
    // not end that fill early.
    const bool was = filling_;
    filling_ = true;
    // Each setText would otherwise run EditLeftChange while some boxes hold the new margins and
    // others still the old ones.
    EditLeft->setText(AnsiToUnicode(MarginBoxText(margins.Left, millimetres_)));
    EditTop->setText(AnsiToUnicode(MarginBoxText(margins.Top, millimetres_)));
    EditRight->setText(AnsiToUnicode(MarginBoxText(margins.Right, millimetres_)));
    EditBottom->setText(AnsiToUnicode(MarginBoxText(margins.Bottom, millimetres_)));
    filling_ = was;
}

TPrintMargins TPrintSetupForm::Margins() const
{
    // All four texts are read in the unit millimetres_ names, whatever the radio buttons show at
    // that moment. UnitChange relies on this.
    TPrintMargins margins;
    margins.Left = MarginBoxInches(UnicodeToAnsi(EditLeft->text()), millimetres_);
    margins.Top = MarginBoxInches(UnicodeToAnsi(EditTop->text()), millimetres_);
    margins.Right = MarginBoxInches(UnicodeToAnsi(EditRight->text()), millimetres_);
    margins.Bottom = MarginBoxInches(UnicodeToAnsi(EditBottom->text()), millimetres_);
    return margins;
}

void TPrintSetupForm::UnitChange()
{
    if (filling_)
        return;
    // Has to come before the flag changes. A 1 entered in inches is carried over as one inch,
    // about 25 mm; read after the change it would count as 1 mm.
    const TPrintMargins margins = Margins();  // in the old unit
    millimetres_ = MMbutton->isChecked();
    SetBoxes(margins);
    // SetBoxes kept the text signals quiet, so the margin box and preview are brought up to date
    // here.
    EditLeftChange();
}

void TPrintSetupForm::PrintersBoxChange()
{
    if (filling_)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // An empty box, as with no printers installed, leaves the printer as it is, and an unchanged
    // name is not set again.
    if (!PrintersBox->currentText().isEmpty() && PrintersBox->currentText() != printer_.printerName())
        printer_.setPrinterName(PrintersBox->currentText());
    const QPageLayout layout = printer_.pageLayout();
    const QRectF paper = layout.fullRect(QPageLayout::Inch);
    const QMarginsF minimum = layout.minimumMargins();
    // fullRect was asked for in inches, but minimumMargins comes in the layout's own unit. A
    // minimum margin of 18 points becomes 18 / 72 = 0.25 inch.
    const double toInch = layout.units() == QPageLayout::Millimeter ? 1 / MillimetresPerInch
                          : layout.units() == QPageLayout::Point  ? 1 / 72.0
                                                                   : 1;
    page_.Width = paper.width();
    page_.Height = paper.height();
    page_.OffsetLeft = minimum.left() * toInch;
    page_.OffsetTop = minimum.top() * toInch;
    // The right and bottom limits are positions measured from the left and top edges, not margin
    // widths: 8.5 inches of paper with a minimum of 0.25 gives 8.25.
    page_.PrintableRight = page_.Width - minimum.right() * toInch;
    page_.PrintableBottom = page_.Height - minimum.bottom() * toInch;
    QGuiApplication::restoreOverrideCursor();
    // The same margins can leave a different box on the new page, so the remaining steps run
    // again.
    EditLeftChange();
}

void TPrintSetupForm::EditLeftChange()
{
    if (filling_)
        return;
    marginBox_ = EffectiveMarginBox(page_, Margins());
    DrawPreview();
}

void TPrintSetupForm::DrawPreview()
{
    // The scale below divides by both sides of the page.
    if (page_.Width <= 0 || page_.Height <= 0)
        return;
    QImage preview(PreviewImage->size(), QImage::Format_RGB32);
    preview.fill(palette().color(QPalette::Window));
    QPainter painter(&preview);
    // The smaller ratio lets the whole page fit with a border around it. For 8.5 by 11 inches in
    // 160 by 200 pixels, 144 / 8.5 = 16.9 and 180 / 11 = 16.4, so 16.4 is used and the page is
    // about 139 by 180 pixels.
    const double scale = std::min(preview.width() * 0.9 / page_.Width, preview.height() * 0.9 / page_.Height);
    // Half the space left over on each axis centres the page; in that example it starts near
    // (10.5, 10).
    const QPointF origin((preview.width() - page_.Width * scale) / 2, (preview.height() - page_.Height * scale) / 2);
    const auto toPreview = [&](const QRectF& inches) {
        return QRectF(origin + inches.topLeft() * scale, inches.size() * scale);
    };
    painter.setPen(Qt::black);
    // The whole sheet is painted grey first and the printable area white over it, so the grey that
    // remains shows where the printer cannot print.
    painter.setBrush(Qt::gray);
    painter.drawRect(toPreview(QRectF(0, 0, page_.Width, page_.Height)));
    painter.fillRect(toPreview(QRectF(QPointF(page_.OffsetLeft, page_.OffsetTop),
                                      QPointF(page_.PrintableRight, page_.PrintableBottom))),
                     Qt::white);
    const QRectF box = toPreview(marginBox_);
    // Margins that meet or cross give a box of no or negative size, and the picture is then left
    // out. The outline below is still drawn.
    if (!shown_.isNull() && box.width() > 1 && box.height() > 1)
        painter.drawImage(FitPictureToPage(shown_.size(), box.toRect()), shown_);
    painter.setBrush(Qt::NoBrush);
    // Moved out by one pixel so that the top and left lines run beside the picture instead of over
    // it.
    painter.drawRect(box.adjusted(-1, -1, 0, 0));
    painter.end();
    PreviewImage->setPixmap(QPixmap::fromImage(preview));
}

void TPrintSetupForm::PrintButtonClick()
{
    // Recalculates from the current texts, so the check and the job use what the boxes show now.
    EditLeftChange();
    // Margins that leave nothing of the page are refused: the printer would ignore them and print
    // in its old box.
    if (marginBox_.width() <= 0 || marginBox_.height() <= 0) {
        ShowMessageDialog(this, "The margins leave no room on the page.", mtError, mbOK);
        // The window stays open for a correction, as no modal result has been set.
        EditLeft->setFocus();
        return;
    }
    // The job prints into the margin box.
    printer_.setFullPage(false);
    // marginBox_ holds edge positions, while the printer wants widths from each side. On a page
    // 8.5 inches wide, a right edge at 8.0 becomes a margin of 0.5.
    printer_.setPageMargins(QMarginsF(marginBox_.left(), marginBox_.top(), page_.Width - marginBox_.right(),
                                      page_.Height - marginBox_.bottom()),
                            QPageLayout::Inch);
    // Set after the printer has its margins, so a caller that gets OK can start the job with
    // printer_ as it stands.
    SetModalResult(mrOk);
}

} // namespace tovimar
