// The report tabs of the position window: Winlink, blog, YOTREPS, MarineTraffic and logging, their
// settings and the sends that the buttons, the report timer and the on-connect hooks make.

#include "PositionForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "CustomReport.h"
#include "DateTimeUtils.h"
#include "Folders.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "NavLogs.h"
#include "NumberText.h"
#include "PositionSettings.h"
#include "PositionSetupForms.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TextUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The box text is converted to code page bytes, the form in which this class stores settings and
// builds reports; AnsiToUnicode makes the opposite trip when a box is filled. Nothing is trimmed
// here, so callers that need a bare address wrap the result in TrimBlanks.
QByteArray ReportTabText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

// The settings key prefix of each kind ("WL2K Timed Report", "QYF Send Period", ...).
QByteArray ReportKeyPrefix(TReportKind kind)
{
    // These strings are the front part of stored key names, so changing one makes settings saved
    // earlier unreadable. Count is not a real kind and ends in the empty prefix below.
    switch (kind) {
    case TReportKind::Winlink: return "WL2K";
    case TReportKind::Yotreps: return YotrepsTabCaption;
    case TReportKind::Custom: return "Custom";
    case TReportKind::Blog: return "KN";
    case TReportKind::MarineTraffic: return "MT";
    case TReportKind::Count: break;
    }
    return QByteArray();
}

// The custom report keeps its stamp under a key constant of its own, while the other kinds build
// it from the prefix: Winlink gives "WL2K Last Sent". Loading, saving and SendReport all go
// through here, which keeps them on the same key.
QByteArray ReportLastSentKey(TReportKind kind)
{
    return kind == TReportKind::Custom ? QByteArray(CustomReportLastSentKey) : ReportKeyPrefix(kind) + " Last Sent";
}

// Used twice: as the first text of the address box and as the fallback when the settings hold no
// address.
constexpr char MarineTrafficDefaultAddress[] = "report@marinetraffic.example";

} // namespace

