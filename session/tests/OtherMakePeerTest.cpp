// A B2F telnet client of another make, scripted from the protocol bytes, against the real telnet
// server over 127.0.0.1: it logs in at the "Callsign" and "Password" prompts, reads lines ended by
// CR alone, proposes and sends a message, takes ours, resumes a broken download without repeating
// the first bytes, and refuses a whole batch and waits for the next step.

#include "FbbTestSupport.h"
#include "LoopbackClient.h"

#include "FbbExchange.h"
#include "MessageConversion.h"
#include "TelnetServer.h"
#include "TelnetServerWindow.h"

#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace fbbtest;

bool WaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

QByteArray Hex2(int value)
{
    return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0');
}

// "F> " and the two's complement of the byte sum of the proposals, each with its CR.
QByteArray BatchEnd(const QByteArrayList& proposals)
{
    int sum = 0;
    for (const QByteArray& proposal : proposals) {
        for (const char c : proposal + '\r')
            sum += quint8(c);
    }
    return "F> " + Hex2(-sum);
}

// The peer: lines are read up to CR; everything received is kept to check for line feeds.
class OtherMakeClient : public TLoopbackClient
{
public:
    using TLoopbackClient::TLoopbackClient;

    bool ReadBytes(int count, QByteArray& out, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (pending_.size() < count && timer.elapsed() < ms) {
            if (!Fill(50))
                break;
        }
        if (pending_.size() < count)
            return false;
        out = pending_.left(count);
        pending_.remove(0, count);
        return true;
    }
    // The next line up to CR, without it.
    bool ReadLine(QByteArray& line, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!pending_.contains('\r') && timer.elapsed() < ms) {
            if (!Fill(50))
                break;
        }
        const qsizetype cr = pending_.indexOf('\r');
        if (cr < 0)
            return false;
        line = pending_.left(cr);
        pending_.remove(0, cr + 1);
        TextLineFeeds = TextLineFeeds || line.contains('\n');
        // A caller that sends LF gets CR LF back: the LF is the next line's first byte.
        if (line.startsWith('\n'))
            line.remove(0, 1);
        return true;
    }
    // Drops the LF that ends the last line read (a caller that sends LF gets CR LF lines).
    bool SkipLineFeed()
    {
        QByteArray lf;
        return ReadBytes(1, lf) && lf == "\n";
    }
    // The next line that is not a comment (";").
    bool ReadProtocolLine(QByteArray& line)
    {
        while (ReadLine(line)) {
            if (!line.startsWith(';'))
                return true;
        }
        return false;
    }
    bool WaitClosed(int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (!Fill(50))
                return true;
        }
        return false;
    }
    // Answers the two prompts, each line ended by lineEnd; true when the login was accepted.
    bool LogIn(const QByteArray& call, const QByteArray& password, const QByteArray& lineEnd = "\r")
    {
        QByteArray line;
        if (!ReadLine(line) || !line.startsWith("Callsign"))
            return false;
        Send(call + lineEnd);
        if (!ReadLine(line) || !line.startsWith("Password"))
            return false;
        Send(password + lineEnd);
        return ReadLine(line) && line == "Login accepted for " + call;
    }
    // The banner up to the prompt line (ending in ">").
    bool ReadBanner(QByteArrayList& lines)
    {
        QByteArray line;
        while (ReadLine(line)) {
            lines += line;
            if (line.endsWith('>'))
                return true;
        }
        return false;
    }
    // One message in FBB binary framing: header, blocks of up to 250 bytes, end with checksum.
    void SendMessage(const QByteArray& title, const QByteArray& data, int offset, int stopAfterBlocks = -1,
                     int checksumError = 0)
    {
        const QByteArray header = title + '\0' + QByteArray::number(offset) + '\0';
        QByteArray out = QByteArray(1, '\x01') + char(header.size()) + header;
        int sum = 0;
        int blocks = 0;
        for (int at = offset; at < data.size(); at += 250) {
            if (blocks++ == stopAfterBlocks) {
                Send(out);
                return;
            }
            const QByteArray block = data.mid(at, 250);
            out += QByteArray(1, '\x02') + char(block.size()) + block;
            for (const char c : block)
                sum += quint8(c);
        }
        if (stopAfterBlocks >= 0) {
            Send(out);
            return;
        }
        out += QByteArray(1, '\x04') + char(quint8(-sum + checksumError));
        Send(out);
    }
    // One message of the server: its frames read and checked; the data.
    bool ReceiveMessage(QByteArray& data)
    {
        QByteArray bytes;
        if (!ReadBytes(2, bytes) || bytes.at(0) != '\x01' || !ReadBytes(quint8(bytes.at(1)), bytes))
            return false;
        data.clear();
        int sum = 0;
        for (;;) {
            if (!ReadBytes(2, bytes))
                return false;
            if (bytes.at(0) == '\x04')
                return quint8(sum + quint8(bytes.at(1))) == 0;
            if (bytes.at(0) != '\x02')
                return false;
            QByteArray block;
            if (!ReadBytes(quint8(bytes.at(1)), block))
                return false;
            for (const char c : block)
                sum += quint8(c);
            data += block;
        }
    }

    QByteArray All;              // everything received
    bool TextLineFeeds = false;  // an LF was met in a text line

