/*
 * Checks the position reports and journal entries that are posted as mail, down to their exact
 * header and body lines. Inputs come from two helpers, one with the texts of the report form and
 * one with a numeric fix, and a test changes just the part it is about. The Build functions return
 * a message to look at, while the Send functions also pass it to the router, which is replaced
 * here by a recorder. That recorder and a fixed clock must be in place before anything is sent, as
 * fallback times come from the clock.
 */
#include "PositionReports.h"

#include "DateTimeUtils.h"
#include "Mail.h"
#include "StoreSeams.h"
#include "NumberText.h"
#include "Position.h"
#include "PositionWindow.h"

#include <map>

#include <gtest/gtest.h>

namespace {

// The messages the router was given, with the route they took.
struct PostedMessages {
    // The three lists grow together, so the same index in each belongs to the same message.
    QByteArrayList Sources;
    std::vector<QByteArrayList> Headers, Bodies;

    // The returned hook keeps a pointer to this object, so the object has to outlive the seams.
    // The tests therefore declare it before ScopedStoreSeams, which is then destroyed first.
    TStoreSeams Seams()
    {
        TStoreSeams seams;
        seams.RouteMessage = [this](TMail& mail, const QByteArray& source, const QByteArray& event) {
            EXPECT_EQ(event, QByteArray("Post"));
            Sources.append(source);
            // Header and Body are copied because the mail is handed over by reference and the
            // tests look at it after the send has returned.
            Headers.push_back(mail.Header);
            Bodies.push_back(mail.Body);
            // True tells the sender that the message was accepted. The Send functions that the
            // tests expect to succeed depend on it.
            return true;
        };
        return seams;
    }
};

// A complete report of a boat under way, with the values as text like in the form. The time is
// 06:00 while the tests set the clock to 07:00, so a report that takes the wrong one of the two
// shows it.
TReportInputs Moving()
{
    TReportInputs in;
    in.DataTime = EncodeDateTime(2024, 3, 2, 6, 0);
    in.Latitude = QByteArrayLiteral("47 36.12N");
    in.Longitude = QByteArrayLiteral("122 20.25W");
    in.Course = QByteArrayLiteral("270");
    in.Speed = QByteArrayLiteral("5.46");
    return in;
}

QByteArrayList Lines(const TReportInputs& in)
{
    QByteArrayList body;
    AddReportLines(in, body);
    return body;
}

} // namespace

