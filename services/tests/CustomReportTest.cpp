/*
 * Checks how position tags such as <lat> are expanded in report templates and footers, and how the
 * finished message is sent or changed. Values() supplies fixed tag values for the pure text tests,
 * while ReportTagValues builds them from box texts. The sending tests put their own RouteMessage
 * in place, so a message ends up in a local list where its header and body can be compared. The
 * footer tests work on a temporary folder holding a settings file and the footer file. Seams,
 * codecs and clock are shared by the whole program, so scoped objects install them and must live
 * as long as the calls that use them.
 */
#include "CustomReport.h"

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "Position.h"
#include "StoreSeams.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The degree sign is the single byte B0. The literals are split behind it because a hex escape
// takes in every hex digit that follows: "\xB036" would be read as one number, not as the sign and
// "36".
TPositionTagValues Values()
{
    TPositionTagValues v;
    v.Time = "2024/03/02 06:00:00";
    v.Latitude = "47\xB0" "36.12342'N";
    v.Longitude = "122\xB0" "20.25000'W";
    v.Course = "045T";
    v.Speed = "5.5";
    v.WindSpeed = "12";
    v.WindDirection = "SW";
    v.Barometer = "1013";
    return v;
}

// The [Position Report] keys the footer's tags read, in a settings file of the folder.
void WriteCurrentPosition(TIniFile2& ini)
{
    // These texts have a space where the expanded tags show a degree sign, so the tests that use
    // them also cover the conversion from the stored form.
    ini.WriteString("Position Report", "Current Latitude", "47 36.12N");
    ini.WriteString("Position Report", "Current Longitude", "122 20.25W");
    ini.WriteString("Position Report", "Current Time", "2024/03/02 06:00:00");
}

// MIME building and decoding as the program installs them, for one test.
class ScopedMimeCodecs
{
public:
    // The codecs are a setting of the whole program, so the object has to be alive before the
    // first save, load or decode that needs MIME.
    ScopedMimeCodecs()
    {
        TMailCodecs codecs;
        codecs.MimeEncodeMail = &MimeEncodeMail;
        codecs.MimeDecodeMail = &MimeDecodeMail;
        SetMailCodecs(codecs);
    }
    // Puts back empty codecs, not the ones found at the start, so two of these objects must not be
    // nested: the inner one would leave the outer one without codecs.
    ~ScopedMimeCodecs() { SetMailCodecs(TMailCodecs{}); }
    // A copy would clear the codecs at its own end, while the first object is still in use.
    ScopedMimeCodecs(const ScopedMimeCodecs&) = delete;
    ScopedMimeCodecs& operator=(const ScopedMimeCodecs&) = delete;
};

} // namespace

TEST(CustomReportTest, TagsByCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<Lat DD\xB0MM.mmmmNS>", "47\xB0" "36.1234N"},
        {"<Lon DDD\xB0MM.mmmmEW>", "122\xB0" "20.2500W"},
        {"<Lon DDD.ddddd>", "-122.33750"},
        {"<Lon DDD\xB0MM.mm'EW> <Lon DDD MM>", "122\xB0" "20.25'W 122 20W"},
        {"<lat> <LON>", "47\xB0" "36.12'N 122\xB0" "20.25'W"},
        {"<declat>,<declon>", "47.60206,-122.33750"},
        {"<Lat nonsense>", "??"},
        {"At <Date yyyy-mm-dd> <time>", "At 2024-03-02 06:00"},
        {"<date>", "2024/03/02"},
        {"<sog><cog>", "5.5045T"},
        {"<speed>/<spd>/<crs>/<course>", "5.5/5.5/045T/045T"},
        {"<tws> <twd> <baro>", "12 SW 1013"},
        {"\"<lat>\" and <lat>\"", "\"<lat>\" and <lat>\""},
        {"<b>bold</b> <lat>", "<b>bold</b> 47\xB0" "36.12'N"},
        {"a < b <lat", "a < b <lat"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ExpandPositionTags(text, Values()), QByteArray(expected));
    }
    // Values are not searched again.
    TPositionTagValues v = Values();
    // A value that looks like a tag must come out as it is; a second pass over the result would
    // turn this course into 5.5.
    v.Course = "<speed>";
    EXPECT_EQ(ExpandPositionTags("<course>", v), QByteArray("<speed>"));
}

