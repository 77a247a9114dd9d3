/*
 * Builds the two parameter dialogs as thin views over a rules object that holds the real values.
 * An edit goes from the widget to the rules, and Refresh then copies the rules back into the
 * widgets, so the screen shows what the rules accepted. The refreshing_ flag stops that copy from
 * returning as if the operator had made it. Each constructor depends on its order: build the
 * widgets, create the rules, refresh, connect the signals, place the window. The window position
 * is read from the user settings at the end of construction and written back on close.
 */
#include "GribParamForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "GribRequestForm.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The parent owns the box. A null hint leaves it without a tooltip, as the spot dialog does for
// its location and time boxes.
QLineEdit* Edit(QWidget* parent, const char* name, const char* hint)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1StringView(name));
    if (hint)
        e->setToolTip(AnsiToUnicode(hint));
    return e;
}

// Up and down arrows beside a box.
QWidget* UpDown(QWidget* parent, const char* name, const std::function<void(bool)>& step)
{
    // The two buttons are stacked without margin or spacing, so they read as one control of 16 by
    // 22 pixels.
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1StringView(name));
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (const bool up : {true, false}) {
        auto* b = new QToolButton(w);
        b->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
        b->setFixedSize(16, 11);
        // The lambda copies `step`, because the reference parameter is gone once UpDown returns.
        // With `w` as context the connection ends together with the arrows.
        QObject::connect(b, &QToolButton::clicked, w, [step, up] { step(up); });
        l->addWidget(b);
    }
    return w;
}

// Makes the rows mirror the rules' items. Rows are rebuilt only when the number differs, so an
// ordinary refresh keeps the scroll position and the current row. Going from 5 items to 5 rewrites
// the rows in place, while going from 5 to 8 clears the list and adds 8. Changing a row emits
// itemChanged, so callers must hold refreshing_ during the call.
void FillChecks(QListWidget* list, const QList<TCheckItem>& items)
{
    if (list->count() != items.size()) {
        list->clear();
        for (const TCheckItem& item : items) {
            auto* row = new QListWidgetItem(AnsiToUnicode(item.Text), list);
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        }
    }
    // Both counts are equal from here on, so item(i) exists for each index. Texts are written for
    // reused rows too, since an equal count does not mean equal contents.
    for (int i = 0; i < items.size(); ++i) {
        list->item(i)->setText(AnsiToUnicode(items.at(i).Text));
        list->item(i)->setCheckState(items.at(i).Checked ? Qt::Checked : Qt::Unchecked);
    }
}

// Collects what PlaceParamDialog needs and moves the dialog to its answer. Without user settings
// the stored text is empty, without a screen 1024 by 768 is assumed, and without an owner the main
// window counts as 0, 0 with height 0.
void PlaceDialog(TForm2* dialog, const char* key)
{
    const QByteArray stored = UserIni ? UserIni->ReadString(LoggroveSection, key, QByteArray()) : QByteArray();
    const QRect screen = dialog->screen() ? dialog->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    QWidget* main = dialog->Owner() ? dialog->Owner()->window() : nullptr;
    const QRect mainRect = main ? main->frameGeometry() : QRect();
    const TDialogPlace place = PlaceParamDialog(stored, dialog->width(), dialog->height(), screen.width(),
                                                screen.height(), mainRect.left(), mainRect.top(), mainRect.height());
    dialog->move(place.Left, place.Top);
}

// Stores the position as "x,y", for example "120,45" for a dialog at x 120 and y 45. The key must
// be the one given to PlaceDialog, or the dialog will not find its place again. Without user
// settings nothing is kept.
void SavePlace(TForm2* dialog, const char* key)
{
    if (UserIni)
        UserIni->WriteString(LoggroveSection, key,
                             QByteArray::number(dialog->x()) + ',' + QByteArray::number(dialog->y()));
}

}  // namespace

