/*
 * Turns the JSON reports of a gpsd server into position fixes, each paired with a finished RMC
 * sentence. Start opens a socket, and arriving bytes run through ReadLines and HandleLine to
 * GpsdLineToFix; the fixes wait in a list until the owner calls TakeFixes, with SentenceReady as
 * the signal to do so. The socket's own signals do not reopen a lost connection: the owner has to
 * call Poll regularly.
 */
#include "GpsdClient.h"

#include "DateTimeUtils.h"
#include "NmeaFields.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTcpSocket>
#include <QTimeZone>

#include <cmath>

namespace {

constexpr double GpsdMetresPerNauticalMile = 1852.0;

// ddmm.mmmm (latitude) or dddmm.mmmm (longitude) of the absolute value.
QByteArray GpsdDegMinField(double degrees, int degreeDigits)
{
    // Rounding the total to four decimals before the split keeps the minutes from printing as
    // 60.0000: 59.9999999 degrees is 3599.999994 minutes, rounds to 3600 and gives 6000.0000, not
    // 5960.0000.
    const double totalMinutes = std::round(std::fabs(degrees) * 60.0 * 10000.0) / 10000.0;
    const int whole = int(totalMinutes / 60.0);
    const double minutes = totalMinutes - whole * 60.0;
    return QByteArray::number(whole).rightJustified(degreeDigits, '0')
        + QByteArray::number(minutes, 'f', 4).rightJustified(7, '0');
}

// A number sent as a JSON string is refused, and value keeps its old content on false.
bool GpsdNumber(const QJsonObject& report, const char* key, double& value)
{
    const QJsonValue v = report.value(QLatin1StringView(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return false;
    value = v.toDouble();
    return true;
}

} // namespace

QByteArray GpsdLineToRmc(const QByteArray& jsonLine)
{
    return GpsdLineToFix(jsonLine).Sentence;
}

TGpsdFix GpsdLineToFix(const QByteArray& jsonLine)
{
    TGpsdFix fix;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(jsonLine, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return fix;
    const QJsonObject report = doc.object();
    if (report.value(QLatin1StringView("class")).toString() != QLatin1StringView("TPV"))
        return fix;
    double mode = 0, lat = 0, lon = 0;
    if (!GpsdNumber(report, "mode", mode) || mode < 2 || !GpsdNumber(report, "lat", lat)
        || !GpsdNumber(report, "lon", lon) || std::fabs(lat) > 90 || std::fabs(lon) > 180)
        return fix;
    // gpsd leaves "time" out while it knows no date (a receiver sending GGA without RMC or ZDA):
    // the fix then has the clock's time, as a GGA on an NMEA port has.
    const QJsonValue timeValue = report.value(QLatin1StringView("time"));
    // A "time" that is present but not a readable string, null included, makes an invalid
    // QDateTime, and the report is dropped.
    QDateTime time = timeValue.isUndefined()
        ? QDateTime::fromMSecsSinceEpoch(DateTimeToUnixMs(UtcNow()), Qt::UTC)
        : QDateTime::fromString(timeValue.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return fix;
    time = time.toUTC();

    double speed = 0, track = 0;
    QByteArray speedField, trackField;
    if (GpsdNumber(report, "speed", speed) && speed >= 0)
        speedField = QByteArray::number(speed * 3600.0 / GpsdMetresPerNauticalMile, 'f', 2);
    if (GpsdNumber(report, "track", track) && track >= 0 && track <= 360) {
        trackField = QByteArray::number(track, 'f', 1);
        // 359.96 prints as 360.0, so the test is on the rounded text and not on the number.
        if (trackField == "360.0")  // a whole turn is north
            trackField = QByteArrayLiteral("0.0");
    }

    const QTime t = time.time();
    // Hundredths are cut, not rounded: 996 ms gives 99, where rounding would give 100 and a third
    // digit.
    const QByteArray timeField = time.toString(QStringLiteral("HHmmss")).toLatin1() + '.'
        + QByteArray::number(t.msec() / 10).rightJustified(2, '0');
    QByteArray line = "$GPRMC," + timeField + ",A," + GpsdDegMinField(lat, 2) + (lat >= 0 ? ",N," : ",S,")
        + GpsdDegMinField(lon, 3) + (lon >= 0 ? ",E," : ",W,") + speedField + ',' + trackField + ','
        + time.toString(QStringLiteral("ddMMyy")).toLatin1() + ",,,A*00";
    // The line ends in 00 until the sum is known. A small sum still needs two digits, so 7 becomes
    // 07.
    const QByteArray sum = QByteArray::number(NmeaChecksum(line), 16).toUpper().rightJustified(2, '0');
    line.replace(line.size() - 2, 2, sum);
    const QDate date = time.date();
    fix.Sentence = line;
    fix.Latitude = lat;
    fix.Longitude = lon;
    fix.Time = EncodeDateTime(date.year(), date.month(), date.day(), t.hour(), t.minute(), t.second())
        + t.msec() / 86400000.0;
    return fix;
}

// The text after the last colon is the port, so "host:" fails on its empty number. host and port
// are written even when the result is false.
bool ParseGpsdAddress(const QByteArray& address, QByteArray& host, quint16& port)
{
    const QByteArray text = address.trimmed();
    const int colon = text.lastIndexOf(':');
    host = colon < 0 ? text : text.left(colon);
    port = 2947;
    if (colon >= 0) {
        bool ok = false;
        const int number = text.mid(colon + 1).toInt(&ok);
        if (!ok || number < 1 || number > 65535)
            return false;
        port = quint16(number);
    }
    return !host.isEmpty();
}

TGpsdClient::TGpsdClient(QObject* parent) : QObject(parent) {}

TGpsdClient::~TGpsdClient()
{
    Stop();
}

bool TGpsdClient::Start(const QByteArray& address)
{
    Stop();
    if (!ParseGpsdAddress(address, host_, port_)) {
        status_ = "gpsd: bad address \"" + address + '"';
        return false;
    }
    running_ = true;
    Connect();
    return true;
}

void TGpsdClient::Stop()
{
    running_ = false;
    if (socket_) {
        // Disconnecting first keeps abort from calling back into the lambdas, and deleteLater lets
        // Stop be called from a slot that one of the socket's own signals reached.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    pending_.clear();
    status_.clear();
}

bool TGpsdClient::Connected() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void TGpsdClient::Connect()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    // Half a line left from the old connection must not be joined to the first line of the new
    // one.
    pending_.clear();
    lastTry_ = ProgramNow();
    socket_ = new QTcpSocket(this);
    const QByteArray where = host_ + ':' + QByteArray::number(port_);
    status_ = "gpsd: connecting to " + where;
    connect(socket_, &QTcpSocket::connected, this, [this, where] {
        status_ = "gpsd: connected to " + where;
        socket_->write(GpsdWatchCommand);
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { ReadLines(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this, where] {
        status_ = "gpsd: " + where + ' ' + socket_->errorString().toLatin1();
    });
    socket_->connectToHost(QString::fromLatin1(host_), port_);
}

void TGpsdClient::Poll(TDateTime now)
{
    if (!running_ || (socket_ && socket_->state() != QAbstractSocket::UnconnectedState))
        return;
    // TDateTime counts days, hence the 86400. After the clock is set back, the second test saves
    // waiting until it has caught up with lastTry_.
    if (now - lastTry_ >= RetrySeconds / 86400.0 || now < lastTry_)
        Connect();
}

QList<TGpsdFix> TGpsdClient::TakeFixes()
{
    QList<TGpsdFix> taken;
    taken.swap(fixes_);
    return taken;
}

void TGpsdClient::ReadLines()
{
    pending_ += socket_->readAll();
    int start = 0;
    for (int end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n', start)) {
        HandleLine(pending_.mid(start, end - start).trimmed());
        start = end + 1;
    }
    // The handled lines go in one removal after the loop, and an unfinished last line stays for
    // the next read to complete.
    pending_.remove(0, start);
    if (pending_.size() > MaxLineBytes) {
        ++dropped_;
        pending_.clear();
    }
}

void TGpsdClient::HandleLine(const QByteArray& line)
{
    if (line.isEmpty())
        return;
    if (line.size() > MaxLineBytes || !line.startsWith('{')) {
        ++dropped_;
        return;
    }
    const TGpsdFix fix = GpsdLineToFix(line);
    if (fix.Sentence.isEmpty())
        return;
    fixes_.append(fix);
    // Without a reader the list would grow for as long as gpsd sends; the newest 100 fixes stay.
    if (fixes_.size() > 100)
        fixes_.removeFirst();
    emit SentenceReady();
}
