/*
 * Gives a test its own data folder and lets the catalog code run against real files in it. SetUp
 * redirects the folder globals first, because the settings stores and the Outbox are made from
 * them, and then installs the callbacks that record routing, reserved addresses and status texts.
 * A test writes catalogs with WriteCatalog, runs the code, and reads the outcome with
 * CatalogLines, OutboxFiles and BodyOf. TearDown takes the callbacks out while the fixture they
 * point to still exists.
 */
#pragma once
// Shared by the catalog tests: a temporary data root (UserRootPath, DataRootFolder, Outbox),
// settings stores in it, a router stand-in that stores posted messages in the Outbox with the
// index status "Posted", and a recorder of status-bar texts. Everything is put back afterwards.

#include "CatalogFiles.h"
#include "PrintBytes.h"
#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MsgList.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"

#include <QDir>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace catalogtest {

inline QByteArray Fixture(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "catalog/" + name;
}

inline QByteArrayList FixtureLines(const char* name)
{
    QByteArrayList lines;
    // EXPECT rather than ASSERT, because ASSERT can be used just in functions that return nothing.
    EXPECT_TRUE(ReadFileToStrings(Fixture(name), &lines)) << name;
    return lines;
}

class CatalogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TearDown restores these by position, so both places must keep the same order.
        saved_ = {UserRootPath, DataRootFolder, CommonRootPath, OutBoxFolder};
        UserRootPath = DataRootFolder = CommonRootPath = Root();
        OutBoxFolder = Root() + "Outbox/";
        QDir().mkpath(AnsiToUnicode(OutBoxFolder));
        SharedMsgList.Clear();
        stores_ = std::make_unique<ScopedSettingsStores>(Root());
        TStoreSeams seams;
        seams.RouteMessage = [this](TMail& mail, const QByteArray& source, const QByteArray& event) {
            Routes.append(source + ':' + event);
            // The route is recorded above even when it is refused here, so a test can still see
            // the wrong source or event.
            if (source != "auto" || event != "Post")
                return false;
            // Numbering starts at 1 and gives names that sort in order of posting up to req9.msg;
            // req10.msg would sort before req2.msg.
            const QByteArray path = OutBoxFolder + "req" + QByteArray::number(++posted_) + ".msg";
            if (!mail.SaveAs(path))
                return false;
            // The index, not the file, holds the status; a test sets it to "Sending" to close a
            // message to changes.
            SharedMsgList.SetField(MsgListStatus, path, QByteArrayLiteral("Posted"));
            SharedMsgList.SetField(MsgListSubject, path, mail.GetHeader(QByteArrayLiteral("Subject")));
            return true;
        };
        storeSeams_ = std::make_unique<ScopedStoreSeams>(seams);
        TCatalogHost host;
        host.SetStatusMessage = [this](int slot, const QByteArray& text) {
            // Status texts also arrive from the catalog update thread, so writing and reading the
            // list share this lock.
            QMutexLocker lock(&statusLock_);
            Statuses.append(QByteArray::number(slot) + ':' + text);
        };
        host.ReserveAddress = [this](const QByteArray& address) { Reserved.append(address); };
        SetCatalogHost(host);
    }

    void TearDown() override
    {
        SetCatalogHost(TCatalogHost{});
        storeSeams_.reset();
        stores_.reset();
        SharedMsgList.Clear();
        UserRootPath = saved_.at(0);
        DataRootFolder = saved_.at(1);
        CommonRootPath = saved_.at(2);
        OutBoxFolder = saved_.at(3);
    }

    // Ends in a slash, so a file name can be appended directly.
    QByteArray Root() const { return UnicodeToAnsi(dir_.path()) + '/'; }

    void WriteCatalog(const QByteArray& name, const QByteArrayList& lines)
    {
        // A failed ASSERT leaves this helper, not the test that called it; the test goes on with
        // the failure noted.
        ASSERT_TRUE(WriteStringsToFile(Root() + name, lines, false)) << name.constData();
    }
    QByteArrayList CatalogLines(const QByteArray& name)
    {
        QByteArrayList lines;
        ReadCatalogFile(Root() + name, lines);
        return lines;
    }
    // The Outbox's message files.
    QByteArrayList OutboxFiles()
    {
        QByteArrayList files;
        ListFilesWithPath(OutBoxFolder + "*.msg", files, true);
        // Sorting makes at(0) the message posted first.
        std::sort(files.begin(), files.end());
        return files;
    }
    QByteArrayList BodyOf(const QByteArray& file)
    {
        std::unique_ptr<TMail> mail = TMail::CreateFromFile(file, 0, true);
        return mail->Body;
    }
    QByteArrayList StatusTexts()
    {
        QMutexLocker lock(&statusLock_);
        return Statuses;
    }

    QByteArrayList Routes;
    QByteArrayList Reserved;
    QByteArrayList Statuses;

private:
    // Declared before the stores, so the folder is removed after them.
    QTemporaryDir dir_;
    QByteArrayList saved_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedStoreSeams> storeSeams_;
    QMutex statusLock_;
    int posted_ = 0;
};

} // namespace catalogtest
