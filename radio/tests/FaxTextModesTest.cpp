// The fax window's text modes against a scripted Kantronics controller on a pseudo-terminal pair
// (each reception gives its text file, sidecar and message), the received text's line ends, the
// settings dialog's round trip and the model check over a made-up port list.

#include "SerialKam.h"

#include "BvDialogs.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "DecoderSeams.h"
#include "FaxModeForm.h"
#include "FaxReceptionForm.h"
#include "FaxTextModes.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "KAMDriver.h"
#include "Mail.h"
#include "ProgramClock.h"
#include "RadioControl.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "ThreadStringList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Lets the window own a radio control without a radio: each override returns at once with success
// or with nothing pending, so no port is opened and nothing has to be waited for.
class FaxTestRadio : public TRadioControl
{
public:
    void Resume() override {}
    bool OpenRadioPort() override { return true; }
    void CloseRadioPort() override {}
    void ClearCommands() override {}
    bool IsCommandPending() override { return false; }
    bool Stop() override { return true; }
};

// A file that cannot be opened reads as empty, so a missing file also passes a check that some
// text is absent. Such checks need a positive check on the same file beside them.
QByteArray FaxTestRead(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The station's modem is a KAM on the pseudo-terminal; the window takes it from the decoder list.
class FaxTextModes : public ::testing::Test
{
protected:
    // Everything a window reads while it is set up has to stand before OpenWindow: the stores, the
    // fax folder, the modem entries and the two creators. A test changes settings between SetUp
    // and OpenWindow.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toLocal8Bit() + '/';
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        // FaxFilesFolder is global and outlives the test, so its value is kept here for TearDown.
        // This comes before the skip below because googletest runs TearDown for a skipped test
        // too.
        savedFaxFolder_ = FaxFilesFolder;
        FaxFilesFolder = root_ + "fax/";
        QDir().mkpath(QString::fromLocal8Bit(FaxFilesFolder));
        if (!kam_.Start())
            GTEST_SKIP() << "no pseudo-terminal pair";
        CommonIni->WriteString("Hardware", "DecoderType", "KAM");
        CommonIni->WriteString("Hardware", "KAM Port", kam_.Description("57600,N,8,1"));
        // The window makes its own driver, so the short waits are set in the creator.
        // CommandTimeout is a fraction of a day: 1.0 / 86400 is one second.
        InstallDriverCreator(TDriverFamily::KAM, [](const QByteArray& type) -> std::unique_ptr<TDecoder> {
            auto driver = std::make_unique<TKAMControl>(type);
            driver->CommandTimeout = 1.0 / 86400;
            driver->FailedStartPauseMs = 5;
            return driver;
        });
        InstallRadioControlCreator([] { return std::make_unique<FaxTestRadio>(); });
    }
    // The window goes first, while its driver, the pseudo-terminal and the stores still exist. The
    // pointer is null when no window was opened, and deleting null does nothing. The creators are
    // global and are cleared for the tests that follow.
    void TearDown() override
    {
        delete form_;
        InstallDriverCreator(TDriverFamily::KAM, nullptr);
        InstallRadioControlCreator(nullptr);
        FaxFilesFolder = savedFaxFolder_;
    }
    // Opens the window with its questions and messages caught by the fixture. Both hooks are set
    // before SetUpModem, so whatever it asks comes here and no dialog waits for a user. A failed
    // ASSERT in here ends only this helper, not the test that called it.
    void OpenWindow()
    {
        form_ = new TFaxForm(nullptr);
        // close() must leave the object alive, because TearDown deletes it; with the attribute on
        // it would be deleted twice.
        form_->setAttribute(Qt::WA_DeleteOnClose, false);
        // A pseudo-terminal has no CTS line: the operator answers Ignore to that question.
        form_->Ask = [this](const QByteArray& text, bool withIgnore, bool*) {
            // The CTS question is counted apart, so that asked_ holds only the other questions and
            // a test can require it to be empty.
            if (text.startsWith("No Ready signal (CTS)") && withIgnore) {
                ++ctsQuestions_;
                return int(mbIgnoreBtn);
            }
            asked_ << text;
            return int(mbOKBtn);
        };
        // Takes the place of the message filing and reports success. The body lines are joined
        // with CR LF between them, so a kept message has no line end after its last line.
        form_->Picture().Route = [this](TMail* mail, const QByteArray& source, const QByteArray& event) {
            messages_ << mail->Body.join("\r\n");
            EXPECT_EQ(source, "Fax");
            EXPECT_EQ(event, "Received");
            return true;
        };
        form_->SetUpModem();
        ASSERT_TRUE(form_->ErrorText().isEmpty()) << form_->ErrorText().constData();
        ASSERT_NE(form_->Driver(), nullptr);
    }
    // Runs the window's ticks until `done` holds (five seconds at most).
    template <typename Done>
    bool TickUntil(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        // The condition is tested before the first tick, so one that already holds runs no tick.
        // The short sleep leaves the pseudo-terminal time to deliver between ticks.
        while (!done()) {
            if (timer.elapsed() > 5000)
                return false;
            form_->Tick();
            QThread::msleep(5);
        }
        return true;
    }
    // Sends one piece as a KAM data frame and ticks until the reception holds it in its converted
    // form: for "cq de aa1bb\n" it waits for "CQ DE AA1BB\r\n". The result is the whole reception
    // so far, not just this piece. A timeout is recorded as a failure, but the test goes on.
    QByteArray Received(const QByteArray& text)
    {
        kam_.Send(KamDataFrame('2', '0', text));
        EXPECT_TRUE(TickUntil([&] { return form_->TextReception().Text().contains(FaxReceivedText(text)); }));
        return form_->TextReception().Text();
    }

    // Members are destroyed in reverse order, so the controller and the stores are gone before the
    // temporary folder is removed. Keep dir_ first.
    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedFaxFolder_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    TSerialKam kam_;
    // Owned by the fixture: made in OpenWindow and deleted in TearDown.
    TFaxForm* form_ = nullptr;
    QByteArrayList asked_;
    int ctsQuestions_ = 0;
    QByteArrayList messages_;
};

