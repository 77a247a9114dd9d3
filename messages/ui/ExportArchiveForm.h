#pragma once
// TExportArchiveForm, "Export Files": the counterpart of the archive import window. Nothing is
// exported: Browse has no action and Cancel hides the window, which is kept and shown again by the
// next command. Main thread only.

#include "Form2.h"

class QLineEdit;

class TExportArchiveForm : public TForm2
{
    Q_OBJECT

public:
    explicit TExportArchiveForm(QWidget* owner);
    ~TExportArchiveForm() override;

    QLineEdit* Edit1 = nullptr;
    QPushButton* BrowseButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void CancelButtonClick();
};

extern TExportArchiveForm* ExportArchiveForm;