// Creates the report widgets and hands back the tab control, which `parent` owns. It must run
// before anything that reads or fills the report boxes, because LoadReportSettings and
// SaveReportSettings use those pointers without a null check.
QWidget* TPositionForm::BuildReportTabs(QWidget* parent)
{
    PageControl = new QTabWidget(parent);
    // Makes the shared controls of a timed kind and files them under int(kind), the index the rest
    // of the class uses. The send button is created here but not placed: the tab adds it later,
    // below its own rows, and without that step it would belong to no layout.
    auto timedRows = [this](TReportKind kind, QWidget* tab, QFormLayout* form) {
        const int k = int(kind);
        TimedReportBox[k] = new QCheckBox(QStringLiteral("Create report every"), tab);
        SendPeriodBox[k] = new QLineEdit(QStringLiteral("24"), tab);
        SendTimeBox[k] = new QLineEdit(QStringLiteral("00:00"), tab);
        auto* row = new QHBoxLayout();
        row->addWidget(SendPeriodBox[k]);
        row->addWidget(new QLabel(QStringLiteral("hours, starting at"), tab));
        row->addWidget(SendTimeBox[k]);
        form->addRow(TimedReportBox[k], row);
        SendButton[k] = new QPushButton(QStringLiteral("Send now"), tab);
        // `kind` is captured by value because the click comes long after this helper has returned.
        connect(SendButton[k], &QPushButton::clicked, this, [this, kind] { SendNowClick(kind); });
    };
    // `box` is a reference to the member pointer, so the new check box lands directly in the
    // member. A null `limit` leaves out the interval rows; the MarineTraffic tab uses this, and
    // its on-connect hook accordingly checks no interval.
    auto onConnectRow = [](QWidget* tab, QFormLayout* form, QCheckBox*& box, QLineEdit** limit) {
        box = new QCheckBox(QStringLiteral("Send report on each connection"), tab);
        if (!limit) {
            form->addRow(box);
            return;
        }
        *limit = new QLineEdit(QStringLiteral("24"), tab);
        form->addRow(box, new QLabel(QStringLiteral("...but no more often than every"), tab));
        form->addRow(QStringLiteral("hours:"), *limit);
    };

    WinlinkTab = new QWidget(PageControl);
    auto* wl = new QFormLayout(WinlinkTab);
    timedRows(TReportKind::Winlink, WinlinkTab, wl);
    onConnectRow(WinlinkTab, wl, WL2KOnConnectBox, &WL2KNoMoreThanBox);
    WL2KYotrepsBox = new QCheckBox(QStringLiteral("Copy to Yotreps"), WinlinkTab);
    wl->addRow(WL2KYotrepsBox);
    wl->addRow(SendButton[int(TReportKind::Winlink)]);
    PageControl->addTab(WinlinkTab, QStringLiteral("WL2K"));

    KeelnotesTab = new QWidget(PageControl);
    auto* kn = new QFormLayout(KeelnotesTab);
    timedRows(TReportKind::Blog, KeelnotesTab, kn);
    onConnectRow(KeelnotesTab, kn, KNOnConnectBox, &KNNoMoreThanBox);
    KNSendToBox = new QLineEdit(KeelnotesTab);
    KNKeyBox = new QLineEdit(KeelnotesTab);
    kn->addRow(QStringLiteral("Send To:"), KNSendToBox);
    kn->addRow(QStringLiteral("Key:"), KNKeyBox);
    kn->addRow(SendButton[int(TReportKind::Blog)]);
    PageControl->addTab(KeelnotesTab, QStringLiteral("Keelnotes"));

    YotrepsTab = new QWidget(PageControl);
    auto* yr = new QFormLayout(YotrepsTab);
    timedRows(TReportKind::Yotreps, YotrepsTab, yr);
    YRCallsignBox = new QLineEdit(YotrepsTab);
    YRSendToBox = new QLineEdit(QLatin1StringView(DefaultYotrepsAddress), YotrepsTab);
    yr->addRow(QStringLiteral("Callsign/ID"), YRCallsignBox);
    yr->addRow(QStringLiteral("Send To:"), YRSendToBox);
    yr->addRow(SendButton[int(TReportKind::Yotreps)]);
    PageControl->addTab(YotrepsTab, QLatin1StringView(YotrepsTabCaption));

    MarineTrafficTab = new QWidget(PageControl);
    auto* mt = new QFormLayout(MarineTrafficTab);
    timedRows(TReportKind::MarineTraffic, MarineTrafficTab, mt);
    onConnectRow(MarineTrafficTab, mt, MTOnConnectBox, nullptr);
    MTMMSIbox = new QLineEdit(MarineTrafficTab);
    MTSendToBox = new QLineEdit(QLatin1StringView(MarineTrafficDefaultAddress), MarineTrafficTab);
    mt->addRow(QStringLiteral("MMSI:"), MTMMSIbox);
    mt->addRow(QStringLiteral("Send To:"), MTSendToBox);
    mt->addRow(SendButton[int(TReportKind::MarineTraffic)]);
    PageControl->addTab(MarineTrafficTab, QStringLiteral("MarineTraffic"));

    FooterTab = new QWidget(PageControl);
    auto* pf = new QVBoxLayout(FooterTab);
    PFEnabledBox = new QCheckBox(QStringLiteral("Add Position Footer "), FooterTab);
    PFAllButton = new QRadioButton(QStringLiteral("Add footer to ALL messages"), FooterTab);
    PFSelectedButton = new QRadioButton(QStringLiteral("Add to selected addresses only"), FooterTab);
    // Radio buttons with the same parent exclude one another in Qt, so these two form a group
    // without a QButtonGroup. The GPX and CSV buttons on the logging tab work the same way.
    PFSelectedButton->setChecked(true);
    PFSetupButton = new QPushButton(QStringLiteral("Setup"), FooterTab);
    PFPreviewMemo = new QPlainTextEdit(FooterTab);
    PFPreviewMemo->setReadOnly(true);
    pf->addWidget(PFEnabledBox);
    pf->addWidget(PFAllButton);
    pf->addWidget(PFSelectedButton);
    pf->addWidget(PFSetupButton);
    pf->addWidget(PFPreviewMemo);
    PageControl->addTab(FooterTab, QStringLiteral("Footer"));

    CustomTab = new QWidget(PageControl);
    auto* cr = new QFormLayout(CustomTab);
    timedRows(TReportKind::Custom, CustomTab, cr);
    onConnectRow(CustomTab, cr, CROnConnectBox, &CRNoMoreThanBox);
    CRSetupButton = new QPushButton(QStringLiteral("Setup"), CustomTab);
    auto* crButtons = new QHBoxLayout();
    crButtons->addWidget(CRSetupButton);
    crButtons->addWidget(SendButton[int(TReportKind::Custom)]);
    cr->addRow(crButtons);
    CRPreviewMemo = new QPlainTextEdit(CustomTab);
    CRPreviewMemo->setReadOnly(true);
    cr->addRow(CRPreviewMemo);
    PageControl->addTab(CustomTab, QStringLiteral("Custom"));
    // The preview is redrawn however the setup dialog was closed, since the result of exec() is
    // not looked at.
    connect(CRSetupButton, &QPushButton::clicked, this, [this] {
        TCustomReportSetupForm setup(this);
        setup.exec();
        ShowCustomPreview();
    });
    connect(PFSetupButton, &QPushButton::clicked, this, [this] {
        TPositionFooterSetupForm setup(this);
        setup.exec();
        ShowFooterPreview();
    });
    // The custom boxes fill empty period and time boxes and refresh the auto mode.
    for (QCheckBox* box : {TimedReportBox[int(TReportKind::Custom)], CROnConnectBox})
        connect(box, &QCheckBox::clicked, this, [this] {
            // The slot runs for both boxes and on unticking as well as ticking. Text that is
            // already there is kept; a box holding nothing but spaces counts as empty because of
            // trimmed().
            const int c = int(TReportKind::Custom);
            if (SendPeriodBox[c]->text().trimmed().isEmpty())
                SendPeriodBox[c]->setText(QStringLiteral("24"));
            if (SendTimeBox[c]->text().trimmed().isEmpty())
                SendTimeBox[c]->setText(QStringLiteral("00:00"));
            UpdateAutoMode();
        });

    // The clicked signal comes from the user and not from setChecked, so filling the boxes in
    // LoadReportSettings does not set off UpdateAutoMode through these connections.
    connect(MTOnConnectBox, &QCheckBox::clicked, this, [this] { UpdateAutoMode(); });

    LoggingTab = new QWidget(PageControl);
    auto* lg = new QFormLayout(LoggingTab);
    LogEnabledBox = new QCheckBox(QStringLiteral("Logging Enabled"), LoggingTab);
    LogIntervalBox = new QLineEdit(QStringLiteral("10"), LoggingTab);
    GPXFormatButton = new QRadioButton(QStringLiteral("GPX"), LoggingTab);
    CSVFormatButton = new QRadioButton(QStringLiteral("CSV"), LoggingTab);
    GPXFormatButton->setChecked(true);
    LogFileBox = new QLineEdit(LoggingTab);
    auto* logFileButton = new QPushButton(QStringLiteral("Select File"), LoggingTab);
    lg->addRow(LogEnabledBox, LogIntervalBox);
    auto* formats = new QHBoxLayout();
    formats->addWidget(GPXFormatButton);
    formats->addWidget(CSVFormatButton);
    lg->addRow(QStringLiteral("Format:"), formats);
    lg->addRow(logFileButton, LogFileBox);
    connect(logFileButton, &QPushButton::clicked, this, [this] {
        // The dialog has this form as its Qt parent, but the unique_ptr deletes it when the slot
        // ends. Deleting a child also removes it from its parent, so it is not destroyed twice,
        // and closed dialogs do not pile up on the form.
        const std::unique_ptr<QFileDialog> dialog(CreateLogFileDialog());
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return;
        const QString chosen = dialog->selectedFiles().constFirst();
        if (!chosen.isEmpty()) {
            LogFileBox->setText(chosen);
            // The choice is stored at once instead of waiting for SaveReportSettings, so it
            // survives if the window's save never runs.
            if (UserIni)
                UserIni->WriteString(PositionReportSectionName, LogFileKey, UnicodeToAnsi(chosen));
        }
    });
    PageControl->addTab(LoggingTab, QStringLiteral("Logging"));
    return PageControl;
}