// Walks one window through FEC, RTTY and CW. Each change of mode, and the close at the end, must
// file the running reception, so the message count rises by one at each step. The files are
// compared again after the close.
TEST_F(FaxTextModes, EachTextModeFilesItsTextSidecarAndMessage)
{
    UserIni->WriteString("WxFax", "Initial Mode", "FEC");
    UserIni->WriteString("WxFax", "Morse WPM", "20");
    OpenWindow();
    // The first ticks initialise the modem and start the mode chosen at the last close.
    ASSERT_TRUE(TickUntil([&] { return form_->ModeActive(); })) << form_->Panels[0]->text().toStdString();
    EXPECT_EQ(form_->ModeCode(), FaxModeFEC);
    EXPECT_TRUE(form_->FECbutton->isChecked());
    EXPECT_EQ(form_->Panels[0]->text(), QStringLiteral("FEC Mode"));
    // The name has to be copied now, since TextFileName changes to the next reception's file when
    // the mode changes.
    const QByteArray fecFile = form_->Picture().TextFileName;
    EXPECT_TRUE(form_->windowTitle().startsWith(QStringLiteral("FEC: ")));
    // The sidecar exists from the start of a reception and carries this line only while it runs;
    // the loop at the end checks that filing took it out.
    EXPECT_TRUE(FaxTestRead(FaxChangeExtension(fecFile, ".hdr")).contains("Status=Running\r\n"));
    Received("zczc navtex\r\nline two\r\n");

    // Straight to RTTY: the FEC reception is filed first.
    ASSERT_TRUE(form_->SetTextMode(FaxModeRTTY));
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("Decoder Mode: FEC"));
    EXPECT_TRUE(messages_[0].contains("ZCZC NAVTEX\r\nLINE TWO"));
    EXPECT_EQ(FaxTestRead(fecFile), "ZCZC NAVTEX\r\nLINE TWO\r\n");
    const QByteArray rttyFile = form_->Picture().TextFileName;
    EXPECT_NE(rttyFile, fecFile);  // the same minute never overwrites
    Received("ryry\rtest");

    // click() does nothing on a disabled button, so it is enabled first. This mode is started
    // through the button, where RTTY above was started by a direct call.
    form_->MorseButton->setEnabled(true);
    form_->MorseButton->click();
    ASSERT_EQ(form_->ModeCode(), FaxModeCW);
    ASSERT_EQ(messages_.size(), 2);
    // The text sent ended in "test" with no line end; filing closes the open last line with CR LF.
    EXPECT_EQ(FaxTestRead(rttyFile), "RYRY\r\nTEST\r\n");
    const QByteArray cwFile = form_->Picture().TextFileName;
    Received("cq de aa1bb\n");

    form_->close();
    ASSERT_EQ(messages_.size(), 3);
    EXPECT_EQ(FaxTestRead(cwFile), "CQ DE AA1BB\r\n");
    EXPECT_TRUE(asked_.isEmpty()) << asked_.join('|').constData();
    EXPECT_EQ(ctsQuestions_, 1);  // asked once; Ignore holds for the window

    struct {
        // The speed is the line expected between the mode and the start time. FEC has none, so
        // there "Start Time=" must follow the mode directly. The 20 is the value stored at the top
        // of the test, while 50 is what the window uses with no baud stored.
        QByteArray file, mode, speed;
    } const expected[] = {{fecFile, "FEC", ""}, {rttyFile, "RTTY", "Baud=50\r\n"}, {cwFile, "CW", "WPM=20\r\n"}};
    QByteArrayList names;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.mode.constData());
        const QByteArray sidecar = FaxTestRead(FaxChangeExtension(e.file, ".hdr"));
        EXPECT_TRUE(sidecar.startsWith("Decoder Mode=" + e.mode + "\r\n" + e.speed + "Start Time=")) << sidecar.constData();
        EXPECT_TRUE(sidecar.contains("FileName=" + e.file + "\r\n"));
        EXPECT_TRUE(sidecar.contains("Timer=Manual\r\n"));
        EXPECT_FALSE(sidecar.contains("Status="));
        names << e.file;
    }
    // std::unique drops only equal neighbours, so the names are sorted first. If it returns the
    // old end, no two receptions shared a file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    // The modem was put into each mode with the boxes' values.
    const QByteArrayList commands = kam_.Commands();
    EXPECT_TRUE(commands.contains("R 50"));
    EXPECT_TRUE(commands.contains("CW 20"));
    EXPECT_EQ(UserIni->ReadString("WxFax", "Initial Mode", ""), "CW");  // the mode on at the close
}

