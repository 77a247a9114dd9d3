// The sync protocol: a table of reply-framing and line cases, block packing through every byte
// value, scripted conversations asserting the exact bytes we send, our client against a small
// host of the test over an in-memory pipe (bytes handed over a few at a time), and runs over a
// real socket on 127.0.0.1.

#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Mail.h"
#include "Md5.h"
#include "StoreSeams.h"
#include "BrevPorts.h"
#include "SyncConnection.h"
#include "SyncProtocol.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Builds a byte array from numbers so that zero bytes survive; a string literal handed to
// QByteArray would stop at its first NUL, which is how a binary block starts.
QByteArray Bin(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out += char(b);
    return out;
}

// Packs a payload for use inside an expression. EXPECT rather than ASSERT, because ASSERT can't be
// used in a function that returns a value; after a failed pack the test runs on with whatever the
// block holds.
QByteArray Block(const QByteArray& payload, bool base64)
{
    QByteArray block;
    EXPECT_TRUE(PackBlock(payload, block, base64));
    return block;
}

// Switches the global EncryptFiles for one scope and puts back the value it found. Scopes nest:
// the fixture holds one set to false, and a test can lay its own set to true over it, which ends
// first.
class ScopedEncrypt
{
public:
    explicit ScopedEncrypt(bool on) : old_(EncryptFiles.load()) { EncryptFiles = on; }
    ~ScopedEncrypt() { EncryptFiles = old_; }

private:
    bool old_;
};

// Server side as a script: the first entry comes on connect, each later one after one write.
class SyncProtocolTScriptedStream : public TSyncStream
{
public:
    // Taken from the front, one entry per successful Connect and one per Write, whatever the write
    // holds. A command sent in two writes would therefore use up two entries.
    std::deque<QByteArray> script;
    // Connecting to one of these hosts fails before Next() runs, so a refused attempt uses up no
    // script entry and the prompt is still there for the next host.
    QByteArrayList refusedHosts;
    QByteArrayList connects;
    QByteArray sent;
    // With an empty script, the next Write (or Connect) closes the stream from the host's side
    // instead of leaving the client to wait for its deadline.
    bool closeWhenScriptEnds = false;

    bool Connect(const QByteArray& host, quint16, int, QByteArray& error) override
    {
        connects << host;
        if (refusedHosts.contains(host)) {
            error = "Connection refused";
            return false;
        }
        connected_ = true;
        closed_ = false;
        Next();
        return true;
    }
    // A close by the host shows only after the pending bytes are read, so a last reply sent just
    // before closing still reaches the protocol.
    bool IsConnected() const override { return connected_ && !(closed_ && pending_.isEmpty()); }
    bool Write(const QByteArray& bytes, QByteArray&) override
    {
        sent += bytes;
        Next();
        return true;
    }
    int emptyReads = 0;  // reads that found nothing: the protocol waiting for more

    // Gives all pending bytes at once. Finding nothing is no failure while the stream is open: it
    // counts in emptyReads and returns true. False means not connected, or closed by the host with
    // nothing left to hand over.
    bool Read(QByteArray& bytes, int) override
    {
        bytes += pending_;
        const bool had = !pending_.isEmpty();
        if (!had)
            ++emptyReads;
        pending_.clear();
        return connected_ && (!closed_ || had);
    }
    void Close() override { connected_ = false; }

private:
    // Appends to pending_ instead of replacing it, so a reply the client has not read yet stays in
    // front of the new one.
    void Next()
    {
        if (!script.empty()) {
            pending_ += script.front();
            script.pop_front();
        } else if (closeWhenScriptEnds) {
            closed_ = true;
        }
    }
    QByteArray pending_;
    bool connected_ = false;
    bool closed_ = false;
};

// A small sync host: challenge login, then LIST, FTCH, SEND, PULL, IDLE and QUIT on a file map.
class TTestHost
{
public:
    // The name and password match those Wire() puts into the client's settings; change them
    // together or the login is refused.
    QByteArray user = "N0CALL";
    QByteArray password = "s3cret";
    // Holds brackets of its own, so the greeting reads "Login (7 (inner) 42)" and the client gets
    // the right HMAC only if it takes the text between the outermost pair.
    QByteArray challenge = "7 (inner) 42";
    bool base64 = false;
    bool loggedIn = false;
    bool closed = false;
    // A std::map, so LIST gives the files in byte order of their paths, capitals first; the client
    // has to do its own sorting.
    std::map<QByteArray, QByteArray> files;   // "/folder/name" -> content
    std::deque<std::pair<QByteArray, QByteArray>> pulls;  // name=size;date line, message text

    QByteArray Greeting() const { return "Login (" + challenge + ")\r"; }