private:
    bool Fill(int ms)
    {
        const qsizetype before = pending_.size();
        if (!Receive(ms, pending_))
            return false;
        All.append(pending_.mid(before));
        return true;
    }
    QByteArray pending_;
};

class OtherMakePeer : public FbbStore
{
protected:
    void SetUp() override
    {
        FbbStore::SetUp();
        ASSERT_TRUE(WriteStringToFile(root_ + "System.Ham.ini", "[Settings]\r\nCallsign=Q1HAM\r\n", false));
        ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt",
                                      "Callsign,Alias,Password,Forwarding\r\nQ2DEF,,Secret,\r\n", false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System.Ham.ini", "Ham");
        systems_.List().Add(std::move(entry));
        server_ = std::make_unique<TTelnetServer>([](TSessionEngine& engine) { AddLinkLayers(engine); });
        server_->SystemName = "Ham";
        server_->DefaultPassword = "Station1";
        server_->Ports = "0";
        server_->BindAddress = "127.0.0.1";
        server_->SetEnabled(true);
        ASSERT_EQ(server_->ListeningPorts().size(), 1u);
        port_ = server_->ListeningPorts().front();
    }
    void TearDown() override
    {
        server_.reset();
        FbbStore::TearDown();
    }
    // A message of ours posted for the caller over the telnet server.
    void PostForCaller(const QByteArray& mid, const QByteArray& subject)
    {
        const QByteArray path = Post(mid, "Q1HAM", "Q2DEF", subject, {"Text for the other program"});
        SharedMsgList.SetField(MsgListVia, path, "TNS.Ham.Q2DEF");
    }
    // A B2 message of the caller, packed: its proposal and data.
    static void MakeB2(const QByteArray& mid, const QByteArray& subject, const QByteArray& body, QByteArray& proposal,
                       QByteArray& data)
    {
        const QByteArray block = "MID: " + mid + "\r\nDate: 2024/05/06 07:00\r\nType: Private\r\nFrom: Q2DEF\r\n" +
                                 "To: Q1HAM\r\nSubject: " + subject + "\r\nMbo: Q2DEF\r\nBody: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body + "\r\n";
        int type = CompressionLzh;
        ASSERT_TRUE(CompressForLink(block, kLevelB2, false, data, 0, type));
        ASSERT_EQ(type, CompressionLzh);
        proposal = "FC EM " + mid + ' ' + QByteArray::number(block.size()) + ' ' + QByteArray::number(data.size()) +
                   " 0";
    }
    static QByteArray Noise(int length)
    {
        QByteArray text;
        quint32 seed = 4711;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += (i % 61 == 60) ? '\n' : char('!' + (seed >> 16) % 90);
        }
        return text.replace("\n", "\r\n");
    }
    // Connects, logs in and reads the banner; the SID goes out as the first line.
    std::unique_ptr<OtherMakeClient> Open(const QByteArray& lineEnd = "\r")
    {
        auto client = std::make_unique<OtherMakeClient>(port_);
        EXPECT_TRUE(client->Connected());
        EXPECT_TRUE(client->LogIn("Q2DEF", "Secret", lineEnd)) << client->All.constData();
        QByteArrayList banner;
        EXPECT_TRUE(client->ReadBanner(banner)) << client->All.constData();
        EXPECT_FALSE(banner.join('\r').contains("pq:")) << "a caller that gave its password gets no challenge";
        return client;
    }

    // Proposes the message and sends two blocks of it; then the link breaks.
    void BreakOff(const QByteArray& proposal, const QByteArray& data)
    {
        QByteArray line;
        auto client = Open();
        client->Send("[Outland-2.1-B2FHM$]\r" + proposal + '\r' + BatchEnd({proposal}) + '\r');
        ASSERT_TRUE(client->ReadProtocolLine(line));
        ASSERT_EQ(line, "FS Y");
        client->SendMessage("Long one", data, 0, 2);
        ASSERT_TRUE(WaitFor([&] { return server_->Slot(1).Session->BinaryDownloadActive; }));
        client->Close();
        ASSERT_TRUE(WaitFor([&] { return !server_->Slot(1).InUse; }));
    }
    // The server's proposal block, its "F>" line left in line.
    static QByteArrayList ReadProposals(OtherMakeClient& client, QByteArray& line)
    {
        QByteArrayList proposals;
        while (client.ReadProtocolLine(line) && !line.startsWith("F>"))
            proposals += line;
        return proposals;
    }
    QByteArrayList Stored(const QByteArray& mid)
    {
        QByteArrayList stored;
        SharedMsgList.FindMessages(InBoxFolder, MsgListMid, &stored, "*", MsgListStatus, mid);
        return stored;
    }

    std::unique_ptr<TTelnetServer> server_;
    int port_ = 0;
};

}  // namespace