TEST_F(FaxTextModes, ASlowPortIsWarnedOfAndRefusesFax)
{
    // Replaces the 57600 entry from SetUp. It must be written before OpenWindow, which sets up the
    // modem from it.
    CommonIni->WriteString("Hardware", "KAM Port", kam_.Description("9600,N,8,1"));
    OpenWindow();
    // The first tick warns; then the initial mode, fax, is refused.
    ASSERT_TRUE(TickUntil([&] { return asked_.size() >= 2; }));
    EXPECT_EQ(asked_[0], "Modem Baud Rate must be at least 38400 to use FAX mode.\r\n"
                         "(Change this in Brevant's Options window)");
    EXPECT_EQ(asked_[1], "Modem Baud Rate must be at least 38400 for Fax mode!\r\n"
                         "(Change this in Brevant's Options window)");
    EXPECT_FALSE(form_->FaxModeOn());
    EXPECT_TRUE(form_->SetTextMode(FaxModeFEC));  // the text modes need no speed
}

TEST_F(FaxTextModes, AnRttyStartFailureSaysWhy)
{
    OpenWindow();
    kam_.SetSilent(true);  // the modem stops answering
    // Cuts the creator's one second to a fifth of a second, so that waiting for the silent modem
    // stays short. The driver can be reached here because OpenWindow has already set it up.
    form_->Driver()->CommandTimeout = 0.2 / 86400;
    EXPECT_FALSE(form_->SetTextMode(FaxModeRTTY));
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_[0].startsWith("Modem initialization failed!")) << asked_[0].constData();
    // A failed start must leave nothing half on: the panel shows the failure, the button is up
    // again and no text file is named.
    EXPECT_EQ(form_->Panels[0]->text(), QStringLiteral("Init Fail"));
    EXPECT_FALSE(form_->RTTYbutton->isChecked());
    EXPECT_TRUE(form_->Picture().TextFileName.isEmpty());
}

