// Check All: the plan of steps from the included stations, the satellite link's reachability and
// firewall list, dropping a system after a good connection, and the auto-check timetable.

#include "TelnetCheckAll.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "SubTimer.h"
#include "SystemsList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Tests describe systems through ini files and stations through UserIni keys, then build a plan
// from those settings and check its text lines. All paths lead to one temporary folder per test.
class TelnetCheckAllTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        saved_[0] = UserRootPath;
        saved_[1] = DataRootFolder;
        saved_[2] = CommonRootPath;
        // All three roots are process-wide, so they share the temporary folder during the test and
        // TearDown puts each back.
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
    }
    void TearDown() override
    {
        // The systems and stores are dropped while the paths still point at the temporary folder,
        // in reverse order of creation.
        systems_.reset();
        stores_.reset();
        UserRootPath = saved_[0];
        DataRootFolder = saved_[1];
        CommonRootPath = saved_[2];
    }
    void AddSystem(const QByteArray& name)
    {
        // The call is "Q1" plus the first three letters in capitals, so Ham gets Q1HAM and
        // Tidewick Q1TID.
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini", "[Settings]\r\nCallsign=Q1" + name.left(3).toUpper() + "\r\n", false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        systems_->List().Add(std::move(entry));
    }
    // A station of the system in "Telnet2 Client".
    void Station(const QByteArray& system, const QByteArray& name, const QByteArray& host, const QByteArray& port,
                 bool include)
    {
        const QByteArray section("Telnet2 Client");
        QByteArray list = UserIni->ReadString(section, system + " Station List", {});
        // The comma goes in only when the list already has a name, so repeated calls give
        // "TWKA,TWKB,TWKC" in the order of the calls.
        list += (list.isEmpty() ? "" : ",") + name;
        UserIni->WriteString(section, system + " Station List", list);
        UserIni->WriteString(section, system + '.' + name + " Host", host);
        UserIni->WriteString(section, system + '.' + name + " Port", port);
        UserIni->WriteBool(section, system + '.' + name + " Include", include);
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray saved_[3];
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
};

}  // namespace

TEST_F(TelnetCheckAllTest, PlanOrderReachabilityAndFirewall)
{
    AddSystem("Ham");
    Station("Ham", "W1AW", "10.1.2.3", "8772", true);
    TTelnetCheckPlan plan;
    // Without the network system nothing is planned, even with included stations.
    EXPECT_FALSE(plan.Build(*UserIni, {}, {}, {}));
    EXPECT_TRUE(plan.Lines.isEmpty());

    AddSystem("Tidewick");
    Station("Tidewick", "TWKA", "telnet1.example.net", "50", true);
    Station("Tidewick", "TWKB", "192.0.2.7", "50", true);
    Station("Tidewick", "TWKC", "192.0.2.8", "50", false);
    ASSERT_TRUE(plan.Build(*UserIni, {}, {}, {}));
    // Tidewick leads although Ham was added first, and TWKC is missing because its Include flag is
    // off.
    EXPECT_EQ(plan.Lines, QByteArrayList({"Connect:Tidewick,TWKA", "Connect:Tidewick,TWKB", "Connect:Ham,W1AW"}));
    EXPECT_TRUE(plan.FirewallList.isEmpty());

    // Over the Iridium GO! only numeric hosts are reachable; the firewall lists them.
    ASSERT_TRUE(plan.Build(*UserIni, {}, {}, IridiumGoLink));
    // TWKA drops out because it has a host name. The dial line must come first and the disconnect
    // last, around every connection.
    EXPECT_EQ(plan.Lines, QByteArrayList({"Dial:Iridium GO!", "Connect:Tidewick,TWKB", "Connect:Ham,W1AW",
                                          "Disconnect:Iridium GO!"}));
    // Each entry is host, port and "tcp" joined by hyphens, with semicolons between entries, in
    // plan order.
    EXPECT_EQ(plan.FirewallList, "192.0.2.7-50-tcp;10.1.2.3-8772-tcp");
    // A dial-up entry reaches host names too but lists no firewall.
    ASSERT_TRUE(plan.Build(*UserIni, {}, {}, "IridiumPPP"));
    // Five lines are the dial, three connections and the disconnect.
    EXPECT_EQ(plan.Lines.size(), 5);
    EXPECT_TRUE(plan.FirewallList.isEmpty());

    // Given systems (split at "," or ";") and stations.
    ASSERT_TRUE(plan.Build(*UserIni, {"Ham;Tidewick"}, {"TWKB", "W1AW"}, {}));
    // When systems are given, their order is kept, so Ham now comes before Tidewick.
    EXPECT_EQ(plan.Lines, QByteArrayList({"Connect:Ham,W1AW", "Connect:Tidewick,TWKB"}));
    // Nothing included and reachable: no plan at all (no dial line either).
    EXPECT_FALSE(plan.Build(*UserIni, {"Tidewick"}, {"TWKA"}, IridiumGoLink));
    EXPECT_TRUE(plan.Lines.isEmpty());

    EXPECT_TRUE(AnyIncludedStation(*UserIni, {"Ham"}));
    EXPECT_FALSE(AnyIncludedStation(*UserIni, {"Nowhere"}));
}

