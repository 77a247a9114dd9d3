#pragma once
// "Grib Display Settings": one panel (TGribParameterForm) per line of the viewer's style list.
// Every change is written into its style line at once; the viewer is told to redraw and save only
// after a short pause without further changes, so typing into a box costs one redraw, not one
// per keystroke. The window reads the style list through a getter, since the list goes with the
// GRIB file shown. Main thread only.

#include "Form2.h"
#include "GribStyleEdit.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QGroupBox>
#include <QList>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;
class QSlider;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TIniFile2;

namespace tovimar {

class TGribSettingsForm;

class TGribParameterForm : public QGroupBox
{
    Q_OBJECT

public:
    TGribParameterForm(TGribSettingsForm* settings, int index, QWidget* parent);

    QCheckBox* EnabledBox = nullptr;
    QRadioButton* BirdieButton = nullptr;
    QRadioButton* ArrowButton = nullptr;
    QRadioButton* ContourButton = nullptr;
    QRadioButton* GradientButton = nullptr;
    QRadioButton* ShadingButton = nullptr;
    QLineEdit* SpacingBox = nullptr;
    QLineEdit* SizeBox = nullptr;
    QLabel* SizeLabel = nullptr;
    QSlider* TransparencyBar = nullptr;
    QToolButton* ColorButton = nullptr;
    QCheckBox* MoreCheckbox = nullptr;

    int Index() const { return index_; }
    QByteArray ParameterName() const { return values_.ParameterName; }
    bool VariableColour() const { return values_.VariableColour; }
    void LoadFromStyleLine();
    void StoreStyleLine(bool notify);
    void UpdateControls();
    void ColorButtonClick();
    void ColorButtonDoubleClick();
    void MoreCheckboxClick();
    // Test hook of the colour dialog: returns false when cancelled.
    std::function<bool(quint32& colour)> ChooseColour;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StyleButtonClick();
    QByteArray CheckedStyle() const;

    TGribSettingsForm* settings_;
    int index_;
    TStylePanelValues values_;
    bool loading_ = false;
};

class TGribSettingsForm : public TForm2
{
    Q_OBJECT

public:
    // styles: the viewer's style list now (null when no GRIB file is shown); stylesChanged asks the
    // viewer to redraw and save.
    TGribSettingsForm(std::function<QByteArrayList*()> styles, std::function<void()> stylesChanged,
                      TIniFile2* ini, QWidget* owner);
    ~TGribSettingsForm() override;

    QScrollArea* GribParameterPanel = nullptr;
    QPushButton* OKButton = nullptr;
    QCheckBox* DefaultCheckBox = nullptr;
    QTimer* NotifyTimer = nullptr;
    // Runs when the window has closed (the viewer releases its button).
    std::function<void()> Closed;

    QByteArrayList* Styles() const { return styles_ ? styles_() : nullptr; }
    const QList<TGribParameterForm*>& Panels() const { return panels_; }
    void BuildParameterPanels();
    // The rebuild message: panels anew, then the viewer told.
    void RebuildLater();
    void ExclusiveFill(TGribParameterForm* panel);
    // A change to pass on after the pause; FlushNotify passes a pending one on at once.
    void RequestNotify();
    void FlushNotify();
    void OKButtonClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<QByteArrayList*()> styles_;
    std::function<void()> stylesChanged_;
    TIniFile2* ini_;
    QWidget* inner_ = nullptr;
    QVBoxLayout* innerLayout_ = nullptr;
    QList<TGribParameterForm*> panels_;
    bool closed_ = false;
};

// The settings window while it exists.
extern TGribSettingsForm* GribSettingsForm;

// How long after the last change the viewer redraws.
inline constexpr int StyleChangePauseMs = 400;

} // namespace tovimar