TEST(CustomReportTest, LineOfManyTagsIsExpandedInOnePass)
{
    // 300000 tags in one line (a pasted or quoted text): each replacement moved the rest of the line.
    constexpr int Tags = 300000;
    // The one tag at the end has a quote in front, so it must survive after all the replacements
    // before it.
    const QByteArray line = QByteArray("<cog>x").repeated(Tags) + "\"<lat>";
    const QByteArray expanded = ExpandPositionTags(line, Values());
    // "<cog>x" has 6 bytes and becomes the 5 bytes "045Tx"; the tail "<lat> with its quote keeps
    // its 6. That makes 300000 * 5 + 6 = 1500006.
    EXPECT_EQ(expanded.size(), qsizetype(Tags) * 5 + 6);
    EXPECT_TRUE(expanded.startsWith("045Tx045Tx"));
    EXPECT_TRUE(expanded.endsWith("045Tx\"<lat>"));
}

TEST(CustomReportTest, LocalDateAndBoxValues)
{
    // The clock stands in July, when Berlin is two hours ahead of UTC, but the position is from
    // March, when it is one hour ahead. 06:00 must become 07:00; taking the offset of the current
    // day would give 08:00.
    ScopedTestClock clock(EncodeDateTime(2024, 7, 1), "Europe/Berlin");
    EXPECT_EQ(ExpandPositionTags("<localtime> <localdate dd.mm.yyyy>", Values()), QByteArray("07:00 02.03.2024"));
    // The box texts have no degree or minute signs. ReportTagValues brings them into the form that
    // the tags are cut from.
    const TPositionTagValues v =
        ReportTagValues(EncodeDateTime(2024, 3, 2, 6, 0), "47 36.12342N", "122 20.25W", "045T", "5", "", "", "");
    EXPECT_EQ(v.Time, QByteArray("2024/03/02 06:00:00"));
    EXPECT_EQ(v.Latitude, QByteArray("47\xB0" "36.12342'N"));
    EXPECT_EQ(ExpandPositionTags("<Lat DD.ddddd>", v), QByteArray("47.60206"));
}

TEST(CustomReportTest, WarningsOfTheSetupWindows)
{
    // A missing half of the position is reported before a missing date: "<LON>" has neither
    // latitude nor date and gets the latitude warning. A date in any of the shown spellings, local
    // or with a format, satisfies the last check even without a time tag.
    const std::pair<const char*, const char*> cases[] = {
        {"no position", ""},
        {"<date> <lat>", "Latitude is included but not Longitude!"},
        {"<LON>", "Longitude is included but not Latitude!"},
        {"<lat> <lon>", "Lat/Lon are included, date and time should be included also."},
        {"<Date yyyy-mm-dd> <Lat DD.ddddd> <Lon DDD.ddddd>", ""},
        {"<localdate> <lat> <lon>", ""},
    };
    for (const auto& [text, warning] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CheckPositionTags(text), QByteArray(warning));
    }
    EXPECT_EQ(CheckPositionTags(DefaultFooterText()), QByteArray());
}