TGribParamForm::TGribParamForm(TGribRequestForm* owner, const QByteArray& model) : TForm2(owner)
{
    setObjectName(QStringLiteral("GribParamForm"));
    // Closing also destroys the dialog. Qt defers that deletion to the event loop, so a handler
    // that calls close() can still return normally.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    const char* boundHint = "Lat-Lon boundary for the grib data";
    auto* boundary = new QGroupBox(QStringLiteral("Grib Boundary"), central);
    auto* bl = new QFormLayout(boundary);
    // The enum value is the index into Boxes, so the order of this table decides only the order of
    // the rows on screen.
    const struct {
        TGribBox box;
        const char* name;
        const char* label;
    } bounds[] = {{TGribBox::Lat0, "Lat0Box", "North Lat:"},
                  {TGribBox::Lat1, "Lat1Box", "South Lat:"},
                  {TGribBox::Lon0, "Lon0Box", "West Lon:"},
                  {TGribBox::Lon1, "Lon1Box", "East Lon:"}};
    for (const auto& b : bounds) {
        Boxes[int(b.box)] = Edit(boundary, b.name, boundHint);
        bl->addRow(AnsiToUnicode(b.label), Boxes[int(b.box)]);
    }
    layout->addWidget(boundary);

    auto* gridBox = new QGroupBox(QStringLiteral("Data grid"), central);
    auto* gl = new QGridLayout(gridBox);
    Boxes[int(TGribBox::DLat)] = Edit(gridBox, "dLatBox", "Grid-spacing for latitude (degrees between data points)");
    Boxes[int(TGribBox::DLon)] = Edit(gridBox, "dLonBox", "Grid-spacing for longitude (degrees between data points)");
    gl->addWidget(new QLabel(QStringLiteral("delta-Lat:"), gridBox), 0, 0);
    gl->addWidget(Boxes[int(TGribBox::DLat)], 0, 1);
    // The arrow handlers look up rules_ when clicked, not when created, which is why they can be
    // set up before the rules exist. Refresh then shows the stepped value.
    gl->addWidget(UpDown(gridBox, "dLatUpDown", [this](bool up) { rules_->UpDown(TGribBox::DLat, up); Refresh(); }), 0, 2);
    gl->addWidget(new QLabel(QStringLiteral("delta-Lon:"), gridBox), 1, 0);
    gl->addWidget(Boxes[int(TGribBox::DLon)], 1, 1);
    gl->addWidget(UpDown(gridBox, "dLonUpDown", [this](bool up) { rules_->UpDown(TGribBox::DLon, up); Refresh(); }), 1, 2);
    MaxseaBox = new QCheckBox(QStringLiteral("Maxsea (-dLat)"), gridBox);
    MaxseaBox->setObjectName(QStringLiteral("MaxseaBox"));
    MaxseaBox->setToolTip(QStringLiteral("Check this only for older (ver 3.4) versions of MaxSea"));
    gl->addWidget(MaxseaBox, 2, 0, 1, 3);
    layout->addWidget(gridBox);

    auto* times = new QGroupBox(QStringLiteral("Forecast Times"), central);
    auto* tl = new QVBoxLayout(times);
    auto* row = new QHBoxLayout;
    Boxes[int(TGribBox::Interval)] = Edit(times, "IntervalEdit", "Interval between forecast data");
    Boxes[int(TGribBox::Duration)] = Edit(times, "DurationEdit", "Total span of forecast data, in days");
    row->addWidget(new QLabel(QStringLiteral("every"), times));
    row->addWidget(Boxes[int(TGribBox::Interval)]);
    row->addWidget(UpDown(times, "IntervalUpDown", [this](bool up) { rules_->UpDown(TGribBox::Interval, up); Refresh(); }));
    row->addWidget(new QLabel(QStringLiteral("hrs  for"), times));
    row->addWidget(Boxes[int(TGribBox::Duration)]);
    row->addWidget(UpDown(times, "DurationUpDown", [this](bool up) { rules_->UpDown(TGribBox::Duration, up); Refresh(); }));
    row->addWidget(new QLabel(QStringLiteral("days"), times));
    tl->addLayout(row);
    ValidTimeBox = new QListWidget(times);
    ValidTimeBox->setObjectName(QStringLiteral("ValidTimeBox"));
    ValidTimeBox->setToolTip(QStringLiteral("Select forecast times (or click \"Select All\")"));
    tl->addWidget(ValidTimeBox);
    SelectAllBox = new QCheckBox(QStringLiteral("Select All"), times);
    SelectAllBox->setObjectName(QStringLiteral("SelectAllBox"));
    tl->addWidget(SelectAllBox);
    layout->addWidget(times);

    auto* params = new QGroupBox(QStringLiteral("Parameters"), central);
    auto* pl = new QVBoxLayout(params);
    ParameterBox = new QListWidget(params);
    ParameterBox->setObjectName(QStringLiteral("ParameterBox"));
    ParameterBox->setToolTip(QStringLiteral("Select desired forecast parameters"));
    pl->addWidget(ParameterBox);
    layout->addWidget(params);

    auto* moving = new QGroupBox(QStringLiteral("Moving Forecast"), central);
    auto* ml = new QFormLayout(moving);
    const char* movingHint = "Specify course/speed for \"moving\" grib (Optional)";
    Boxes[int(TGribBox::Speed)] = Edit(moving, "SpeedBox", movingHint);
    Boxes[int(TGribBox::Course)] = Edit(moving, "CourseBox", movingHint);
    ml->addRow(QStringLiteral("Speed:"), Boxes[int(TGribBox::Speed)]);
    ml->addRow(QStringLiteral("Course:"), Boxes[int(TGribBox::Course)]);
    layout->addWidget(moving);

    SizeLabel = new QLabel(central);
    SizeLabel->setObjectName(QStringLiteral("SizeLabel"));
    layout->addWidget(SizeLabel);
    auto* buttons = new QHBoxLayout;
    auto* send = new QPushButton(QStringLiteral("Post Request"), central);
    send->setObjectName(QStringLiteral("SendButton"));
    send->setToolTip(QStringLiteral("Post a request message in the Outbox for sending"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    cancel->setObjectName(QStringLiteral("CloseButton"));
    cancel->setToolTip(QStringLiteral("Cancel this request"));
    buttons->addWidget(send);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);

    // The rules come after all widgets because Refresh writes to every one of them. They work on
    // the request window's own rules, so that window must keep those alive for as long as this
    // dialog exists.
    rules_ = std::make_unique<TGribParams>(owner->Rules(), model);
    rules_->Changed = [this] { Refresh(); };
    // The first fill happens before the signals below are connected, so the starting values are
    // not reported to the rules as edits.
    Refresh();

    for (int i = 0; i < int(TGribBox::Count); ++i) {
        const auto box = TGribBox(i);
        if (box == TGribBox::DLat || box == TGribBox::DLon) {
            // Spacings snap once the operator is done with the box.
            connect(Boxes[i], &QLineEdit::editingFinished, this, [this, i, box] {
                // editingFinished carries no text, so the box is read here. Setting the value on
                // each key would let the snapping rewrite a half-typed number.
                rules_->SetBox(box, UnicodeToAnsi(Boxes[i]->text()));
                Refresh();
            });
        } else {
            // textEdited reports typing only, not setText, so the Refresh in this handler cannot
            // trigger the handler again.
            connect(Boxes[i], &QLineEdit::textEdited, this, [this, box](const QString& text) {
                rules_->SetBox(box, UnicodeToAnsi(text));
                Refresh();
            });
        }
    }
    // clicked is used instead of toggled because setChecked in Refresh emits toggled as well, and
    // that would send the rules' own value back to them.
    connect(MaxseaBox, &QCheckBox::clicked, this, [this](bool on) { rules_->SetMaxsea(on); });
    connect(SelectAllBox, &QCheckBox::clicked, this, [this](bool on) {
        rules_->SetSelectAll(on);
        Refresh();
    });
    // itemChanged also fires for changes made by FillChecks, hence the test of refreshing_. The
    // row number serves as the index of the hour, since FillChecks keeps rows and items in the
    // same order.
    connect(ValidTimeBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!refreshing_)
            rules_->SetHourChecked(ValidTimeBox->row(item), item->checkState() == Qt::Checked);
    });
    connect(ParameterBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!refreshing_)
            rules_->SetParamChecked(ParameterBox->row(item), item->checkState() == Qt::Checked);
    });
    connect(send, &QPushButton::clicked, this, &TGribParamForm::SendButtonClick);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    PlaceDialog(this, GribParamPositionKey);
}