    // Takes client bytes, gives the replies they earn.
    QByteArray Feed(const QByteArray& bytes)
    {
        // Bytes stay here until they make up a whole command, so a command may be split over
        // several Feed calls, and one call may answer several commands.
        input_ += bytes;
        QByteArray out;
        for (;;) {
            qsizetype length = 0;
            QByteArray why;
            // Commands have the same shape as replies, a line and, after a closing ">", a block,
            // so the client's scanner can cut them too. For "SEND name >" it reports Complete only
            // once the block is in.
            const TSyncScan scan = ScanSyncReply(input_, length, why);
            // Stops on Malformed as well as on Incomplete. The bytes stay in input_, so the host
            // then gives no answer and the client runs into its deadline.
            if (scan != TSyncScan::Complete)
                break;
            out += Answer(input_.left(length));
            input_.remove(0, length);
        }
        return out;
    }

private:
    QByteArray Answer(const QByteArray& command)
    {
        const QByteArray line = SyncReplyFirstLine(command);
        if (line.startsWith(".AUTH ")) {
            QByteArray rest = line.mid(6);
            // The login decides the block form for the whole session: a trailing " Base64" (7
            // characters) asks for base64, and its absence means binary.
            base64 = rest.endsWith(" Base64");
            if (base64)
                rest.chop(7);
            // The password itself isn't sent; the host computes the same keyed hash over its
            // challenge and compares the whole "user:hash" text.
            loggedIn = rest == user + ':' + HMACMD5Hex(challenge, password);
            if (!loggedIn)
                closed = true;
            return loggedIn ? QByteArray("Welcome, OK\r") : QByteArray("Login refused\r");
        }
        // Everything but .AUTH needs a login first, so a client that skips it gets a line that
        // fits none of its commands.
        if (!loggedIn)
            return "Not logged in\r";
        if (line.startsWith("LIST ")) {
            const QByteArray pattern = line.mid(5);
            const QByteArray folder = pattern.left(pattern.lastIndexOf('/') + 1);
            QByteArray text;
            for (const auto& [path, content] : files) {
                // One line per file as name|size|date, with a fixed date, which keeps the listing
                // the same from run to run.
                if (path.startsWith(folder))
                    text += path.mid(folder.size()) + '|' + QByteArray::number(content.size()) + "|2024/03/05 14:07\r\n";
            }
            return line + " >\r" + Block(text, base64);
        }
        if (line.startsWith("FTCH ")) {
            const auto it = files.find(line.mid(5));
            return it == files.end() ? QByteArray("ERROR no such file\r") : line + " >\r" + Block(it->second, base64);
        }
        if (line.startsWith("SEND ") && line.endsWith(" >")) {
            // Cuts "SEND " (5 characters) in front and " >" (2) behind: "SEND /out/up.msg >" has
            // 18 characters, and 18 - 7 leaves the 11 of "/out/up.msg".
            const QByteArray name = line.mid(5, line.size() - 7);
            QByteArray content;
            // Unpacking needs no hint of the form, as the block's first byte tells it. A block
            // that doesn't unpack is answered with FAILED and leaves the file map as it was.
            if (!UnpackBlock(SyncReplyRest(command), content))
                return "SEND " + name + " FAILED\r";
            files[name] = content;
            return "SEND " + name + " OK\r";
        }
        if (line == "PULL") {
            if (pulls.empty())
                return "PULL OK\r";
            // Bound by value on purpose: pop_front() destroys the entry, and a reference would
            // dangle while the reply is built. The message is gone from the queue once offered, so
            // each one is offered only once.
            const auto [announce, text] = pulls.front();
            pulls.pop_front();
            return "PULL " + announce + " >\r" + Block(text, base64);
        }
        if (line == "IDLE")
            return "IDLE OK\r";
        if (line == "QUIT") {
            // The flag is set before the reply has been read. TPipeStream still hands "Bye OK"
            // over, as it counts as connected until its buffer is empty.
            closed = true;
            return "Bye OK\r";
        }
        return "ERROR unknown command\r";
    }

    QByteArray input_;
};

// The client's end of an in-memory pipe to a TTestHost; hands over at most `chunk` bytes a read.
class TPipeStream : public TSyncStream
{
public:
    // A chunk of 1 makes the protocol put each reply line, length and block together from single
    // bytes; a large chunk can hand over a whole reply at once.
    explicit TPipeStream(TTestHost& host, int chunk) : host_(host), chunk_(chunk) {}
    // The reply to the next write comes only with the reply to the write after it.
    bool holdNextReply = false;

    // The greeting replaces unread bytes, and the held reply is dropped, so nothing from an
    // earlier connection reaches the new one. The host object itself stays, with its files and
    // remaining pulls.
    bool Connect(const QByteArray&, quint16, int, QByteArray&) override
    {
        connected_ = true;
        toClient_ = host_.Greeting();
        held_.clear();
        return true;
    }
    bool IsConnected() const override { return connected_ && !(host_.closed && toClient_.isEmpty()); }
    bool Write(const QByteArray& bytes, QByteArray& error) override
    {
        if (host_.closed) {
            error = "Broken pipe";
            return false;
        }
        // The host runs inside the client's Write, in the same thread, so its answer is ready
        // before the first Read and the test needs no waiting.
        const QByteArray reply = host_.Feed(bytes);
        if (holdNextReply) {
            held_ += reply;
            holdNextReply = false;
        } else {
            // The held reply goes in front of the new one, as a slow host would deliver them: a
            // client still on this connection would take the old answer for its new command.
            toClient_ += held_ + reply;
            held_.clear();
        }
        return true;
    }
    bool Read(QByteArray& bytes, int) override
    {
        const QByteArray part = toClient_.left(chunk_);
        toClient_.remove(0, part.size());
        bytes += part;
        // False only if the pipe is not connected, or the host has closed and nothing was left; an
        // empty read on an open pipe is true and lets the protocol go on waiting.
        return connected_ && !(host_.closed && part.isEmpty());
    }
    void Close() override { connected_ = false; }

private:
    TTestHost& host_;
    int chunk_;
    QByteArray toClient_;
    QByteArray held_;
    bool connected_ = false;
};

// What one RouteMessage call was given, copied out so that a test can check it after the message
// object is gone.
struct SyncProtocolTRouted {
    QByteArray source;
    QByteArray event;
    QByteArray uid;
};

// Gives each test its own folder, its own debug log and encryption turned off, and catches routed
// messages instead of letting them into the real store. The log level, log name and seams are
// globals, so TearDown puts them back for later tests.
class SyncProtocolFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toUtf8() + '/';
        oldLevel_ = DebugLevel.load();
        oldLog_ = DebugLogFileName();
        DebugLevel = 20;
        SetDebugLogFileName(root_ + "Debug.log");
        TStoreSeams seams;
        // Returning true tells the caller that routing worked. The UID is read from the message
        // header, so it also shows that the header was set before routing.
        seams.RouteMessage = [this](TMail& m, const QByteArray& source, const QByteArray& event) {
            routed.push_back({source, event, m.GetHeader("X-BV-UID")});
            return true;
        };
        seamScope_ = std::make_unique<ScopedStoreSeams>(seams);
    }
    void TearDown() override
    {
        // The seams go first because their lambda holds a pointer to this fixture. The log queue
        // is emptied while the test's own log name is still set, before the old name comes back.
        seamScope_.reset();
        ClearDebugLogQueue();
        SetDebugLogFileName(oldLog_);
        DebugLevel = oldLevel_;
    }

    // Fills in the settings and collects status and error texts; it doesn't connect. The callbacks
    // point into the fixture, so the protocol object must not outlive it.
    void Wire(TSyncProtocol& sync)
    {
        sync.Settings.HostList = "sync.example.org";
        sync.Settings.Port = 7779;
        sync.Settings.UserName = "N0CALL";
        sync.Settings.Password = "s3cret";
        // One second keeps the deadline tests short. Tests that move many small parts or use a
        // real socket raise it to 5.
        sync.Settings.TimeoutSeconds = 1;
        sync.Settings.SystemName = "Tidewick";
        sync.OnStatus = [this](const QByteArray& t) { status << t; };
        sync.OnError = [this](const QByteArray& t) { errors << t; };
    }

    QByteArray DebugText()
    {
        // Log lines are queued, so they must be flushed before reading. The result is the log
        // since the start of the test, not just the lines of the last step.
        FlushDebugLog(true);
        return ReadFileToString(root_ + "Debug.log");
    }

    QTemporaryDir dir_;
    QByteArray root_;
    int oldLevel_ = 0;
    QByteArray oldLog_;
    std::unique_ptr<ScopedStoreSeams> seamScope_;
    // Files are stored as they are, so a test can compare the bytes on disk; a test of encryption
    // turns it on for itself.
    std::unique_ptr<ScopedEncrypt> plain_ = std::make_unique<ScopedEncrypt>(false);