TEST(CustomReportTest, SendPostsAnExpandedCopyOfTheTemplate)
{
    // Both lists grow in the same call, so one index gives header and body of the same message.
    std::vector<QByteArrayList> headers, bodies;
    TStoreSeams seams;
    // Takes the place of the real delivery. Returning true tells the sender that the message was
    // accepted.
    seams.RouteMessage = [&](TMail& mail, const QByteArray&, const QByteArray&) {
        headers.push_back(mail.Header);
        bodies.push_back(mail.Body);
        EXPECT_TRUE(mail.FileName.isEmpty());
        return true;
    };
    ScopedStoreSeams scoped(seams);

    // The "old" texts make an unwanted write visible: a refused send must leave lastSent alone.
    QByteArray lastSent = "old", hint = "old";
    EXPECT_FALSE(SendCustomReport(nullptr, Values(), 0, QByteArray(), lastSent, hint));
    EXPECT_EQ(lastSent, QByteArray("old"));

    auto tmpl = TMail::CreateFromText("To: reports@example.org\r\nX-Via: WL2K\r\nSubject: At <date>\r\n\r\n"
                                      "Pos <lat> <lon>\r\nCourse <cog>\r\n");
    ASSERT_TRUE(SendCustomReport(tmpl.get(), Values(), EncodeDateTime(2024, 3, 2, 6, 0), "2024/03/02 06:00:00",
                                 lastSent, hint));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(headers[0].contains("Subject: At 2024/03/02"));
    // The template has no such header, so sending adds it to the copy.
    EXPECT_TRUE(headers[0].contains("X-Priority: 2"));
    // The plain <lat> gives two decimals of the minutes, 36.12342 becoming 36.12.
    EXPECT_EQ(bodies[0].mid(0, 2), (QByteArrayList{"Pos 47\xB0" "36.12'N 122\xB0" "20.25'W", "Course 045T"}));
    EXPECT_EQ(tmpl->Body.at(0), QByteArray("Pos <lat> <lon>"));  // the template keeps its tags
    EXPECT_EQ(lastSent, QByteArray("2024/03/02 06:00:00"));
    EXPECT_EQ(hint, QByteArray("Post a new custom position report. The last report was posted at 2024/03/02 06:00:00"));
}

TEST(CustomReportTest, FooterOnlyFromTheUserRootFile)
{
    QTemporaryDir dir;
    // The slash at the end matters, since file names are simply appended to this text.
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    TIniFile2 ini(root + "Brevant.ini");
    ini.WriteString("Position Report", "Current Latitude", "47 36.12N");
    ini.WriteString("Position Report", "Current Longitude", "122 20.25W");
    ini.WriteString("Position Report", "Current Time", "2024/03/02 06:00:00");
    ASSERT_TRUE(WriteStringToFile(root + "PosFooter.txt", "--\r\nAt <date> we were at <lat> <lon>\r\n", false));
    ASSERT_TRUE(WriteStringToFile(root + "secret.txt", "password=1\r\n", false));

    auto message = TMail::CreateFromText("To: a@example.org\r\nSubject: Hi <date>\r\n\r\nHello\r\n");
    // The header carries the full path of the footer file. ApplyFooterAndTags takes the header out
    // again, so that it does not travel with the message.
    message->SetHeader("X-AddFooter", root + "PosFooter.txt");
    ApplyFooterAndTags(*message, ini, root);
    EXPECT_TRUE(message->GetHeader("X-AddFooter").isEmpty());
    // Tags are expanded in the subject as well as in the body.
    EXPECT_EQ(message->GetHeader("Subject"), QByteArray("Hi 2024/03/02"));
    EXPECT_TRUE(message->Body.contains("At 2024/03/02 we were at 47\xB0" "36.12'N 122\xB0" "20.25'W"));

    auto other = TMail::CreateFromText("To: a@example.org\r\nSubject: Hi\r\n\r\nHello\r\n");
    // This file exists in the same folder and can be read, but it is not the footer file. Its
    // content must stay out of the message, and the header is removed all the same.
    other->SetHeader("X-AddFooter", root + "secret.txt");
    ApplyFooterAndTags(*other, ini, root);
    EXPECT_TRUE(other->GetHeader("X-AddFooter").isEmpty());
    EXPECT_FALSE(other->Body.join('\n').contains("password"));
}