// Takes one snapshot of the boxes for the senders and the tag expansion. Numbers stay as typed
// text, with the units passed along as the Feet and Fahrenheit flags, so no conversion happens
// here.
TReportInputs TPositionForm::ReportInputs() const
{
    TReportInputs in;
    in.DataTime = Rules.DisplayFormat.ParseDisplayTime(UnicodeToAnsi(DateTimeBox->text()));
    in.Latitude = ReportTabText(LatBox);
    in.Longitude = ReportTabText(LonBox);
    in.Course = ReportTabText(CourseBox);
    in.Speed = ReportTabText(SpeedBox);
    // The text box separates lines with a bare line feed while the report text uses CR LF: "a\nb"
    // becomes "a\r\nb".
    in.Comment = UnicodeToAnsi(CommentBox->toPlainText()).replace("\n", "\r\n");
    in.IncludeWeather = IncludeWeatherBox->isChecked();
    in.MarineReport = MarineReportBox->isChecked();
    in.WindSpeed = ReportTabText(WindSpeedBox);
    in.WindDirection = UnicodeToAnsi(WindDirectionBox->currentText());
    in.WaveHeight = ReportTabText(WaveHeightBox);
    in.WavePeriod = ReportTabText(WavePeriodBox);
    in.SwellDirection = UnicodeToAnsi(SwellDirectionBox->currentText());
    in.SwellHeight = ReportTabText(SwellHeightBox);
    in.SwellPeriod = ReportTabText(SwellPeriodBox);
    in.CloudCover = ReportTabText(CloudCoverBox);
    in.Visibility = ReportTabText(VisibilityBox);
    in.Barometer = ReportTabText(BarometerBox);
    in.BaroTrend = ReportTabText(BaroTrendBox);
    in.AirTemp = ReportTabText(AirTempBox);
    in.SeaTemp = ReportTabText(SeaTempBox);
    in.Feet = FeetButton->isChecked();
    in.Fahrenheit = FarenheitButton->isChecked();
    in.CopyToYotreps = WL2KYotrepsBox->isChecked();
    in.YotrepsId = ReportTabText(YRCallsignBox);
    in.YotrepsSendTo = TrimBlanks(ReportTabText(YRSendToBox));
    return in;
}

