#pragma once
// TGribParamForm: the GRIB parameters dialog of the request window; the rules are TGribParams.
// TSpotParamForm: its spot twin (TSpotParams). Both edit the request window's state, place
// themselves from [Loggrove] and free themselves when closed. Main thread only.

#include "Form2.h"
#include "GribParams.h"
#include "SpotParams.h"

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class TGribRequestForm;

class TGribParamForm : public TForm2
{
    Q_OBJECT

public:
    TGribParamForm(TGribRequestForm* owner, const QByteArray& model);
    ~TGribParamForm() override;

    TGribParams& Rules() { return *rules_; }
    void Refresh();  // widgets from the rules
    void SendButtonClick();

    QLineEdit* Boxes[int(TGribBox::Count)] = {};
    QListWidget* ValidTimeBox = nullptr;
    QListWidget* ParameterBox = nullptr;
    QCheckBox* MaxseaBox = nullptr;
    QCheckBox* SelectAllBox = nullptr;
    QLabel* SizeLabel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<TGribParams> rules_;
    bool refreshing_ = false;
};

class TSpotParamForm : public TForm2
{
    Q_OBJECT

public:
    TSpotParamForm(TGribRequestForm* owner, const QByteArray& model);
    ~TSpotParamForm() override;

    TSpotParams& Rules() { return *rules_; }
    void Refresh();
    void SendButtonClick();

    QLineEdit* Boxes[int(TSpotBox::Count)] = {};
    QListWidget* ParameterBox = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<TSpotParams> rules_;
    bool refreshing_ = false;
};