TEST(CustomReportTest, ReportFromBoxesParsesBackAndNeverInventsValues)
{
    std::vector<QByteArray> sent;
    TStoreSeams seams;
    seams.RouteMessage = [&](TMail& mail, const QByteArray&, const QByteArray&) {
        // Joins the message as it would be written out, with an empty line between header and
        // body, so that CreateFromText can read it back.
        sent.push_back(mail.Header.join("\r\n") + "\r\n\r\n" + mail.Body.join("\r\n"));
        return true;
    };
    ScopedStoreSeams scoped(seams);
    auto tmpl = TMail::CreateFromText("To: reports@example.org\r\nSubject: Pos <Date yyyy-mm-dd> <time>\r\n\r\n"
                                      "LAT=<Lat DD.ddddd>\r\nLON=<Lon DDD.ddddd>\r\nCOG=<cog>\r\nPOS=<lat> <lon>\r\n");
    QByteArray lastSent, hint;

    // A fixture position from the window's boxes, sent and read back.
    const TPositionTagValues fix =
        ReportTagValues(EncodeDateTime(2024, 3, 2, 6, 30), "47 36.12342N", "122 20.25W", "045", "5.5", "", "", "");
    ASSERT_TRUE(SendCustomReport(tmpl.get(), fix, EncodeDateTime(2024, 3, 2, 6, 30), "x", lastSent, hint));
    ASSERT_EQ(sent.size(), 1u);
    auto back = TMail::CreateFromText(sent[0]);
    EXPECT_EQ(back->GetHeader("To"), QByteArray("reports@example.org"));
    EXPECT_EQ(back->GetHeader("Subject"), QByteArray("Pos 2024-03-02 06:30"));
    ASSERT_GE(back->Body.size(), 4);
    // "LAT=", "LON=" and "POS=" are four characters long, so mid(4) leaves the bare value. Five
    // decimals in the template allow the narrow tolerance.
    EXPECT_NEAR(ParseLatitude(back->Body[0].mid(4)), 47.602057, 1e-5);
    EXPECT_NEAR(ParseLongitude(back->Body[1].mid(4)), -122.3375, 1e-5);
    EXPECT_EQ(back->Body[2], QByteArray("COG=045"));
    const QList<QByteArray> pos = back->Body[3].mid(4).split(' ');
    ASSERT_EQ(pos.size(), 2);
    // <lat> keeps hundredths of a minute, and 0.01 / 60 is about 0.00017 degrees, hence the wider
    // tolerance than for the decimal tags.
    EXPECT_NEAR(ParseLatitude(pos[0]), 47.602, 1e-3);
    EXPECT_NEAR(ParseLongitude(pos[1]), -122.3375, 1e-3);

    // Empty boxes: no 0/0 position, no 1899 date, no course.
    const TPositionTagValues empty = ReportTagValues(0, "", "", "", "", "", "", "");
    ASSERT_TRUE(SendCustomReport(tmpl.get(), empty, EncodeDateTime(2024, 3, 2, 7, 0), "x", lastSent, hint));
    ASSERT_EQ(sent.size(), 2u);
    auto missing = TMail::CreateFromText(sent[1]);
    EXPECT_EQ(missing->GetHeader("Subject"), QByteArray("Pos ?? ??"));
    for (const QByteArray& line : missing->Body.mid(0, 4)) {
        SCOPED_TRACE(line.constData());
        EXPECT_FALSE(line.contains("00.0") || line.contains("0.000") || line.contains("1899"));
    }
    EXPECT_EQ(missing->Body[2], QByteArray("COG="));

    // A template without a To is refused and nothing is recorded.
    auto noTo = TMail::CreateFromText("To:  \r\nSubject: Pos\r\n\r\n<lat>\r\n");
    lastSent = "kept";
    EXPECT_FALSE(SendCustomReport(noTo.get(), fix, EncodeDateTime(2024, 3, 2, 8, 0), "x", lastSent, hint));
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(lastSent, QByteArray("kept"));
}

