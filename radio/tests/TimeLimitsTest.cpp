#include "TimeLimits.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SystemsEntry.h"

namespace {

constexpr double kTimeLimitsMinute = 1.0 / 1440;

class TimeLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = QFile::encodeName(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        system_.Name = "Tidewick";
        system_.SystemIni = std::make_unique<TIniFile2>(root_ + "Server.Tidewick.ini");
        system_.UserListFields = "Callsign,Password";
    }

    void TearDown() override
    {
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    void WriteLimits(const QByteArray& text) { ASSERT_TRUE(WriteStringToFile(root_ + "TimeLimits.txt", text, false)); }
    QByteArray ReadLimits() { return ReadFileToString(root_ + "TimeLimits.txt"); }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    TSystemsEntry system_;
};

}  // namespace

TEST_F(TimeLimitsTest, ReadsTheFileStore)
{
    EXPECT_DOUBLE_EQ(GetTimeLimit("XX1ABC", system_), NoTimeLimit);  // no file: 999 days

    WriteLimits("; call\tminutes\r\nXX1ABC\t30\r\nYY2DEF\tabc\r\n");
    EXPECT_NEAR(GetTimeLimit("xx1abc", system_), 30 * kTimeLimitsMinute, 1e-12);
    EXPECT_NEAR(GetTimeLimit("YY2DEF", system_), NoTimeLimit * kTimeLimitsMinute, 1e-12);  // not a number: 999 minutes
    EXPECT_DOUBLE_EQ(GetTimeLimit("ZZ3GHI", system_), NoTimeLimit);              // no line: 999 days

    // Separator from the first data line; the field number from the system, then the user file.
    WriteLimits("XX1ABC;Name;45.5\r\n");
    UserIni->WriteInteger("Time Limits", "Field", 3);
    EXPECT_NEAR(GetTimeLimit("XX1ABC", system_), 45.5 * kTimeLimitsMinute, 1e-12);
    system_.SystemIni->WriteInteger("Time Limits", "Field", 0);
    EXPECT_DOUBLE_EQ(GetTimeLimit("XX1ABC", system_), NoTimeLimit);
    system_.SystemIni->WriteInteger("Time Limits", "Field", 2);
    EXPECT_NEAR(GetTimeLimit("XX1ABC", system_), NoTimeLimit * kTimeLimitsMinute, 1e-12);  // "Name"

    WriteStringToFile(root_ + "Other.txt", "XX1ABC,10\r\n", false);
    system_.SystemIni->WriteString("Time Limits", "FileName", "Other.txt");
    EXPECT_NEAR(GetTimeLimit("XX1ABC", system_), 10 * kTimeLimitsMinute, 1e-12);
}

TEST_F(TimeLimitsTest, UpdatesTheFileOnlyWhenAllowed)
{
    const QByteArray text = "; allowances\r\nXX1ABC\t30\r\nYY2DEF\t5\r\n";
    WriteLimits(text);
    const double remaining = GetTimeLimit("XX1ABC", system_) - 12.5 * kTimeLimitsMinute;
    UpdateTimeLimit("XX1ABC", system_, remaining);
    EXPECT_EQ(ReadLimits(), text);  // "Update" not set

    system_.SystemIni->WriteBool("Time Limits", "Update", true);
    UpdateTimeLimit("XX1ABC", system_, remaining);
    UpdateTimeLimit("YY2DEF", system_, -3 * kTimeLimitsMinute);
    UpdateTimeLimit("ZZ3GHI", system_, 10 * kTimeLimitsMinute);  // no line: not added
    EXPECT_EQ(ReadLimits(), QByteArrayLiteral("; allowances\r\nXX1ABC\t17.50\r\nYY2DEF\t-3.00\r\n"));

    // An allowance too wide for the column is written whole and reads back as it was booked.
    for (const double minutes : {123456789.0, -98765432.5, 1e15}) {
        SCOPED_TRACE(minutes);
        UpdateTimeLimit("YY2DEF", system_, minutes * kTimeLimitsMinute);
        EXPECT_NEAR(GetTimeLimit("YY2DEF", system_) / kTimeLimitsMinute, minutes, std::fabs(minutes) * 1e-12 + 0.01);
    }

    // Missing fields are added; a value holding the separator would be quoted.
    WriteLimits("XX1ABC,Name\r\n");
    system_.SystemIni->WriteInteger("Time Limits", "Field", 4);
    UpdateTimeLimit("XX1ABC", system_, 20 * kTimeLimitsMinute);
    EXPECT_EQ(ReadLimits(), QByteArrayLiteral("XX1ABC,Name,,20.00\r\n"));
}