TEST(PositionReportsTest, ReportLinesByCase)
{
    // Each case changes the inputs of Moving and names lines that must or must not appear. Whole
    // lines are compared, not parts: an absent "COURSE: 270T" says nothing about a course line
    // with another value.
    struct Case {
        const char* name;
        std::function<void(TReportInputs&)> change;
        QByteArrayList present, absent;
    };
    // The first cases cover speed and missing data. 5.46 is rounded to 5.5, 12.3 loses its
    // decimal, and at 0.4 course and speed are both left out. Without a latitude the course goes
    // too, but an unusable time still leaves its label with nothing after it.
    const Case cases[] = {
        {"moving", [](TReportInputs&) {},
         {"TIME: 2024/03/02 06:00", "LATITUDE: 47-36.12N", "LONGITUDE: 122-20.25W", "COURSE: 270T", "SPEED: 5.5"},
         {"MARINE: NO"}},
        {"slow", [](TReportInputs& in) { in.Speed = "0.4"; }, {"LATITUDE: 47-36.12N"}, {"COURSE: 270T", "SPEED: 0.4"}},
        {"fast", [](TReportInputs& in) { in.Speed = "12.3"; }, {"SPEED: 12"}, {}},
        {"no position", [](TReportInputs& in) { in.Latitude.clear(); }, {"TIME: 2024/03/02 06:00"}, {"COURSE: 270T"}},
        {"bad time", [](TReportInputs& in) { in.DataTime = 0; }, {"TIME: "}, {}},
        {"barometer in inches",
         [](TReportInputs& in) {
             // No flag says inches, so the size of the number has to decide. 29.92 inches times
             // 33.864 is 1013.2 hPa, the trend of -0.06 becomes -2.03 and is written as -2, and 77
             // °F is (77 - 32) * 5 / 9 = 25.0 °C.
             in.IncludeWeather = true;
             in.Barometer = "29.92";
             in.BaroTrend = "-0.06";
             in.AirTemp = "77";
             in.Fahrenheit = true;
         },
         {"MARINE: NO", "BARO: 1013.2", "TREND: -2", "AIR_TEMP: 25.0C"},
         {}},
        {"negative trend keeps its decimal",
         [](TReportInputs& in) {
             // 1013 is hPa already, so neither the pressure nor its trend is converted.
             in.IncludeWeather = true;
             in.Barometer = "1013";
             in.BaroTrend = "-2.5";
         },
         {"BARO: 1013", "TREND: -2.5"},
         {}},
        {"no barometer, no temperatures",
         [](TReportInputs& in) {
             // With the barometer left empty, the trend and the air temperature are left out
             // although both were entered.
             in.IncludeWeather = true;
             in.AirTemp = "25";
             in.BaroTrend = "1";
         },
         {"MARINE: NO"},
         {"AIR_TEMP: 25.0C", "TREND: 1"}},
        {"marine heights",
         [](TReportInputs& in) {
             // With Feet set, 6 * 0.3048 = 1.83 is written as 1.8M and 4.5 * 0.3048 = 1.37 as
             // 1.4M. The unit typed after the swell height does not disturb the number.
             in.IncludeWeather = true;
             in.MarineReport = true;
             in.WindSpeed = "15.4";
             in.WindDirection = "SW";
             in.WaveHeight = "6";
             in.Feet = true;
             in.SwellHeight = "4.5 ft";
             in.SwellDirection = "270T";
             in.CloudCover = "40";
         },
         {"MARINE: YES", "WIND_SPEED: 15", "WIND_DIR: SW", "WAVE_HT: 1.8M", "SWELL_HT: 1.4M", "SWELL_DIR: 270T",
          "CLOUDS: 40%"},
         {}},
        {"metres keep their decimals",
         [](TReportInputs& in) {
             in.IncludeWeather = true;
             in.MarineReport = true;
             in.Barometer = "1013";
             // Feet is not set, so the height is taken as metres and keeps its value.
             in.WaveHeight = "1.5";
         },
         {"WAVE_HT: 1.5M"},
         {}},
        {"weather left out",
         [](TReportInputs& in) {
             // Without weather even the MARINE line is missing, so a barometer value left in the
             // form does not get into the report.
             in.IncludeWeather = false;
             in.Barometer = "1013";
         },
         {},
         {"BARO: 1013", "MARINE: NO"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh inputs for each case, so that no change carries over into the next one.
        TReportInputs in = Moving();
        c.change(in);
        const QByteArrayList body = Lines(in);
        for (const QByteArray& line : c.present)
            EXPECT_TRUE(body.contains(line)) << line.constData() << " in " << body.join('|').constData();
        for (const QByteArray& line : c.absent)
            EXPECT_FALSE(body.contains(line)) << line.constData();
    }
}

TEST(PositionReportsTest, WinlinkReportIsPostedWithItsFieldsAndRecorded)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 7, 0));
    PostedMessages posted;
    ScopedStoreSeams seams(posted.Seams());
    TReportInputs in = Moving();
    in.CopyToYotreps = true;
    // The line break must not reach the report, where each line is a field of its own. It comes
    // out as "; " in the body below.
    in.Comment = QByteArrayLiteral("Anchored\r\nAll well");

    TReportSendRecord record;
    EXPECT_TRUE(SendWinlinkReport(in, EncodeDateTime(2024, 3, 2, 6, 0), "2024/03/02 06:00:00", record));
    ASSERT_EQ(posted.Sources, QByteArrayList{"auto"});
    EXPECT_EQ(posted.Headers[0],
              (QByteArrayList{"X-To: QTH", "Subject: POSITION REPORT", "X-Type: Radio; Outmail", "X-Via: WL2K",
                              "X-WL2K-Type: Position Report", "X-Priority: 2"}));
    EXPECT_EQ(posted.Bodies[0],
              (QByteArrayList{"YOTREPS: YES", "TIME: 2024/03/02 06:00", "LATITUDE: 47-36.12N",
                              "LONGITUDE: 122-20.25W", "COURSE: 270T", "SPEED: 5.5",
                              "COMMENT: Anchored; All well"}));
    // The stamp is the text passed in, not the clock, which stands at 07:00.
    EXPECT_EQ(record.LastSent, QByteArray("2024/03/02 06:00:00"));
    EXPECT_EQ(record.Hint, QByteArray("Post a new Winlink-2000 position report. The last report was posted at "
                                      "2024/03/02 06:00:00"));

    // Without a report time the stamp is now and the hint has no time.
    SendWinlinkReport(in, 0, QByteArray(), record);
    // Time 0 means that no report time is known.
    EXPECT_EQ(record.LastSent, QByteArray("2024/03/02 07:00:00"));
    EXPECT_EQ(record.Hint, QByteArray("Post a new Winlink-2000 position report"));
}