TEST_F(TelnetCheckAllTest, StepsAndDroppingASystem)
{
    TTelnetCheckPlan plan;
    // The lines are set by hand, so this test depends on no settings.
    plan.Lines = {"Dial:Iridium GO!", "Connect:Tidewick,TWKA", "Connect:Tidewick,TWKB", "Connect:Ham,W1AW",
                  "Disconnect:Iridium GO!"};
    QByteArray system, station;
    // NextStep passes over the dial line and consumes what it returns, so the list shrinks with
    // each call.
    ASSERT_TRUE(plan.NextStep(system, station));
    EXPECT_EQ(system, "Tidewick");
    EXPECT_EQ(station, "TWKA");
    // One good connection per system is enough: the second station of it is skipped.
    plan.DropSystem("TIDEWICK");
    ASSERT_TRUE(plan.NextStep(system, station));
    EXPECT_EQ(system, "Ham");
    EXPECT_EQ(station, "W1AW");
    // Only the disconnect line is left. It is no station step, so the call returns false and
    // empties the list.
    EXPECT_FALSE(plan.NextStep(system, station));
    EXPECT_TRUE(plan.Lines.isEmpty());
}

TEST_F(TelnetCheckAllTest, AutoCheckTimetableAndSettings)
{
    // The fixed time 07:08:09 makes the timetable predictable. With a period of 60 and an offset
    // of 5 the slots fall at five past the hour; 07:05 has gone, so 08:05:00 is next.
    ScopedTestClock clock(EncodeDateTime(2024, 5, 6, 7, 8, 9));
    TSubTimer timer("test", [] {});
    TAutoCheckSettings settings;
    settings.Enabled = true;
    settings.Period = "60";
    settings.Offset = "5";
    QByteArray label;
    const TDateTime due = ScheduleAutoCheck(timer, settings, label);
    EXPECT_EQ(FormatTimeStamp(true, false, due), "2024/05/06 08:05:00");
    EXPECT_EQ(label, "Next: 08:05:00");
    settings.Enabled = false;
    // Switching off also clears the label and the timer's due time, so no earlier appointment
    // survives.
    EXPECT_EQ(ScheduleAutoCheck(timer, settings, label), 0);
    EXPECT_TRUE(label.isEmpty());
    EXPECT_EQ(timer.DueTime(), 0);

    // The old period in hours is converted once.
    const QByteArray section("Telnet2 Client");
    UserIni->WriteString(section, "Auto Period", "2");
    UserIni->WriteBool(section, "Hours", true);
    UserIni->WriteBool(section, "Auto Check", true);
    settings.Load(*UserIni);
    EXPECT_EQ(settings.Period, "120");
    // No offset is stored, so Load replaces the earlier "5" with its default.
    EXPECT_EQ(settings.Offset, "00");
    EXPECT_TRUE(settings.Enabled);
    // Load clears the flag along with the conversion. Otherwise the next Load would multiply 120
    // by 60 again, which the save and reload below would reveal.
    EXPECT_FALSE(UserIni->ReadBool(section, "Hours", false));
    settings.Save(*UserIni);
    settings.Load(*UserIni);
    EXPECT_EQ(settings.Period, "120");

    // Ten minutes is the shortest accepted period and 9 is just below it. Empty text counts as not
    // a number, and a message is given for each rejected value.
    const struct {
        const char* period;
        TPeriodCheck result;
    } cases[] = {{"60", TPeriodCheck::Ok}, {"10", TPeriodCheck::Ok}, {"9", TPeriodCheck::TooShort},
                 {"x", TPeriodCheck::NotNumber}, {"", TPeriodCheck::NotNumber}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        QByteArray message;
        EXPECT_EQ(CheckAutoPeriod(c.period, message), c.result);
        EXPECT_EQ(message.isEmpty(), c.result == TPeriodCheck::Ok);
    }
}
