// The spelling checker over fixture dictionaries: discovery, the passing-over options, the words
// of a text, suggestions, character sets, the user's word list, the thesaurus (sound and damaged)
// and the one-time conversion of the old word list.

#include "SpellTestSupport.h"

#include "IniFile2.h"

namespace {

using spelltest::SpellWorld;

// An empty class only to give these tests their own suite name. Each test starts from a fresh
// SpellWorld, so the dictionaries, settings and word list it writes do not reach the next one;
// only the global SpellChecker(), used by the last test, outlives a test.
class SpellChecking : public SpellWorld
{
};

// Start and Length count QString characters, not UTF-8 bytes, so the numbers stay right after
// accented letters: in "café cafe naïve" the second word gives "5:cafe", although its byte offset
// is 6.
QByteArrayList SpellWordsOf(const QString& text, const std::vector<TSpellWord>& words)
{
    QByteArrayList found;
    for (const TSpellWord& word : words)
        found << QByteArray::number(word.Start) + ':' + text.mid(word.Start, word.Length).toUtf8();
    return found;
}

}  // namespace

// SpellWorld has already put xx_TEST and yy_LATIN into DictionaryFolder, so both names exist twice
// here. Each must be listed once, at the place of the first folder that has it: yy_LATIN from the
// user root, then xx_TEST.
TEST_F(SpellChecking, FindsDictionariesInFolderOrderFirstFolderWins)
{
    // The user root has its own yy_LATIN; the system folder repeats xx_TEST and has an .aff alone.
    for (const char* name : {"yy_LATIN.aff", "yy_LATIN.dic"})
        ASSERT_TRUE(QFile::copy(AnsiToUnicode(spelltest::SpellFixture(name)), AnsiToUnicode(UserRootPath + name)));
    // All three files, the .dic too, are copies of the affix fixture, because discovery goes by
    // file names. zz_ALONE lacks its .dic and so must not be listed.
    for (const char* name : {"xx_TEST.aff", "xx_TEST.dic", "zz_ALONE.aff"})
        ASSERT_TRUE(QFile::copy(AnsiToUnicode(spelltest::SpellFixture("xx_TEST.aff")),
                                AnsiToUnicode(root_ + "system/" + name)));

    EXPECT_EQ(TSpellChecker::DictionaryFolders(),
              (QByteArrayList{UserRootPath, DictionaryFolder, root_ + "system/"}));
    EXPECT_EQ(TSpellChecker::FoundDictionaries(), (QStringList{QStringLiteral("yy_LATIN"), QStringLiteral("xx_TEST")}));

    // No choice stored: the first found is used; a choice that is not installed falls back to it too.
    TSpellChecker checker;
    EXPECT_TRUE(checker.Setup());
    EXPECT_EQ(checker.OpenDictionaries(), QStringList{QStringLiteral("yy_LATIN")});
    auto missing = OpenChecker({QStringLiteral("qq_NONE")});
    EXPECT_EQ(missing->OpenDictionaries(), QStringList{QStringLiteral("yy_LATIN")});
    // The stored order is kept, not the folder order: xx_TEST comes first here although it is
    // found second.
    auto both = OpenChecker({QStringLiteral("xx_TEST"), QStringLiteral("yy_LATIN")});
    EXPECT_EQ(both->OpenDictionaries(), (QStringList{QStringLiteral("xx_TEST"), QStringLiteral("yy_LATIN")}));
    // One word from each dictionary: a word is right as soon as one of the open dictionaries has
    // it.
    EXPECT_TRUE(both->Check(QStringLiteral("hello")));
    EXPECT_TRUE(both->Check(QString::fromUtf8("été")));
}

// The copies hold the same content under two names in the same folder, so only the name can
// decide. An empty choice and a choice that is not installed must end at the same default.
TEST_F(SpellChecking, WithoutAChoiceAnotherLanguageSortedFirstIsNotTaken)
{
    // Neither language is the system's (plain or German test runs): American English, not "aa_AA".
    for (const char* name : {"aa_AA", "en_US"})
        for (const char* ext : {".aff", ".dic"})
            ASSERT_TRUE(QFile::copy(AnsiToUnicode(spelltest::SpellFixture(QByteArray("xx_TEST" + QByteArray(ext)).constData())),
                                    AnsiToUnicode(DictionaryFolder + name + ext)));
    EXPECT_EQ(OpenChecker({})->OpenDictionaries(), QStringList{QStringLiteral("en_US")});
    EXPECT_EQ(OpenChecker({QStringLiteral("gone_XX")})->OpenDictionaries(), QStringList{QStringLiteral("en_US")});
}