TEST(PositionReportsTest, CommentIsOneLineOfAtMost80Characters)
{
    EXPECT_EQ(ReportCommentText("Anchored\r\nAll well"), QByteArray("Anchored; All well"));
    // 100 characters go in and the first limit that applies is the length, so 80 are left.
    EXPECT_EQ(ReportCommentText(QByteArray(100, 'x')).size(), 80);
}

TEST(PositionReportsTest, YotrepsReportNeedsAnAddressAndAShortIdent)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 7, 0));
    PostedMessages posted;
    ScopedStoreSeams seams(posted.Seams());
    TReportInputs in = Moving();
    in.YotrepsSendTo = QByteArrayLiteral("reports@example.org");
    in.Comment = QByteArrayLiteral("Fine");

    // In order: an ident of nine characters, no ident, no address, and WL2K, which is not taken as
    // an address here.
    const std::pair<const char*, const char*> refused[] = {
        {"ABCDEFGHI", "reports@example.org"}, {"", "reports@example.org"}, {"K1ABC", ""}, {"K1ABC", "WL2K"}};
    // Filled in beforehand to show that a refused report leaves the last stamp alone.
    TReportSendRecord record{"before", "before"};
    for (const auto& [id, to] : refused) {
        SCOPED_TRACE(id);
        in.YotrepsId = id;
        in.YotrepsSendTo = to;
        EXPECT_FALSE(SendYotrepsReport(in, 0, QByteArray(), record));
    }
    EXPECT_TRUE(posted.Sources.isEmpty());
    EXPECT_EQ(record.LastSent, QByteArray("before"));

    // The blanks around the ident are removed before it is used, as the IDENT line below shows.
    in.YotrepsId = QByteArrayLiteral(" K1ABC ");
    in.YotrepsSendTo = QByteArrayLiteral("reports@example.org");
    EXPECT_TRUE(SendYotrepsReport(in, 0, QByteArray(), record));
    ASSERT_EQ(posted.Headers.size(), 1u);
    EXPECT_EQ(posted.Headers[0], (QByteArrayList{"To: reports@example.org", "Subject: QYF Report: 2024/03/02 06:00:00",
                                                 "X-Type: Email; Outmail", "X-Priority: 2"}));
    EXPECT_EQ(posted.Bodies[0].mid(0, 3), (QByteArrayList{"BREVANT QYF", "IDENT: K1ABC", "TIME: 2024/03/02 06:00"}));
    EXPECT_EQ(posted.Bodies[0].last(), QByteArray("COMMENT: Fine"));
    EXPECT_EQ(record.Hint, QByteArray("Post a new Position Report"));

    // A date/time box that does not parse: the subject takes the current time.
    in.DataTime = 0;
    // The data time is 0, so the subject shows 07:00 from the test clock.
    EXPECT_EQ(BuildYotrepsReport(in)->GetHeader("Subject"), QByteArray("QYF Report: 2024/03/02 07:00:00"));
}

namespace {

// The values are latitude, longitude, course, speed and time. South is negative, so the tests also
// cover the sign of a latitude.
TCurrentFix SydneyFix()
{
    return TCurrentFix{-33.8678, 151.2073, 45, 5.46, EncodeDateTime(2024, 3, 2, 6, 0)};
}

// "KEY=value" lines back into a map.
std::map<QByteArray, QByteArray> ReportValues(const QByteArrayList& body)
{
    std::map<QByteArray, QByteArray> values;
    for (const QByteArray& line : body) {
        const int eq = line.indexOf('=');
        // Skips lines without "=", such as the closing "no-footer", and lines with no key in front
        // of it. If a key came twice, the later value would win.
        if (eq > 0)
            values[line.left(eq)] = line.mid(eq + 1);
    }
    return values;
}

} // namespace