// A message with an attachment is stored MIME-encoded; posting read it back encoded and put the
// footer after the closing boundary, where no reader shows it.
TEST(CustomReportTest, FooterJoinsTheTextOfAMessageWithAttachments)
{
    const ScopedMimeCodecs codecs;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    TIniFile2 ini(root + "Brevant.ini");
    WriteCurrentPosition(ini);
    ASSERT_TRUE(WriteStringToFile(root + "PosFooter.txt", "-----\r\nAt <date> we were at <lat> (map?ll=1&z=1)\r\n", false));
    // Bytes outside plain text, 6 + 300 = 306 in all, which come back equal only if the attachment
    // is encoded and decoded without loss.
    const QByteArray picture = QByteArray("\x89PNG\r\n") + QByteArray(300, '\x01');

    auto written = TMail::CreateFromText("To: a@example.org\r\nSubject: Hi\r\nX-Type: Email; Outmail\r\n\r\nHello\r\n");
    written->SetHeader("X-AddFooter", root + "PosFooter.txt");
    written->Attachments.AddAttachment("pic.png", picture);
    // Saving with an attachment writes the MIME form. The object is then dropped, so what follows
    // depends on the file alone.
    ASSERT_TRUE(written->SaveAs(root + "1_Q1OWN.msg"));
    written.reset();

    auto posted = TMail::CreateFromFile(root + "1_Q1OWN.msg");  // as posting loads it
    ApplyFooterAndTags(*posted, ini, root);
    ASSERT_TRUE(posted->Save());
    posted.reset();

    auto back = TMail::CreateFromFile(root + "1_Q1OWN.msg");
    EXPECT_TRUE(back->GetHeader("X-AddFooter").isEmpty());
    // Body and attachments are separate again only after decoding, so this has to come before the
    // comparisons.
    ASSERT_TRUE(back->DecodeMime());
    // An empty line separates text and footer here; the plain messages of the next test get none.
    // The "=" signs in the footer must also survive, though quoted-printable text uses that
    // character for escapes.
    const QByteArrayList expected{"Hello", "", "-----", "At 2024/03/02 we were at 47\xB0" "36.12'N (map?ll=1&z=1)"};
    EXPECT_EQ(back->Body.mid(0, 4), expected) << back->Body.join('|').constData();
    ASSERT_EQ(back->Attachments.Count(), 1);
    EXPECT_EQ(back->Attachments.GetName(0), QByteArray("pic.png"));
    EXPECT_EQ(back->Attachments.GetData(0), picture);
}

// Footer and template files saved from an editor: a byte-order mark went into the message as
// bytes (a UTF-16 footer as text full of NULs), and a marked template lost its To and never went.
TEST(CustomReportTest, FilesSavedByAnEditor)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    TIniFile2 ini(root + "Brevant.ini");
    WriteCurrentPosition(ini);
    const QByteArray degreeUtf8 = "\xC2\xB0";
    // The UTF-16 text needs its length given, since it is full of NUL bytes: 2 for the mark and 17
    // characters of 2 bytes make 36. Its literals are split before digits because "\02" would be
    // one octal escape. It also has no line break at the end, which must not change the result.
    const std::pair<const char*, QByteArray> footers[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF--\r\nAt <lat> 20" + degreeUtf8 + "C\r\n"},
        {"UTF-16 with mark", QByteArray("\xFF\xFE-\0-\0\r\0\n\0A\0t\0 \0<\0l\0a\0t\0>\0 \0" "2\0" "0\0\xB0\0C\0", 36)},
        {"CR only", "--\rAt <lat> 20\xB0" "C\r"},
    };
    for (const auto& [name, content] : footers) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteStringToFile(root + "PosFooter.txt", content, false));
        auto message = TMail::CreateFromText("To: a@example.org\r\nSubject: Hi\r\n\r\nHello\r\n");
        message->SetHeader("X-AddFooter", root + "PosFooter.txt");
        ApplyFooterAndTags(*message, ini, root);
        // Three encodings and line endings, one result: the mark is gone, lines are split, and the
        // degree sign is the single byte B0 whether it was stored as C2 B0, B0 00 or B0.
        EXPECT_EQ(message->Body, (QByteArrayList{"Hello", "--", "At 47\xB0" "36.12'N 20\xB0" "C"}));
    }

    // The mark stands directly before "To", so if it were kept the first header would have another
    // name.
    ASSERT_TRUE(WriteStringToFile(root + "CustomReport.msg",
                                  "\xEF\xBB\xBFTo: reports@example.org\r\nSubject: Noon\r\n\r\nAt <lat>\r\n", false));
    const auto tmpl = LoadCustomReportTemplate(root + "CustomReport.msg");
    ASSERT_TRUE(tmpl);
    EXPECT_EQ(tmpl->GetHeader("To"), QByteArray("reports@example.org"));
    EXPECT_EQ(tmpl->Body.value(0), QByteArray("At <lat>"));
    // A file that does not exist gives a null pointer, not an empty template.
    EXPECT_FALSE(LoadCustomReportTemplate(root + "missing.msg"));
}