// The hook captures `this`, and rules_ is destroyed only after this body has run. Clearing the
// hook first keeps a late notification from refreshing a dialog that is being torn down.
TGribParamForm::~TGribParamForm()
{
    rules_->Changed = nullptr;
}

// Copies the full state of the rules into the widgets. A nested call returns at once, for example
// when the Changed hook fires during the copy, and so does a call made before the rules exist.
void TGribParamForm::Refresh()
{
    if (refreshing_ || !rules_)
        return;
    refreshing_ = true;
    setWindowTitle(AnsiToUnicode(rules_->Caption));
    for (int i = 0; i < int(TGribBox::Count); ++i) {
        // setText moves the cursor to the end, so a box that already holds the right text is left
        // alone. Otherwise typing in the middle of a number would make the cursor jump after each
        // key.
        const QString text = AnsiToUnicode(rules_->Box(TGribBox(i)));
        if (Boxes[i]->text() != text)
            Boxes[i]->setText(text);
    }
    MaxseaBox->setChecked(rules_->Maxsea);
    SelectAllBox->setChecked(rules_->SelectAll);
    FillChecks(ValidTimeBox, rules_->Hours);
    FillChecks(ParameterBox, rules_->ParamItems);
    SizeLabel->setText(AnsiToUnicode(rules_->SizeLabel));
    refreshing_ = false;
}

