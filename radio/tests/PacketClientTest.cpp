// Packet client rules: connect targets, own call, the target list, and channel 1's link states.

#include "PacketClient.h"

#include "IniFile2.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Covers how typed text splits into a list entry, a port and a connect path, including a prefix
// that is not a number and a port with nothing after it.
TEST(PacketClientTarget, ParsesPortAndPath)
{
    struct Case
    {
        const char* text;
        // The typed text trimmed and in upper case, with its port prefix, commas and inner spaces
        // kept.
        const char* item;
        // Zero when no number stands before the colon, as for "x: w1aw", whose prefix is still
        // dropped from the target.
        int port;
        // The path without the prefix. A comma and the spaces around it become one space: "w1aw,
        // k1abc ,n0x" gives "W1AW K1ABC N0X".
        const char* target;
    } cases[] = {
        {" w1aw ", "W1AW", 0, "W1AW"},
        {"2:w1aw v k1abc", "2:W1AW V K1ABC", 2, "W1AW V K1ABC"},
        {"w1aw,k1abc", "W1AW,K1ABC", 0, "W1AW K1ABC"},
        {"w1aw,  k1abc ,n0x", "W1AW,  K1ABC ,N0X", 0, "W1AW K1ABC N0X"},
        {"x: w1aw", "X: W1AW", 0, "W1AW"},
        {"1:", "1:", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TPacketTarget t = ParsePacketTarget(c.text);
        EXPECT_EQ(t.ListItem, QByteArray(c.item));
        EXPECT_EQ(t.Port, c.port);
        EXPECT_EQ(t.Target, QByteArray(c.target));
    }
}

TEST(PacketClientTarget, ConnectAsKeepsSystemCall)
{
    // The given call is kept when it differs from the system call only by its "-5" suffix and
    // letter case. Otherwise the system call wins, and an empty system call gives an empty result.
    EXPECT_EQ(PacketConnectAs("W1AW-5", "w1aw"), "W1AW-5");
    EXPECT_EQ(PacketConnectAs("K1ABC", "W1AW"), "W1AW");
    EXPECT_EQ(PacketConnectAs("", "W1AW"), "W1AW");
    EXPECT_EQ(PacketConnectAs("K1ABC", ""), "");
}

// A link's remote call keys the station records and goes into the screen and the logs.
TEST(PacketClientTarget, RemoteCallAsTheRecordsTakeIt)
{
    const struct {
        // The long input needs its explicit length of 22, since a plain literal would end at the
        // zero byte and lose the two bytes after it.
        QByteArray reported, taken;
    } cases[] = {
        {"W1AW-10", "W1AW-10"},
        {"KA1ABC/MM", "KA1ABC/MM"},
        {" CC3 via DD4 ", "CC3 via DD4"},
        {"[Hardware]", "Hardware"},
        {"N0=X", "N0X"},
        {QByteArray("K1\r\n2024/01/01 fake\0\x1b\xff", 22), "K12024/01/01 fake"},
        {"", ""},
    };
    // Outer spaces, brackets, the equals sign, control bytes and the 0xFF byte are dropped, while
    // hyphen, slash and inner spaces stay. Without the CR and LF, a reported call cannot start a
    // line of its own in a log.
    for (const auto& c : cases)
        EXPECT_EQ(LinkRemoteCall(c.reported), c.taken) << c.reported.constData();
}

TEST(PacketClientTarget, ListSaveRemovesSurplusKeys)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile2 user(QFile::encodeName(dir.path()) + "/Brevant.ini");
    QByteArrayList items;
    EXPECT_TRUE(AddPacketTarget(items, "W1AW"));
    EXPECT_TRUE(AddPacketTarget(items, "2:K1ABC"));
    // A duplicate is found regardless of case and is refused, so the list holds three items when
    // it is saved.
    EXPECT_FALSE(AddPacketTarget(items, "w1aw"));
    EXPECT_TRUE(AddPacketTarget(items, "N0X"));
    SavePacketTargets(user, items);
    EXPECT_EQ(LoadPacketTargets(user), items);

    SavePacketTargets(user, {"N0X"});
    EXPECT_EQ(LoadPacketTargets(user), QByteArrayList{"N0X"});
    // Keys count from 1, so saving one item after three must delete numbers 2 and 3, or the old
    // targets would come back on the next load.
    EXPECT_FALSE(user.ValueExists(PacketClientSection, "Connect To 2"));
    EXPECT_FALSE(user.ValueExists(PacketClientSection, "Connect To 3"));

    // Reading stops at the first empty item.
    user.WriteString(PacketClientSection, "Connect To 2", "");
    user.WriteString(PacketClientSection, "Connect To 3", "LOST");
    EXPECT_EQ(LoadPacketTargets(user), QByteArrayList{"N0X"});
}