TEST_F(OtherMakePeer, ExchangeBothWaysWithCrLines)
{
    PostForCaller("7_Q1HAM", "For the caller");
    auto client = Open();
    QByteArray proposal, data, line;
    MakeB2("M1_Q2DEF", "From the other program", "Hello from elsewhere", proposal, data);
    client->Send("[Outland-2.1-B2FHM$]\r" + proposal + '\r' + BatchEnd({proposal}) + '\r');
    ASSERT_TRUE(client->ReadProtocolLine(line)) << client->All.constData();
    EXPECT_EQ(line, "FS Y");
    client->SendMessage("From the other program", data, 0);

    // Our turn: one proposal, its checksum right, taken and sent.
    const QByteArrayList proposals = ReadProposals(*client, line);
    ASSERT_EQ(proposals.size(), 1) << client->All.constData();
    EXPECT_TRUE(proposals.first().startsWith("FC EM 7_Q1HAM ")) << proposals.first().constData();
    EXPECT_EQ(line, BatchEnd(proposals));
    client->Send("FS Y\r");
    QByteArray ours;
    ASSERT_TRUE(client->ReceiveMessage(ours)) << client->All.toHex().constData();
    QByteArray text;
    ASSERT_TRUE(UnpackFromLink(ours, 2, CompressionLzh, text));
    EXPECT_TRUE(text.contains("Text for the other program"));

    client->Send("FF\r");
    ASSERT_TRUE(client->ReadProtocolLine(line));
    EXPECT_EQ(line, "FQ");
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_FALSE(client->TextLineFeeds) << "CR alone ends every line toward this caller";

    std::unique_ptr<TMail> received = Received("M1_Q2DEF");
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->Body.join('\n').contains("Hello from elsewhere"));
    EXPECT_TRUE(Events("7_Q1HAM").contains("Sent"));
}

