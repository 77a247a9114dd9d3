/*
 * Reads whole netCDF variables into vectors through one path, WithNetCdfFile, which screens the
 * file, opens it and hands the file id to a reader. A classic file is screened by its header; any
 * other existing file is first read completely in a forked child, and only if the child ends
 * normally is the same reading done here. That means such a file is read twice, and the first
 * results are lost with the child. InquireVariable checks the shape and size of a variable before
 * the readers allocate for it.
 */
#include "NetCdfRead.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "NetCdfHeader.h"

#include <QElapsedTimer>
#include <QFile>

#include <netcdf.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sizes the fixed id, start and count arrays; variables with more dimensions are refused.
constexpr int kMaxDimensions = 4;

// Set in a child trying a file: it writes no log (the log's lock may be held by a thread it lacks).
bool g_probeChild = false;

void NetCdfLog(int level, const QByteArray& text)
{
    if (!g_probeChild)
        WriteDebugLog(level, text);
}

// Type and element count of a variable, with start and count arrays for a whole read.
bool InquireVariable(int fileId, int variableId, nc_type& type, size_t (&count)[kMaxDimensions],
                     size_t& elements)
{
    int dimensions = 0;
    if (nc_inq_vartype(fileId, variableId, &type) != NC_NOERR ||
        nc_inq_varndims(fileId, variableId, &dimensions) != NC_NOERR)
        return false;
    // Must come before nc_inq_vardimid, which writes one id per dimension into the fixed array.
    if (dimensions < 0 || dimensions > kMaxDimensions)
        return false;
    int ids[kMaxDimensions] = {};
    if (nc_inq_vardimid(fileId, variableId, ids) != NC_NOERR)
        return false;
    // A variable without dimensions keeps this 1 and is read as a single value.
    elements = 1;
    for (int d = 0; d < dimensions; ++d) {
        size_t length = 0;
        if (nc_inq_dimlen(fileId, ids[d], &length) != NC_NOERR)
            return false;
        count[d] = length;
        // Dividing the limit tests the product without computing it, so it cannot overflow. A
        // length of 0 skips the division and makes the total 0.
        if (length != 0 && elements > size_t(NetCdfMaxElements) / length)
            return false;
        elements *= length;
    }
    if (elements > size_t(NetCdfMaxElements)) {
        NetCdfLog(2, QByteArrayLiteral("netCDF: variable of ") + QByteArray::number(qulonglong(elements)) +
                             " elements refused");
        return false;
    }
    return true;
}

// A file the library cannot be trusted with is refused before it opens it: a classic file whose
// header does not fit it, and any other file (netCDF-4, read by the HDF5 library, which damaged
// files can crash or hang) on which the same reading fails in a child process.
constexpr int kProbeMilliseconds = 120000;

// A file that cannot be opened also counts as not classic.
bool IsClassicNetCdf(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) && file.read(3) == "CDF";
}

// Runs body in a copy of this process, so a crash or endless loop in the library ends the child
// and not the viewer. The result tells only that the reader got through: a body that fails in an
// orderly way still exits with 0, and the caller learns of that failure when it runs body itself.
template <typename Body>
bool SurvivesInChild(const QByteArray& fileName, Body& body)
{
    // Output still in the stdio buffers would be duplicated by fork and could be written by both
    // processes.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return true;  // no child to try it in: read it here as before
    if (child == 0) {
        g_probeChild = true;
        // What the reader prints while failing is of no use to anyone.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        body();
        // Leaves without exit handlers or static destructors, which belong to the parent.
        _exit(0);
    }
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    for (;;) {
        // Does not block: it returns 0 while the child runs, which lets the loop keep its own time
        // limit.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        // The child's outcome cannot be learned, for example because it was collected elsewhere,
        // so the file is not held against it.
        if (done < 0 && errno != EINTR)
            return true;
        if (timer.elapsed() > kProbeMilliseconds) {
            kill(child, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            waitpid(child, &status, 0);
            NetCdfLog(1, QByteArrayLiteral("netCDF: reading ") + fileName + " does not end; the file is refused");
            return false;
        }
        // Polls every millisecond for the first 100, so small files are hardly delayed, then every
        // 20.
        usleep(timer.elapsed() < 100 ? 1000 : 20000);
    }
    // A child ended by a signal such as SIGSEGV did not exit by itself, so it fails here.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    NetCdfLog(1, QByteArrayLiteral("netCDF: ") + fileName + " is damaged (the reader failed on it); the file is refused");
    return false;
}

// Opens the file, hands it to read and closes it; false when it cannot be opened or is refused.
template <typename Read>
bool WithNetCdfFile(const QByteArray& fileName, Read read)
{
    const QByteArray path = QFile::encodeName(AnsiToUnicode(fileName));
    bool ok = false;
    // Used for the trial and for the real reading alike. In the child it changes only the child's
    // copies of ok and the caller's output, so it has to run again here. Exceptions stop inside it
    // and turn into false; in the child they must not travel up into the code copied from the
    // parent.
    auto body = [&] {
        try {
            int fileId = -1;
            const int status = nc_open(path.constData(), NC_NOWRITE, &fileId);
            if (status != NC_NOERR) {
                NetCdfLog(2, QByteArrayLiteral("netCDF: cannot open ") + fileName + ": " + nc_strerror(status));
                ok = false;
                return;
            }
            ok = read(fileId);
            nc_close(fileId);
        } catch (const std::exception& e) {
            NetCdfLog(2, QByteArrayLiteral("netCDF: ") + fileName + ": " + e.what());
            ok = false;
        }
    };
    if (IsClassicNetCdf(path)) {
        QByteArray reason;
        if (!CheckNetCdfClassicFile(path, reason)) {
            NetCdfLog(1, QByteArrayLiteral("netCDF: ") + fileName + " is damaged (" + reason + "); the file is refused");
            return false;
        }
    } else if (QFile::exists(QFile::decodeName(path)) && !SurvivesInChild(fileName, body)) {
        return false;
    }
    body();
    return ok;
}

// Turns the variable's name into its id and passes it on to a reader such as ReadNetCdfFloatVar,
// whose result becomes the result of the whole call.
template <typename Out, typename Read>
bool ReadFile(const QByteArray& fileName, const QByteArray& variable, Out& out, Read read)
{
    return WithNetCdfFile(fileName, [&](int fileId) {
        int variableId = -1;
        if (nc_inq_varid(fileId, variable.constData(), &variableId) != NC_NOERR) {
            NetCdfLog(2, QByteArrayLiteral("netCDF: no variable ") + variable + " in " + fileName);
            return false;
        }
        return read(fileId, variableId, out);
    });
}

}  // namespace

