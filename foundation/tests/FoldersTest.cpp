/*
 * Runs the folder path functions against a real directory tree in a temporary folder. The fixture
 * points DataRootFolder at a scratch "MyData/" holding Inbox/Saved, and restores the four root
 * globals afterwards, because InitRootPaths and the fixture overwrite them for the whole process.
 * The expansion tests depend on what is on disk at that moment, so the order of calls within a
 * test matters. The root tests steer InitRootPaths through environment variables set for a scope,
 * then read the globals and DataRootProblem to see which folder was chosen.
 */
#include "Folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The bytes are UTF-8, while the last test expects the root globals in Windows-1252. The two agree
// as long as the temporary path is plain ASCII.
QByteArray Local(const QString& path)
{
    return path.toUtf8();
}

// Sets (or removes, for an empty value) an environment variable for a scope.
class ScopedEnv
{
public:
    // The old state is read in the initialisers, before the body changes the variable. had_ is
    // needed beside old_ because qgetenv gives an empty array both for an unset variable and for
    // one set to nothing.
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Objects for the same variable may be nested: they are destroyed in reverse order, so the
    // outermost one puts back the value from before the test.
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object.
    const char* name_;
    bool had_;
    QByteArray old_;
};

class FoldersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the first assertion, since TearDown runs even when SetUp fails and would
        // otherwise write empty roots into the globals.
        saved_[0] = ProgramRootPath;
        saved_[1] = CommonRootPath;
        saved_[2] = UserRootPath;
        saved_[3] = DataRootFolder;
        ASSERT_TRUE(temp_.isValid());
        base_ = Local(temp_.path()) + '/';
        root_ = base_ + "MyData/";
        ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(root_ + "Inbox/Saved")));
        DataRootFolder = root_;
    }
    void TearDown() override
    {
        ProgramRootPath = saved_[0];
        CommonRootPath = saved_[1];
        UserRootPath = saved_[2];
        DataRootFolder = saved_[3];
    }
    // Returns the names of direct subfolders, sorted. A second folder that differs only in case
    // would therefore show up as an extra entry.
    QStringList Entries(const QByteArray& folder)
    {
        return QDir(QString::fromUtf8(folder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir temp_;
    QByteArray base_;
    QByteArray root_;
    QByteArray saved_[4];
};

} // namespace

TEST_F(FoldersTest, ExpandFolderPathTable)
{
    struct Case {
        QByteArray name;
        QByteArray expected;  // "~" stands for the data root
    };
    // Each part of a relative name is matched in turn against the disk: "INBOX\\saved" first finds
    // Inbox, then Saved inside it, giving "Inbox/Saved/". A doubled separator counts as one.
    // "\\Data" turns into "/Data/", which is absolute, so the data root is not put before it.
    const Case cases[] = {
        {"", "~"},
        {"Inbox", "~Inbox/"},
        {"Inbox\\", "~Inbox/"},
        {"inbox/", "~Inbox/"},              // an existing folder of another case is found
        {"INBOX\\saved", "~Inbox/Saved/"},
        {"Inbox\\\\Saved\\", "~Inbox/Saved/"},
        {"New Mail\\Sub", "~New Mail/Sub/"},  // spelt as given when nothing matches
        {"\\Data", "/Data/"},
        {"/abs/Mixed/inbox", "/abs/Mixed/inbox/"},  // absolute names keep their case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.constData());
        QByteArray expected = c.expected;
        expected.replace("~", root_);
        EXPECT_EQ(ExpandFolderPath(c.name), expected);
    }
    // The data root itself keeps its case, and so does an absolute path into it.
    EXPECT_EQ(ExpandFolderPath(root_ + "inbox"), root_ + "inbox/");
}

// Needs a file system that respects case, so that INBOX and Inbox can exist side by side. For
// "inBox" neither is exact, and INBOX comes first because 'N' (0x4E) sorts before 'n' (0x6E).
TEST_F(FoldersTest, ExactSpellingWinsOverOtherCase)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(root_ + "INBOX")));
    EXPECT_EQ(ExpandFolderPath("INBOX"), root_ + "INBOX/");
    EXPECT_EQ(ExpandFolderPath("Inbox"), root_ + "Inbox/");
    // No exact match: the first match in name order.
    EXPECT_EQ(ExpandFolderPath("inBox"), root_ + "INBOX/");
}