// Copies the boxes into TimedReports, the form in which the schedule settings are kept. It has to
// be called after LastSent and the boxes are filled, or the schedules keep old values.
void TPositionForm::CollectTimedReports()
{
    for (int k = 0; k < ReportKindCount; ++k) {
        TTimedReport& report = TimedReports[k];
        report.LastSent = LastSent[k];
        // A kind without a check box still gets its LastSent stamp above, but keeps its Enabled,
        // Period and Time as they were.
        if (!TimedReportBox[k])
            continue;
        report.Enabled = TimedReportBox[k]->isChecked();
        report.Period = ReportTabText(SendPeriodBox[k]);
        report.Time = ReportTabText(SendTimeBox[k]);
    }
}

// Dispatches to the sender of the kind and, on success, records the send in memory, in the
// button's tooltip and in the settings. It asks nothing and shows no dialog, so the timer and the
// on-connect hooks can call it; SendNowClick adds the checks and messages around it.
bool TPositionForm::SendReport(TReportKind kind)
{
    const int k = int(kind);
    // The report is stamped with ReportTime. The time typed in the date box is a separate value
    // and travels as DataTime inside ReportInputs.
    const QByteArray shown = FormatDisplayTime(ReportTime);
    TReportSendRecord record;
    bool sent = false;
    switch (kind) {
    case TReportKind::Winlink:
        sent = SendWinlinkReport(ReportInputs(), ReportTime, shown, record);
        break;
    case TReportKind::Yotreps:
        sent = SendYotrepsReport(ReportInputs(), ReportTime, shown, record);
        break;
    case TReportKind::Blog:
        // The position comes from TCurrentFix and not from the boxes, while the wind values do
        // come from the boxes. The MarineTraffic case also takes its position this way, so edits
        // in the position boxes reach these two kinds through the current fix.
        sent = ::SendBlogReport(TrimBlanks(ReportTabText(KNSendToBox)), TrimBlanks(ReportTabText(KNKeyBox)),
                                TCurrentFix::FromCurrent(), IncludeWeatherBox->isChecked(), ReportTabText(WindSpeedBox),
                                UnicodeToAnsi(WindDirectionBox->currentText()), ReportTime, shown, record);
        break;
    case TReportKind::MarineTraffic:
        sent = ::SendMarineTrafficReport(TrimBlanks(ReportTabText(MTSendToBox)), ReportTabText(MTMMSIbox),
                                         TCurrentFix::FromCurrent(), ReportTime, shown, record);
        break;
    case TReportKind::Custom: {
        // One snapshot feeds all the tag values, so they belong together. ExpandReportTags builds
        // its values from the same fields, which makes the preview show what a send would fill in.
        const TReportInputs in = ReportInputs();
        const TPositionTagValues values = ReportTagValues(in.DataTime, in.Latitude, in.Longitude, in.Course, in.Speed,
                                                          in.WindSpeed, in.WindDirection, in.Barometer);
        sent = ::SendCustomReport(CustomTemplate.get(), values, ReportTime, shown, record.LastSent, record.Hint);
        break;
    }
    // Leaves before `k` is used as an index below, since Count names no slot in the arrays.
    case TReportKind::Count:
        return false;
    }
    // A failed send leaves the stamps alone, so the next on-connect interval is still measured
    // from the last report that went out.
    if (!sent)
        return false;
    // The stamp lives in two places: LastSent is read by the on-connect hooks and the save, and
    // TimedReports carries it for the schedule. Both must change together, or the two would
    // disagree about when the kind last went out.
    LastSent[k] = record.LastSent;
    TimedReports[k].LastSent = record.LastSent;
    if (SendButton[k])
        SendButton[k]->setToolTip(AnsiToUnicode(record.Hint));
    // Written immediately, so that a restart without a regular close still knows about this send
    // and does not repeat it early.
    if (UserIni)
        UserIni->WriteString(PositionReportSectionName, ReportLastSentKey(kind), record.LastSent);
    return true;
}