namespace {

// One fixed time serves for every update, so the expected stamps can be written out as 2024/03/05
// 14:07:09.
const TDateTime Now = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);

}  // namespace

// Follows one outgoing call through the tracker, which compares each reported state with the one
// it remembers and returns the messages and flags for that step.
TEST(PacketClientChannel, OutgoingCallLifecycle)
{
    TPacketChannelTracker tracker;
    TPacketChannelStep step = tracker.Update(PacketLink::Connecting, true, "W1AW", "", Now);
    // The message has no line end, because the outcome completes the same line: ", Connected at
    // 14:07:09" follows it here.
    EXPECT_EQ(step.LinkMessages, QByteArrayList{"2024/03/05 14:07:09 Calling W1AW"});
    // Reporting the same state again adds no message, so the state can be polled repeatedly.
    EXPECT_TRUE(tracker.Update(PacketLink::Connecting, true, "W1AW", "", Now).LinkMessages.isEmpty());

    step = tracker.Update(PacketLink::Connected, true, "W1AW", "", Now);
    EXPECT_TRUE(step.ConnectedOutgoing);
    EXPECT_EQ(step.LinkMessages, QByteArrayList{", Connected at 14:07:09\r\n"});

    // Disconnecting is not remembered: the window waits for idle.
    step = tracker.Update(PacketLink::Disconnecting, true, "W1AW", "", Now);
    EXPECT_TRUE(step.Changed);
    EXPECT_EQ(tracker.LastState(), PacketLink::Connected);

    // The remembered state is still Connected, so idle counts here as the end of a connection and
    // not as a failed call.
    step = tracker.Update(PacketLink::Idle, true, "W1AW", "", Now);
    EXPECT_TRUE(step.BecameIdle);
    EXPECT_TRUE(step.Disconnected);
    EXPECT_EQ(step.LinkMessages, QByteArrayList{"2024/03/05 14:07:09 Disconnected from W1AW\r\n"});
    EXPECT_EQ(step.StationKey, "Last W1AW Connect");
    // An empty reason is recorded as a lost link; with the reason "manual" the value is the time
    // alone.
    EXPECT_EQ(step.StationValue, "2024/03/05 14:07:09 (Link lost)");

    // A driver reset (0) and idle again is not a second end of the same connection.
    tracker.Update(PacketLink::None, false, "", "", Now);
    step = tracker.Update(PacketLink::Idle, false, "", "", Now);
    EXPECT_TRUE(step.BecameIdle);
    EXPECT_FALSE(step.Disconnected);
    EXPECT_TRUE(step.LinkMessages.isEmpty());
}

TEST(PacketClientChannel, CallsThatNeverConnect)
{
    struct Case
    {
        const char* reason;
        const char* message;
    } cases[] = {{"manual", ", canceled\r\n"}, {"MANUAL", ", canceled\r\n"}, {"", ", no answer\r\n"},
                 {"Timeout", ", no answer\r\n"}};
    // Only "manual", in either case, reads as canceled; the empty reason and "Timeout" both read
    // as no answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The tracker remembers its last state, so each case starts with a new one.
        TPacketChannelTracker tracker;
        tracker.Update(PacketLink::Connecting, true, "W1AW", "", Now);
        const TPacketChannelStep step = tracker.Update(PacketLink::Idle, true, "W1AW", c.reason, Now);
        EXPECT_TRUE(step.CallEnded);
        EXPECT_FALSE(step.Disconnected);
        EXPECT_EQ(step.LinkMessages, QByteArrayList{QByteArray(c.message)});
    }
}

TEST(PacketClientChannel, IncomingConnectWithReason)
{
    TPacketChannelTracker tracker;
    TPacketChannelStep step = tracker.Update(PacketLink::Connected, false, "K1ABC", "", Now);
    EXPECT_TRUE(step.ConnectedIncoming);
    // No calling line came before, so this message carries its own time stamp and line end.
    EXPECT_EQ(step.LinkMessages, QByteArrayList{"2024/03/05 14:07:09 Incoming connect from K1ABC\r\n"});
    step = tracker.Update(PacketLink::Idle, false, "K1ABC", "manual", Now);
    EXPECT_EQ(step.StationValue, "2024/03/05 14:07:09");
}
