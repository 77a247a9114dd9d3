// An account set up in the settings dialog, end to end on 127.0.0.1: the SMTP thread sends through
// STARTTLS on port 587 to a local aiosmtpd server with login, and the POP3 thread fetches over
// implicit TLS from a small Python server. The servers' certificate is self-signed, made here with
// openssl, and trusted only through the account's "CA Certificate File".

#include "IniFile2.h"
#include "Mail.h"
#include "MailAccountForm.h"
#include "MailAccounts.h"
#include "MailClaims.h"
#include "MsgList.h"
#include "Pop3ClientThread.h"
#include "SettingsStores.h"
#include "SmtpClientThread.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "ThreadStringList.h"
#include "PythonTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The servers: aiosmtpd with STARTTLS required and AUTH after it on 127.0.0.1:587, and a POP3
// server wrapped in TLS on a free port. Prints "ready <pop port>"; exit 77 when it cannot run here.
const char kMailTlsServers[] = R"PY(
import socket, ssl, sys, threading
try:
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword
except ImportError:
    print("no aiosmtpd", flush=True); sys.exit(77)
cert, key, smtp_out, pop_out = sys.argv[1:5]
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cert, key)

class Handler:
    async def handle_DATA(self, server, session, envelope):
        with open(smtp_out, "ab") as f:
            f.write(b"tls=%d user=%s from=%s to=%s\n" % (server._tls_protocol is not None,
                    logins[-1] if session.authenticated and logins else b"-",
                    envelope.mail_from.encode(), ",".join(envelope.rcpt_tos).encode()))
            f.write(envelope.original_content)
        return "250 queued"

logins = []
def check(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == b"ann" and data.password == b"Se;cret"
    if ok: logins.append(data.login)
    return AuthResult(success=ok)

try:
    smtp = Controller(Handler(), hostname="127.0.0.1", port=587, tls_context=ctx, require_starttls=True,
                      authenticator=check, auth_require_tls=True)
    smtp.start()
except Exception as e:
    print("no port 587:", e, flush=True); sys.exit(77)

msg = b"From: zed@example.net\r\nTo: ann@example.org\r\nSubject: over tls\r\n\r\n.dotted\r\nbody\r\n"
pop = socket.socket()
pop.bind(("127.0.0.1", 0))
pop.listen(1)
def serve_pop():
    raw, _ = pop.accept()
    c = ctx.wrap_socket(raw, server_side=True)
    f = c.makefile("rb")
    out = open(pop_out, "wb")
    def send(t): c.sendall(t + b"\r\n")
    send(b"+OK ready")
    while True:
        line = f.readline()
        if not line: break
        out.write(line); out.flush()
        cmd = line.strip().split()
        verb = cmd[0].upper() if cmd else b""
        if verb == b"USER": send(b"+OK" if cmd[1:] == [b"ann"] else b"-ERR")
        elif verb == b"PASS": send(b"+OK" if line.strip()[5:] == b"Se;cret" else b"-ERR")
        elif verb == b"STAT": send(b"+OK 1 %d" % len(msg))
        elif verb == b"UIDL": send(b"+OK"); send(b"1 uid-1"); send(b".")
        elif verb == b"RETR":
            send(b"+OK %d octets" % len(msg))
            for l in msg.split(b"\r\n")[:-1]: send(b"." + l if l.startswith(b".") else l)
            send(b".")
        elif verb == b"QUIT": send(b"+OK bye"); break
        else: send(b"+OK")
    out.close()
threading.Thread(target=serve_pop, daemon=True).start()
sys.stdout.write("ready %d\n" % pop.getsockname()[1]); sys.stdout.flush()
sys.stdin.read()
smtp.stop()
)PY";