void TPositionForm::SendNowClick(TReportKind kind)
{
    // Indexed by int(kind), so the order must follow TReportKind. The empty entry is the slot of
    // the custom report, which returns before the table is read.
    static const char* const validationKinds[ReportKindCount] = {"WL2K", "Yotreps", "", "Keelnotes", "MarineTraffic"};
    // Comes before every check, so the position is handed on even when the report is then refused
    // or cancelled. The kinds that send the current fix depend on it being up to date by now.
    StorePosition();
    // The custom report skips both validation and the weather question, because its content is set
    // by the template. A missing template and a failed send get different messages.
    if (kind == TReportKind::Custom) {
        if (!CustomTemplate)
            ShowMessageDialog(this, "There is no custom report template: click Setup to write one.", mtError, mbOK);
        else if (!SendReport(kind))
            ShowMessageDialog(this, "The custom report was not sent: its template has no To address.", mtError, mbOK);
        return;
    }
    // ValidateReport shows its own error dialog by default, so there is nothing more to tell the
    // user here.
    if (!ValidateReport(validationKinds[int(kind)]))
        return;
    // The order of the conditions matters: ConfirmFreshWeather may ask the user, and the kind test
    // in front keeps that question away from blog and MarineTraffic reports.
    if ((kind == TReportKind::Winlink || kind == TReportKind::Yotreps) && !ConfirmFreshWeather())
        return;
    if (!SendReport(kind))
        ShowMessageDialog(this, "The report was not sent: check its address and identifiers, and the position.",
                          mtError, mbOK);
}

// The caller takes over the returned dialog and has to run and delete it; until then the form is
// its Qt parent.
QFileDialog* TPositionForm::CreateLogFileDialog()
{
    const bool gpx = GPXFormatButton->isChecked();
    auto* dialog = new QFileDialog(this, QStringLiteral("Select File"), AnsiToUnicode(LogsFolder));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, which a new log needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    const QStringList filters = {QStringLiteral("GPX Files (*.gpx)"), QStringLiteral("CSV Files (*.csv)"),
                                 QStringLiteral("All Files (*.*)")};
    dialog->setNameFilters(filters);
    // The index follows the order of the list above: with CSV selected, `gpx` is false and entry
    // 1, the CSV filter, is preselected.
    dialog->selectNameFilter(filters.at(gpx ? 0 : 1));
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(AnsiToUnicode(ProposedNavLogFile(LogsFolder, gpx)));
    return dialog;
}

bool TPositionForm::WriteLogEntry()
{
    const TNavLogEntry entry = MakeNavLogEntry(ReportTabText(LatBox), ReportTabText(LonBox),
                                               Rules.DisplayFormat.ParseDisplayTime(ReportTabText(DateTimeBox)),
                                               ReportTabText(CourseBox), ReportTabText(SpeedBox));
    QByteArray path = ReportTabText(LogFileBox);
    // An empty box falls back to the file named in the settings, or to Log.gpx in the logs folder
    // when no settings are open.
    if (path.isEmpty())
        path = UserIni ? ReadLogFile(*UserIni, LogsFolder) : LogsFolder + "Log.gpx";
    // The format follows the radio button and not the extension of the path. NewLogSegment
    // concerns GPX alone; a CSV entry is written without it.
    const bool written = GPXFormatButton->isChecked()
                             ? WriteGpxLogEntry(path, entry, NewLogSegment, NavLogCreator())
                             : WriteCsvLogEntry(path, entry);
    // Shows the path that was really used, even after a failed write. A fallback path thereby
    // becomes the box's text, and the next save stores it.
    LogFileBox->setText(AnsiToUnicode(path));
    return written;
}