public:
    QByteArrayList status;
    QByteArrayList errors;
    std::vector<SyncProtocolTRouted> routed;
};

// A scripted stream whose host has logged us in already.
struct TLoggedIn {
    SyncProtocolTScriptedStream stream;
    TSyncProtocol sync{stream};
    QByteArray loginBytes;
};

const QByteArray kPrompt = "Login (4711)\r";
// The whole login command for the challenge in kPrompt, with the name and password from Wire().
// The three belong together, since the hash changes with the challenge or the password.
const QByteArray kAuth = ".AUTH N0CALL:" + HMACMD5Hex("4711", "s3cret") + '\r';

}  // namespace

// --- Framing and lines --------------------------------------------------------------------------

TEST(SyncFraming, ScanFindsExactlyOneReply)
{
    // A complete binary block of 8 bytes: the zero start byte, the length 2 in four bytes with the
    // lowest first, the body "ab" and the closing 4.
    const QByteArray bin = Bin({0, 2, 0, 0, 0}) + "ab\x04";
    // The length counts the reply line plus its block: "F >\\r" is 4 bytes, and a base64 block of
    // 3 is 15 more ('#', ten digits, three characters, '$'). Incomplete gives 0, so nothing may be
    // consumed yet. A malformed block gives 4, the reply line alone; an overlong line has no end
    // to report and gives 0.
    struct Case {
        const char* name;
        QByteArray buffer;
        TSyncScan scan;
        qsizetype length;
    } cases[] = {
        {"plain line", "LIST /a/ OK\rrest", TSyncScan::Complete, 12},
        {"lone CR", "\r", TSyncScan::Complete, 1},
        {"no CR yet", "PULL O", TSyncScan::Incomplete, 0},
        {"prompt ending in > waits for a block", "Login (1)>\r", TSyncScan::Incomplete, 0},
        {"binary block", "F >\r" + bin + "NEXT\r", TSyncScan::Complete, 4 + 8},
        {"binary length not complete", "F >\r" + Bin({0, 2, 0}), TSyncScan::Incomplete, 0},
        {"binary body not complete", "F >\r" + Bin({0, 2, 0, 0, 0}) + "ab", TSyncScan::Incomplete, 0},
        {"binary length past the cap", "F >\r" + Bin({0, 0xFF, 0xFF, 0xFF, 0xFF}), TSyncScan::Malformed, 4},
        {"base64 block", "F >\r#0000000003abc$x", TSyncScan::Complete, 4 + 15},
        {"base64 digits not complete", "F >\r#00000000", TSyncScan::Incomplete, 0},
        {"base64 length not a number counts 0", "F >\r#abcdefghij$", TSyncScan::Complete, 4 + 12},
        {"base64 negative length", "F >\r#-000000001$", TSyncScan::Malformed, 4},
        {"base64 length past the cap", "F >\r#9999999999", TSyncScan::Malformed, 4},
        {"unknown byte after >", "F >\rXYZ", TSyncScan::Malformed, 4},
        {"line too long", QByteArray(SyncMaxLineLength + 1, 'a'), TSyncScan::Malformed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no case expects, to show that the scan sets the length on each outcome
        // and not only on success.
        qsizetype length = -1;
        QByteArray why;
        EXPECT_EQ(ScanSyncReply(c.buffer, length, why), c.scan);
        EXPECT_EQ(length, c.length);
        // A reason is given for malformed input and for nothing else; waiting for more bytes is no
        // error.
        EXPECT_EQ(why.isEmpty(), c.scan != TSyncScan::Malformed);
    }
}

TEST(SyncFraming, BlocksCarryEveryByteValueBothWays)
{
    // Includes the bytes that mean something to the framing (0, 4, CR, '#', '$' and '>'), which
    // must pass as plain data because the block goes by its length.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    // The third payload has 256 * 300 = 76,800 bytes, more than a 16-bit count can hold.
    for (const QByteArray& payload : {QByteArray("x"), all, all.repeated(300)}) {
        for (bool base64 : {false, true}) {
            SCOPED_TRACE(base64 ? "base64" : "binary");
            const QByteArray block = Block(payload, base64);
            EXPECT_EQ(block.front(), base64 ? '#' : '\0');
            EXPECT_EQ(block.back(), base64 ? '$' : '\x04');
            QByteArray back;
            ASSERT_TRUE(UnpackBlock(block, back));
            EXPECT_EQ(back, payload);
        }
    }
    // An empty file: zero length and no body, and it unpacks to nothing in both forms.
    EXPECT_EQ(Block({}, true), "#0000000000$");
    EXPECT_EQ(Block({}, false), Bin({0, 0, 0, 0, 0, 4}));
    for (const QByteArray& empty : {QByteArray("#0000000000$"), Bin({0, 0, 0, 0, 0, 4})}) {
        // Starts with content to show that unpacking replaces the target. For an empty block, true
        // with an empty result is the right answer, unlike the malformed blocks below.
        QByteArray back = "junk";
        EXPECT_TRUE(UnpackBlock(empty, back));
        EXPECT_TRUE(back.isEmpty());
    }
}

TEST(SyncFraming, MalformedBlocksAreRejected)
{
    const QByteArray bin = Block("hello world", false);
    const QByteArray b64 = Block("hello world", true);
    QByteArray badCrc = bin;
    // Index 5 comes after the start byte and the four length bytes. The frame around it stays
    // correct, so only the CRC check can catch this one.
    badCrc[5] = char(badCrc[5] ^ 0x55);  // first CRC byte of the packed data
    QByteArray shortLength = bin;
    // Index 1 is the lowest length byte, since the length is stored lowest byte first.
    shortLength[1] = char(shortLength[1] - 1);  // states one byte less than present
    QByteArray b64Garbled = b64;
    // The base64 text starts at index 11, after '#' and ten digits, so this is its tenth
    // character. The choice between 'A' and 'B' makes sure that the character really changes.
    b64Garbled[20] = b64Garbled[20] == 'A' ? 'B' : 'A';
    // Framing and unpacking differ here: ScanSyncReply counts a base64 length of "abcdefghij" as 0
    // and finds a complete frame, while UnpackBlock refuses it. The scanner only finds where a
    // reply ends; the unpacker decides whether it is good.
    struct Case {
        const char* name;
        QByteArray block;
    } cases[] = {
        {"empty", {}},
        {"unknown start", "X" + bin.mid(1)},
        {"binary without EOT", bin.left(bin.size() - 1) + 'x'},
        {"binary length one short", shortLength},
        {"binary bad CRC", badCrc},
        {"binary shorter than frame", Bin({0, 0, 0})},
        {"base64 without $", b64.left(b64.size() - 1) + '#'},
        {"base64 length not a number", "#abcdefghij$"},
        {"base64 stated length differs", b64.left(b64.size() - 2) + '$'},
        {"base64 garbled", b64Garbled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray payload = "junk";
        QByteArray why;
        EXPECT_FALSE(UnpackBlock(c.block, payload, &why));
        // On failure the target is emptied, so a caller can't go on with old or half-unpacked
        // data.
        EXPECT_TRUE(payload.isEmpty());
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(SyncFraming, LoginAndReplyLines)
{
    // The challenge runs from the first "(" to the last ")", trimmed, with text after it ignored.
    // Without brackets the whole trimmed line is the challenge.
    struct Case {
        const char* prompt;
        const char* challenge;
    } prompts[] = {
        {"Login (12345)\r", "12345"},
        {"Login please ( a (b) c )x", "a (b) c"},
        {"  Login now  \r", "Login now"},
    };
    for (const Case& c : prompts) {
        SCOPED_TRACE(c.prompt);
        EXPECT_EQ(SyncLoginChallenge(c.prompt), c.challenge);
    }
    // Only the end counts: "ok" in any case, with trailing blanks and CR ignored. A full stop
    // after it makes it a refusal, and a reply shorter than two characters can't match.
    struct Ok {
        const char* reply;
        bool ok;
    } oks[] = {{"Welcome OK\r", true}, {"welcome ok", true}, {"Oh, Ok  \r", true},
               {"Welcome OK.\r", false}, {"", false}, {"K", false}};
    for (const Ok& c : oks) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(SyncReplyEndsOk(c.reply), c.ok);
    }
}

TEST(SyncFraming, PullLines)
{
    // The UID is the offer without its " >" and with ';' turned into '-': "a.msg=big;x >" gives
    // "a.msg=big-x". A size that isn't a number counts as 0 and the line is still an offer. Name,
    // size and UID stay empty for the other kinds.
    struct Case {
        const char* line;
        TSyncPullReply kind;
        const char* rest;
        const char* name;
        qint64 size;
        const char* uid;
    } cases[] = {
        {"PULL OK", TSyncPullReply::Nothing, "OK", "", 0, ""},
        {"pull ok", TSyncPullReply::Nothing, "ok", "", 0, ""},
        {"PULL MAYBE", TSyncPullReply::Unknown, "MAYBE", "", 0, ""},
        {"HELLO there", TSyncPullReply::NotPull, "", "", 0, ""},
        {"PULL 123_ABC.msg=418;2024-03-05 14:07 >", TSyncPullReply::Offer, "123_ABC.msg=418;2024-03-05 14:07 >",
         "123_ABC.msg", 418, "123_ABC.msg=418-2024-03-05 14:07"},
        {"PULL a.msg=big;x >", TSyncPullReply::Offer, "a.msg=big;x >", "a.msg", 0, "a.msg=big-x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TSyncPullOffer offer;
        QByteArray rest;
        EXPECT_EQ(ParseSyncPullLine(c.line, offer, rest), c.kind);
        EXPECT_EQ(rest, c.rest);
        EXPECT_EQ(offer.Name, c.name);
        EXPECT_EQ(offer.Size, c.size);
        EXPECT_EQ(offer.Uid, c.uid);
    }
}

TEST(SyncFraming, DirectoryLinesKeepNamesInsideTheFolder)
{
    // An entry is name=size;date, with the date rewritten from 2024/03/05 14:07 to 03-05-24
    // 02:07PM, or left empty if it can't be read. Since '=' ends the name in an entry, a name that
    // holds one is refused: "a=b.msg" would read back as "a".
    struct Case {
        const char* line;
        bool ok;
        const char* entry;
    } cases[] = {
        {"b.msg|120|2024/03/05 14:07", true, "b.msg=120;03-05-24 02:07PM"},
        {" Station List.txt | 9 | junk", true, "Station List.txt=9;"},
        {"noSize", true, "noSize=;"},
        {"../evil.ini|1|", false, ""},
        {"..|1|", false, ""},
        {"sub/x.msg|1|", false, ""},
        {"c:x|1|", false, ""},
        {"|1|", false, ""},
        {"..=1|5|", false, ""},  // read back from the list line as ".."
        {"a=b.msg|5|", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QByteArray entry;
        EXPECT_EQ(ParseSyncDirectoryLine(c.line, entry), c.ok);
        // The entry is compared only for accepted lines; what it holds after a refusal is not part
        // of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(entry, c.entry);
        }
    }
    EXPECT_FALSE(IsPlainSyncFileName(QByteArray("a\x01.msg")));
    EXPECT_FALSE(IsPlainSyncFileName(QByteArray(256, 'a')));
    // Case is ignored in sorting: by plain byte order "C" would come before "a" and "b".
    QByteArrayList list{"b=1;", "A=2;", "a=3;", "C=0;"};
    SortSyncDirectory(list);
    EXPECT_EQ(list, (QByteArrayList{"A=2;", "a=3;", "b=1;", "C=0;"}));
}

// --- Scripted conversations ---------------------------------------------------------------------

TEST_F(SyncProtocolFixture, SyncLoginAcceptedSendsTheHmacResponse)
{
    SyncProtocolTScriptedStream stream;
    // Banner and prompt arrive in one read, so the client has to drop the first line and keep the
    // second. The second entry is the answer to the login.
    stream.script = {"Extraneous banner line here\r" + kPrompt, "Hello N0CALL, ok\r"};
    TSyncProtocol sync(stream);
    Wire(sync);
    sync.Details = true;
    ASSERT_TRUE(sync.SyncConnect(true));
    EXPECT_EQ(stream.sent, kAuth);
    EXPECT_EQ(sync.State(), TSyncState::LoggedIn);
    EXPECT_TRUE(sync.Connected());
    EXPECT_TRUE(sync.HasConnected);
    EXPECT_TRUE(status.contains("Connecting to sync.example.org"));
    // The dumped line is cut to its first 20 characters before the dots.
    EXPECT_TRUE(status.contains("Extraneous input dumped: Extraneous banner li..."));
    EXPECT_TRUE(status.contains("Connected, Login prompt= Login (4711)"));
    EXPECT_TRUE(status.contains("Connected to sync.example.org, Authentication OK"));
    EXPECT_TRUE(errors.isEmpty());
    const QByteArray log = DebugText();
    EXPECT_TRUE(log.contains("prompt awaited -> login sent (login prompt)"));
    EXPECT_TRUE(log.contains("login sent -> logged in (login accepted)"));
}

TEST_F(SyncProtocolFixture, SyncLoginRefusedStopsAtThatHostAndShowsNoSecret)
{
    SyncProtocolTScriptedStream stream;
    stream.script = {kPrompt, "Login refused\r"};
    TSyncProtocol sync(stream);
    Wire(sync);
    sync.Settings.HostList = "first.example, second.example";
    sync.Settings.Base64 = true;
    sync.Details = true;
    sync.Trace = true;
    EXPECT_FALSE(sync.SyncConnect(true));
    const QByteArray response = HMACMD5Hex("4711", "s3cret");
    EXPECT_EQ(stream.sent, ".AUTH N0CALL:" + response + " Base64\r");
    EXPECT_TRUE(sync.AuthenticationFailed);
    EXPECT_TRUE(sync.ConnectionFailed);
    // A refused login ends the run through the host list: second.example isn't tried, unlike after
    // a failed connect, where the next host gets its turn.
    EXPECT_EQ(stream.connects, QByteArrayList{"first.example"});
    EXPECT_EQ(errors, QByteArrayList{"Authentication failed,  code= 4711, response= ********"});
    EXPECT_EQ(sync.State(), TSyncState::NotConnected);
    // Searches everything the client puts out, status, errors and debug log together, with tracing
    // on, as that is where the sent bytes would show up.
    const QByteArray everything = status.join('\n') + errors.join('\n') + DebugText();
    EXPECT_FALSE(everything.contains(response));
    EXPECT_FALSE(everything.contains("s3cret"));
    EXPECT_TRUE(everything.contains("Trace: Sent \".AUTH N0CALL:********\" plus 0 bytes"));
    // Once failed in a run, no further connect is tried.
    EXPECT_FALSE(sync.SyncConnect(true));
    EXPECT_EQ(stream.connects.size(), 1);
}

TEST_F(SyncProtocolFixture, SyncLoginGoesOnToTheNextHostAfterAConnectFailure)
{
    SyncProtocolTScriptedStream stream;
    stream.refusedHosts = {"down.example"};
    stream.script = {kPrompt, "OK\r"};
    TSyncProtocol sync(stream);
    Wire(sync);
    sync.Settings.HostList = "down.example,up.example";
    ASSERT_TRUE(sync.SyncConnect(true));
    EXPECT_EQ(stream.connects, (QByteArrayList{"down.example", "up.example"}));
    EXPECT_EQ(errors, QByteArrayList{"Exception in SyncConnect: Connection refused"});
    EXPECT_TRUE(status.contains("Connected to up.example, Authentication OK"));
}

TEST_F(SyncProtocolFixture, SyncLoginWithoutPromptGivesUpAtTheDeadline)
{
    SyncProtocolTScriptedStream stream;
    stream.script = {"Login (1)>\r"};  // a prompt ending in ">" waits for a block that never comes
    TSyncProtocol sync(stream);
    Wire(sync);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(sync.SyncConnect(false));
    // A little under the one-second timeout, to allow for coarse timers. It shows that the client
    // waited for its deadline rather than giving up on the first empty read.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_TRUE(sync.ConnectionFailed);
    // The host was reached but no login was sent, so this counts as a failed connection and not as
    // a refused login.
    EXPECT_FALSE(sync.AuthenticationFailed);
    EXPECT_TRUE(stream.sent.isEmpty());
}

class SyncCommandFixture : public SyncProtocolFixture
{
protected:
    // Logs in over a scripted stream whose later replies are `replies`.
    void Start(std::initializer_list<QByteArray> replies)
    {
        // The prompt comes on connect and "OK" after the login write, so the first of the replies
        // answers the test's first command.
        stream.script = {kPrompt, "OK\r"};
        for (const QByteArray& r : replies)
            stream.script.push_back(r);
        Wire(sync);
        ASSERT_TRUE(sync.SyncConnect(true));
        // Forgets the login's bytes and status texts, so the tests compare only what their own
        // commands send.
        stream.sent.clear();
        status.clear();
    }
    // Must stay declared before sync, which is built on it: members are constructed in this order
    // and destroyed in reverse.
    SyncProtocolTScriptedStream stream;
    TSyncProtocol sync{stream};
};

TEST_F(SyncCommandFixture, SyncListFillsTheSortedDirectoryAndKeepsLaterBytes)
{
    // Mixes CRLF and bare LF endings and adds empty lines, which must give no entries. The reply
    // line below is in small letters, and the client must accept that as well.
    const QByteArray payload = "b.msg|120|2024/03/05 14:07\r\nA.msg|5|junk\n../evil|1|\r\n\r\n";
    Start({"list /itor/*.* >\r" + Block(payload, false) + "IDLE OK\r"});
    ASSERT_TRUE(sync.SyncGetDirectory("/itor/*.*"));
    EXPECT_EQ(stream.sent, "LIST /itor/*.*\r");
    EXPECT_EQ(sync.DirectoryList, (QByteArrayList{"A.msg=5;", "b.msg=120;03-05-24 02:07PM"}));
    EXPECT_TRUE(DebugText().contains("entry with an unusable name dropped: ../evil|1|"));
    // Bytes after the block belong to a later reply and stay in the buffer. The script is empty by
    // now, so the idle command can succeed only with them.
    EXPECT_EQ(sync.ReceiveBuffer, "IDLE OK\r");
    // The leftover reply answers the next command.
    EXPECT_TRUE(sync.SYNCSendIdle());
}

TEST_F(SyncCommandFixture, SyncListErrorLineAndBadBlock)
{
    // '$' is not a base64 character, so the replacement changes just the closing byte and the
    // lengths still agree.
    Start({"ERROR no such folder\r", "LIST /x/* >\r" + Block("a|1|", true).replace("$", "#")});
    EXPECT_FALSE(sync.SyncGetDirectory("/x/*"));
    EXPECT_EQ(errors.last(), "Error: Directory command-ack failed: ERROR no such folder");
    EXPECT_FALSE(sync.SyncGetDirectory("/x/*"));
    EXPECT_EQ(errors.last(), "Error: Directory unpack failed");
    // The bad block was taken out of the buffer as a whole; left there, it would be read as the
    // answer to the next command.
    EXPECT_TRUE(sync.ReceiveBuffer.isEmpty());
}

TEST_F(SyncCommandFixture, SyncFetchWritesTheFileWithGoodChecks)
{
    // Overrides the fixture's setting for this test, so that files other than .ini are stored
    // encrypted.
    ScopedEncrypt encrypt(true);
    const QByteArray content = "[Stations]\r\nA=1\r\n";
    // One block is binary and one base64 within the same session: the client goes by each block's
    // first byte, not by its own setting.
    Start({"FTCH /st/List.INI >\r" + Block(content, false), "FTCH /st/b.txt >\r" + Block(content, true)});
    sync.Trace = true;
    ASSERT_TRUE(sync.SyncGetFile("/st/List.INI", root_ + "List.INI", content.size()));
    ASSERT_TRUE(sync.SyncGetFile("/st/b.txt", root_ + "b.txt", content.size()));
    EXPECT_EQ(stream.sent, "FTCH /st/List.INI\rFTCH /st/b.txt\r");
    QByteArray plain;
    ASSERT_TRUE(ReadFileToBytes(root_ + "List.INI", plain));  // ".ini" in any case stays plain
    EXPECT_EQ(plain, content);
    EXPECT_FALSE(StoredFileExists(root_ + "b.txt", false));  // the others are stored encrypted
    EXPECT_TRUE(StoredFileExists(root_ + "b.(txt)", false));
    // Read by its plain name, although it is stored as "b.(txt)"; the file functions find and
    // decrypt the stored form.
    EXPECT_EQ(ReadFileToString(root_ + "b.txt"), content);
    EXPECT_TRUE(status.contains("Trace: File \"" + root_ + "List.INI unpacked and saved (17 bytes)"));
}

TEST_F(SyncCommandFixture, SyncFetchBadChecksumOrSizeKeepsTheOldFile)
{
    const QByteArray local = root_ + "keep.txt";
    ASSERT_TRUE(WriteStringToFile(local, "old content", false));
    QByteArray corrupt = Block("new content", false);
    // Flips one bit behind the first CRC byte, so the lengths are right and the checksum isn't.
    corrupt[7] = char(corrupt[7] ^ 1);
    // Three ways to fail, in order: a block that doesn't unpack, a sound block of 3 bytes where 11
    // were announced, and an error line with no block. The checks must all come before the local
    // file is replaced.
    Start({"FTCH /k >\r" + corrupt, "FTCH /k >\r" + Block("new", false), "ERROR no such file\r"});
    sync.Trace = true;
    EXPECT_FALSE(sync.SyncGetFile("/k", local, 11));
    EXPECT_TRUE(status.contains("Trace: UnpackBlock failed"));
    EXPECT_FALSE(sync.SyncGetFile("/k", local, 11));
    EXPECT_TRUE(status.contains("Trace: Incorrect file size: 3 should be 11"));
    EXPECT_FALSE(sync.SyncGetFile("/k", local, 11));
    EXPECT_TRUE(status.contains("Trace: \"FTCH\" response not found"));
    EXPECT_EQ(ReadFileToString(local), "old content");
}

TEST_F(SyncCommandFixture, SyncFetchMalformedBlockFailsWithoutWaiting)
{
    // The stray "XYZ" after the first reply must be cleared away too, or it would be taken for the
    // answer to the second command. The second length reads lowest byte first as 0x7FFFFFFF, or
    // 2147483647.
    Start({"FTCH /a >\rXYZ\r", "FTCH /b >\r" + Bin({0, 0xFF, 0xFF, 0xFF, 0x7F})});
    // Set to zero after the login, so that only reads made during the two fetches count.
    stream.emptyReads = 0;
    EXPECT_FALSE(sync.SyncGetFile("/a", root_ + "a", 1));
    EXPECT_FALSE(sync.SyncGetFile("/b", root_ + "b", 1));
    EXPECT_EQ(stream.emptyReads, 0);  // no waiting for bytes that will not come
    const QByteArray log = DebugText();
    EXPECT_TRUE(log.contains("malformed reply from sync.example.org: no block after the reply line"));
    EXPECT_TRUE(log.contains("block length 2147483647 out of range"));
    // A malformed reply fails its command but keeps the connection, unlike a reply that misses the
    // deadline.
    EXPECT_TRUE(sync.Connected());
}

TEST_F(SyncCommandFixture, SyncSendPacksTheFileExactly)
{
    ASSERT_TRUE(WriteStringToFile(root_ + "a.msg", "Subject: x\r\n\r\nbody\r\n", false));
    ASSERT_TRUE(WriteStringToFile(root_ + "empty.msg", "", false));
    // The first answer is in small letters and still counts as success. The third command sends
    // the whole file again and fails only on the host's verdict.
    Start({"send /out/a.msg ok\r", "SEND /out/empty.msg OK\r", "SEND /out/a.msg FAILED\r"});
    sync.Settings.Base64 = true;
    EXPECT_TRUE(sync.SyncPutFile("/out/a.msg", root_ + "a.msg"));
    EXPECT_TRUE(sync.SyncPutFile("/out/empty.msg", root_ + "empty.msg"));
    EXPECT_FALSE(sync.SyncPutFile("/out/a.msg", root_ + "a.msg"));
    const QByteArray a = "SEND /out/a.msg >\r" + Block("Subject: x\r\n\r\nbody\r\n", true);
    // An empty file is sent too, as a block of length zero with no body.
    EXPECT_EQ(stream.sent, a + "SEND /out/empty.msg >\r#0000000000$" + a);
}

TEST_F(SyncCommandFixture, SyncSendOfAMissingFileSendsNothing)
{
    Start({"SEND /out/gone.msg OK\r"});
    EXPECT_FALSE(sync.SyncPutFile("/out/gone.msg", root_ + "gone.msg"));
    // The file is read before anything goes out, so the host isn't left with a SEND line that has
    // no block.
    EXPECT_TRUE(stream.sent.isEmpty());
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().startsWith("Cannot read " + root_ + "gone.msg in SyncPutFile"));
}

TEST_F(SyncCommandFixture, SyncPullStoresRoutesAndKeepsFoldedLines)
{
    // Folded header lines and indented body lines start with blanks that carry meaning; the
    // message must be stored without trimming them.
    const QByteArray message = "From: a@b.c\r\nSubject: long\r\n  folded part\r\n\r\n  indented body\r\n\r\n \r\n";
    Start({"PULL OK\r", "PULL 123_ABC.msg=" + QByteArray::number(message.size()) + ";2024-03-05 14:07 >\r" +
                            Block(message, false)});
    sync.Trace = true;
    ASSERT_TRUE(CreateFolderPath(root_ + "In/"));
    // True with nothing routed: "PULL OK" means no mail is waiting, which is a success. The folder
    // is given without its closing slash, and the client has to add it.
    EXPECT_TRUE(sync.SyncPullFile(root_ + "In"));
    EXPECT_TRUE(status.contains("Trace: \"PULL OK\" idle response found"));
    EXPECT_TRUE(routed.empty());
    ASSERT_TRUE(sync.SyncPullFile(root_ + "In"));
    EXPECT_EQ(stream.sent, "PULL\rPULL\r");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].source, "Tidewick.FTP");
    EXPECT_EQ(routed[0].event, "Post");
    EXPECT_EQ(routed[0].uid, "123_ABC.msg=" + QByteArray::number(message.size()) + "-2024-03-05 14:07");
    EXPECT_TRUE(status.contains("123_ABC.msg received and saved"));
    const QByteArray stored = ReadFileToString(root_ + "In/123_ABC.msg");
    EXPECT_TRUE(stored.contains("Subject: long\r\n  folded part\r\n")) << stored.constData();
    EXPECT_TRUE(stored.contains("\r\n  indented body")) << stored.constData();
    EXPECT_TRUE(stored.contains("X-BV-UID: 123_ABC.msg="));
}

TEST_F(SyncCommandFixture, SyncPullRefusesBadNamesAndOddReplies)
{
    const QByteArray text = "Subject: x\r\n\r\nhi\r\n";
    Start({"PULL ../../escape.msg=" + QByteArray::number(text.size()) + ";d >\r" + Block(text, false),
           "PULL MAYBE\r", "HELLO\r", "PULL a.msg=99;d >\r" + Block(text, true)});
    sync.Trace = true;
    // A refused name still uses up the message's block, so the next pull sees "PULL MAYBE" and not
    // the leftover bytes.
    EXPECT_FALSE(sync.SyncPullFile(root_ + "In"));
    EXPECT_EQ(errors.last(), "Error in PULL, unusable file name: ../../escape.msg");
    EXPECT_FALSE(StoredFileExists(root_ + "escape.msg"));
    EXPECT_FALSE(sync.SyncPullFile(root_ + "In"));
    EXPECT_EQ(errors.last(), "Error in PULL, unknown reply: MAYBE");
    EXPECT_FALSE(sync.SyncPullFile(root_ + "In"));
    EXPECT_EQ(errors.last(), "Error in PULL, didn't start with \"PULL\"");
    EXPECT_FALSE(sync.SyncPullFile(root_ + "In"));
    // The name is fine here, but 18 bytes came where 99 were announced, so the message is neither
    // accepted nor routed.
    EXPECT_TRUE(status.contains("Trace: Incorrect file size: " + QByteArray::number(text.size()) + " should be 99"));
    EXPECT_TRUE(routed.empty());
}

TEST_F(SyncCommandFixture, SyncIdleAndLogoff)
{
    Start({"IDLE ok\r", "NO\r", "QUIT OK\r"});
    EXPECT_TRUE(sync.SYNCSendIdle());
    // A refusal of the idle command fails only that command; the session stays open, and QUIT is
    // still sent on it.
    EXPECT_FALSE(sync.SYNCSendIdle());
    EXPECT_EQ(errors.last(), "Idle ack failed in SYNCSendIdle (NO)");
    // The last command's deadline has passed; logging off still waits for the host's answer.
    QThread::msleep(1100);
    EXPECT_TRUE(sync.SyncLogoff());
    EXPECT_EQ(stream.sent, "IDLE\rIDLE\rQUIT\r");
    EXPECT_EQ(status.last(), "Logged off");
    EXPECT_EQ(sync.State(), TSyncState::LoggedOff);
}

TEST_F(SyncCommandFixture, SyncHostClosingMidCommandCountsAnError)
{
    // Login uses up the script, so the write of the FTCH command is the one that makes the stream
    // close.
    Start({});
    stream.closeWhenScriptEnds = true;
    EXPECT_FALSE(sync.SyncGetFile("/a", root_ + "a", 1));
    EXPECT_EQ(errors.last(), "SYNC exception in SyncGetFile: Connection Closed Gracefully.");
    EXPECT_EQ(sync.ErrorCount, 1);
    EXPECT_EQ(sync.State(), TSyncState::Dropped);
    EXPECT_FALSE(sync.Connected());
    EXPECT_TRUE(DebugText().contains("command sent -> dropped (closed by the host)"));
}

// --- Our client against the test host -------------------------------------------------------------

TEST_F(SyncProtocolFixture, SyncClientAgainstHostOverAPipe)
{
    for (bool base64 : {false, true}) {
        for (int chunk : {1, 3, 4096}) {
            SCOPED_TRACE((QByteArray(base64 ? "base64 " : "binary ") + QByteArray::number(chunk)).constData());
            TTestHost host;
            QByteArray big;
            for (int i = 0; i < 5000; ++i)
                big += char(i * 7 % 256);
            host.files["/st/Stations.ini"] = "[A]\r\nx=1\r\n";
            host.files["/st/big.bin"] = big;
            const QByteArray message = "Subject: pulled\r\n\r\nline\r\n";
            host.pulls.push_back({"77_X.msg=" + QByteArray::number(message.size()) + ";2024-01-01", message});
            TPipeStream pipe(host, chunk);
            TSyncProtocol sync(pipe);
            Wire(sync);
            sync.Settings.Base64 = base64;
            sync.Settings.TimeoutSeconds = 5;
            // Each combination gets its own folder, so a file left by an earlier round can't
            // satisfy a check.
            const QByteArray local = root_ + (base64 ? "b64/" : "bin/") + QByteArray::number(chunk) + '/';
            ASSERT_TRUE(CreateFolderPath(local));

            // There is no SyncConnect before this: the command connects and logs in by itself.
            ASSERT_TRUE(sync.SyncGetDirectory("/st/*.*"));
            EXPECT_TRUE(host.base64 == base64);
            ASSERT_EQ(sync.DirectoryList.size(), 2);
            // The host lists "Stations.ini" first, as capitals come first in its map; the client's
            // sorting ignores case and puts "big.bin" in front.
            EXPECT_TRUE(sync.DirectoryList[0].startsWith("big.bin=5000;"));
            ASSERT_TRUE(sync.SyncGetFile("/st/big.bin", local + "big.bin", 5000));
            QByteArray got;
            ASSERT_TRUE(ReadFileToBytes(local + "big.bin", got));
            EXPECT_EQ(got, big);
            ASSERT_TRUE(WriteStringToFile(local + "up.msg", "Subject: up\r\n\r\nhi\r\n", false));
            ASSERT_TRUE(sync.SyncPutFile("/out/up.msg", local + "up.msg"));
            EXPECT_EQ(host.files["/out/up.msg"], "Subject: up\r\n\r\nhi\r\n");
            ASSERT_TRUE(sync.SyncPullFile(local));
            EXPECT_TRUE(StoredFileExists(local + "77_X.msg"));
            ASSERT_TRUE(sync.SyncPullFile(local));  // nothing more: "PULL OK"
            EXPECT_TRUE(sync.SYNCSendIdle());
            EXPECT_TRUE(sync.SyncLogoff());
            EXPECT_EQ(sync.ErrorCount, 0);
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').constData();
        }
    }
}

TEST_F(SyncProtocolFixture, SyncReplyPastTheDeadlineEndsTheConnection)
{
    TTestHost host;
    host.files["/st/a.txt"] = "alpha";
    host.files["/st/b.txt"] = "beta";
    TPipeStream pipe(host, 4096);
    TSyncProtocol sync(pipe);
    Wire(sync);
    ASSERT_TRUE(sync.SyncConnect(true));
    // Set only after the login, so the reply held back is the one to the first FTCH.
    pipe.holdNextReply = true;
    EXPECT_FALSE(sync.SyncGetFile("/st/a.txt", root_ + "a.txt", 5));
    EXPECT_FALSE(sync.Connected());
    EXPECT_TRUE(DebugText().contains("no reply from sync.example.org in time to FTCH /st/a.txt; disconnecting"));
    // The late reply to a.txt must not answer the commands after it.
    ASSERT_TRUE(sync.SyncGetFile("/st/b.txt", root_ + "b.txt", 4));
    EXPECT_EQ(ReadFileToString(root_ + "b.txt"), "beta");
    ASSERT_TRUE(WriteStringToFile(root_ + "up.msg", "Subject: up\r\n\r\nhi\r\n", false));
    EXPECT_TRUE(sync.SyncPutFile("/out/up.msg", root_ + "up.msg"));
    EXPECT_TRUE(sync.SyncLogoff());
    // Missing the deadline doesn't add to ErrorCount, while a close by the host in the middle of a
    // command does.
    EXPECT_EQ(sync.ErrorCount, 0);
}

TEST_F(SyncProtocolFixture, SyncClientOverRealSocket)
{
    std::promise<quint16> portPromise;
    std::future<quint16> portFuture = portPromise.get_future();
    // The server and its socket are created inside the thread that uses them, as Qt sockets belong
    // to one thread. That thread runs no event loop, so each step uses a blocking waitFor call.
    std::thread hostThread([&portPromise]() {
        QTcpServer server;
        // Port 0 lets the system choose a free one. The promise passes it to the test, with 0
        // meaning that listening failed; it must be set on both paths, or the test would get no
        // port.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            portPromise.set_value(0);
            return;
        }
        portPromise.set_value(server.serverPort());
        TTestHost host;
        host.files["/st/a.txt"] = "alpha";
        if (!server.waitForNewConnection(5000))
            return;
        // The socket is a child of the server. Declared after it, the pointer is destroyed first,
        // so the socket is deleted once and not again by its parent.
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        socket->write(host.Greeting());
        socket->waitForBytesWritten(1000);
        QElapsedTimer timer;
        timer.start();
        // Ends after QUIT or a refused login, and after five seconds at the latest, so that the
        // join below comes to an end if the client stops talking.
        while (!host.closed && timer.elapsed() < 5000) {
            if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(100))
                continue;
            socket->write(host.Feed(socket->readAll()));
            socket->waitForBytesWritten(1000);
        }
        socket->disconnectFromHost();
        // Waiting makes sense only while the disconnect is still under way; a socket already
        // unconnected has nothing to wait for.
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
    });
    const quint16 port = portFuture.get();
    if (port == 0) {
        // Joined before FAIL, which returns from the test: destroying a std::thread that is still
        // joinable ends the program.
        hostThread.join();
        FAIL() << "no listening socket on 127.0.0.1";
    }
    {
        TSyncSocketStream stream;
        TSyncProtocol sync(stream);
        Wire(sync);
        sync.Settings.HostList = "127.0.0.1";
        sync.Settings.Port = port;
        sync.Settings.TimeoutSeconds = 5;
        ASSERT_TRUE(sync.SyncConnect(true)) << errors.join('\n').constData();
        ASSERT_TRUE(sync.SyncGetFile("/st/a.txt", root_ + "a.txt", 5));
        EXPECT_EQ(ReadFileToString(root_ + "a.txt"), "alpha");
        EXPECT_TRUE(sync.SyncLogoff());
        sync.Disconnect();
    }
    hostThread.join();
}