TEST_F(FoldersTest, ExpandAndCreateKeepsOneFolderPerName)
{
    // An empty name gives an empty result here, whereas ExpandFolderPath turns it into the data
    // root.
    EXPECT_EQ(ExpandAndCreateFolder(""), QByteArray());
    EXPECT_EQ(ExpandAndCreateFolder("inbox\\saved"), root_ + "Inbox/Saved/");
    EXPECT_EQ(ExpandAndCreateFolder("Outbox\\Saved\\"), root_ + "Outbox/Saved/");
    // Relies on the call before it having made Outbox: the lower-case name must reuse that folder,
    // or the listing below would hold a third entry.
    EXPECT_EQ(ExpandAndCreateFolder("outbox"), root_ + "Outbox/");
    EXPECT_EQ(Entries(root_), (QStringList{QStringLiteral("Inbox"), QStringLiteral("Outbox")}));
    EXPECT_TRUE(QDir(QString::fromUtf8(root_ + "Outbox/Saved")).exists());
}

TEST_F(FoldersTest, AbsoluteAndRootRelativePaths)
{
    struct AbsCase {
        QByteArray name, base, expected;
    };
    // An empty base stands for the data root. An empty name stays empty instead of becoming the
    // root folder itself.
    const AbsCase absCases[] = {
        {"log.txt", "", "~log.txt"},
        {"LogFiles\\Debug.log", "", "~LogFiles/Debug.log"},
        {"/var/log/x.txt", "", "/var/log/x.txt"},
        {"", "", ""},
        {"a.txt", "/base/", "/base/a.txt"},
    };
    for (const AbsCase& c : absCases) {
        SCOPED_TRACE(c.name.constData());
        QByteArray expected = c.expected;
        expected.replace("~", root_);
        EXPECT_EQ(MakeAbsolutePath(c.name, c.base), expected);
    }

    struct RelCase {
        QByteArray path, expected;
    };
    QByteArray upperRoot = root_;
    upperRoot.replace("MyData", "MYDATA");
    // The last row cuts the final "/" from the root and adds "Extra", giving a sibling
    // ".../MyDataExtra/Inbox/". It shares the root's letters but is not below it, so it must come
    // back unchanged.
    const RelCase relCases[] = {
        {root_ + "Inbox/", "Inbox/"},
        {root_, ""},
        {"/elsewhere/Inbox/", "/elsewhere/Inbox/"},
        {upperRoot + "Inbox/", upperRoot + "Inbox/"},  // prefix test respects case
        {root_.left(root_.size() - 1) + "Extra/Inbox/", root_.left(root_.size() - 1) + "Extra/Inbox/"},
    };
    for (const RelCase& c : relCases) {
        SCOPED_TRACE(c.path.constData());
        EXPECT_EQ(MakeRootRelativePath(c.path), c.expected);
    }
    // A word starts after a backslash or a hyphen but not after a blank: "program files" becomes
    // "Program files", "in-box" becomes "In-Box".
    EXPECT_EQ(CapitalizePathWords("c:\\program files\\data\\in-box"), "C:\\Program files\\Data\\In-Box");
}