void TPositionForm::SendWinlinkReportOnConnect()
{
    // The limit is passed on as typed, so OnConnectIntervalPassed also decides what an empty or
    // unreadable limit means. The check box is tested first, so nothing is parsed while the option
    // is off.
    if (WL2KOnConnectBox->isChecked()
        && OnConnectIntervalPassed(ParseDateTimeText(LastSent[int(TReportKind::Winlink)]), ReportTabText(WL2KNoMoreThanBox), ProgramNow()))
        SendReport(TReportKind::Winlink);
}

void TPositionForm::SendBlogReportOnConnect()
{
    // Both the address and the key must be filled in, so a half-configured blog makes no send
    // attempt on each connection.
    if (KNOnConnectBox->isChecked() && !ReportTabText(KNSendToBox).isEmpty() && !ReportTabText(KNKeyBox).isEmpty()
        && OnConnectIntervalPassed(ParseDateTimeText(LastSent[int(TReportKind::Blog)]), ReportTabText(KNNoMoreThanBox), ProgramNow()))
        SendReport(TReportKind::Blog);
}

void TPositionForm::SendMarineTrafficReportOnConnect()
{
    // This tab has no "no more often than" box, so with the option ticked and an address present
    // every call attempts a report.
    if (MTOnConnectBox->isChecked() && !ReportTabText(MTSendToBox).isEmpty())
        SendReport(TReportKind::MarineTraffic);
}

void TPositionForm::SendCustomReportOnConnect(const QByteArray& callsign)
{
    // The template test comes first because its X-Via header is read further down through the same
    // pointer.
    if (!CustomTemplate || !CROnConnectBox->isChecked()
        || !OnConnectIntervalPassed(ParseDateTimeText(LastSent[int(TReportKind::Custom)]), ReportTabText(CRNoMoreThanBox),
                                    ProgramNow()))
        return;
    // The station may be listed under another name than the callsign of the connection, so both
    // are offered to the match. Without a systems list the resolved name is empty and the callsign
    // has to match by itself.
    const QByteArray resolved = SystemsList ? SystemsList->ResolveSystemName(callsign) : QByteArray();
    if (CustomReportViaMatches(CustomTemplate->GetHeader(QByteArrayLiteral("X-Via")), callsign, resolved))
        SendReport(TReportKind::Custom);
}

// Reads all the boxes again on every call, so a preview follows what is in them at that moment.
// The cost is one full snapshot per line.
QByteArray TPositionForm::ExpandReportTags(const QByteArray& line) const
{
    const TReportInputs in = ReportInputs();
    return ExpandPositionTags(line, ReportTagValues(in.DataTime, in.Latitude, in.Longitude, in.Course, in.Speed,
                                                    in.WindSpeed, in.WindDirection, in.Barometer));
}

void TPositionForm::ShowCustomPreview()
{
    // Without a template the list stays empty, and setting the empty text clears a preview left
    // from an earlier template.
    QByteArrayList lines;
    if (CustomTemplate)
        for (const QByteArray& line : CustomTemplate->Body)
            lines.append(ExpandReportTags(line));
    CRPreviewMemo->setPlainText(AnsiToUnicode(lines.join('\n')));
}

void TPositionForm::ShowFooterPreview()
{
    QByteArrayList lines;
    // The footer is read from disk on every call instead of being held in memory, so the preview
    // picks up a file that was changed in the meantime.
    ReadTextFileToStrings(UserRootPath + PositionFooterFile, lines);
    for (QByteArray& line : lines)
        line = ExpandReportTags(line);
    PFPreviewMemo->setPlainText(AnsiToUnicode(lines.join('\n')));
}