// The same table is run twice, first with the default options and then with three passing-over
// rules off, so each row shows whether a word is accepted by the dictionary or only by a rule.
TEST_F(SpellChecking, CheckFollowsTheOptions)
{
    auto checker = OpenChecker();
    ASSERT_TRUE(checker->Ready());
    struct Case {
        const char* word;
        bool expected;            // with the default options (all passing-over rules on)
        bool expectedWithoutRule; // with the rule that concerns the word off
    };
    const Case cases[] = {
        {"hello", true, true},       {"hellos", true, true},     {"Hello", true, true},
        {"helo", false, false},      {"HELO", true, false},      {"helo2", true, false},
        {"1234", true, true},        {"don't", true, true},      {"don\xe2\x80\x99t", true, true},
        {"na\xc3\xafve", true, true}, {"naive", false, false},    {"me@example.org", true, false},
        {"", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(checker->Check(QString::fromUtf8(c.word)), c.expected);
    }
    // SetOptions takes the whole set, so the test starts from the current options and changes only
    // what it means to; IgnoreQuotedLines keeps its value and is looked at again below.
    TSpellOptions off = checker->Options();
    off.IgnoreUpperCase = off.IgnoreNumbers = off.IgnoreAddresses = false;
    off.Dictionaries = {QStringLiteral("xx_TEST")};
    checker->SetOptions(off);
    // The default passed to ReadBool is true, so false can only come from a value that SetOptions
    // really stored.
    EXPECT_FALSE(UserIni->ReadBool("Spell Check", "Ignore Upper Case", true));
    EXPECT_FALSE(UserIni->ReadBool("Spell Check", "Ignore Numbers", true));
    EXPECT_FALSE(UserIni->ReadBool("Spell Check", "Ignore Addresses", true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(checker->Check(QString::fromUtf8(c.word)), c.expectedWithoutRule);
    }
    // Settings read back by a fresh checker.
    TSpellChecker again;
    // Setup is called directly, not through OpenChecker, so everything this checker knows comes
    // from the settings the first one left.
    again.Setup();
    EXPECT_FALSE(again.Options().IgnoreUpperCase);
    EXPECT_TRUE(again.Options().IgnoreQuotedLines);
    EXPECT_FALSE(again.Check(QStringLiteral("HELO")));
}

// The expected lists hold every word refused, in text order, so a row fails on a word wrongly
// marked as well as on one missed.
TEST_F(SpellChecking, MisspelledFindsWordsAndPassesOverQuotesAndAddresses)
{
    auto checker = OpenChecker();
    struct Case {
        const char* text;
        QByteArrayList expected;  // "start:word"
    };
    // A ">" makes a quoted line only when nothing but blanks stands before it, so "the fox> wrld"
    // is still checked. Line ends count as they are: in "  > wrld\r\nfoxx" the CR is character 8
    // and the LF 9, which puts foxx at 10. Hyphens split words, hence "16:knwn" alone. An
    // abbreviation is accepted with its full stop, so "Tel." passes while the bare "Tel" at 5 is
    // refused. The "and" and "wrld" after the addresses and paths show that checking goes on
    // behind them.
    const Case cases[] = {
        {"hello wrld", {"6:wrld"}},
        {"> wrld\nfoxx", {"7:foxx"}},
        {"  > wrld\r\nfoxx", {"10:foxx"}},
        {"the fox> wrld", {"9:wrld"}},
        {"don't dont", {"6:dont"}},
        {"don\xe2\x80\x99t 'hello' (wrld).", {"15:wrld"}},
        {"caf\xc3\xa9 cafe na\xc3\xafve", {"5:cafe"}},
        {"well-known well-knwn e-mail", {"16:knwn"}},
        {"mail me@exmple.org or see www.exmple.com, http://exmple.com/x and ~/shre/x", {"62:and"}},
        {"see /usr/shre/x or C:\\Brvnt\\x or (exmple.org) or wrld", {"49:wrld"}},
        {"HELO KX4ABC 73 helo", {"15:helo"}},
        {"Tel. Tel Telx. z.B. usw.", {"5:Tel", "9:Telx", "20:usw"}},  // abbreviations the dictionary has
        {"(Tel.) Tel.-hello Tel.5", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SpellWordsOf(text, checker->Misspelled(text)), c.expected);
    }

    // With both rules off the quoted line is checked, and the address falls apart at "@" and the
    // dot into me, exmple and org. Only the last two are refused, at 10 and 17.
    TSpellOptions off = checker->Options();
    off.IgnoreQuotedLines = off.IgnoreAddresses = false;
    checker->SetOptions(off);
    const QString quoted = QStringLiteral("> wrld\nme@exmple.org");
    EXPECT_EQ(SpellWordsOf(quoted, checker->Misspelled(quoted)), (QByteArrayList{"2:wrld", "10:exmple", "17:org"}));
}

// The two dictionaries use different character sets, so a word must be converted for each one, and
// its suggestions converted back, before the results can be put together.
TEST_F(SpellChecking, SuggestsAndConvertsEachDictionarysCharacterSet)
{
    auto checker = OpenChecker({QStringLiteral("xx_TEST"), QStringLiteral("yy_LATIN")});
    EXPECT_TRUE(checker->Suggest(QStringLiteral("helo")).contains(QStringLiteral("hello")));
    EXPECT_TRUE(checker->Suggest(QStringLiteral("garcon")).contains(QString::fromUtf8("garçon")));
    EXPECT_TRUE(checker->Check(QString::fromUtf8("garçon")));
    // The capital accented letter must be matched to the small one of "été", while "ete" below,
    // without its accents, is refused by both dictionaries.
    EXPECT_TRUE(checker->Check(QString::fromUtf8("Été")));
    EXPECT_FALSE(checker->Check(QStringLiteral("ete")));
    // Characters that no open dictionary can hold are simply not words of it.
    EXPECT_FALSE(checker->Check(QString::fromUtf8("日本語")));
    EXPECT_TRUE(checker->Suggest(QString::fromUtf8("日本語")).isEmpty());
    // The words come from both dictionaries and only wrld is in neither. It starts at 15 because
    // "garçon" counts six characters; in UTF-8 bytes it would be 16.
    const QString text = QString::fromUtf8("bonjour garçon wrld été");
    EXPECT_EQ(SpellWordsOf(text, checker->Misspelled(text)), QByteArrayList{"15:wrld"});
}

TEST_F(SpellChecking, UserWordsPersistAndIgnoredWordsLastTheRun)
{
    auto checker = OpenChecker();
    int calls = 0;
    // Added after Setup, so opening the dictionaries is not counted. The total of 2 checked below
    // leaves room for the word added and the word ignored, but none for the repeated or the
    // refused AddWord.
    const int listener = checker->AddChangeListener([&calls] { ++calls; });
    const int generation = checker->Generation();
    EXPECT_TRUE(checker->HasUserWords());

    EXPECT_FALSE(checker->Check(QStringLiteral("Brevant")));
    ASSERT_TRUE(checker->AddWord(QStringLiteral("Brevant")));
    EXPECT_TRUE(checker->AddWord(QStringLiteral("Brevant")));  // already there: not written twice
    // The list file holds one word per line, and an entry with a blank in it is refused; the file
    // compared below must not show it.
    EXPECT_FALSE(checker->AddWord(QStringLiteral("two words")));
    EXPECT_TRUE(checker->Check(QStringLiteral("Brevant")));
    EXPECT_EQ(mailtest::FileBytes(TSpellChecker::UserWordsFile()), QByteArray("Brevant\n"));
    // Only growth is asked for, not a certain step: the number tells a user of the checker that
    // earlier answers may be out of date.
    EXPECT_GT(checker->Generation(), generation);

    checker->IgnoreAll(QStringLiteral("wrld"));
    EXPECT_TRUE(checker->Check(QStringLiteral("wrld")));
    EXPECT_EQ(calls, 2);
    // The listener refers to the local variable calls, which is destroyed before checker because
    // it was declared after it, so it is taken off while both still exist.
    checker->RemoveChangeListener(listener);

    // A new run: the word list is read again, ignored words are gone.
    mailtest::WriteBytes(TSpellChecker::UserWordsFile(), QByteArray("Brevant\r\nna\xc3\xafvet"));
    auto next = OpenChecker();
    EXPECT_TRUE(next->Check(QStringLiteral("Brevant")));
    EXPECT_TRUE(next->Check(QString::fromUtf8("naïvet")));
    EXPECT_FALSE(next->Check(QStringLiteral("wrld")));
    // The file just written ends without a line end, so AddWord has to put one in first; otherwise
    // the new word would run into the last one as "naïvetTovimar".
    ASSERT_TRUE(next->AddWord(QStringLiteral("Tovimar")));  // after a line without its end
    EXPECT_EQ(next->UserWords(), spelltest::Strings({"Brevant", "naïvet", "Tovimar"}));
    // The first line keeps its CRLF: AddWord appends to the file and leaves the lines already
    // there alone. SetUserWords, used further down, writes the whole file anew with LF only.
    EXPECT_EQ(mailtest::FileBytes(TSpellChecker::UserWordsFile()), QByteArray("Brevant\r\nna\xc3\xafvet\nTovimar\n"));
    // A list edited in a Windows-1252 editor keeps its words, and is written back as UTF-8.
    mailtest::WriteBytes(TSpellChecker::UserWordsFile(), QByteArray("Brevant\r\nna\xefvet\r\n"));
    // In this file the byte EF is followed by a plain "v", which is not valid UTF-8; that is how
    // the list can be told from a UTF-8 one.
    auto ansi = OpenChecker();
    EXPECT_EQ(ansi->UserWords(), spelltest::Strings({"Brevant", "naïvet"}));
    EXPECT_TRUE(ansi->Check(QString::fromUtf8("naïvet")));
    ASSERT_TRUE(ansi->SetUserWords(ansi->UserWords() << QStringLiteral("Tovimar")));
    EXPECT_EQ(mailtest::FileBytes(TSpellChecker::UserWordsFile()), QByteArray("Brevant\nna\xc3\xafvet\nTovimar\n"));

    // A dictionary word put in the list and taken out again stays a word.
    ASSERT_TRUE(next->SetUserWords({QStringLiteral("hello"), QStringLiteral("zulu"), QStringLiteral("zulu")}));
    // The repeated "zulu" is written once, and the words this checker held before are replaced,
    // not added to.
    EXPECT_EQ(mailtest::FileBytes(TSpellChecker::UserWordsFile()), QByteArray("hello\nzulu\n"));
    // "hello" leaves the list but is also in the dictionary, so it must still be accepted.
    // "Brevant" was known only through the list and is refused again.
    ASSERT_TRUE(next->SetUserWords({QStringLiteral("zulu")}));
    EXPECT_TRUE(next->Check(QStringLiteral("hello")));
    EXPECT_TRUE(next->Check(QStringLiteral("zulu")));
    EXPECT_FALSE(next->Check(QStringLiteral("Brevant")));
}

// Misspelled finds the word with U+2019 while the last check asks with the plain apostrophe.
// AddWord must bring both to one form, or a word just added would stay marked.
TEST_F(SpellChecking, WordWithTypographicApostropheIsAddedAsItIsChecked)
{
    auto checker = OpenChecker();
    const QString word = QString::fromUtf8("Brevant\u2019s");
    const QString text = QStringLiteral("hello ") + word;
    EXPECT_EQ(checker->Misspelled(text).size(), 1u);
    ASSERT_TRUE(checker->AddWord(word));
    EXPECT_TRUE(checker->Misspelled(text).empty());
    EXPECT_TRUE(checker->Check(QStringLiteral("Brevant's")));
    // And after a restart, from the word list.
    EXPECT_TRUE(OpenChecker()->Misspelled(text).empty());
}

// Both choices are installed by name, so the fallback for a missing dictionary does not apply: the
// checker is not ready although the sound xx_TEST lies in the same folder.
TEST_F(SpellChecking, DamagedDictionaryIsRefused)
{
    // A word count far beyond the file's size would make hunspell allocate by it.
    ASSERT_TRUE(mailtest::WriteBytes(DictionaryFolder + "zz_BAD.aff", "SET UTF-8\n"));
    // The first line of a .dic announces the number of words: here 999999999 for a single one. The
    // zz_EMPTY pair covers the other end, a file without even that line.
    ASSERT_TRUE(mailtest::WriteBytes(DictionaryFolder + "zz_BAD.dic", "999999999\nhello\n"));
    ASSERT_TRUE(mailtest::WriteBytes(DictionaryFolder + "zz_EMPTY.aff", ""));
    ASSERT_TRUE(mailtest::WriteBytes(DictionaryFolder + "zz_EMPTY.dic", ""));
    auto checker = OpenChecker({QStringLiteral("zz_BAD"), QStringLiteral("zz_EMPTY")});
    EXPECT_FALSE(checker->Ready());
    EXPECT_TRUE(checker->Check(QStringLiteral("wrld")));  // nothing to check against: nothing marked
    EXPECT_TRUE(checker->Misspelled(QStringLiteral("wrld")).empty());
}

// SpellWorld also copies a th_aa_OTHER thesaurus, whose name sorts first. The right one has to be
// picked by the dictionary's name, xx_TEST, and not by folder order.
TEST_F(SpellChecking, ThesaurusOfTheDictionarysLanguage)
{
    auto checker = OpenChecker();
    ASSERT_TRUE(checker->ThesaurusAvailable());
    // The entry is found whatever the case of the word; "CAFÉ" below asks the same of a letter
    // outside ASCII.
    const auto fast = checker->Lookup(QStringLiteral("FAST"));
    ASSERT_EQ(fast.size(), 2u);
    EXPECT_EQ(fast[0].PartOfSpeech, QStringLiteral("adj"));
    EXPECT_EQ(fast[0].Synonyms, spelltest::Strings({"quick", "rapid"}));
    EXPECT_EQ(fast[1].PartOfSpeech, QStringLiteral("verb"));
    // Lookup gives a synonym with its note in parentheses. The thesaurus dialog leaves the note
    // out when it puts the word into the text.
    EXPECT_EQ(fast[1].Synonyms, spelltest::Strings({"abstain", "refrain (generic term)"}));
    const auto cafe = checker->Lookup(QString::fromUtf8("CAFÉ"));
    ASSERT_EQ(cafe.size(), 1u);
    EXPECT_EQ(cafe[0].Synonyms.front(), QStringLiteral("coffee shop"));
    EXPECT_TRUE(checker->Lookup(QStringLiteral("slow")).empty());
    EXPECT_TRUE(checker->Lookup(QString()).empty());
}

TEST_F(SpellChecking, DamagedThesaurusGivesWhatItCanAndNoMore)
{
    // Clears out the fixture thesauri, so that the th_xx_TEST pair written by each case is the
    // only one that can be found.
    QDir(AnsiToUnicode(DictionaryFolder)).removeRecursively();
    QDir().mkpath(AnsiToUnicode(DictionaryFolder));
    for (const char* name : {"xx_TEST.aff", "xx_TEST.dic"})
        ASSERT_TRUE(QFile::copy(AnsiToUnicode(spelltest::SpellFixture(name)), AnsiToUnicode(DictionaryFolder + name)));
    // Well beyond the 64 K characters allowed for the synonyms of one meaning in the check at the
    // end of the loop.
    const QByteArray longLine(200000, 'a');
    struct Case {
        const char* name;
        QByteArray idx;
        QByteArray dat;
        int meanings;
    };
    // "UTF-8\n" takes six bytes, so the sound offset of the fast entry is 6, while 8 points into
    // the middle of the word. The counts in the files are not to be believed: 2000000000 announced
    // meanings give the two that are there, and 3 announced give one, because "slow|1" begins
    // another entry and ends the reading.
    const Case cases[] = {
        {"offset beyond the end", "UTF-8\n1\nfast|99999999\n", "UTF-8\nfast|1\n(adj)|quick\n", 0},
        {"negative offset", "UTF-8\n1\nfast|-6\n", "UTF-8\nfast|1\n(adj)|quick\n", 0},
        {"offset inside another entry", "UTF-8\n1\nfast|8\n", "UTF-8\nfast|1\n(adj)|quick\n", 0},
        {"huge meaning count", "UTF-8\n1\nfast|6\n", "UTF-8\nfast|2000000000\n(adj)|quick\n(adj)|rapid\n", 2},
        {"huge index count", "UTF-8\n99999999999\nfast|6\n", "UTF-8\nfast|1\n(adj)|quick\n", 1},
        {"meaning lines missing", "UTF-8\n1\nfast|6\n", "UTF-8\nfast|3\n(adj)|quick\nslow|1\n", 1},
        {"endless line", "UTF-8\n1\nfast|6\n", "UTF-8\nfast|1\n(adj)|" + longLine, 1},
        {"no count", "UTF-8\n1\nfast|6\n", "UTF-8\nfast|\n(adj)|quick\n", 0},
        {"unknown character set", "KLINGON-8\n1\nfast|6\n", "KLINGON-8\nfast|1\n(adj)|quick\n", 0},
        {"empty index", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mailtest::WriteBytes(DictionaryFolder + "th_xx_TEST.idx", c.idx));
        ASSERT_TRUE(mailtest::WriteBytes(DictionaryFolder + "th_xx_TEST.dat", c.dat));
        // Opened anew for each case, after both files are written, so nothing read from the
        // previous pair can answer for this one.
        auto checker = OpenChecker();
        // This holds even for the empty index and the unknown character set: damage shows only in
        // what Lookup returns, not in whether a thesaurus is offered.
        ASSERT_TRUE(checker->ThesaurusAvailable());
        const auto meanings = checker->Lookup(QStringLiteral("fast"));
        EXPECT_EQ(int(meanings.size()), c.meanings);
        for (const auto& meaning : meanings)
            EXPECT_LE(meaning.Synonyms.join(QString()).size(), 64 * 1024);
    }
}

// ConvertSpellList is given no checker; its words turn up in the global SpellChecker(), which is
// why this test uses that one instead of a checker of its own.
TEST_F(SpellChecking, OldWordListIsTakenOnce)
{
    EXPECT_EQ(ConvertSpellList(), 0);  // no file: nothing, and the flag stays clear
    EXPECT_FALSE(UserIni->ReadBool("SpellCheck", "SpellList Converted", false));

    // Four lines, but two words to take: the blank line and the second Brevant do not count. The
    // byte E9 is the é of a single-byte character set, not UTF-8.
    ASSERT_TRUE(mailtest::WriteBytes(CommonRootPath + "SpellList.txt", "caf\xe9\r\nBrevant\r\n\r\nBrevant\r\n"));
    UserIni->WriteString("Spell Check", "Dictionaries", "xx_TEST");
    ASSERT_TRUE(SpellChecker().Setup());
    // A word already in the list before the conversion: the old words must be added behind it and
    // not replace it.
    ASSERT_TRUE(SpellChecker().AddWord(QStringLiteral("Tovimar")));
    EXPECT_EQ(ConvertSpellList(), 2);
    EXPECT_EQ(SpellChecker().UserWords(), spelltest::Strings({"Tovimar", "café", "Brevant"}));
    EXPECT_TRUE(SpellChecker().Check(QStringLiteral("Brevant")));
    // The flag lies in the section "SpellCheck", written without the blank that the options'
    // section "Spell Check" has; the two must not be mixed up.
    EXPECT_TRUE(UserIni->ReadBool("SpellCheck", "SpellList Converted", false));
    EXPECT_EQ(ConvertSpellList(), 0);
    EXPECT_EQ(SpellChecker().UserWords().size(), 3);
    // The global checker lives on after this test, so its list is emptied here, while UserRootPath
    // still points into the temporary folder.
    SpellChecker().SetUserWords({});
}
