#include "NetCdfRead.h"

#include "Codepage.h"
#include "DebugLog.h"

#include <QFile>

#include <netcdf.h>

#include <exception>

namespace {

constexpr int kMaxDimensions = 4;

// Type and element count of a variable, with start and count arrays for a whole read.
bool InquireVariable(int fileId, int variableId, nc_type& type, size_t (&count)[kMaxDimensions],
                     size_t& elements)
{
    int dimensions = 0;
    if (nc_inq_vartype(fileId, variableId, &type) != NC_NOERR ||
        nc_inq_varndims(fileId, variableId, &dimensions) != NC_NOERR)
        return false;
    if (dimensions < 0 || dimensions > kMaxDimensions)
        return false;
    int ids[kMaxDimensions] = {};
    if (nc_inq_vardimid(fileId, variableId, ids) != NC_NOERR)
        return false;
    elements = 1;
    for (int d = 0; d < dimensions; ++d) {
        size_t length = 0;
        if (nc_inq_dimlen(fileId, ids[d], &length) != NC_NOERR)
            return false;
        count[d] = length;
        if (length != 0 && elements > size_t(NetCdfMaxElements) / length)
            return false;
        elements *= length;
    }
    if (elements > size_t(NetCdfMaxElements)) {
        WriteDebugLog(2, QByteArrayLiteral("netCDF: variable of ") + QByteArray::number(qulonglong(elements)) +
                             " elements refused");
        return false;
    }
    return true;
}

template <typename Out, typename Read>
bool ReadFile(const QByteArray& fileName, const QByteArray& variable, Out& out, Read read)
{
    try {
        int fileId = -1;
        const QByteArray path = QFile::encodeName(AnsiToUnicode(fileName));
        const int status = nc_open(path.constData(), NC_NOWRITE, &fileId);
        if (status != NC_NOERR) {
            WriteDebugLog(2, QByteArrayLiteral("netCDF: cannot open ") + fileName + ": " + nc_strerror(status));
            return false;
        }
        int variableId = -1;
        bool ok = nc_inq_varid(fileId, variable.constData(), &variableId) == NC_NOERR;
        if (!ok)
            WriteDebugLog(2, QByteArrayLiteral("netCDF: no variable ") + variable + " in " + fileName);
        else
            ok = read(fileId, variableId, out);
        nc_close(fileId);
        return ok;
    } catch (const std::exception& e) {
        WriteDebugLog(2, QByteArrayLiteral("netCDF: ") + fileName + ": " + e.what());
        return false;
    }
}

}  // namespace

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
    if (elements == 0)
        return true;
    if (type == NC_FLOAT)
        return nc_get_vara_float(fileId, variableId, start, count, out.data()) == NC_NOERR;
    std::vector<double> doubles(elements);
    if (nc_get_vara_double(fileId, variableId, start, count, doubles.data()) != NC_NOERR)
        return false;
    for (size_t k = 0; k < elements; ++k)
        out[k] = float(doubles[k]);
    return true;
}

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

bool ReadNetCdfVariables(const QByteArray& fileName, const QList<QByteArray>& names,
                         QHash<QByteArray, std::vector<int>>& ints, QHash<QByteArray, TArrayOfSingle>& floats)
{
    try {
        int fileId = -1;
        const QByteArray path = QFile::encodeName(AnsiToUnicode(fileName));
        const int status = nc_open(path.constData(), NC_NOWRITE, &fileId);
        if (status != NC_NOERR) {
            WriteDebugLog(2, QByteArrayLiteral("netCDF: cannot open ") + fileName + ": " + nc_strerror(status));
            return false;
        }
        for (const QByteArray& name : names) {
            int variableId = -1;
            nc_type type = NC_NAT;
            if (nc_inq_varid(fileId, name.constData(), &variableId) != NC_NOERR ||
                nc_inq_vartype(fileId, variableId, &type) != NC_NOERR)
                continue;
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
        nc_close(fileId);
        return true;
    } catch (const std::exception& e) {
        WriteDebugLog(2, QByteArrayLiteral("netCDF: ") + fileName + ": " + e.what());
        return false;
    }
}