// A caller on Unix (a script, netcat) ends its lines with LF alone, at the login and in the
// session: its SID, proposals and answers are read at once and the exchange runs both ways.
TEST_F(OtherMakePeer, ExchangeBothWaysWithLineFeedLines)
{
    PostForCaller("9_Q1HAM", "For the LF caller");
    auto client = Open("\n");
    QByteArray proposal, data, line;
    MakeB2("M4_Q2DEF", "From a script", "Hello with line feeds", proposal, data);
    client->Send("[Outland-2.1-B2FHM$]\n" + proposal + '\n' + BatchEnd({proposal}) + '\n');
    ASSERT_TRUE(client->ReadProtocolLine(line)) << client->All.constData();
    EXPECT_EQ(line, "FS Y");
    client->SendMessage("From a script", data, 0);
    const QByteArrayList proposals = ReadProposals(*client, line);
    ASSERT_EQ(proposals.size(), 1) << client->All.constData();
    client->Send("FS Y\n");
    ASSERT_TRUE(client->SkipLineFeed());
    QByteArray ours;
    ASSERT_TRUE(client->ReceiveMessage(ours)) << client->All.toHex().constData();
    client->Send("FF\n");
    ASSERT_TRUE(client->ReadProtocolLine(line));
    EXPECT_EQ(line, "FQ");
    EXPECT_TRUE(client->WaitClosed());
    std::unique_ptr<TMail> received = Received("M4_Q2DEF");
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->Body.join('\n').contains("Hello with line feeds"));
    EXPECT_TRUE(Events("9_Q1HAM").contains("Sent"));
}

TEST_F(OtherMakePeer, AllRefusedBatchGoesOnAtOnce)
{
    PostForCaller("8_Q1HAM", "Already there");
    auto client = Open();
    QByteArray line;
    // Nothing to propose: "FF" hands the turn over.
    client->Send("[Outland-2.1-B2FHM$]\rFF\r");
    const QByteArrayList proposals = ReadProposals(*client, line);
    ASSERT_EQ(proposals.size(), 1) << client->All.constData();
    // Refused: the server goes on with "FF" at once instead of waiting for our proposals.
    client->Send("FS N\r");
    ASSERT_TRUE(client->ReadProtocolLine(line)) << client->All.constData();
    EXPECT_EQ(line, "FF");
    client->Send("FQ\r");
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_FALSE(client->TextLineFeeds);
    EXPECT_TRUE(Events("8_Q1HAM").contains("Sent")) << "a refusal means the peer has it";
}

TEST_F(OtherMakePeer, ResumeWithoutRepeatedBytes)
{
    QByteArray proposal, data, line;
    const QByteArray body = Noise(3000);
    MakeB2("M2_Q2DEF", "Long one", body, proposal, data);
    ASSERT_GT(data.size(), 600);
    BreakOff(proposal, data);
    auto client = Open();
    client->Send("[Outland-2.1-B2FHM$]\r" + proposal + '\r' + BatchEnd({proposal}) + '\r');
    ASSERT_TRUE(client->ReadProtocolLine(line));
    ASSERT_TRUE(line.startsWith("FS !")) << line.constData();
    const int offset = line.mid(4).toInt();
    EXPECT_EQ(offset, 250);
    // The rest from the offset, without the first six bytes again.
    client->SendMessage("Long one", data, offset);
    ASSERT_TRUE(client->ReadProtocolLine(line)) << client->All.constData();
    EXPECT_EQ(line, "FF");
    client->Send("FQ\r");
    EXPECT_TRUE(client->WaitClosed());

    std::unique_ptr<TMail> received = Received("M2_Q2DEF");
    ASSERT_TRUE(received);
    const QByteArray lines = received->Body.join("\r\n");
    EXPECT_TRUE(lines.contains(body.left(60)));
    EXPECT_TRUE(lines.contains(body.right(40)));
    EXPECT_EQ(Stored("M2_Q2DEF").size(), 1);
}

