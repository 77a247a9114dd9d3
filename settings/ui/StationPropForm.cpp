/*
 * Fills a station dialog from a semicolon-separated info entry and turns its boxes back into such
 * an entry on OK. The opener sets the callsign, System and PendingInfo first, because the first
 * showEvent runs LoadStation, which reads them. The locator box and the latitude and longitude
 * boxes rewrite each other through textChanged, with two guard flags stopping the echo.
 * Frequencies travel separately through SetFrequencies and Frequencies; OK leaves them to the
 * opener.
 */
#include "StationPropForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "ModeNames.h"
#include "NumberText.h"
#include "Position.h"
#include "StationFrequencies.h"
#include "StationListModel.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

// Set at the end of the constructor and cleared by the destructor, so it is null while no dialog
// exists.
TStationPropForm* StationPropForm = nullptr;

namespace {

QString StationPropText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

// Reverse of StationPropText. A character the code page lacks does not survive this direction.
QByteArray StationPropBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

}  // namespace

TStationPropForm::TStationPropForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("StationPropForm"));
    setWindowTitle(QStringLiteral("Station Settings"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* grid = new QGridLayout;
    CallsignBox = new QLineEdit(central);
    SelCallBox = new QLineEdit(central);
    NameBox = new QLineEdit(central);
    DescBox = new QLineEdit(central);
    LatBox = new QLineEdit(central);
    LonBox = new QLineEdit(central);
    GridBox = new QLineEdit(central);
    const std::pair<const char*, QLineEdit*> rows[] = {{"Callsign:", CallsignBox}, {"Selcall:", SelCallBox},
                                                       {"Name:", NameBox},         {"Desc:", DescBox},
                                                       {"Latitude:", LatBox},      {"Longitude:", LonBox},
                                                       {"Grid:", GridBox}};
    // The row number advances once per table entry, so the order of the table is the order on
    // screen.
    int row = 0;
    for (const auto& [caption, box] : rows) {
        grid->addWidget(new QLabel(QString::fromLatin1(caption), central), row, 0);
        grid->addWidget(box, row++, 1);
    }
    layout->addLayout(grid);
    auto* modes = new QGroupBox(QStringLiteral("Modes"), central);
    auto* modesLayout = new QGridLayout(modes);
    Pactor1Check = new QCheckBox(QStringLiteral("Pactor"), modes);
    Pactor2Check = new QCheckBox(QStringLiteral("Pactor-2"), modes);
    Pactor3Check = new QCheckBox(QStringLiteral("Pactor-3"), modes);
    PacketCheck = new QCheckBox(QStringLiteral("Packet"), modes);
    CloverCheck = new QCheckBox(QStringLiteral("Clover"), modes);
    GTorCheck = new QCheckBox(QStringLiteral("GTor"), modes);
    AmtorCheck = new QCheckBox(QStringLiteral("Amtor"), modes);
    SitorCheck = new QCheckBox(QStringLiteral("Sitor"), modes);
    RobustCheck = new QCheckBox(QStringLiteral("Robust connect"), modes);
    QCheckBox* boxes[] = {Pactor1Check, Pactor2Check, Pactor3Check, PacketCheck, CloverCheck,
                          GTorCheck,    AmtorCheck,   SitorCheck,   RobustCheck};
    // Three boxes to a row: index 5, GTor, lands in row 1, column 2.
    for (int i = 0; i < 9; ++i)
        modesLayout->addWidget(boxes[i], i / 3, i % 3);
    layout->addWidget(modes);
    auto* freqs = new QGroupBox(QStringLiteral("Frequencies"), central);
    auto* freqLayout = new QVBoxLayout(freqs);
    FreqMemo = new QPlainTextEdit(freqs);
    freqLayout->addWidget(FreqMemo);
    layout->addWidget(freqs, 1);
    auto* buttons = new QHBoxLayout;
    OKbutton = new QPushButton(QStringLiteral("&OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(OKbutton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(OKbutton);
    SetCancelButton(CancelButton);
    // Only Cancel gets a fixed modal result. OK must be able to refuse a callsign and stay open,
    // so OKbuttonClick sets its result itself.
    SetButtonModalResult(CancelButton, mrCancel);

    // textChanged also fires when code sets the text. LoadStation relies on this to get the
    // coordinates filled in from the locator, and the guards exist because of it.
    connect(GridBox, &QLineEdit::textChanged, this, [this] { GridBoxChange(); });
    connect(LatBox, &QLineEdit::textChanged, this, [this] { LatLonChange(); });
    connect(LonBox, &QLineEdit::textChanged, this, [this] { LatLonChange(); });
    connect(AmtorCheck, &QCheckBox::toggled, this, [this] { ColourSelcall(); });
    connect(SitorCheck, &QCheckBox::toggled, this, [this] { ColourSelcall(); });
    connect(OKbutton, &QPushButton::clicked, this, [this] { OKbuttonClick(); });
    StationPropForm = this;
}

TStationPropForm::~TStationPropForm()
{
    // The comparison keeps the pointer intact if another dialog has replaced this one in it.
    if (StationPropForm == this)
        StationPropForm = nullptr;
}

void TStationPropForm::SetFrequencies(const QByteArrayList& lines)
{
    FreqMemo->setPlainText(StationPropText(lines.join('\n')));
    // Cleared after filling, so FrequenciesModified reports only what is edited afterwards.
    FreqMemo->document()->setModified(false);
}

QByteArrayList TStationPropForm::Frequencies() const
{
    QByteArrayList lines;
    // Blank lines are dropped and the others lose their surrounding blanks, so trailing empty
    // lines in the memo add no entries.
    for (const QByteArray& line : StationPropBytes(FreqMemo->toPlainText()).split('\n'))
        if (!TrimBlanks(line).isEmpty())
            lines.append(TrimBlanks(line));
    return lines;
}

bool TStationPropForm::FrequenciesModified() const
{
    return FreqMemo->document()->isModified();
}

void TStationPropForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // Loading happens on the first show only; showing the dialog again keeps what was typed.
    if (!loaded_)
        LoadStation();
}

void TStationPropForm::LoadStation()
{
    // Set here and not in showEvent, so a direct call before showing also prevents a second load.
    loaded_ = true;
    FreqMemo->document()->setModified(false);
    const QByteArray callsign = StationPropBytes(CallsignBox->text());
    // PendingInfo takes precedence; the settings file is read only when it is empty.
    QByteArray value = PendingInfo;
    if (value.isEmpty() && System && System->SystemIni)
        value = System->SystemIni->ReadString(StationInfoSection, callsign, {});
    // The entry reads locator:place;modes;description. With "JO22LA:Utrecht;P3,Packet;24h; HF" the
    // first semicolon is at 14, and the second is at 9 within the rest. The description becomes
    // "24h; HF", since later semicolons belong to it. A missing separator leaves the parts after
    // it empty.
    const qsizetype first = value.indexOf(';');
    const QByteArray field1 = first < 0 ? value : value.left(first);
    const QByteArray rest = first < 0 ? QByteArray() : value.mid(first + 1);
    const qsizetype second = rest.indexOf(';');
    QByteArray modes = second < 0 ? rest : rest.left(second);
    const QByteArray description = second < 0 ? QByteArray() : rest.mid(second + 1);
    const qsizetype colon = field1.indexOf(':');
    const QByteArray locator = colon < 0 ? field1 : field1.left(colon);
    const QByteArray place = colon < 0 ? QByteArray() : TrimBlanks(field1.mid(colon + 1));
    // A complete locator set here runs GridBoxChange, which fills latitude and longitude.
    if (!locator.isEmpty())
        GridBox->setText(StationPropText(locator));
    NameBox->setText(StationPropText(place));
    DescBox->setText(StationPropText(description));
    // A station without modes of its own starts with those of its system.
    if (TrimBlanks(modes).isEmpty() && System)
        modes = System->Modes;
    const TDecoderModes set = ModeSetFromText(modes);
    // Each box is paired with its bit number in the mode set. A set with only bits 6 and 12 ticks
    // Pactor-3 and Packet and clears the rest.
    const std::pair<QCheckBox*, int> bits[] = {{Pactor3Check, 6}, {Pactor2Check, 5}, {Pactor1Check, 4},
                                               {PacketCheck, 12}, {CloverCheck, 8},  {GTorCheck, 9},
                                               {AmtorCheck, 10},  {SitorCheck, 11},  {RobustCheck, 19}};
    for (const auto& [box, bit] : bits)
        box->setChecked((set >> bit) & 1);
    // Called directly because toggled does not fire for a box whose state stays the same, for
    // instance when Amtor and Sitor both remain unticked.
    ColourSelcall();
}

// Derives the coordinates from the locator at each change. Only 4 or 6 characters count, so a
// half-typed "JO22L" leaves the coordinates as they were.
void TStationPropForm::GridBoxChange()
{
    if (gridGuard_)
        return;
    const QByteArray locator = TrimBlanks(StationPropBytes(GridBox->text()));
    double latitude = 0, longitude = 0;
    if ((locator.size() != 4 && locator.size() != 6) || !IsLocator(locator) ||
        !LocatorToLatLon(locator, latitude, longitude))
        return;
    // Without the guard, the first setText would run LatLonChange with the new latitude and the
    // old longitude, and overwrite the locator being typed.
    latLonGuard_ = true;
    LatBox->setText(StationPropText(FormatLatitudeDM(0, true, DegreeSign, latitude)));
    LonBox->setText(StationPropText(FormatLongitudeDM(0, true, DegreeSign, longitude)));
    latLonGuard_ = false;
}

// Derives the locator from both coordinates at each change, showing question marks while either
// one cannot be read.
void TStationPropForm::LatLonChange()
{
    if (latLonGuard_)
        return;
    const double latitude = ParseLatitude(StationPropBytes(LatBox->text()));
    const double longitude = ParseLongitude(StationPropBytes(LonBox->text()));
    // Keeps GridBoxChange from replacing the coordinate being typed with one recalculated from the
    // locator.
    gridGuard_ = true;
    GridBox->setText(StationPropText(IsNoValue(latitude) || IsNoValue(longitude)
                                         ? QByteArrayLiteral("??????")
                                         : LatLonToLocator(latitude, longitude)));
    gridGuard_ = false;
}

// Shows by colour whether the selcall matters, which is when Amtor or Sitor is ticked. The box
// stays editable in both cases.
void TStationPropForm::ColourSelcall()
{
    const bool on = AmtorCheck->isChecked() || SitorCheck->isChecked();
    SelCallBox->setBackgroundRole(on ? QPalette::Base : QPalette::Button);
    SelCallBox->setAutoFillBackground(true);
    QPalette palette = SelCallBox->palette();
    // The colour comes from the form's palette. This method overwrites Base in the box's own
    // palette, so the normal colour could not be read back from there.
    palette.setColor(QPalette::Base, this->palette().color(on ? QPalette::Base : QPalette::Button));
    SelCallBox->setPalette(palette);
}

// Builds the comma-separated mode list. The Pactor boxes yield one word at most: Pactor-3 hides
// the lower two, and levels 1 and 2 together give "Pactor". Ticking Pactor, Pactor-2 and Packet
// gives "Pactor,Packet".
QByteArray TStationPropForm::ModesText() const
{
    QByteArrayList modes;
    if (Pactor3Check->isChecked())
        modes.append("P3");
    else if (Pactor2Check->isChecked() && Pactor1Check->isChecked())
        modes.append("Pactor");
    else if (Pactor2Check->isChecked())
        modes.append("P2");
    else if (Pactor1Check->isChecked())
        modes.append("P1");
    const std::pair<QCheckBox*, const char*> others[] = {{PacketCheck, "Packet"}, {CloverCheck, "Clover"},
                                                         {GTorCheck, "GTor"},     {AmtorCheck, "Amtor"},
                                                         {SitorCheck, "Sitor"},   {RobustCheck, "Robust"}};
    for (const auto& [box, word] : others)
        if (box->isChecked())
            modes.append(word);
    return modes.join(',');
}

void TStationPropForm::OKbuttonClick()
{
    // The callsign is the entry's key: one with "=", brackets or blanks around it would write a line
    // that reads back as another station's entry, a section or a second key.
    const QByteArray callsign = TrimBlanks(StationPropBytes(CallsignBox->text()));
    if (!IsSafeStationKey(callsign)) {
        CallsignBox->setFocus();
        const QByteArray error = '"' + callsign + "\" cannot be a station name";
        if (ShowError)
            ShowError(error);
        else
            ShowMessageDialog(this, error, mtError, mbOK);
        return;
    }
    // The trimmed callsign goes back into the box, so the opener reads the same key that the entry
    // is written under.
    CallsignBox->setText(StationPropText(callsign));
    InfoValue = FormatStationInfo(TrimBlanks(StationPropBytes(GridBox->text())), StationPropBytes(NameBox->text()),
                                  ModesText(), StationPropBytes(DescBox->text()));
    // The && chain reaches WriteStationInfo only with a settings file and a callsign. The dialog
    // closes with mrOk either way, so the opener learns from InfoWritten whether the entry was
    // written, and finds the text in InfoValue.
    InfoWritten = System && System->SystemIni && !callsign.isEmpty() &&
                  WriteStationInfo(*System->SystemIni, callsign, InfoValue);
    SetModalResult(mrOk);
}
