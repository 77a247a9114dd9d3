#pragma once
// TStationPropForm, "Station Settings": one station of a system: callsign, place name, description,
// location (latitude/longitude or locator), the modes it offers and its frequencies. Opened modal by
// the systems editor, which fills the callsign, the system and the frequencies and takes the
// callsign and frequencies back after OK. OK writes the station's "Station Info" into the system's
// settings file; for a system not saved yet (no settings file) the entry is only handed back
// (InfoValue) and the editor writes it when it saves the system. At most one: StationPropForm.
// Main thread only.

#include "Form2.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class TSystemsEntry;

class TStationPropForm : public TForm2
{
    Q_OBJECT

public:
    explicit TStationPropForm(QWidget* owner);
    ~TStationPropForm() override;

    // Set by the opener before showing; System may be null (a system not saved yet).
    TSystemsEntry* System = nullptr;
    // An entry to start from when the system has no file yet.
    QByteArray PendingInfo;
    void SetFrequencies(const QByteArrayList& lines);
    QByteArrayList Frequencies() const;
    bool FrequenciesModified() const;

    void LoadStation();
    void GridBoxChange();
    void LatLonChange();
    void ColourSelcall();
    QByteArray ModesText() const;
    // Writes the entry; the value is kept in InfoValue. A callsign that cannot be a station name is
    // refused (the dialog stays open, nothing written).
    void OKbuttonClick();

    QByteArray InfoValue;
    bool InfoWritten = false;
    // A refused callsign; tests answer it themselves (default: an error box).
    std::function<void(const QByteArray& text)> ShowError;

    QLineEdit *CallsignBox, *SelCallBox, *NameBox, *DescBox, *LatBox, *LonBox, *GridBox;
    QCheckBox *Pactor1Check, *Pactor2Check, *Pactor3Check, *PacketCheck, *CloverCheck, *GTorCheck, *AmtorCheck,
        *SitorCheck, *RobustCheck;
    QPlainTextEdit* FreqMemo;
    QPushButton *OKbutton, *CancelButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool gridGuard_ = false;
    bool latLonGuard_ = false;
    bool loaded_ = false;
};

extern TStationPropForm* StationPropForm;
