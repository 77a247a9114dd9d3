/*
 * Answers questions about the system, the user's rights, the user and host names and the
 * arithmetic speed. The system facts are gathered once, on the first call of Facts, and the small
 * getters read from that one object. The user, group and host queries ask the system anew at each
 * call. IsUserAdmin collects the ids and leaves the decision to IsAdminByGroups, which works on
 * given values and makes no system calls.
 */
#include "SystemInfo.h"

#include "Codepage.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <numbers>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Writing the result to a volatile keeps the measured calculation from being dropped as unused.
volatile double fpuSink;

struct OsFacts {
    int index = 0;
    int family = 0;
    bool is64 = false;
    QByteArray architecture = QByteArrayLiteral("??");
    QByteArray servicePack;
};

const OsFacts& Facts()
{
    // A local static is initialised once even when several threads arrive together; the others
    // wait for the first.
    static const OsFacts facts = [] {
        OsFacts f;
        f.index = OsIndexLinux;
        f.family = 3;
        // Names such as "x86_64" and "arm64" both contain "64"; "i386" does not and gives "x86".
        f.is64 = QSysInfo::currentCpuArchitecture().contains(QLatin1StringView("64"));
        f.architecture = f.is64 ? QByteArrayLiteral("64-bit") : QByteArrayLiteral("x86");
        f.servicePack = UnicodeToAnsi(QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelVersion());
        return f;
    }();
    return facts;
}

// A group's id by name, with a buffer that grows as the entry needs.
bool GroupIdByName(const char* name, gid_t& gid)
{
    long hint = sysconf(_SC_GETGR_R_SIZE_MAX);
    // sysconf returns -1 when it has no figure to suggest; 1024 bytes are then the start.
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 1024);
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int rc = getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. The buffer doubles until it holds 64 MiB, after
        // which the lookup counts as failed.
        if (rc == ERANGE && buffer.size() < (size_t(1) << 26)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown group is no error for getgrnam_r: it returns 0 and leaves found null.
        if (rc != 0 || !found)
            return false;
        gid = found->gr_gid;
        return true;
    }
}

} // namespace

void CheckOSVersion()
{
    Facts();
}

int OsIndex() { return Facts().index; }
int PlatformFamily() { return Facts().family; }
bool Is64BitSystem() { return Facts().is64; }
QByteArray ArchitectureText() { return Facts().architecture; }
QByteArray GetOSServicePack() { return Facts().servicePack; }

QByteArray GetOSName()
{
    const QByteArrayList names = QByteArray(OsIndexNames).split(',');
    const int index = OsIndex();
    // OsIndexLinux is 17, the eighteenth and last name, "Linux". An index outside the list falls
    // back to the first name.
    return (index >= 0 && index < names.size()) ? names.at(index) : names.at(0);
}

bool IsAdminByGroups(uid_t effectiveUid, const std::vector<gid_t>& groups, const std::vector<gid_t>& adminGroups)
{
    if (effectiveUid == 0)
        return true;
    return std::any_of(groups.begin(), groups.end(), [&](gid_t g) {
        return std::find(adminGroups.begin(), adminGroups.end(), g) != adminGroups.end();
    });
}

bool IsUserAdmin()
{
    std::vector<gid_t> groups;
    for (;;) {
        // Asked with size 0, getgroups just returns the number of groups; the second call fetches
        // them. If the list grew in between, that call fails with EINVAL and both are repeated.
        const int count = getgroups(0, nullptr);
        if (count < 0)
            break;
        groups.resize(size_t(count) + 1);
        const int got = getgroups(count, groups.data());
        if (got < 0 && errno == EINVAL)
            continue;  // the list grew meanwhile
        groups.resize(got < 0 ? 0 : size_t(got));
        break;
    }
    // The system may leave the effective group out of the getgroups list, so it is added; a
    // duplicate does no harm to the search.
    groups.push_back(getegid());
    std::vector<gid_t> adminGroups;
    for (const char* name : {"sudo", "wheel", "admin"}) {
        gid_t gid;
        // A group that does not exist here is left out, so gid is not used unset.
        if (GroupIdByName(name, gid))
            adminGroups.push_back(gid);
    }
    return IsAdminByGroups(geteuid(), groups, adminGroups);
}

QByteArray GetWindowsUserName()
{
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        // Looks up the effective user, as IsUserAdmin does. If the entry cannot be read, the USER
        // variable is the fallback.
        const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (size_t(1) << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && found && found->pw_name)
            return UnicodeToAnsi(QString::fromLocal8Bit(found->pw_name));
        break;
    }
    return UnicodeToAnsi(qEnvironmentVariable("USER"));
}

QByteArray CleanComputerName(const QByteArray& name)
{
    QByteArray clean;
    for (const char c : name) {
        // The ranges are written out so that the locale has no influence: "My_PC 2" becomes
        // "MyPC2".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
            clean.append(c);
    }
    return clean;
}

QByteArray GetCleanComputerName()
{
    const QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        return QByteArrayLiteral("Foobar");
    return CleanComputerName(UnicodeToAnsi(host));
}

double MeasureFpuSpeed()
{
    QElapsedTimer timer;
    timer.start();
    double x = std::numbers::pi;
    // The bound is inclusive, which makes 500,001 steps. Multiplying and dividing by the same
    // factor keeps x close to its start value, so it neither overflows nor fades to zero.
    for (int i = 0; i <= 500000; ++i) {
        x = x * 1.000000123;
        x = x / 1.000000123;
        asm volatile("" : "+m"(x));  // keeps every step
    }
    fpuSink = x;
    const qint64 ns = std::max<qint64>(timer.nsecsElapsed(), 1);
    // A run of 5 ms gives 1,000,000 / 0.005 = 200,000,000.
    return 1000000.0 / (double(ns) / 1e9);
}