TEST(SyncSocket, AHostSendingWithoutPauseIsReadInBoundedParts)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // The address was bound with port 0, so the port the system chose has to be read back before
    // the client can connect.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::atomic<bool> stop{false};
    std::thread host([listener, &stop]() {
        const int peer = ::accept(listener, nullptr, nullptr);
        // 16 bytes times 4096 makes 65,536 bytes per send. A send may take only part of it and the
        // next starts from the front again; only the amount matters here.
        const QByteArray lines = QByteArray("news of the day\r").repeated(4096);
        qint64 sent = 0;
        // Sends while the client reads, up to a bound that keeps a failing run finite.
        while (peer >= 0 && !stop.load() && sent < 64 * 1024 * 1024) {
            pollfd fd{peer, POLLOUT, 0};
            // Waits at most 10 ms, so the loop looks at the stop flag often even while the client
            // reads nothing.
            if (::poll(&fd, 1, 10) <= 0)
                continue;
            // MSG_DONTWAIT keeps a full send buffer from blocking the thread past the stop flag.
            // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would
            // end the whole test program.
            const ssize_t n = ::send(peer, lines.constData(), size_t(lines.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            // A failed send returns -1, which must not be taken off the total.
            sent += std::max<ssize_t>(n, 0);
        }
        if (peer >= 0)
            ::close(peer);
    });
    TSyncSocketStream stream;
    QByteArray error;
    // getsockname gives the port in network byte order, while Connect expects a plain number.
    const bool connected = stream.Connect("127.0.0.1", ntohs(address.sin_port), 5000, error);
    EXPECT_TRUE(connected) << error.constData();
    QByteArray bytes;
    // Each read comes back with a part, not with whatever keeps coming.
    for (int i = 0; connected && i < 20; ++i) {
        bytes.clear();
        EXPECT_TRUE(stream.Read(bytes, 10));
        // The size may pass the part limit by up to 16,384 bytes, which leaves room for a last
        // piece read just below it.
        EXPECT_LE(bytes.size(), TcpReadPartBytes + 16384);
    }
    // The flag is set before the join, since the host thread would otherwise go on until its 64
    // MiB bound or a send error.
    stop = true;
    stream.Close();
    host.join();
    ::close(listener);
}
