#pragma once
// Shared pieces of the archive, export and small-window tests: an offscreen QApplication, zip
// archives made on the spot with libzip, whole-file helpers and a wait for a window's signal.

#include "Codepage.h"
#include "MailTestSupport.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace archivetest {

using widgettest::HaveWidgets;

struct ZipItem {
    QByteArray name;  // stored exactly as given (no check by the writer)
    QByteArray data;
    bool symlink = false;
    bool folder = false;
};

// Writes a zip archive with the items; names are stored as raw bytes.
inline bool MakeZip(const QByteArray& path, const QList<ZipItem>& items)
{
    int error = 0;
    zip_t* zip = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const ZipItem& item : items) {
        zip_int64_t index = -1;
        if (item.folder) {
            index = zip_dir_add(zip, item.name.constData(), ZIP_FL_ENC_RAW);
        } else {
            // The buffer is copied: libzip reads it only at zip_close (and frees none of length 0).
            char* copy = nullptr;
            if (!item.data.isEmpty()) {
                copy = static_cast<char*>(malloc(size_t(item.data.size())));
                memcpy(copy, item.data.constData(), size_t(item.data.size()));
            }
            zip_source_t* source = zip_source_buffer(zip, copy, zip_uint64_t(item.data.size()), 1);
            index = zip_file_add(zip, item.name.constData(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0) {
            zip_discard(zip);
            return false;
        }
        if (item.symlink)
            zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    return zip_close(zip) == 0;
}

using mailtest::FileBytes;
using mailtest::WriteBytes;

inline bool Exists(const QByteArray& path)
{
    return QFile::exists(AnsiToUnicode(path));
}

// Runs the event loop until the object emits the signal (or 10 s pass); false on time-out.
template <typename Object, typename Signal>
bool WaitForSignal(Object* object, Signal signal)
{
    QEventLoop loop;
    bool fired = false;
    QObject::connect(object, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return fired;
}

} // namespace archivetest
