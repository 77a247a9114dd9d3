#pragma once
// What the program knows about the system, the user and the computer.
//
// OS index: the program tests thresholds on it (above 8: modern system services; 15 and above: the
// newest behaviour). On Linux it is fixed at OsIndexLinux, above every threshold; the features
// that only Windows offers are gated by their own switches, not by this index, and stay off.
// Any thread may call these after CheckOSVersion has run (it runs on first use).

#include <QByteArray>

#include <vector>

#include <sys/types.h>

inline constexpr int OsIndexLinux = 17;
// The names by index; the last one is Linux's.
inline constexpr char OsIndexNames[] =
    "Win??,Win311,Win95,Win95osr2,Win98,WinME,WinNT3,WinNT4,WinNT4sp4,Win2K,WinXP,WinVista,Win7,Win8,"
    "Win81,Win10,WinNext,Linux";

// Sets the OS index, platform family, 64-bit flag, architecture and version texts; once.
void CheckOSVersion();
int OsIndex();
// 3: the modern family (as the NT family on Windows).
int PlatformFamily();
bool Is64BitSystem();
// "64-bit" or "x86".
QByteArray ArchitectureText();
// Name of the OS index ("Linux").
QByteArray GetOSName();
// The distribution's name and the kernel release, in the place of the service-pack text.
QByteArray GetOSServicePack();

// True for the effective user root, or a member of the group sudo, wheel or admin.
bool IsUserAdmin();
// The rule of IsUserAdmin on given facts (any number of groups).
bool IsAdminByGroups(uid_t effectiveUid, const std::vector<gid_t>& groups, const std::vector<gid_t>& adminGroups);

// The logged-on user's name; empty when it cannot be read.
QByteArray GetWindowsUserName();
// The host name with everything but letters, digits, "-" and "." removed; "Foobar" when the name
// cannot be read.
QByteArray GetCleanComputerName();
QByteArray CleanComputerName(const QByteArray& name);

// 1,000,000 divided by the seconds that 500,001 multiply-divide steps take (never 0 seconds).
double MeasureFpuSpeed();