// The rules are told of each show event after the base class has handled it. The Changed hook is
// already in place by then, so what they alter can reach the widgets.
void TGribParamForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    rules_->FormShow();
}

void TGribParamForm::SendButtonClick()
{
    // Count is one past the last real box and means that no box is to blame. If it is still set
    // after a failed Send, the focus stays where it was and Boxes is not indexed out of range.
    TGribBox focus = TGribBox::Count;
    QByteArray error;
    if (rules_->Send(&focus, &error)) {
        close();
        return;
    }
    // After a failure the dialog stays open with its entries. The message comes first, and the
    // focus moves to the box at fault once it has been shown.
    ShowMessageDialog(this, error, mtError, mbOK);
    if (focus != TGribBox::Count)
        Boxes[int(focus)]->setFocus();
}

// Send, Cancel and the request window all end the dialog through close(), so saving here covers
// each of them. The position is taken before the base class goes on with the closing.
void TGribParamForm::closeEvent(QCloseEvent* event)
{
    SavePlace(this, GribParamPositionKey);
    TForm2::closeEvent(event);
}

// Follows the same build order as the GRIB dialog, but has no boundary, grid or time list. All its
// boxes pass on their text at each keystroke, as none waits for the end of editing.
TSpotParamForm::TSpotParamForm(TGribRequestForm* owner, const QByteArray& model) : TForm2(owner)
{
    setObjectName(QStringLiteral("SpotParamForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* location = new QGroupBox(QStringLiteral("Location"), central);
    auto* ll = new QFormLayout(location);
    Boxes[int(TSpotBox::Lat)] = Edit(location, "LatBox", nullptr);
    Boxes[int(TSpotBox::Lon)] = Edit(location, "LonBox", nullptr);
    ll->addRow(QStringLiteral("Lat:"), Boxes[int(TSpotBox::Lat)]);
    ll->addRow(QStringLiteral("Lon:"), Boxes[int(TSpotBox::Lon)]);
    layout->addWidget(location);

    auto* times = new QGroupBox(QStringLiteral("Forecast Times"), central);
    auto* row = new QHBoxLayout(times);
    Boxes[int(TSpotBox::Interval)] = Edit(times, "IntervalEdit", nullptr);
    Boxes[int(TSpotBox::Duration)] = Edit(times, "DurationEdit", nullptr);
    row->addWidget(new QLabel(QStringLiteral("every"), times));
    row->addWidget(Boxes[int(TSpotBox::Interval)]);
    row->addWidget(UpDown(times, "IntervalUpDown", [this](bool up) { rules_->UpDown(TSpotBox::Interval, up); Refresh(); }));
    row->addWidget(new QLabel(QStringLiteral("hrs  for"), times));
    row->addWidget(Boxes[int(TSpotBox::Duration)]);
    row->addWidget(UpDown(times, "DurationUpDown", [this](bool up) { rules_->UpDown(TSpotBox::Duration, up); Refresh(); }));
    row->addWidget(new QLabel(QStringLiteral("days"), times));
    layout->addWidget(times);

    auto* params = new QGroupBox(QStringLiteral("Parameters"), central);
    auto* pl = new QVBoxLayout(params);
    ParameterBox = new QListWidget(params);
    ParameterBox->setObjectName(QStringLiteral("ParameterBox"));
    pl->addWidget(ParameterBox);
    layout->addWidget(params);

    auto* moving = new QGroupBox(QStringLiteral("Moving Forecast"), central);
    auto* ml = new QFormLayout(moving);
    const char* movingHint = "Specify course/speed for \"moving\" grib";
    Boxes[int(TSpotBox::Speed)] = Edit(moving, "SpeedBox", movingHint);
    Boxes[int(TSpotBox::Course)] = Edit(moving, "CourseBox", movingHint);
    ml->addRow(QStringLiteral("Speed:"), Boxes[int(TSpotBox::Speed)]);
    ml->addRow(QStringLiteral("Course:"), Boxes[int(TSpotBox::Course)]);
    layout->addWidget(moving);

    auto* buttons = new QHBoxLayout;
    auto* send = new QPushButton(QStringLiteral("Send"), central);
    send->setObjectName(QStringLiteral("SendButton"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    cancel->setObjectName(QStringLiteral("CloseButton"));
    buttons->addWidget(send);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);

    // As in the GRIB dialog, the widgets must exist before the first Refresh, and the signals are
    // connected only after it.
    rules_ = std::make_unique<TSpotParams>(owner->Rules(), model);
    rules_->Changed = [this] { Refresh(); };
    Refresh();
    for (int i = 0; i < int(TSpotBox::Count); ++i) {
        const auto box = TSpotBox(i);
        connect(Boxes[i], &QLineEdit::textEdited, this, [this, box](const QString& text) {
            rules_->SetBox(box, UnicodeToAnsi(text));
            Refresh();
        });
    }
    // Only ticks made by the operator get through. Those set by FillChecks arrive while
    // refreshing_ is true and are dropped.
    connect(ParameterBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!refreshing_)
            rules_->SetParamChecked(ParameterBox->row(item), item->checkState() == Qt::Checked);
    });
    connect(send, &QPushButton::clicked, this, &TSpotParamForm::SendButtonClick);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    PlaceDialog(this, SpotParamPositionKey);
}

// Unhooks the dialog before its rules are freed, for the same reason as in the GRIB dialog.
TSpotParamForm::~TSpotParamForm()
{
    rules_->Changed = nullptr;
}

// The flag serves two ends here: it stops a Changed notification from starting a second copy
// inside the first, and it mutes the parameter list while its rows are rewritten.
void TSpotParamForm::Refresh()
{
    if (refreshing_ || !rules_)
        return;
    refreshing_ = true;
    setWindowTitle(AnsiToUnicode(rules_->Caption));
    for (int i = 0; i < int(TSpotBox::Count); ++i) {
        const QString text = AnsiToUnicode(rules_->Box(TSpotBox(i)));
        if (Boxes[i]->text() != text)
            Boxes[i]->setText(text);
    }
    FillChecks(ParameterBox, rules_->ParamItems);
    refreshing_ = false;
}

// A failed Send gives only a message and names no box, so the focus is not moved. The dialog
// closes only on success.
void TSpotParamForm::SendButtonClick()
{
    QByteArray error;
    if (rules_->Send(&error)) {
        close();
        return;
    }
    ShowMessageDialog(this, error, mtError, mbOK);
}

// Uses its own settings key, so the spot and GRIB dialogs remember separate positions.
void TSpotParamForm::closeEvent(QCloseEvent* event)
{
    SavePlace(this, SpotParamPositionKey);
    TForm2::closeEvent(event);
}