void TPositionForm::LoadReportSettings()
{
    // Without open settings the boxes keep the texts given in BuildReportTabs, and TimedReports is
    // not collected from them either.
    if (!UserIni)
        return;
    const TIniFile2& ini = *UserIni;
    const QByteArray section = PositionReportSectionName;
    LoadDataBoxes(ini);
    // The kinds are listed by name, so a newly added kind must be entered here too. For Blog the
    // keys become "KN Timed Report", "KN Send Period" and "KN Send Time".
    for (TReportKind kind : {TReportKind::Winlink, TReportKind::Yotreps, TReportKind::Custom, TReportKind::Blog,
                             TReportKind::MarineTraffic}) {
        const int k = int(kind);
        const QByteArray prefix = ReportKeyPrefix(kind);
        TimedReportBox[k]->setChecked(ini.ReadBool(section, prefix + " Timed Report", false));
        SendPeriodBox[k]->setText(AnsiToUnicode(ini.ReadString(section, prefix + " Send Period", "24")));
        SendTimeBox[k]->setText(AnsiToUnicode(ini.ReadString(section, prefix + " Send Time", "00:00")));
        LastSent[k] = ini.ReadString(section, ReportLastSentKey(kind), QByteArray());
    }
    WL2KOnConnectBox->setChecked(ini.ReadBool(section, "WL2K Send On Connect", false));
    WL2KNoMoreThanBox->setText(AnsiToUnicode(ini.ReadString(section, "WL2K No More Often Than", "24")));
    KNOnConnectBox->setChecked(ini.ReadBool(section, "KN Send On Connect", false));
    KNNoMoreThanBox->setText(AnsiToUnicode(ini.ReadString(section, "KN No More Often Than", "24")));
    MTOnConnectBox->setChecked(ini.ReadBool(section, "MT Send On Connect", false));
    CROnConnectBox->setChecked(ini.ReadBool(section, "Custom Send On Connect", false));
    CRNoMoreThanBox->setText(AnsiToUnicode(ini.ReadString(section, "Custom No More Often Than", "24")));
    const QByteArray templateFile = ReadCustomReportFilename(ini, UserRootPath);
    // Dropped before the file test, so a template file that has gone leaves a null pointer. That
    // switches off the on-connect custom report and makes the send button ask for a setup.
    CustomTemplate.reset();
    if (StoredFileExists(templateFile)) {
        CustomTemplate = LoadCustomReportTemplate(templateFile);
    }
    PFEnabledBox->setChecked(ini.ReadBool(section, PosFooterEnabledKeyName, false));
    const bool footerAll = ini.ReadBool(section, PosFooterAllKeyName, false);
    // Both calls are needed. Qt ignores unchecking the checked button of an exclusive group, so
    // with "all" on and false stored this line has no effect; checking the other button on the
    // next line is what moves the selection.
    PFAllButton->setChecked(footerAll);
    PFSelectedButton->setChecked(!footerAll);
    MTMMSIbox->setText(AnsiToUnicode(ini.ReadString(section, "MT MMSI Number", QByteArray())));
    MTSendToBox->setText(AnsiToUnicode(ini.ReadString(section, "MT SendTo Address", MarineTrafficDefaultAddress)));
    YRCallsignBox->setText(AnsiToUnicode(ReadYotrepsId(ini)));
    YRSendToBox->setText(AnsiToUnicode(ini.ReadString(section, YotrepsKey(" Address"), DefaultYotrepsAddress)));
    // The address and key of the blog are kept in their own section, while its timing keys stay
    // under the "KN" prefix in the position report section. The save follows the same split.
    KNSendToBox->setText(AnsiToUnicode(ini.ReadString(KeelnotesSection, "SendTo Address", QByteArray())));
    KNKeyBox->setText(AnsiToUnicode(ini.ReadString(KeelnotesSection, "Subject Key", QByteArray())));
    LogEnabledBox->setChecked(ini.ReadBool(section, LogEnabledKey, false));
    LogIntervalBox->setText(AnsiToUnicode(ini.ReadString(section, LogIntervalKey, "0")));
    LastLogReportTime = ParseDateTimeText(ini.ReadString(section, LogLastUpdateKey, QByteArray()));
    LogFileBox->setText(AnsiToUnicode(ReadLogFile(ini, LogsFolder)));
    const bool gpx = ini.ReadBool(section, GpxLogFormatKey, true);
    (gpx ? GPXFormatButton : CSVFormatButton)->setChecked(true);
    ShowHintBox->setChecked(ini.ReadBool(section, "Show Hints", true));
    // Comes last because it copies what the lines above have put into the boxes and LastSent.
    CollectTimedReports();
}

