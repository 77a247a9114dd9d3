#pragma once
// The message editor's spelling checker: hunspell dictionaries (an ".aff" with its ".dic") found in the
// station's dictionary folders and the system's, the user's own word list, words ignored for the run,
// the options kept in the user settings under "Spell Check", and a thesaurus when one is installed.
// Used from the main (window) thread only.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// What the checker passes over, and which dictionaries it uses (user settings, section "Spell Check").
struct TSpellOptions {
    bool LiveSpelling = true;       // "Live Spelling": underline words as they are typed
    bool IgnoreUpperCase = true;    // "Ignore Upper Case": words written all in capitals (callsigns)
    bool IgnoreNumbers = true;      // "Ignore Numbers": words holding a digit
    bool IgnoreAddresses = true;    // "Ignore Addresses": e-mail and internet addresses, file paths
    bool IgnoreQuotedLines = true;  // "Ignore Quoted Lines": lines that begin with ">"
    QStringList Dictionaries;       // "Dictionaries": the names used ("en_US"); empty: the system language's
};

// One word of a text: its place in the text (QString positions).
struct TSpellWord {
    int Start = 0;
    int Length = 0;
};

// One meaning of a word in the thesaurus: its part of speech and its synonyms.
struct TThesaurusMeaning {
    QString PartOfSpeech;
    QStringList Synonyms;
};

class TSpellChecker
{
public:
    TSpellChecker();
    ~TSpellChecker();
    TSpellChecker(const TSpellChecker&) = delete;
    TSpellChecker& operator=(const TSpellChecker&) = delete;

    // The folders searched for dictionaries, in order: UserRootPath, DictionaryFolder, then the
    // system's hunspell folders ("/usr/share/hunspell/" and the like).
    static QByteArrayList DictionaryFolders();
    // The dictionaries found there, by name ("en_US"), each once (the first folder wins).
    static QStringList FoundDictionaries();
    // Replaces the system's folders searched after DictionaryFolder (dictionaries and thesauri);
    // an empty list restores the usual ones (tests).
    static void SetSystemDictionaryFolders(const QByteArrayList& folders);

    // Reads the options, opens the chosen dictionaries and the user's word list. Returns whether a
    // dictionary could be opened (SpellDictionariesFound). Call again after the options change.
    bool Setup();
    bool Ready() const;
    // The names of the dictionaries open now, in the order used.
    QStringList OpenDictionaries() const;

    TSpellOptions Options() const;
    // Keeps new options (written to the user settings) and opens the dictionaries again.
    void SetOptions(const TSpellOptions& options);

    // Whether a word is spelled right: in a dictionary, in the user's list, ignored for this run, or
    // passed over by the options.
    bool Check(const QString& word) const;
    QStringList Suggest(const QString& word) const;
    // The words of a line (or any text) that Check refuses, with the options' passing-over rules for
    // quoted lines and addresses applied to the text around them.
    std::vector<TSpellWord> Misspelled(const QString& text) const;

    // Ignores a word until the program ends.
    void IgnoreAll(const QString& word);
    // Adds a word to the user's word list (the file "UserWords.txt" in UserRootPath, UTF-8, one word a
    // line) and to the open dictionaries. False when it could not be written.
    bool AddWord(const QString& word);
    // The user's word list file, and whether one is in use (the custom dictionary).
    static QByteArray UserWordsFile();
    bool HasUserWords() const;
    QStringList UserWords() const;
    // Replaces the user's word list (the options page edits it).
    bool SetUserWords(const QStringList& words);

    // The thesaurus: a MyThes pair ("th_<lang>*.idx" with its ".dat") in the dictionary folders.
    bool ThesaurusAvailable() const;
    std::vector<TThesaurusMeaning> Lookup(const QString& word) const;

    // Any change that should redraw underlined words (options, added or ignored words).
    int Generation() const;
    // Called after each change of Generation (main thread); the id removes the listener again.
    int AddChangeListener(std::function<void()> listener);
    void RemoveChangeListener(int id);

private:
    struct TState;
    std::unique_ptr<TState> d_;
};

// The station's one checker.
TSpellChecker& SpellChecker();

// Tests: the system's dictionary folders replaced while this lives; afterwards the usual ones, and
// the station's checker set up again over them.
class TScopedSystemDictionaryFolders
{
public:
    explicit TScopedSystemDictionaryFolders(const QByteArrayList& folders)
    {
        TSpellChecker::SetSystemDictionaryFolders(folders);
    }
    ~TScopedSystemDictionaryFolders()
    {
        TSpellChecker::SetSystemDictionaryFolders({});
        SpellChecker().Setup();
    }
    TScopedSystemDictionaryFolders(const TScopedSystemDictionaryFolders&) = delete;
    TScopedSystemDictionaryFolders& operator=(const TScopedSystemDictionaryFolders&) = delete;
};

// Once (until [SpellCheck] "SpellList Converted" is set): when CommonRootPath + "SpellList.txt"
// exists and the checker has a user word list, adds each of its lines (Windows-1252) to it and sets
// the flag. Returns the number of words added.
int ConvertSpellList();