TEST_F(OtherMakePeer, FailedResumeLeavesNoStubBesideTheWholeMessage)
{
    QByteArray proposal, data, line;
    MakeB2("M3_Q2DEF", "Long one", Noise(3000), proposal, data);
    BreakOff(proposal, data);
    {
        auto client = Open();
        client->Send("[Outland-2.1-B2FHM$]\r" + proposal + '\r' + BatchEnd({proposal}) + '\r');
        ASSERT_TRUE(client->ReadProtocolLine(line));
        ASSERT_TRUE(line.startsWith("FS !")) << line.constData();
        client->SendMessage("Long one", data, line.mid(4).toInt(), -1, 1);
        ASSERT_TRUE(client->ReadProtocolLine(line));
        EXPECT_EQ(line, "*** Error: Binary checksum");
        EXPECT_TRUE(client->WaitClosed());
    }
    ASSERT_TRUE(WaitFor([&] { return !server_->Slot(1).InUse; }));
    // The stub shows the status it was given.
    ASSERT_EQ(Stored("M3_Q2DEF").size(), 1);
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, Stored("M3_Q2DEF").first()), "Error");

    auto client = Open();
    client->Send("[Outland-2.1-B2FHM$]\r" + proposal + '\r' + BatchEnd({proposal}) + '\r');
    ASSERT_TRUE(client->ReadProtocolLine(line));
    ASSERT_EQ(line, "FS Y");
    client->SendMessage("Long one", data, 0);
    ASSERT_TRUE(client->ReadProtocolLine(line));
    EXPECT_EQ(line, "FF");
    client->Send("FQ\r");
    EXPECT_TRUE(client->WaitClosed());
    const QByteArrayList stored = Stored("M3_Q2DEF");
    ASSERT_EQ(stored.size(), 1) << "no stub beside the whole message";
    EXPECT_NE(SharedMsgList.GetField(MsgListStatus, stored.first()), "Error");
}

// Other programs accept a proposal with "A", or with "A" and the offset to go on from, as with "!".
TEST_F(OtherMakePeer, AcceptWithLetterAAndAnOffset)
{
    const struct {
        QByteArray mid;
        QByteArray answer;
        int offset;
    } cases[] = {{"20_Q1HAM", "FS A", 0}, {"21_Q1HAM", "FS A50", 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.constData());
        PostForCaller(c.mid, "Accepted with A");
        auto client = Open();
        QByteArray line;
        client->Send("[Outland-2.1-B2FHM$]\rFF\r");
        const QByteArrayList proposals = ReadProposals(*client, line);
        ASSERT_EQ(proposals.size(), 1) << client->All.constData();
        TProposalLine proposal;
        ASSERT_TRUE(ParseProposalLine(proposals.first(), proposal));
        client->Send(c.answer + '\r');
        QByteArray ours;
        ASSERT_TRUE(client->ReceiveMessage(ours)) << client->All.right(200).constData();
        // From an offset the first six bytes come again, then the rest.
        EXPECT_EQ(ours.size(), c.offset == 0 ? proposal.CompressedSize : 6 + proposal.CompressedSize - c.offset);
        client->Send("FF\r");
        ASSERT_TRUE(client->ReadProtocolLine(line));
        EXPECT_EQ(line, "FQ");
        EXPECT_TRUE(client->WaitClosed());
        ASSERT_TRUE(WaitFor([&] { return !server_->Slot(1).InUse; }));
        EXPECT_TRUE(Events(c.mid).contains("Sent"));
    }
}

// A link lost after the answer and before any data leaves no empty resume files; the next offer
// is taken from the start.
TEST_F(OtherMakePeer, LinkLostBeforeDataKeepsNoResumeFiles)
{
    QByteArray proposal, data, line;
    MakeB2("M5_Q2DEF", "Never started", "Short", proposal, data);
    {
        auto client = Open();
        client->Send("[Outland-2.1-B2FHM$]\r" + proposal + '\r' + BatchEnd({proposal}) + '\r');
        ASSERT_TRUE(client->ReadProtocolLine(line));
        ASSERT_EQ(line, "FS Y");
        client->Close();
    }
    ASSERT_TRUE(WaitFor([&] { return !server_->Slot(1).InUse; }));
    EXPECT_TRUE(QDir(AnsiToUnicode(InBoxFolder)).entryList(QDir::Files).isEmpty())
        << QDir(AnsiToUnicode(InBoxFolder)).entryList(QDir::Files).join(QStringLiteral(" ")).toStdString();

    auto client = Open();
    client->Send("[Outland-2.1-B2FHM$]\r" + proposal + '\r' + BatchEnd({proposal}) + '\r');
    ASSERT_TRUE(client->ReadProtocolLine(line));
    EXPECT_EQ(line, "FS Y");
}