// The rule depends on the whole piece. If it holds a line feed, each LF becomes CR LF and the CRs
// are dropped; if it holds none, each CR becomes CR LF. So "ab\rcd\r" gives two lines, while the
// CRs in "a\r\rb\n" give none.
TEST(FaxReceivedText, LineEndsAndCapitals)
{
    struct {
        QByteArray in, out;
    } const cases[] = {
        {"ab\r\ncd\r\n", "AB\r\nCD\r\n"},
        {"ab\rcd\r", "AB\r\nCD\r\n"},
        {"ab\ncd\n", "AB\r\nCD\r\n"},
        {"a\r\rb\n", "AB\r\n"},  // with a line feed in the text, CRs go
        {"plain", "PLAIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.constData());
        EXPECT_EQ(FaxReceivedText(c.in), c.out);
    }

    // Piece after piece: a CR LF split in two ends one line.
    struct {
        QByteArrayList in;
        QByteArray out;
    } const pieces[] = {
        {{"ab\r", "\ncd\r\n"}, "AB\r\nCD\r\n"},
        {{"ab\r", "\n", "\ncd"}, "AB\r\n\r\nCD"},  // the second LF is an empty line
        {{"ab\r", "cd\r"}, "AB\r\nCD\r\n"},
        {{"ab\n", "\ncd"}, "AB\r\n\r\nCD"},
    };
    for (const auto& c : pieces) {
        SCOPED_TRACE(c.in.join('|').constData());
        // Carries from one piece to the next whether the last one ended in CR, and starts afresh
        // for each case. With "ab\r", "\n", "\ncd" the first gives "AB\r\n", the second only
        // completes that CR and adds nothing, and the third gives "\r\nCD".
        bool crEnded = false;
        QByteArray out;
        for (const QByteArray& piece : c.in)
            out += FaxReceivedText(piece, crEnded);
        EXPECT_EQ(out, c.out);
    }
}

TEST(FaxTextReception, ALongReceptionIsFiledInPieces)
{
    // Text that never stops (lines, or one line without end) is filed piece by piece: nothing is
    // held past the limit and every byte is in one of the files and messages.
    struct {
        const char* name;
        QByteArray unit;
    } const cases[] = {{"lines", "ZCZC NAVTEX LINE\r\n"}, {"no line end", "RYRYRYRYRY"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        TFaxPicture picture;
        QByteArrayList files, bodies;
        picture.Route = [&](TMail* mail, const QByteArray&, const QByteArray&) {
            // The route is called while TextFileName still names the piece being filed, so
            // files[i] and bodies[i] belong together.
            files << picture.TextFileName;
            bodies << mail->Body.join("\r\n");
            return true;
        };
        TFaxTextReception reception(picture);
        const QByteArray caption = reception.Start(*FaxTextModeOf(FaxModeFEC), dir.path().toLocal8Bit() + '/',
                                                   ProgramNow(), 518.0, 0);
        QByteArray sent, lastCaption = caption;
        // Sending a little more than three times the limit makes Append file three pieces by
        // itself and leaves a rest for File, which gives the four files counted below.
        while (sent.size() < 3 * TFaxTextReception::MaxTextLength + 1000) {
            const QByteArray chunk = c.unit.repeated(50);
            sent += chunk;
            // Append returns an empty caption as long as the text goes on in the same file. A
            // caption means that a piece was filed and a new one begun, so it must differ from the
            // last.
            const QByteArray newCaption = reception.Append(chunk);
            if (!newCaption.isEmpty()) {
                EXPECT_NE(newCaption, lastCaption);
                EXPECT_TRUE(newCaption.startsWith("FEC: "));
                lastCaption = newCaption;
            }
            ASSERT_LE(reception.Text().size(), TFaxTextReception::MaxTextLength);
        }
        ASSERT_EQ(files.size(), 3);
        ASSERT_TRUE(reception.File());
        ASSERT_EQ(files.size(), 4);
        QByteArray filed;
        for (int i = 0; i < files.size(); ++i) {
            const QByteArray text = FaxTestRead(files[i]);
            // The two extra bytes are the CR LF that filing adds to a piece cut in the middle of a
            // line.
            EXPECT_LE(text.size(), TFaxTextReception::MaxTextLength + 2);
            EXPECT_TRUE(bodies[i].contains("Decoder Mode: FEC"));
            EXPECT_TRUE(FaxTestRead(FaxChangeExtension(files[i], ".hdr")).contains("Timer=Manual\r\n"));
            filed += text;
        }
        // Sorting loses the order of filing, so it has to come after the loop that joins the texts
        // and pairs files with bodies.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(std::unique(files.begin(), files.end()), files.end());
        if (c.unit.endsWith("\r\n")) {
            EXPECT_TRUE(filed == sent);  // pieces end at line ends
        } else {
            // Here each piece gained a CR LF that was never sent; without them the pieces must add
            // up to exactly what was sent.
            EXPECT_TRUE(filed.replace("\r\n", "") == sent);
        }
    }
}

// A modem with no port behind it that always counts as open and ready, so a test brings about a
// lost link only by setting HostLinkLost. The type given here appears in the window's messages.
class FaxDialogDecoder : public TDecoder
{
public:
    FaxDialogDecoder() : TDecoder(QByteArrayLiteral("PTC-IIex")) {}
    bool Initialize(int) override { return true; }
    bool IsPortOpen() override { return true; }
    bool IsPortReady() override { return true; }
};

TEST(FaxSettingsDialog, RoundTripsItsValuesAndKeys)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(dir.path().toLocal8Bit() + '/');
    // Stored before the window is made, because the dialog is expected to show these values
    // through it.
    UserIni->WriteString("WxFax", "DefaultSizeLimit", "1800");
    UserIni->WriteBool("WxFax", "Grayscale", true);
    UserIni->WriteBool("WxFax", "Fax Hostmode Disabled", true);
    FaxDialogDecoder driver;
    auto* fax = new TFaxForm(nullptr, &driver);
    // The test deletes both the window and the dialog itself, so closing must not. The window only
    // borrows the driver, which lives on the stack and has to outlast it.
    fax->setAttribute(Qt::WA_DeleteOnClose, false);
    fax->FaxControl().LPM = 90;  // measured
    fax->Picture().ThresholdSetting = 0.5;

    auto* dialog = new TFaxModeForm(fax);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // The global points to the open dialog: the constructor sets it and the destructor clears it,
    // as checked after the delete below.
    EXPECT_EQ(FaxModeForm, dialog);
    // The button ids are the LPM and IOC values themselves, with 0 for no fixed value. The
    // measured 90 is preselected, and OK then stores it as the setting.
    EXPECT_EQ(dialog->LPMgroup->checkedId(), 90);
    EXPECT_EQ(dialog->IOCgroup->checkedId(), 0);
    EXPECT_TRUE(dialog->GrayRadio->isChecked());
    // The box says the opposite of the stored key: "Fax Hostmode Disabled" is true, so the box is
    // off. Checking it below must bring the key back as false.
    EXPECT_FALSE(dialog->HostmodeBox->isChecked());
    EXPECT_EQ(dialog->FaxLinesBox->text(), QStringLiteral("1800"));
    // The bar runs on a scale of 255: 0.5 * 255 = 127.5, rounded to 128. The other way, 51 / 255
    // gives the 0.2 expected after OK.
    EXPECT_EQ(dialog->ThreshBar->value(), 128);

    dialog->IOCgroup->button(288)->setChecked(true);
    dialog->BWRadio->setChecked(true);
    dialog->HostmodeBox->setChecked(true);
    dialog->ShowPhaseBox->setChecked(true);
    dialog->ThreshBar->setValue(51);
    dialog->FaxLinesBox->setText(QStringLiteral("99999999"));  // bounded
    dialog->OKbutton->click();
    EXPECT_EQ(fax->Reception().LPMSetting, 90);
    EXPECT_EQ(fax->Reception().IOCSetting, 288);
    EXPECT_EQ(fax->FaxControl().IOC, 0);  // outside fax mode the decoder keeps its own
    EXPECT_TRUE(fax->FaxControl().ShowPhaseBars);
    EXPECT_DOUBLE_EQ(fax->Picture().ThresholdSetting, 0.2);
    EXPECT_EQ(fax->Picture().MaxFaxLines, FaxHighestMaxLines);
    delete dialog;
    EXPECT_EQ(FaxModeForm, nullptr);

    fax->close();
    // A fresh object knows only what is in the store, so these checks show that the values got
    // there and not just into the window.
    TFaxWindowSettings reread;
    reread.Load(*UserIni);
    EXPECT_EQ(reread.MaxFaxLines, FaxHighestMaxLines);
    EXPECT_FALSE(reread.Grayscale);
    EXPECT_FALSE(reread.FaxHostmodeDisabled);
    // Read with true as the default, so only a stored false passes; a missing key would fail.
    EXPECT_FALSE(UserIni->ReadBool("WxFax", "AutoFaxMode", true));
    delete fax;

    // And the settings' own round trip, key by key.
    TFaxWindowSettings written;
    written.MorseWPM = "25";
    written.RTTYBaud = "75";
    written.RTTYShift = "170";
    written.RTTYInvert = false;
    written.FECShift = "850";
    written.FECInvert = true;
    written.InitialMode = "CW";
    written.AutoTrack = false;
    written.Save(*UserIni);
    TFaxWindowSettings read;
    read.Load(*UserIni);
    EXPECT_EQ(read.MorseWPM, "25");
    EXPECT_EQ(read.RTTYBaud, "75");
    EXPECT_EQ(read.RTTYShift, "170");
    EXPECT_FALSE(read.RTTYInvert);
    EXPECT_EQ(read.FECShift, "850");
    EXPECT_TRUE(read.FECInvert);
    EXPECT_EQ(read.InitialMode, "CW");
    EXPECT_FALSE(read.AutoTrack);
}

TEST(FaxSettingsDialog, MaxFaxLinesIsBounded)
{
    // Text that is not a number gives 2200, not the lower bound. "5" and "-3" are numbers and are
    // raised to the lowest value; 8000 passes unchanged and 8001 is cut to the highest.
    const struct {
        QByteArray text;
        int lines;
    } cases[] = {{"abc", 2200}, {"", 2200}, {"1500", 1500}, {"5", FaxLowestMaxLines}, {"-3", FaxLowestMaxLines},
                 {"8000", 8000}, {"8001", FaxHighestMaxLines}, {"2000000000", FaxHighestMaxLines}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(FaxMaxLinesFromText(c.text), c.lines);
    }
}

TEST(FaxModelCheck, PicksTheModemFromThePortList)
{
    // Each entry is "port=device name". The seams hold this list by reference, so filling it in
    // the loop below changes what they find for the next case.
    QByteArrayList pairs;
    TDecoderSeams seams;
    // Splits at the '=' and takes the first entry whose device name matches exactly: "SCS
    // PTC-IIusb" finds "COM7". The port is left untouched when nothing matches.
    seams.FindComPortByDeviceName = [&](const QByteArray& device, QByteArray& port) {
        for (const QByteArray& pair : pairs)
            if (pair.mid(pair.indexOf('=') + 1) == device) {
                port = pair.left(pair.indexOf('='));
                return true;
            }
        return false;
    };
    seams.ComPortHasDeviceName = [&](const QByteArray& device, const QByteArray& port) {
        // The stored port may carry a baud rate, which the list does not: "COM7:115200" is cut to
        // "COM7" and looked up as "COM7=SCS PTC-IIusb".
        return pairs.contains(port.left(port.indexOf(':')) + '=' + device);
    };
    ScopedDecoderSeams scoped(seams);
    const struct {
        QByteArrayList ports;
        QByteArray type, port, wantType, wantPort;
        bool changed;
    } cases[] = {
        {{"COM1=USB Serial", "COM7=SCS PTC-IIusb", "COM9=SCS DRAGON 7400"}, "", "<none>", "DR-7400", "COM9:115200", true},
        {{"COM7=SCS PTC-IIusb", "COM8=SCS DRAGON 7800"}, "", "", "DR-7800", "COM8:115200", true},
        {{"COM7=SCS PTC-IIIusb"}, " ", "COM2", "PTC-IIIusb", "COM7:115200", true},
        {{"COM1=USB Serial"}, "", "COM1", "PTC-II", "", false},
        {{"COM7=SCS PTC-IIusb"}, "PTC-IIusb", "COM4:115200", "PTC-IIusb", "COM7:115200", true},
        {{"COM7=SCS PTC-IIusb"}, "PTC-IIusb", "COM7:115200", "PTC-IIusb", "COM7:115200", false},
        {{"COM5=SCS DRAGON 7800"}, "DR-7800", "COM4", "DR-7800", "COM5:115200", true},
        {{"COM5=SCS DRAGON 7400"}, "DR-7400", "COM4", "DR-7400", "COM4", false},
        {{}, "KAM", "<none>", "KAM", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.type + "/" + c.port).constData());
        pairs = c.ports;
        const TFaxModemChoice choice = FaxModelCheck(c.type, c.port);
        EXPECT_EQ(choice.ModemType, c.wantType);
        EXPECT_EQ(choice.Port, c.wantPort);
        EXPECT_EQ(choice.Changed, c.changed);
    }
}

}  // namespace