TEST_F(TimeLimitsTest, UserListStore)
{
    system_.UserListFields = "Callsign,Password,Time";
    const QByteArray listFile = root_ + "Userlist.Tidewick.txt";
    system_.SystemIni->WriteBool("UserList", "Userlist Readonly", false);
    ASSERT_TRUE(WriteStringToFile(listFile, "Callsign,Password,Time\r\nXX1ABC,pw,30\r\nYY2DEF,pw,\r\n", false));

    EXPECT_NEAR(GetTimeLimit("XX1ABC", system_), 30 * kTimeLimitsMinute, 1e-12);
    EXPECT_NEAR(GetTimeLimit("YY2DEF", system_), NoTimeLimit * kTimeLimitsMinute, 1e-12);
    UpdateTimeLimit("XX1ABC", system_, 17.5 * kTimeLimitsMinute);
    EXPECT_NEAR(GetTimeLimit("XX1ABC", system_), 17.5 * kTimeLimitsMinute, 1e-12);
}

// A finished link is booked against a station's allowance only when it has one: a record without a
// number or with 999 means no limit and is left as the operator wrote it, in either store.
TEST_F(TimeLimitsTest, LinksAreBookedOnlyAgainstARealAllowance)
{
    system_.SystemIni->WriteBool("Time Limits", "Update", true);
    WriteLimits("XX1ABC\t30\r\nYY2DEF\t\r\nZZ3GHI\tunlimited\r\nAA1AAA\t999\r\n");
    for (const QByteArray call : {"XX1ABC", "YY2DEF", "ZZ3GHI", "AA1AAA", "BB2BBB"})
        BookLinkTime(call, system_, 10.5 * kTimeLimitsMinute);
    EXPECT_EQ(ReadLimits(), QByteArrayLiteral("XX1ABC\t19.50\r\nYY2DEF\t\r\nZZ3GHI\tunlimited\r\nAA1AAA\t999\r\n"));

    system_.UserListFields = "Callsign,Password,Time";
    system_.SystemIni->WriteBool("UserList", "Userlist Readonly", false);
    const QByteArray listFile = root_ + "Userlist.Tidewick.txt";
    const QByteArray list = "Callsign,Password,Time\r\nXX1ABC,pw,30\r\nYY2DEF,pw,\r\n";
    ASSERT_TRUE(WriteStringToFile(listFile, list, false));
    BookLinkTime("YY2DEF", system_, 10.5 * kTimeLimitsMinute);
    BookLinkTime("NOT1IN", system_, 10.5 * kTimeLimitsMinute);
    EXPECT_EQ(ReadFileToString(listFile), list);
    BookLinkTime("XX1ABC", system_, 10.5 * kTimeLimitsMinute);
    EXPECT_NEAR(GetTimeLimit("XX1ABC", system_), 19.5 * kTimeLimitsMinute, 1e-12);
}

// Blank lines before the data (left by an editor) do not hide the file's tab separator: the
// stations keep their limits and are booked.
TEST_F(TimeLimitsTest, BlankLinesBeforeTheDataKeepTheSeparator)
{
    system_.SystemIni->WriteBool("Time Limits", "Update", true);
    WriteLimits("\r\n; call\tminutes\r\n   \r\nXX1ABC\t30\r\nYY2DEF\t5\r\n");
    EXPECT_NEAR(GetTimeLimit("XX1ABC", system_), 30 * kTimeLimitsMinute, 1e-12);
    BookLinkTime("XX1ABC", system_, 12.5 * kTimeLimitsMinute);
    EXPECT_EQ(ReadLimits(), QByteArrayLiteral("\r\n; call\tminutes\r\n   \r\nXX1ABC\t17.50\r\nYY2DEF\t5\r\n"));
}