// Works on a file that is already open and leaves it open. Only float and double variables are
// accepted. A refusal before the resize leaves out as it was; after a failed read its contents
// mean nothing.
bool ReadNetCdfFloatVar(int fileId, int variableId, TArrayOfSingle& out)
{
    nc_type type = NC_NAT;
    size_t count[kMaxDimensions] = {};
    size_t elements = 0;
    if (!InquireVariable(fileId, variableId, type, count, elements))
        return false;
    if (type != NC_FLOAT && type != NC_DOUBLE)
        return false;
    if (out.size() != elements)
        out.resize(elements);
    const size_t start[kMaxDimensions] = {};
    // An empty variable is a success with an empty vector, and the library is not asked to read.
    if (elements == 0)
        return true;
    if (type == NC_FLOAT)
        return nc_get_vara_float(fileId, variableId, start, count, out.data()) == NC_NOERR;
    // Doubles need a second buffer: a million values take 8 MB here besides the 4 MB of the
    // result.
    std::vector<double> doubles(elements);
    if (nc_get_vara_double(fileId, variableId, start, count, doubles.data()) != NC_NOERR)
        return false;
    for (size_t k = 0; k < elements; ++k)
        out[k] = float(doubles[k]);
    return true;
}

// Takes NC_INT alone; shorts, bytes and 64-bit integers are refused, not converted.
bool ReadNetCdfIntVar(int fileId, int variableId, std::vector<int>& out)
{
    nc_type type = NC_NAT;
    size_t count[kMaxDimensions] = {};
    size_t elements = 0;
    if (!InquireVariable(fileId, variableId, type, count, elements) || type != NC_INT)
        return false;
    if (out.size() != elements)
        out.resize(elements);
    const size_t start[kMaxDimensions] = {};
    return elements == 0 || nc_get_vara_int(fileId, variableId, start, count, out.data()) == NC_NOERR;
}

bool ReadNetCdfFloatFile(const QByteArray& fileName, const QByteArray& variable, TArrayOfSingle& out)
{
    return ReadFile(fileName, variable, out, ReadNetCdfFloatVar);
}

bool ReadNetCdfIntFile(const QByteArray& fileName, const QByteArray& variable, std::vector<int>& out)
{
    return ReadFile(fileName, variable, out, ReadNetCdfIntVar);
}

// Reads several variables with one opening of the file. True means that the file was opened, not
// that each name was found: a variable that is missing or cannot be read is just left out, so the
// caller must look for its name in the hashes.
bool ReadNetCdfVariables(const QByteArray& fileName, const QList<QByteArray>& names,
                         QHash<QByteArray, std::vector<int>>& ints, QHash<QByteArray, TArrayOfSingle>& floats)
{
    return WithNetCdfFile(fileName, [&](int fileId) {
        for (const QByteArray& name : names) {
            int variableId = -1;
            nc_type type = NC_NAT;
            if (nc_inq_varid(fileId, name.constData(), &variableId) != NC_NOERR ||
                nc_inq_vartype(fileId, variableId, &type) != NC_NOERR)
                continue;
            // The stored type picks the hash. Whatever is not NC_INT goes to the float reader,
            // which turns down text, shorts and the like.
            if (type == NC_INT) {
                std::vector<int> values;
                if (ReadNetCdfIntVar(fileId, variableId, values))
                    ints.insert(name, std::move(values));
            } else {
                TArrayOfSingle values;
                if (ReadNetCdfFloatVar(fileId, variableId, values))
                    floats.insert(name, std::move(values));
            }
        }
        return true;
    });
}
