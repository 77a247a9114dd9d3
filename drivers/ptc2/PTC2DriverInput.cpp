// What the PTC-II reports: the terminal-mode byte stream (TERM 4) and the host thread's status queue.
#include "PTC2Driver.h"

#include "TextUtils.h"

namespace {

enum TTermState : int {
    tsNone = 0,
    tsLinkText = 1,
    tsReceived = 2,
    tsEcho = 3,
    tsPrompt = 4,
    tsTrxReply = 5,
    tsStatus = 30,
};

}  // namespace

// The loop drains StatusQueue entries of two forms, "S=" plus status bytes and "L=" plus channel,
// semicolon and text. Entries of another form are dropped.
void TPTC2Control::ProcessInput()
{
    if (HostModeActive.load()) {
        QByteArray line;
        while (StatusQueue.TakeFirst(line)) {
            if (line.startsWith("S=") && line.size() > 2) {
                DecodeStatus(line.mid(2, 4));
            } else if (line.startsWith("L=")) {
                const int semicolon = int(line.indexOf(';'));
                bool ok = false;
                // For "L=31;text" the semicolon is at 4, so two characters are read and the
                // channel is 31. Without a digit before the semicolon ok stays false and the entry
                // is skipped.
                const int channel = semicolon > 2 ? line.mid(2, semicolon - 2).toInt(&ok) : -1;
                if (ok)
                    DecodeLinkText(channel, line.mid(semicolon + 1));
            }
        }
        CheckDisconnectDeadline();
        return;
    }
    // Before reading, the oldest blocks go until 4096 are left, so a slow consumer loses old data
    // rather than new.
    if (Mode.load() == dmFax) {
        // Terminal-mode fax: blocks of 256 samples.
        while (RawDataQueue.Count() > 4096)
            RawDataQueue.Delete(0);
        for (;;) {
            const QByteArray block = ReadString(256);
            if (block.isEmpty())
                break;
            RawDataQueue.Add(block);
            LastActivityTime = ProgramNow();
            thread_->Shared.RawBytesReceived += block.size();
            if (thread_->Shared.FirstFaxDataTime.load() == 0)
                thread_->Shared.FirstFaxDataTime = ProgramNow();
        }
    } else if (Initialized) {
        DecodeTerminalInput();
    }
    CheckDisconnectDeadline();
}

void TPTC2Control::DecodeTerminalInput()
{
    const QByteArray input = ReadString(0);
    if (input.isEmpty())
        return;
    // The byte after 0x1E is the status byte as it came (0x07 is the idle status, not a BEL); the
    // other bytes lose BEL and LF, and a CR becomes CR LF.
    for (const char raw : input) {
        // This test comes before the BEL and LF filter because a status byte may have either
        // value. It takes exactly one byte, then the interrupted state goes on: 01 'A' 1E 07 'B'
        // leaves "AB" in linkText_.
        if (termState_ == tsStatus) {
            DecodeStatus(QByteArray(1, raw));
            termState_ = savedState_;
            continue;
        }
        if (raw == '\x07' || raw == '\n')
            continue;
        // The LF added after a CR is what completes a line in linkText_ and trxText_, so dropping
        // the modem's own LF loses no line end.
        TakeTerminalByte(raw);
        if (raw == '\r')
            TakeTerminalByte('\n');
    }
}

void TPTC2Control::TakeTerminalByte(char c)
{
    switch (quint8(c)) {
    case 0x01: {
        if (termState_ == tsPrompt) {
            const QByteArray prompt = TrimBlanks(promptText_);
            PromptSeen = !prompt.isEmpty();
            // CommandInFlight is kept only for a non-empty prompt that follows PTSent and passes
            // the "cmd:" test. PTSent is cleared either way, so the exception covers one prompt.
            const bool keep = !prompt.isEmpty() && PTSent && PosNoCase(QByteArrayLiteral("cmd:"), prompt) <= 0;
            if (!keep)
                CommandInFlight.clear();
            PTSent = false;
            if (ShowLinkMessages && !prompt.isEmpty())
                QueueReceived(PactorChannel, prompt + "\r\n", rkLinkMessage);
        }
        termState_ = tsLinkText;
        break;
    }
    case 0x02:
        termState_ = tsReceived;
        break;
    case 0x03:
        termState_ = tsEcho;
        break;
    case 0x04:
        // A prompt closes the reply before it: the collected text becomes LastCommandReply. Link
        // text still lacking its CR LF is decoded now, or it would run into the next line.
        termState_ = tsPrompt;
        promptText_.clear();
        LastCommandReply = replyText_;
        replyText_.clear();
        if (!linkText_.isEmpty()) {
            DecodeLinkText(PactorChannel, linkText_);
            if (ShowLinkMessages)
                QueueReceived(PactorChannel, linkText_, rkLinkMessage);
            linkText_.clear();
        }
        break;
    case 0x05:
        savedState_ = termState_;
        termState_ = tsTrxReply;
        break;
    case 0x1E:
        savedState_ = termState_;
        termState_ = tsStatus;
        break;
    default:
        switch (termState_) {
        case tsLinkText:
            linkText_.append(c);
            // replyText_ gathers the whole reply up to the next prompt, while linkText_ is emptied
            // after each line.
            replyText_.append(c);
            if (linkText_.endsWith("\r\n")) {
                DecodeLinkText(PactorChannel, linkText_);
                if (ShowLinkMessages)
                    QueueReceived(PactorChannel, linkText_, rkLinkMessage);
                linkText_.clear();
            }
            break;
        case tsReceived:
            QueueReceivedChar(PactorChannel, c, rkProtocolData);
            break;
        case tsEcho:
            if (!LocalEcho)
                QueueReceivedChar(PactorChannel, c, rkOwnSent);
            break;
        case tsPrompt:
            promptText_.append(c);
            break;
        case tsTrxReply:
            trxText_.append(c);
            // "#TX:4142" and its line end give the two bytes 41 42, since fromHex skips characters
            // that are not hex digits. A line without "#TX:" is discarded, but it too ends this
            // state.
            if (c == '\n') {
                const int at = int(trxText_.indexOf("#TX:"));
                if (at >= 0)
                    TrxReplyQueue.Add(QByteArray::fromHex(TrimBlanks(trxText_.mid(at + 4))));
                trxText_.clear();
                termState_ = savedState_;
            }
            break;
        default:
            break;
        }
    }
}