namespace {

TEST(FaxLinkCheck, IgnoreStopsTheChecksAndJustCloseIsRemembered)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(dir.path().toLocal8Bit() + '/');
    // Both runs share one store, so Ignore must come first: the OK run stores "Close On CTS false"
    // as true, and the Ignore run expects it to be unset.
    for (const bool ignore : {true, false}) {
        SCOPED_TRACE(ignore ? "Ignore" : "OK, just close");
        FaxDialogDecoder driver;
        auto* fax = new TFaxForm(nullptr, &driver);
        fax->setAttribute(Qt::WA_DeleteOnClose, false);
        fax->show();
        QByteArrayList asked;
        // Ticks the box in both runs, although only OK may store it: with Ignore the tick must
        // have no effect. The pointer is tested because a question can come without a box.
        fax->Ask = [&](const QByteArray& text, bool withIgnore, bool* checked) {
            asked << text;
            EXPECT_TRUE(withIgnore);
            if (checked)
                *checked = true;
            return int(ignore ? mbIgnoreBtn : mbOKBtn);
        };
        // With the link still good a tick must ask nothing, so the question below can only come
        // from HostLinkLost.
        fax->Tick();
        EXPECT_TRUE(asked.isEmpty());
        driver.HostLinkLost = true;
        fax->Tick();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0], "Communications with the PTC-IIex have been lost.\r\n(no reponse from modem)\r\n"
                            "Fax window will be closed.");
        if (ignore) {
            EXPECT_EQ(fax->Panels[1]->text(), QStringLiteral("ERROR: Comm's Lost, re-init"));
        }
        // The link is still lost, yet no second question may come: after Ignore the checks are
        // off, and after OK the window is closed.
        fax->Tick();
        EXPECT_EQ(asked.size(), 1);
        EXPECT_EQ(fax->isVisible(), ignore);
        EXPECT_EQ(CommonIni->ReadBool("Hardware", "Close On CTS false", false), !ignore);
        delete fax;
    }
}