TEST(PositionReportsTest, MarineTrafficReportReadsBackAndNeverInventsValues)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 7, 0));
    PostedMessages posted;
    ScopedStoreSeams seams(posted.Seams());
    TReportSendRecord record;
    ASSERT_TRUE(SendMarineTrafficReport("mt@example.org", "244123456", SydneyFix(), EncodeDateTime(2024, 3, 2, 6, 0),
                                        "2024/03/02 06:00:00", record));
    ASSERT_EQ(posted.Headers.size(), 1u);
    EXPECT_EQ(posted.Headers[0], (QByteArrayList{"To: mt@example.org", "Subject: Position Report to MarineTraffic",
                                                 "X-Via: Tidewick", "X-Type: Email; Outmail", "X-Priority: 2"}));
    EXPECT_EQ(posted.Bodies[0].last(), QByteArray("no-footer"));
    auto values = ReportValues(posted.Bodies[0]);
    EXPECT_EQ(values["MMSI"], QByteArray("244123456"));
    EXPECT_NEAR(values["LAT"].toDouble(), -33.8678, 1e-5);
    EXPECT_NEAR(values["LON"].toDouble(), 151.2073, 1e-5);
    // The number was compared above; this fixes the text as well, with five decimals and a minus
    // sign instead of a hemisphere letter.
    EXPECT_EQ(values["LAT"], QByteArray("-33.86780"));
    EXPECT_EQ(values["SPEED"], QByteArray("5.5"));
    // Courses are padded to three digits, so 45 becomes 045.
    EXPECT_EQ(values["COURSE"], QByteArray("045"));
    EXPECT_EQ(values["TIMESTAMP"], QByteArray("2024-03-02 06:00"));
    EXPECT_EQ(record.Hint, QByteArray("Post a new MarineTraffic Position Report. The last report was posted at "
                                      "2024/03/02 06:00:00"));

    // Unknown course and speed are left out, not sent as 000 and 0.0.
    TCurrentFix unknown = SydneyFix();
    unknown.Course = NoValue;
    unknown.Speed = NoValue;
    values = ReportValues(BuildMarineTrafficReport("mt@example.org", "244123456", unknown)->Body);
    // count is used because looking up a missing key with [] would add it with an empty value, and
    // a field that was left out would look like one sent empty.
    EXPECT_EQ(values.count("COURSE"), 0u);
    EXPECT_EQ(values.count("SPEED"), 0u);
    // No position, no report (never 0/0); bad address or MMSI: nothing posted.
    TCurrentFix nowhere = SydneyFix();
    nowhere.Latitude = NoValue;
    // Without a latitude there is no message at all, so callers of the builder have to expect a
    // null pointer.
    EXPECT_EQ(BuildMarineTrafficReport("mt@example.org", "1", nowhere), nullptr);
    EXPECT_FALSE(SendMarineTrafficReport("mt@example.org", "244123456", nowhere, 0, QByteArray(), record));
    EXPECT_FALSE(SendMarineTrafficReport("", "244123456", SydneyFix(), 0, QByteArray(), record));
    EXPECT_FALSE(SendMarineTrafficReport("mt@example.org", "24412345x", SydneyFix(), 0, QByteArray(), record));
    // Still the one message from the start of the test: none of the three refused reports reached
    // the router.
    EXPECT_EQ(posted.Headers.size(), 1u);
}

TEST(PositionReportsTest, BlogPostReadsBackWithItsTimeInUtc)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 7, 0));
    PostedMessages posted;
    ScopedStoreSeams seams(posted.Seams());
    TReportSendRecord record;
    ASSERT_TRUE(SendBlogReport("post@example.org", "QMZTbvwk", SydneyFix(), true, "12", "270", 0, QByteArray(), record));
    ASSERT_EQ(posted.Bodies.size(), 1u);
    const QByteArrayList body = posted.Bodies[0];
    ASSERT_EQ(body.size(), 4);
    EXPECT_EQ(body[0], QByteArray("[s]"));
    // The first six characters are the tag "[c1]p:", which the next line verifies. What follows is
    // latitude and longitude with a colon between them.
    const QByteArrayList position = body[1].mid(6).split(':');
    ASSERT_TRUE(body[1].startsWith("[c1]p:") && position.size() == 2);
    // Read back with the program's own parsers. The tolerance is 0.001 degree, wider than the
    // 0.00001 of the test above.
    EXPECT_NEAR(ParseLatitude(position[0]), -33.8678, 1e-3);
    EXPECT_NEAR(ParseLongitude(position[1]), 151.2073, 1e-3);
    // Course, speed, wind speed and wind direction, in this order. The wind speed entered as "12"
    // gets a decimal.
    EXPECT_EQ(body[2], QByteArray("[c2]pd:045|5.5|12.0|270"));
    EXPECT_EQ(body[3], QByteArray("[d]2024-03-02 06:00Z"));
    EXPECT_EQ(record.Hint, QByteArray("Post a new Keelnotes position report"));

    // A compass point for the wind: no wind items; unknown course: no [c2] line.
    TCurrentFix noCourse = SydneyFix();
    noCourse.Course = NoValue;
    // NE is not a number of degrees, so the wind speed is dropped together with the direction.
    EXPECT_EQ(BuildBlogReport("a@b.org", "k", SydneyFix(), true, "12", "NE")->Body[2], QByteArray("[c2]pd:045|5.5"));
    // Three lines instead of four: without a course the speed and the wind are not sent either.
    EXPECT_EQ(BuildBlogReport("a@b.org", "k", noCourse, true, "12", "270")->Body.size(), 3);
    EXPECT_FALSE(SendBlogReport("", "k", SydneyFix(), false, "", "", 0, QByteArray(), record));
    // A key of blanks counts as no key.
    EXPECT_FALSE(SendBlogReport("a@b.org", " ", SydneyFix(), false, "", "", 0, QByteArray(), record));
}