// A file that cannot be opened reads as empty, so a log or transcript that was never written fails
// the comparison it is used in instead of stopping the test.
QByteArray MailTlsRead(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Polls the flag every 50 ms for at most 400 rounds, about 20 seconds, and returns it as last
// read. It does not stop the thread, so callers follow it with StopAndWait. A template lets it
// serve the SMTP and the POP3 thread alike, as it needs nothing but Done.
template <typename Thread>
bool MailTlsWaitDone(Thread& thread)
{
    for (int i = 0; i < 400 && !thread.Done; ++i)
        QThread::msleep(50);
    return thread.Done;
}

TEST(MailAccountTls, AccountFromTheSettingsSendsOverStartTlsAndFetchesOverTls)
{
    // The dialog is built from widgets, which need a QApplication; a plain QCoreApplication is not
    // enough, hence the cast rather than a null check.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    // Debian's interpreter has Debian's aiosmtpd; another one first on the PATH may not.
    const QString python = TestPython();
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (python.isEmpty() || openssl.isEmpty())
        GTEST_SKIP() << "python3 or openssl not found";
    // Holds the key pair, settings, outbox, logs and both server transcripts. It is declared
    // before the server process, so it is destroyed after it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    QProcess keygen;
    keygen.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                           QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                           QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                           QStringLiteral("-keyout"), QFile::decodeName(root + "key.pem"), QStringLiteral("-out"),
                           QFile::decodeName(root + "cert.pem")});
    // waitForFinished only tells that openssl ended within a minute; a failed run shows in the
    // exit code, which is why both are checked.
    ASSERT_TRUE(keygen.waitForFinished(60000));
    ASSERT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().constData();

    QProcess servers;
    // The four paths must keep this order: the script unpacks sys.argv[1:5] as certificate, key,
    // SMTP transcript and POP transcript.
    servers.start(python, {QStringLiteral("-c"), QString::fromLatin1(kMailTlsServers), QFile::decodeName(root + "cert.pem"),
                           QFile::decodeName(root + "key.pem"), QFile::decodeName(root + "smtp.txt"),
                           QFile::decodeName(root + "pop.txt")});
    ASSERT_TRUE(servers.waitForStarted(5000));
    // Output can arrive in pieces, so this waits until a whole line is there. It also ends when 20
    // seconds bring nothing or the script exits, and the line read next may then be empty.
    while (!servers.canReadLine() && servers.waitForReadyRead(20000)) {
    }
    const QByteArray ready = servers.readLine().trimmed();
    // Exit code 77 means that aiosmtpd is missing or port 587 could not be opened, which is a
    // matter of the machine and so a skip. Any other start without a ready line fails at the
    // assertion below.
    if (!ready.startsWith("ready ") && servers.waitForFinished(5000) && servers.exitCode() == 77)
        GTEST_SKIP() << ready.constData();
    ASSERT_TRUE(ready.startsWith("ready ")) << ready.constData();
    // Drops the six characters of "ready ", so "ready 40123" leaves "40123".
    const QByteArray popPort = ready.mid(6);

    // Must come before the dialog, because what it saves is read back through UserIni below.
    ScopedSettingsStores stores(root);
    // MailAccountsFixture forces the answer with 1 or 0 and puts back -1 when done. The same -1
    // here keeps this test from resting on a forced answer, since real TLS connections follow.
    SetMailTlsAvailableForTest(-1);
    ASSERT_TRUE(MailTlsAvailable());
    {
        // The operator fills the dialog.
        TMailClientPropForm form(nullptr, QByteArray());
        form.AccountNameBox->setText(QStringLiteral("Local"));
        form.SMTPserverBox->setText(QStringLiteral("127.0.0.1"));
        form.SMTPportBox->setText(QStringLiteral("587"));
        form.SMTPSecureBox->setChecked(true);
        // Written again because ticking the secure box can change the port:
        // SmtpPortAfterSecureToggle turns 25 into 465, and this test needs 587 for STARTTLS.
        form.SMTPportBox->setText(QStringLiteral("587"));
        form.SMTPTimeoutBox->setText(QStringLiteral("10"));
        form.SMTPLoginCheck->setChecked(true);
        form.SMTPLoginBox->setText(QStringLiteral("ann"));
        // The semicolon has to survive saving and reading, as both servers compare the whole
        // password.
        form.SMTPPasswordBox->setText(QStringLiteral("Se;cret"));
        form.FromEmailBox->setText(QStringLiteral("ann@example.org"));
        form.POPServerBox->setText(QStringLiteral("127.0.0.1"));
        form.POPSecureBox->setChecked(true);
        // Set after the secure box for the same reason: the toggle turns an empty port or 110 into
        // 995, while the server listens on a port picked at run time.
        form.POPportBox->setText(QString::fromLatin1(popPort));
        form.POPLoginBox->setText(QStringLiteral("ann"));
        form.POPPasswordBox->setText(QStringLiteral("Se;cret"));
        form.POPTimeoutBox->setText(QStringLiteral("10"));
        // With this off the thread deletes what it has fetched, which is the DELE 1 expected in
        // the POP transcript.
        form.LeaveMailBox->setChecked(false);
        form.CaCertificateBox->setText(QFile::decodeName(root + "cert.pem"));
        ASSERT_TRUE(form.Save());
    }
    const QByteArray section = MailAccountSection("Local");
    EXPECT_EQ(UserIni->ReadString(section, "CA Certificate File", ""), root + "cert.pem");
    // The default "none" comes back only when the key is absent; a key stored with an empty value
    // would read as "" and fail.
    EXPECT_EQ(UserIni->ReadString(section, "SMTP Password", "none"), "none");  // kept encrypted only
    {
        // The first form got an empty name for a new account; this one opens the stored account by
        // name, so the path shown has come back from the settings.
        TMailClientPropForm again(nullptr, QByteArrayLiteral("Local"));
        EXPECT_EQ(again.CaCertificateBox->text(), QFile::decodeName(root + "cert.pem"));
    }

    // The store the threads take from and give to.
    std::vector<QByteArray> routedEvents;
    // The seam lambdas hold this list and routedEvents by reference, so both are declared before
    // seamScope and outlive it.
    QByteArrayList fetched;
    TStoreSeams seams;
    seams.RouteMessage = [&](TMail& mail, const QByteArray&, const QByteArray& event) {
        routedEvents.push_back(event);
        if (event == "Received")
            fetched << mail.Body;
        return true;
    };
    seams.RouteMessageFile = [&](const QByteArray& file, const QByteArray&, const QByteArray& event) {
        routedEvents.push_back(event);
        // Keeps the status list in step with the events: "Flag:X" stores "X", and an event without
        // the prefix is stored as it is. The "Posted" check after the untrusted run reads this
        // field.
        SharedMsgList.SetField(MsgListStatus, file, event.startsWith("Flag:") ? event.mid(5) : event);
        return true;
    };
    ScopedStoreSeams seamScope(seams);
    // OutBoxFolder is a global, so the old value is kept and put back once the servers have
    // stopped.
    const QByteArray savedOutbox = OutBoxFolder;
    OutBoxFolder = root + "Outbox/";
    QDir().mkpath(QFile::decodeName(OutBoxFolder));
    const QByteArray posted = OutBoxFolder + "T1.msg";
    {
        // The inner scope closes the file, so the message is fully written before a thread looks
        // for it.
        QFile f(QFile::decodeName(posted));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("X-MID: 77_TLS\r\nFrom: ann@example.org\r\nTo: bob@example.com\r\nSubject: tls test\r\n\r\n"
                "Through STARTTLS\r\n");
    }
    SharedMsgList.SetField(MsgListStatus, posted, "Posted");
    SharedMsgList.SetField(MsgListDate, posted, "2024/01/01 10:00");
    // The part after "SMTP." is the account name, the same "Local" that ReadSMTPParameters is
    // given.
    SharedMsgList.SetField(MsgListVia, posted, "SMTP.Local");
    SharedMsgList.SetField(MsgListPriority, posted, "3");

    TThreadStringList status, logQueue;
    // Without the account's certificate file the self-signed server is not trusted; with it, it is.
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        TSMTPClientThread thread;
        thread.StatusQueue = &status;
        thread.LogQueue = &logQueue;
        TSmtpJob job;
        // Read afresh in each round, so clearing the certificate file for the untrusted run does
        // not carry over to the trusted one.
        job.Parameters = ReadSMTPParameters("Local");
        if (!trusted)
            job.Parameters.CaCertificateFile.clear();
        job.Parameters.TimeoutSeconds = 3;
        job.LogsFolder = root;
        job.ProductName = "Brevant 3.5.test";
        job.GatewayDomain = "gate.example";
        EXPECT_TRUE(job.Parameters.Secure);
        ASSERT_TRUE(thread.StartSend(job));
        EXPECT_TRUE(MailTlsWaitDone(thread));
        EXPECT_TRUE(thread.StopAndWait());
        // The server creates this file when it receives message data, so its presence means a
        // message got through, not merely that a connection was made.
        EXPECT_EQ(QFile::exists(QFile::decodeName(root + "smtp.txt")), trusted);
        if (!trusted) {
            // Shows that the run stopped at the certificate and not at something else, such as a
            // refused connection.
            EXPECT_TRUE(MailTlsRead(root + "SMTP.Local.log").contains("self-signed"));
            EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, posted), "Posted") << "the message waits";
        }
    }
    const QByteArray smtpLog = MailTlsRead(root + "SMTP.Local.log");
    const QByteArray delivered = MailTlsRead(root + "smtp.txt");
    // The server writes this line itself: tls=1 needs a completed STARTTLS and user=ann an
    // accepted login. The file is opened for appending, so a match at the start also makes this
    // the first message delivered.
    EXPECT_TRUE(delivered.startsWith("tls=1 user=ann from=ann@example.org to=bob@example.com\n"))
        << delivered.constData() << "\n" << smtpLog.constData();
    EXPECT_TRUE(delivered.contains("Through STARTTLS"));
    EXPECT_TRUE(smtpLog.contains("STARTTLS"));
    // An empty log would pass this too; the STARTTLS check before it rules that out.
    EXPECT_FALSE(smtpLog.contains("Se;cret"));

    {
        TPOPClientThread thread;
        thread.StatusQueue = &status;
        thread.LogQueue = &logQueue;
        TPopJob job;
        job.Parameters = ReadPOPParameters("Local");
        job.UserDataFolder = root;
        job.LogsFolder = root;
        ASSERT_TRUE(thread.StartCheck(job));
        EXPECT_TRUE(MailTlsWaitDone(thread));
        // The thread has to be stopped before the transcript and the fetched body are compared.
        EXPECT_TRUE(thread.StopAndWait());
    }
    // The server records each line after decryption and flushes it before answering. Comparing the
    // whole text fixes the order, with RETR before DELE, and allows no extra command.
    EXPECT_EQ(MailTlsRead(root + "pop.txt"), "USER ann\r\nPASS Se;cret\r\nSTAT\r\nUIDL\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n")
        << MailTlsRead(root + "POP.Local.log").constData();
    // The server sends the first body line as "..dotted"; the client must take off the added dot,
    // and the lone "." that ends the reply must not become a body line.
    EXPECT_EQ(fetched, (QByteArrayList{".dotted", "body"}));

    // End of input lets the script return from sys.stdin.read(), stop the SMTP server and exit.
    // Its POP thread is a daemon and does not hold it up.
    servers.closeWriteChannel();
    servers.waitForFinished(10000);
    OutBoxFolder = savedOutbox;
    ReleaseThreadMailFiles();
}

}  // namespace