// SaveSettings erases the position report section first, so a key of that section that is not
// written again is lost. A new setting therefore needs its line here as well as in the load.
void TPositionForm::SaveReportSettings()
{
    if (!UserIni)
        return;
    TIniFile2& ini = *UserIni;
    const QByteArray section = PositionReportSectionName;
    auto writeTimed = [&](TReportKind kind) {
        const int k = int(kind);
        const QByteArray prefix = ReportKeyPrefix(kind);
        ini.WriteBool(section, prefix + " Timed Report", TimedReportBox[k]->isChecked());
        ini.WriteString(section, prefix + " Send Period", ReportTabText(SendPeriodBox[k]));
        ini.WriteString(section, prefix + " Send Time", ReportTabText(SendTimeBox[k]));
    };
    // An empty stamp means the kind has not been sent yet. Its key is then left out, and the load
    // reads the missing key back as empty.
    auto writeLastSent = [&](TReportKind kind) {
        if (!LastSent[int(kind)].isEmpty())
            ini.WriteString(section, ReportLastSentKey(kind), LastSent[int(kind)]);
    };
    ini.WriteString(section, YotrepsIdKey, ReportTabText(YRCallsignBox));
    SaveDataBoxes(ini);
    writeTimed(TReportKind::Winlink);
    ini.WriteBool(section, "WL2K Send On Connect", WL2KOnConnectBox->isChecked());
    ini.WriteString(section, "WL2K No More Often Than", ReportTabText(WL2KNoMoreThanBox));
    writeLastSent(TReportKind::Winlink);
    writeTimed(TReportKind::Custom);
    ini.WriteBool(section, "Custom Send On Connect", CROnConnectBox->isChecked());
    ini.WriteString(section, "Custom No More Often Than", ReportTabText(CRNoMoreThanBox));
    writeLastSent(TReportKind::Custom);
    ini.WriteBool(section, PosFooterEnabledKeyName, PFEnabledBox->isChecked());
    ini.WriteBool(section, PosFooterAllKeyName, PFAllButton->isChecked());
    writeTimed(TReportKind::Blog);
    ini.WriteBool(section, "KN Send On Connect", KNOnConnectBox->isChecked());
    ini.WriteString(section, "KN No More Often Than", ReportTabText(KNNoMoreThanBox));
    writeLastSent(TReportKind::Blog);
    ini.WriteString(KeelnotesSection, "SendTo Address", ReportTabText(KNSendToBox));
    ini.WriteString(KeelnotesSection, "Subject Key", ReportTabText(KNKeyBox));
    writeTimed(TReportKind::MarineTraffic);
    ini.WriteBool(section, "MT Send On Connect", MTOnConnectBox->isChecked());
    writeLastSent(TReportKind::MarineTraffic);
    ini.WriteString(section, "MT MMSI Number", ReportTabText(MTMMSIbox));
    ini.WriteString(section, "MT SendTo Address", ReportTabText(MTSendToBox));
    writeTimed(TReportKind::Yotreps);
    ini.WriteString(section, YotrepsKey(" Address"), ReportTabText(YRSendToBox));
    writeLastSent(TReportKind::Yotreps);
    ini.WriteBool(section, "Marine Report", MarineReportBox->isChecked());
    ini.WriteBool(section, "Show Hints", ShowHintBox->isChecked());
    // This key and the "Active Page", "Include Weather" and auto mode keys below are not read by
    // LoadReportSettings; their loading belongs to LoadWindowState.
    ini.WriteBool(section, DataInputEnabledKey, DataInputEnabledBox->isChecked());
    ini.WriteString(section, LogFileKey, ReportTabText(LogFileBox));
    ini.WriteBool(section, LogEnabledKey, LogEnabledBox->isChecked());
    ini.WriteString(section, LogIntervalKey, ReportTabText(LogIntervalBox));
    // Zero stands for no log entry so far, and no date is written for it.
    if (LastLogReportTime > 0)
        ini.WriteString(section, LogLastUpdateKey, PositionTimeStamp(LastLogReportTime));
    // The two flags are opposites: choosing CSV stores false here and true below. The load looks
    // at the GPX flag alone and takes GPX when it is missing.
    ini.WriteBool(section, GpxLogFormatKey, GPXFormatButton->isChecked());
    ini.WriteBool(section, CsvLogFormatKey, CSVFormatButton->isChecked());
    // The page is stored by position, so inserting or moving a tab in BuildReportTabs makes a
    // saved number point to another page.
    ini.WriteInteger(section, "Active Page", PageControl->currentIndex());
    ini.WriteBool(section, "Include Weather", IncludeWeatherBox->isChecked());
    // The auto mode has no flag of its own here: it counts as on when the close button reads
    // "Hide". The caption is thus part of the logic, and renaming or translating it would store
    // the mode as off.
    ini.WriteBool(section, AutoModeKey, CloseButton->text() == QStringLiteral("Hide"));
}
