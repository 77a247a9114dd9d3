#pragma once
// The spelling tests' world: the fixture dictionaries (xx_TEST in UTF-8, yy_LATIN in ISO8859-1) and
// thesauri copied into a temporary DictionaryFolder, the user root and settings in the same
// temporary folder, and the system's dictionary folders replaced by one more temporary folder.

#include "MailTestSupport.h"

#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SpellChecker.h"
#include "StoreFolders.h"

#include <QDir>
#include <QFile>

#include <QStringList>

#include <initializer_list>
#include <memory>

namespace spelltest {

inline QByteArray SpellFixture(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "spell/" + name;
}

// UTF-8 texts as a string list.
inline QStringList Strings(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

class SpellWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedUser_ = UserRootPath;
        savedCommon_ = CommonRootPath;
        savedDictionaries_ = DictionaryFolder;
        root_ = scratch_.Path();
        for (const char* folder : {"user", "dict", "system", "common"})
            ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(root_ + folder)));
        UserRootPath = root_ + "user/";
        CommonRootPath = root_ + "common/";
        DictionaryFolder = root_ + "dict/";
        TSpellChecker::SetSystemDictionaryFolders({root_ + "system/"});
        settings_ = std::make_unique<ScopedSettingsStores>(UserRootPath);
        for (const char* name : {"xx_TEST.aff", "xx_TEST.dic", "yy_LATIN.aff", "yy_LATIN.dic", "th_xx_TEST_v2.idx",
                                 "th_xx_TEST_v2.dat", "th_aa_OTHER.idx", "th_aa_OTHER.dat"})
            ASSERT_TRUE(QFile::copy(AnsiToUnicode(SpellFixture(name)), AnsiToUnicode(DictionaryFolder + name))) << name;
    }

    void TearDown() override
    {
        settings_.reset();
        TSpellChecker::SetSystemDictionaryFolders({});
        UserRootPath = savedUser_;
        CommonRootPath = savedCommon_;
        DictionaryFolder = savedDictionaries_;
    }

    // A checker set up with the given dictionaries (stored in the settings first).
    static std::unique_ptr<TSpellChecker> OpenChecker(const QStringList& dictionaries = {QStringLiteral("xx_TEST")})
    {
        UserIni->WriteString("Spell Check", "Dictionaries", dictionaries.join(QLatin1Char(',')).toUtf8());
        auto checker = std::make_unique<TSpellChecker>();
        checker->Setup();
        return checker;
    }

    mailtest::ScratchFolder scratch_;
    QByteArray root_;

private:
    QByteArray savedUser_, savedCommon_, savedDictionaries_;
    std::unique_ptr<ScopedSettingsStores> settings_;
};

}  // namespace spelltest
