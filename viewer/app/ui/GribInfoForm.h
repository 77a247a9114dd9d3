#pragma once
// TGribInfoForm ("Grib Details"): the index of every record of the open GRIB file set and the
// numbers of one record as a latitude/longitude table. Reads the file set, changes nothing. The
// viewer sets the file set and name, then shows it modally. Main thread only.

#include "Form2.h"

#include <QByteArray>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class TGrib;

namespace tovimar {

class TGribInfoForm : public TForm2
{
    Q_OBJECT

public:
    TGribInfoForm(const TGrib& grib, const QByteArray& fileName, QWidget* owner);

    QTabWidget* PageControl = nullptr;
    QTableWidget* IndexGrid = nullptr;
    QComboBox* VHBox = nullptr;
    QComboBox* ParamBox = nullptr;
    QComboBox* LevelBox = nullptr;
    QPushButton* LoadBut = nullptr;
    QCheckBox* AutoloadBox = nullptr;
    QCheckBox* RawBox = nullptr;
    QTableWidget* DataGrid = nullptr;
    QLabel* GribFileLabel = nullptr;

    // The show step: index, choice boxes, caption, mail information.
    void FormShow();
    void PrepareDataGrid(int recordIndex);
    void FillDataGrid(int recordIndex);
    void LoadButClick();
    void VHBoxChange();
    void ParamBoxChange();
    int LoadedRecord() const { return loaded_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillParamBox();
    void FillLevelBox();
    void AfterChoice();
    int Hours() const;

    const TGrib& grib_;
    QByteArray fileName_;
    int loaded_ = -1;
    bool shown_ = false;
    bool filling_ = false;
};

} // namespace tovimar