TEST(PositionReportsTest, LocalProgramTimeIsTurnedIntoUtcWhereAReportSaysUtc)
{
    // Berlin in March is UTC+1; the program keeps local time.
    ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 7, 0), "Europe/Berlin", true);
    TCurrentFix local = SydneyFix();
    // 07:00 in Berlin is 06:00 UTC, the time both reports below must show. Sent unconverted it
    // would be an hour late.
    local.Time = EncodeDateTime(2024, 3, 2, 7, 0);
    EXPECT_EQ(ReportValues(BuildMarineTrafficReport("mt@example.org", "1", local)->Body)["TIMESTAMP"],
              QByteArray("2024-03-02 06:00"));
    EXPECT_EQ(BuildBlogReport("a@b.org", "k", local, false, "", "")->Body.last(), QByteArray("[d]2024-03-02 06:00Z"));
    TDisplayTimeFormat format;
    // The label follows the program's time base, which the clock above has set to local.
    EXPECT_EQ(format.DateLabel(), QByteArray("Date/Time (local, yyyy/mm/dd hh:nn:ss)"));
}

TEST(PositionReportsTest, JournalEntryIsRefusedWithoutAnAddressAndReadsBack)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 7, 0));
    PostedMessages posted;
    ScopedStoreSeams seams(posted.Seams());
    TJournalEntry entry;
    entry.SubjectKey = "QMZTbvwk";
    entry.Title = "Landfall";
    entry.Author = "Ann";
    entry.Location = "Tonga";
    entry.Body = {"We arrived.", "All well."};
    entry.Date = EncodeDateTime(2024, 3, 2, 6, 0);
    QByteArray error;
    // SendTo is still empty. The error text names the field of the form that has to be filled in.
    EXPECT_FALSE(SendJournalEntry(entry, SydneyFix(), error));
    EXPECT_TRUE(error.contains("Send To:"));
    entry.SendTo = "post@example.org";
    ASSERT_TRUE(SendJournalEntry(entry, SydneyFix(), error));
    ASSERT_EQ(posted.Bodies.size(), 1u);
    // No position line here, as IncludePosition has not been set. The text of the entry stands
    // between "[b]" and "###", one body line for each line entered.
    EXPECT_EQ(posted.Bodies[0], (QByteArrayList{"[s]", "[d]2024-03-02 06:00Z", "[t]Landfall", "[l]Tonga", "[a]Ann", "[b]",
                                                "We arrived.", "All well.", "###"}));
    entry.IncludePosition = true;
    TCurrentFix nowhere = SydneyFix();
    nowhere.Longitude = NoValue;
    // Once a position is asked for, a fix without a longitude stops the whole entry; it is not
    // sent without its position.
    EXPECT_FALSE(SendJournalEntry(entry, nowhere, error));
    ASSERT_TRUE(SendJournalEntry(entry, SydneyFix(), error));
    // Index 1 is the second message accepted, since the refused one was not recorded. The position
    // comes directly after "[s]".
    EXPECT_TRUE(posted.Bodies[1][1].startsWith("[c1]p:"));
    // A journal entry carries course and speed but no wind items.
    EXPECT_EQ(posted.Bodies[1][2], QByteArray("[c2]pd:045|5.5"));
}