// The modem hands text over in pieces as it decodes it: a CR LF split between two pieces gave two
// line ends, and text handed over but not yet read by a tick was lost when the window closed.
TEST_F(FaxTextModes, LineEndsSplitBetweenPiecesAndTextWaitingAtTheClose)
{
    UserIni->WriteString("WxFax", "Initial Mode", "FEC");
    OpenWindow();
    ASSERT_TRUE(TickUntil([&] { return form_->ModeActive(); }));
    const QByteArray file = form_->Picture().TextFileName;
    Received("line one\r");
    // The LF belongs to the CR that ended the piece before. The reception must hold "LINE
    // ONE\r\nLINE TWO\r\n" with no empty line between, as the text box and the file confirm.
    Received("\nline two\r\n");
    EXPECT_EQ(form_->TextBox->toPlainText(), QStringLiteral("LINE ONE\nLINE TWO\n"));

    // The last words reach the driver; the window closes before a tick reads them.
    kam_.Send(KamDataFrame('2', '0', "last words"));
    TDecoder* driver = form_->Driver();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Polls the driver directly and not through Tick, which would take the text out of the
        // queue. The loop ends once something is waiting there, so the close is what has to read
        // it. The queue pointer may be null and is tested first.
        driver->PollAndCheckPending();
        TThreadStringList* queue = driver->ChannelReceiveQueue(driver->PactorChannel);
        if ((queue && queue->Count() > 0) || waited.elapsed() > 5000)
            break;
        QThread::msleep(5);
    }
    // The close has to empty the queue before it files, or "LAST WORDS" would be missing from both
    // the file and the message.
    form_->close();
    EXPECT_EQ(FaxTestRead(file), "LINE ONE\r\nLINE TWO\r\nLAST WORDS\r\n");
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].endsWith("Timer: Manual\r\nLINE ONE\r\nLINE TWO\r\nLAST WORDS")) << messages_[0].constData();
}

}  // namespace