// One long sequence: each step adds to the folders left by the step before, so the blocks cannot
// be reordered.
TEST_F(FoldersTest, RootFallbacksAndOverride)
{
    const QByteArray program = base_ + "prog/";
    const QByteArray home = base_ + "home/";
    const QByteArray system = base_ + "sys/";
    for (const QByteArray& folder : {program, home, system})
        ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(folder)));
    // Clears an override that may be set on the machine running the test, which would otherwise
    // decide both data roots.
    ScopedEnv noOverride(DataRootEnvironmentVariable, QByteArray());
    ScopedEnv dataHome("XDG_DATA_HOME", home);
    ScopedEnv dataDirs("XDG_DATA_DIRS", system);

    // Nothing in the data folders: both roots are the user's own folder, made on the way.
    InitRootPaths(program);
    EXPECT_EQ(ProgramRootPath, program);
    EXPECT_EQ(CommonRootPath, home + "Brevant/");
    EXPECT_EQ(UserRootPath, home + "Brevant/");
    EXPECT_EQ(DataRootFolder, home + "Brevant/");
    EXPECT_TRUE(QDir(QString::fromUtf8(home + "Brevant")).exists());

    // An empty shared folder does not count.
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(system + "Brevant")));
    InitRootPaths(program);
    EXPECT_EQ(CommonRootPath, home + "Brevant/");

    // A shared folder that is set up and writable is the common root.
    QFile marker(QString::fromUtf8(system + "Brevant/Brevant.ini"));
    // Opening for writing creates an empty file. Its presence is enough to make the shared folder
    // count as set up.
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    InitRootPaths(program);
    EXPECT_EQ(CommonRootPath, system + "Brevant/");
    EXPECT_EQ(UserRootPath, home + "Brevant/");

    // A shared folder the user cannot write is not.
    QFile::setPermissions(QString::fromUtf8(system + "Brevant"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Permission bits do not hold back the superuser, for whom the folder stays writable and this
    // step is skipped.
    if (!QFileInfo(QString::fromUtf8(system + "Brevant")).isWritable()) {
        InitRootPaths(program);
        EXPECT_EQ(CommonRootPath, home + "Brevant/");
    }
    // Write permission is given back so that the temporary folder can be removed at the end.
    QFile::setPermissions(QString::fromUtf8(system + "Brevant"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A path under the program folder has that prefix swapped for the data folder: "prog/Import/"
    // becomes "home/Brevant/Import/". A path elsewhere is left alone, and an empty one gives the
    // bare data home. The common mapping still names the shared folder, even where the step above
    // left CommonRootPath at the home folder.
    EXPECT_EQ(MapToUserAppData(""), home);
    EXPECT_EQ(MapToUserAppData(program + "Import/"), home + "Brevant/Import/");
    EXPECT_EQ(MapToCommonAppData(program), system + "Brevant/");
    EXPECT_EQ(MapToUserAppData("/other/place/"), "/other/place/");

    // The override points both data roots at one folder, created when missing.
    ScopedEnv portable(DataRootEnvironmentVariable, base_ + "portable/data");
    // The override wins although the XDG variables are still set. It is given without a trailing
    // "/", which the globals must have.
    InitRootPaths(program);
    EXPECT_EQ(ProgramRootPath, program);
    EXPECT_EQ(CommonRootPath, base_ + "portable/data/");
    EXPECT_EQ(UserRootPath, base_ + "portable/data/");
    EXPECT_EQ(DataRootFolder, base_ + "portable/data/");
    EXPECT_TRUE(QDir(QString::fromUtf8(base_ + "portable/data")).exists());
    EXPECT_EQ(DataRootProblem(), "");
}

// A data root the program cannot use is reported, and no stand-in folder is made in its place.
TEST_F(FoldersTest, UnusableDataRootIsReported)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(base_ + "cases")));
    QFile file(QString::fromUtf8(base_ + "cases/plain-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The second name holds the euro sign, which Windows-1252 has, and one character it lacks, so
    // a single such character is enough. The last two rows fail because a plain file already
    // occupies the name or its parent.
    const struct {
        const char* name;  // UTF-8, under base_ + "cases/"
        const char* problem;
    } cases[] = {
        {"\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5", "characters outside the Windows-1252 character set"},
        {"data \xE2\x82\xAC \xE6\x97\xA5", "characters outside the Windows-1252 character set"},
        {"plain-file", "cannot be created"},
        {"plain-file/below", "cannot be created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wanted = QString::fromUtf8(base_ + "cases/" + c.name);
        ScopedEnv root(DataRootEnvironmentVariable, wanted.toUtf8());
        InitRootPaths(base_ + "prog/");
        EXPECT_TRUE(DataRootProblem().contains(c.problem)) << DataRootProblem().constData();
        EXPECT_TRUE(DataRootProblem().contains(UserRootPath)) << DataRootProblem().constData();
    }
    // Lists folders only, so plain-file does not count. A folder made under a substitute spelling
    // would.
    const QStringList made = QDir(QString::fromUtf8(base_ + "cases")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_TRUE(made.isEmpty()) << made.join(u' ').toStdString();

    // Within Windows-1252 (blanks and accented letters) the folder is used.
    ScopedEnv root(DataRootEnvironmentVariable, base_ + "cases/Donn\xC3\xA9" "es de bord");
    InitRootPaths(base_ + "prog/");
    EXPECT_EQ(DataRootProblem(), "");
    // The UTF-8 pair \xC3\xA9 comes back as the single Windows-1252 byte \xE9. The literal is
    // split because "e" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(UserRootPath, base_ + "cases/Donn\xE9" + "es de bord/");
    EXPECT_TRUE(QDir(QString::fromUtf8(base_ + "cases/Donn\xC3\xA9" "es de bord")).exists());
}
