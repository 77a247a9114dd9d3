/*
 * Checks words and running text against one or more hunspell dictionaries, offers corrections, and
 * keeps the user's word list, the ignored words and a thesaurus in one state object. Setup reads
 * the options, scans the folders and opens the engines; until it has found a dictionary, nothing
 * is reported as wrong. Text travels from Misspelled, which cuts lines into pieces and words, to
 * WordPasses, which applies the options, and on to each engine through a codec for that
 * dictionary's character set. Changes to options or words end in Changed, which raises the
 * generation number and calls the listeners.
 */
#include "SpellChecker.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SpellInternal.h"
#include "StoreFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <hunspell.hxx>

#include <map>

namespace {

constexpr char kSpellSection[] = "Spell Check";
constexpr char kSpellKeyLive[] = "Live Spelling";
constexpr char kSpellKeyUpper[] = "Ignore Upper Case";
constexpr char kSpellKeyNumbers[] = "Ignore Numbers";
constexpr char kSpellKeyAddresses[] = "Ignore Addresses";
constexpr char kSpellKeyQuoted[] = "Ignore Quoted Lines";
constexpr char kSpellKeyDictionaries[] = "Dictionaries";
// This section differs from "Spell Check" only by the missing blank. Both are names stored in the
// user settings, so changing either one loses what was saved under it.
constexpr char kSpellListSection[] = "SpellCheck";
constexpr char kSpellListKey[] = "SpellList Converted";

// Hunspell refuses longer words anyway; longer tokens are not words.
constexpr int kSpellMaxWordLength = 100;

// Holds the replacement folders in a function-local static, because the folder functions are
// static or free and have no checker to ask. An empty list means that no replacement is in force.
QByteArrayList& SystemSpellFolderOverride()
{
    static QByteArrayList folders;
    return folders;
}

QByteArrayList SystemSpellFolders()
{
    if (!SystemSpellFolderOverride().isEmpty())
        return SystemSpellFolderOverride();
    QByteArrayList folders = {QByteArrayLiteral("/usr/share/hunspell/")};
    // Added only when it exists. The folder above needs no such test, since listing a missing
    // folder simply yields no files.
    if (QFileInfo(QStringLiteral("/usr/share/myspell/dicts")).isDir())
        folders.append(QByteArrayLiteral("/usr/share/myspell/dicts/"));
    return folders;
}

QByteArrayList SystemThesaurusFolders()
{
    // Replacement folders already reach the thesaurus search through DictionaryFolders, so nothing
    // is added here and the usual system folder stays out of the search.
    if (!SystemSpellFolderOverride().isEmpty())
        return {};
    return {QByteArrayLiteral("/usr/share/mythes/")};
}

// An empty folder stays empty instead of turning into "/", which would name the root of the file
// system. Callers rely on this to recognise an unset path.
QByteArray WithSlash(QByteArray folder)
{
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder += '/';
    return folder;
}

// name -> folder holding name.aff and name.dic, in search order (the first folder wins).
std::vector<std::pair<QString, QByteArray>> ScanSpellDictionaries()
{
    std::vector<std::pair<QString, QByteArray>> found;
    QSet<QString> seen;
    for (const QByteArray& folder : TSpellChecker::DictionaryFolders()) {
        const QDir dir(AnsiToUnicode(folder));
        const QStringList affs = dir.entryList({QStringLiteral("*.aff")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& aff : affs) {
            // Cuts off the four characters of ".aff", so "en_US.aff" gives "en_US".
            const QString name = aff.left(aff.size() - 4);
            // A name without its ".dic" is passed over before it is marked as seen, so a later
            // folder holding the complete pair can still supply it.
            if (name.isEmpty() || seen.contains(name) || !dir.exists(name + QStringLiteral(".dic")))
                continue;
            seen.insert(name);
            found.emplace_back(name, folder);
        }
    }
    return found;
}

// A ".dic" whose first line promises more words than the file has bytes would make hunspell
// allocate its table by that count: refused.
bool SpellDicCountPlausible(const QByteArray& dicPath)
{
    QFile file(AnsiToUnicode(dicPath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The read is capped because a damaged file may have no line break near its start. A first
    // line of "500" in a file of 6000 bytes is accepted; "9000" in the same file, a zero or
    // anything that is not a plain number is refused.
    const QByteArray first = file.readLine(256).trimmed();
    bool ok = false;
    const qint64 count = first.toLongLong(&ok);
    return ok && count > 0 && count <= file.size();
}

bool SpellIsApostrophe(QChar c)
{
    return c == QLatin1Char('\'') || c == QChar(0x2019);
}

// Marks count as part of a word so that a letter followed by a combining accent is not cut in two.
bool SpellIsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

bool SpellIsBlank(QChar c)
{
    return c.isSpace() || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

// An e-mail or internet address, a host name or a file path (one blank-free piece of text,
// surrounding punctuation already trimmed).
bool SpellLooksLikeAddress(const QString& piece)
{
    if (piece.size() < 3)
        return false;
    const qsizetype at = piece.indexOf(QLatin1Char('@'));
    // Something must stand on both sides of the sign: "a@b" is an address, while "@home" is not
    // one by this test.
    if (at > 0 && at < piece.size() - 1)
        return true;
    if (piece.contains(QLatin1String("://")) || piece.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return true;
    const qsizetype slashes = piece.count(QLatin1Char('/')) + piece.count(QLatin1Char('\\'));
    // A single slash inside ordinary text is not enough: "and/or" falls through to the host name
    // test and fails there, whereas "usr/share/doc" with two slashes, or "~/notes" by its first
    // character, is taken as a path.
    if (slashes > 0) {
        const QChar first = piece[0];
        if (first == QLatin1Char('/') || first == QLatin1Char('\\') || first == QLatin1Char('~') ||
            first == QLatin1Char('.') || slashes >= 2)
            return true;
        if (piece.size() > 2 && first.isLetter() && piece[1] == QLatin1Char(':'))
            return true;  // C:\ or C:/
    }
    // A host name: labels of letters, digits and hyphens joined by dots, ending with a name of two
    // letters or more ("winlink.org"); "e.g" and "i.e" are not.
    const QStringList labels = piece.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString& label : labels) {
        if (label.isEmpty())
            return false;
        for (QChar c : label)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('-')) || c.unicode() > 0x7F)
                return false;
    }
    const QString& last = labels.last();
    // The last label decides between names and other dotted text: "e.g" fails on its length here,
    // and "3.14" fails below because "14" is not made of letters.
    if (last.size() < 2)
        return false;
    for (QChar c : last)
        if (!c.isLetter())
            return false;
    return true;
}

// Looks at the half-open range [start, end) and lets the first character that is neither blank nor
// tab decide, so "  > text" is quoted and an empty line is not.
bool SpellIsQuotedLine(const QString& text, qsizetype start, qsizetype end)
{
    for (qsizetype i = start; i < end; ++i) {
        if (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))
            continue;
        return text[i] == QLatin1Char('>');
    }
    return false;
}

// Without a choice: the dictionary of the system's language (its own country first), else
// American English, else the first found.
std::pair<QString, QByteArray> DefaultDictionary(const std::vector<std::pair<QString, QByteArray>>& found)
{
    // The list must not be empty, as the last line returns its front. With the system set to
    // "de_AT", an exact "de_AT" is tried first, then "de" matches any entry whose part before the
    // underscore is "de", such as "de_DE", and only then come the English ones.
    const QString locale = QLocale::system().name();
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    for (const QString& wanted : {locale, language, QStringLiteral("en_US"), QStringLiteral("en")})
        for (const auto& entry : found)
            if (entry.first == wanted || (wanted.size() == 2 && entry.first.section(QLatin1Char('_'), 0, 0) == wanted))
                return entry;
    return found.front();
}

// One open dictionary. The codec sits beside the engine because each ".aff" names its own
// character set, so bytes made for one engine may be wrong for another. Entries of the state's
// list have both pointers set, and the code uses them without testing.
struct TSpellDictionary {
    QString Name;
    std::unique_ptr<Hunspell> Engine;
    std::unique_ptr<TSpellCodec> Codec;
};

}  // namespace

// --- Character sets -----------------------------------------------------------------------------

TSpellCodec::TSpellCodec(const QByteArray& rawName)
{
    const QByteArray name = rawName.trimmed().toUpper();
    if (name.isEmpty() || name == "UTF-8" || name == "UTF8") {
        kind_ = Kind::Utf8;
    } else if (name == "ISO8859-1" || name == "ISO-8859-1" || name == "LATIN1") {
        kind_ = Kind::Latin1;
    } else if (name == "CP1252" || name == "WINDOWS-1252" || name == "MICROSOFT-CP1252") {
        kind_ = Kind::Ansi;
    } else {
        // Rewrites hunspell's spellings into names Qt knows: "ISO8859-2" becomes "ISO-8859-2" and
        // "MICROSOFT-CP1251" becomes "windows-1251". Other names are handed over as they are.
        QByteArray qtName = name;
        if (qtName.startsWith("ISO8859-"))
            qtName = "ISO-8859-" + qtName.mid(8);
        else if (qtName.startsWith("MICROSOFT-CP"))
            qtName = "windows-" + qtName.mid(12);
        encoder_ = std::make_unique<QStringEncoder>(qtName.constData());
        decoder_ = std::make_unique<QStringDecoder>(qtName.constData());
        // Both directions are required, since words are encoded for checking and suggestions are
        // decoded. Otherwise kind_ is left alone, and OpenDictionaries drops a dictionary whose
        // codec is not Valid().
        if (encoder_->isValid() && decoder_->isValid())
            kind_ = Kind::Named;
    }
}

TSpellCodec::~TSpellCodec() = default;

// Returns false when the character set cannot hold the text, and then leaves bytes untouched.
// Callers take this as a word the dictionary cannot know, not as an error.
bool TSpellCodec::Encode(const QString& text, std::string& bytes) const
{
    switch (kind_) {
    case Kind::Utf8:
        bytes = text.toStdString();
        return true;
    case Kind::Latin1:
        // Tested beforehand because toLatin1 does not report characters it cannot represent; a
        // replaced character would have a different word looked up.
        for (QChar c : text)
            if (c.unicode() > 0xFF)
                return false;
        bytes = text.toLatin1().toStdString();
        return true;
    case Kind::Ansi: {
        QByteArray ansi;
        if (!TryUnicodeToAnsi(text, ansi))
            return false;
        bytes = ansi.toStdString();
        return true;
    }
    case Kind::Named: {
        // The encoder is kept between calls and remembers errors. Without the reset, one word that
        // cannot be encoded would make the following ones fail too.
        encoder_->resetState();
        const QByteArray encoded = encoder_->encode(text);
        if (encoder_->hasError())
            return false;
        bytes = encoded.toStdString();
        return true;
    }
    case Kind::None:
        break;
    }
    return false;
}

QString TSpellCodec::Decode(const QByteArray& bytes) const
{
    switch (kind_) {
    case Kind::Utf8:
        return QString::fromUtf8(bytes);
    case Kind::Latin1:
        return QString::fromLatin1(bytes);
    case Kind::Ansi:
        return AnsiToUnicode(bytes);
    case Kind::Named:
        // Clears any partial sequence or error left by the previous call, so that each suggestion
        // is decoded by itself.
        decoder_->resetState();
        return decoder_->decode(bytes);
    case Kind::None:
        break;
    }
    return QString();
}

// --- The checker --------------------------------------------------------------------------------

struct TSpellChecker::TState {
    // The state behind d_. UserWords keeps the order of the list and UserWordSet answers lookups,
    // so the two must be changed together. Ignored lives only in memory and is not cleared when
    // the dictionaries are opened again.
    TSpellOptions Options;
    std::vector<TSpellDictionary> Dictionaries;
    QSet<QString> Ignored;
    QStringList UserWords;
    QSet<QString> UserWordSet;
    bool Setup = false;
    int Generation = 0;
    // Ids start at 1 and only count up, so the id of a removed listener is not handed out again.
    int NextListener = 1;
    std::map<int, std::function<void()>> Listeners;
    // Set once a search was made, whether or not it found anything; a null Thesaurus alone could
    // not tell "none installed" from "not looked yet".
    bool ThesaurusSearched = false;
    std::unique_ptr<TThesaurusFile> Thesaurus;

    void Changed()
    {
        // Raised before the calls, so a listener that asks for Generation() already sees the new
        // number.
        ++Generation;
        // A listener may remove itself or others: call from a copy.
        const auto listeners = Listeners;
        // Skips a listener that an earlier one removed during this round. One added during the
        // round is not in the copy and is first called at the next change.
        for (const auto& [id, listener] : listeners)
            if (Listeners.count(id))
                listener();
    }

    // Opens the chosen dictionaries (the first found when none of them is) and adds the user's words.
    void OpenDictionaries()
    {
        Dictionaries.clear();
        // The thesaurus is picked by the language of the first open dictionary, so it is dropped
        // here and searched for again when next needed.
        Thesaurus.reset();
        ThesaurusSearched = false;
        const auto found = ScanSpellDictionaries();
        std::vector<std::pair<QString, QByteArray>> chosen;
        // The outer loop runs over the options, so the user's order, not the folder order, decides
        // which dictionary is first. That one leads the suggestions and sets the thesaurus
        // language.
        for (const QString& name : std::as_const(Options.Dictionaries))
            for (const auto& entry : found)
                if (entry.first == name)
                    chosen.push_back(entry);
        if (chosen.empty() && !found.empty()) {
            const auto fallback = DefaultDictionary(found);
            if (!Options.Dictionaries.isEmpty())
                DebugLog("Spell check: none of the dictionaries " + Options.Dictionaries.join(QLatin1Char(',')).toUtf8() +
                         " found; using " + fallback.first.toUtf8());
            chosen.push_back(fallback);
        }
        for (const auto& [name, folder] : chosen) {
            const QByteArray base = folder + UnicodeToAnsi(name);
            // Must come before the Hunspell object is made, because its constructor already loads
            // the file.
            if (!SpellDicCountPlausible(base + ".dic")) {
                DebugLog("Spell check: dictionary " + base + ".dic is damaged (word count)");
                continue;
            }
            TSpellDictionary dictionary;
            dictionary.Name = name;
            // Hunspell opens the files itself from a plain char path, so the path is converted
            // from the program's ANSI form into the encoding the file system uses.
            const QByteArray aff = QFile::encodeName(AnsiToUnicode(base + ".aff"));
            const QByteArray dic = QFile::encodeName(AnsiToUnicode(base + ".dic"));
            dictionary.Engine = std::make_unique<Hunspell>(aff.constData(), dic.constData());
            const QByteArray encoding = QByteArray::fromStdString(dictionary.Engine->get_dict_encoding());
            dictionary.Codec = std::make_unique<TSpellCodec>(encoding);
            if (!dictionary.Codec->Valid()) {
                DebugLog("Spell check: dictionary " + base + " uses an unknown character set " + encoding.left(40));
                continue;
            }
            Dictionaries.push_back(std::move(dictionary));
        }

        // The word list is read again from the file after the engines are open, since new engines
        // know none of the user's words. Blank lines and repeats are dropped, and trimming removes
        // the carriage return of a Windows line ending.
        UserWords.clear();
        UserWordSet.clear();
        QByteArray text;
        const QByteArray file = TSpellChecker::UserWordsFile();
        if (!file.isEmpty() && QFileInfo::exists(AnsiToUnicode(file)) && ReadFileToBytes(file, text)) {
            for (const QByteArray& line : text.split('\n')) {
                // Written as UTF-8; a line edited in a Windows-1252 editor is taken as such.
                const QString word =
                    (QUtf8StringView(line).isValidUtf8() ? QString::fromUtf8(line) : AnsiToUnicode(line)).trimmed();
                if (!word.isEmpty() && !UserWordSet.contains(word)) {
                    UserWords.append(word);
                    UserWordSet.insert(word);
                }
            }
        }
        for (const QString& word : std::as_const(UserWords))
            AddToDictionaries(word);
    }

    void AddToDictionaries(const QString& rawWord)
    {
        // In the form words are checked in: a typographic apostrophe as the plain one.
        QString word = rawWord;
        word.replace(QChar(0x2019), QLatin1Char('\''));
        // Adds the word to the running engines only; no dictionary file is written. A dictionary
        // whose character set cannot hold the word is passed over.
        for (TSpellDictionary& dictionary : Dictionaries) {
            std::string bytes;
            if (dictionary.Codec->Encode(word, bytes))
                dictionary.Engine->add(bytes);
        }
    }

    // One dictionary accepting the word is enough, so a text mixing two languages passes when both
    // are open. A dictionary that cannot encode the word counts as not knowing it.
    bool InDictionary(const QString& word) const
    {
        if (word.size() > kSpellMaxWordLength)
            return false;
        for (const TSpellDictionary& dictionary : Dictionaries) {
            std::string bytes;
            if (dictionary.Codec->Encode(word, bytes) && dictionary.Engine->spell(bytes))
                return true;
        }
        return false;
    }

    // Whether the word (a token of letters, digits, inner apostrophes and hyphens) passes.
    bool WordPasses(const QString& rawWord) const
    {
        QString word = rawWord;
        word.replace(QChar(0x2019), QLatin1Char('\''));
        // Without a dictionary every word passes, so a missing installation does not mark the
        // whole text. Ignored words are compared in both forms because IgnoreAll stores them just
        // as they were written.
        if (word.isEmpty() || Dictionaries.empty() || Ignored.contains(word) || Ignored.contains(rawWord))
            return true;
        bool letters = false, lower = false, upper = false, digits = false;
        for (QChar c : word) {
            if (c.isLetter()) {
                letters = true;
                lower = lower || c.isLower();
                upper = upper || c.isUpper() || c.isTitleCase();
            } else if (c.isDigit()) {
                digits = true;
            }
        }
        if (!letters)
            return true;  // numbers are not spelled
        // "QTH" passes here, while "Qth" has a lower-case letter and goes on to the dictionary.
        // Digits and apostrophes do not affect the test.
        if (Options.IgnoreUpperCase && upper && !lower)  // scripts without case are checked
            return true;
        if (Options.IgnoreNumbers && digits)
            return true;
        return InDictionary(word);
    }

    // The end of the word [start, end) taken with the dot after it, or with the run of dotted
    // parts after it ("z.B."), when the dictionary knows it so; else end.
    qsizetype AbbreviationEnd(const QString& text, qsizetype start, qsizetype end, qsizetype pieceEnd) const
    {
        if (end >= pieceEnd || text[end] != QLatin1Char('.'))
            return end;
        // The single dot is tried first, so "usw." returns at once when it is known. For "z.B."
        // with end at 1, "z." fails, the loop moves last from 2 to 4, and "z.B." is tried as a
        // whole.
        if (WordPasses(text.mid(start, end + 1 - start)))
            return end + 1;
        qsizetype last = end + 1;
        for (qsizetype i = end + 1; i < pieceEnd && (SpellIsWordChar(text[i]) || text[i] == QLatin1Char('.')); ++i)
            if (text[i] == QLatin1Char('.'))
                last = i + 1;
        // The first condition demands a second dot, because otherwise the word just refused would
        // only be tried again.
        return last > end + 1 && WordPasses(text.mid(start, last - start)) ? last : end;
    }
};

TSpellChecker::TSpellChecker() : d_(std::make_unique<TState>()) {}

// Defined here because the header only declares TState, and destroying the unique_ptr needs the
// complete type.
TSpellChecker::~TSpellChecker() = default;

QByteArrayList TSpellChecker::DictionaryFolders()
{
    QByteArrayList folders;
    // The user's folder comes first, so a dictionary there replaces one of the same name further
    // down. Comparing after WithSlash makes "/a" and "/a/" count as one folder.
    for (const QByteArray& folder : QByteArrayList{UserRootPath, DictionaryFolder} + SystemSpellFolders()) {
        const QByteArray path = WithSlash(folder);
        if (!path.isEmpty() && !folders.contains(path))
            folders.append(path);
    }
    return folders;
}

QStringList TSpellChecker::FoundDictionaries()
{
    QStringList names;
    for (const auto& [name, folder] : ScanSpellDictionaries())
        names.append(name);
    return names;
}

// Changes only where the next scan looks. Dictionaries already open stay as they are until Setup
// runs again.
void TSpellChecker::SetSystemDictionaryFolders(const QByteArrayList& folders)
{
    SystemSpellFolderOverride().clear();
    for (const QByteArray& folder : folders)
        SystemSpellFolderOverride().append(WithSlash(folder));
}

bool TSpellChecker::Setup()
{
    // Without user settings the options held in memory stay in force. Otherwise they are replaced
    // as a whole, with missing keys read as true.
    if (UserIni) {
        TSpellOptions options;
        options.LiveSpelling = UserIni->ReadBool(kSpellSection, kSpellKeyLive, true);
        options.IgnoreUpperCase = UserIni->ReadBool(kSpellSection, kSpellKeyUpper, true);
        options.IgnoreNumbers = UserIni->ReadBool(kSpellSection, kSpellKeyNumbers, true);
        options.IgnoreAddresses = UserIni->ReadBool(kSpellSection, kSpellKeyAddresses, true);
        options.IgnoreQuotedLines = UserIni->ReadBool(kSpellSection, kSpellKeyQuoted, true);
        // A stored "en_US, de_DE,,en_US" gives "en_US" and "de_DE": empty parts and repeats are
        // dropped, and the order is kept.
        const QString names = QString::fromUtf8(UserIni->ReadString(kSpellSection, kSpellKeyDictionaries, {}));
        for (const QString& name : names.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!name.trimmed().isEmpty() && !options.Dictionaries.contains(name.trimmed()))
                options.Dictionaries.append(name.trimmed());
        d_->Options = options;
    }
    d_->OpenDictionaries();
    // Set before the listeners run, so that one asking HasUserWords() gets the answer for the
    // finished setup.
    d_->Setup = true;
    DebugLog("Spell check: " + QByteArray::number(qsizetype(d_->Dictionaries.size())) + " dictionaries open, " +
             QByteArray::number(d_->UserWords.size()) + " user words");
    d_->Changed();
    return Ready();
}

bool TSpellChecker::Ready() const
{
    return !d_->Dictionaries.empty();
}

QStringList TSpellChecker::OpenDictionaries() const
{
    QStringList names;
    for (const TSpellDictionary& dictionary : d_->Dictionaries)
        names.append(dictionary.Name);
    return names;
}

TSpellOptions TSpellChecker::Options() const
{
    return d_->Options;
}

void TSpellChecker::SetOptions(const TSpellOptions& options)
{
    d_->Options = options;
    // The settings must be written before Setup is called, because Setup reads the options back
    // from them and would otherwise restore the old ones.
    if (UserIni) {
        UserIni->WriteBool(kSpellSection, kSpellKeyLive, options.LiveSpelling);
        UserIni->WriteBool(kSpellSection, kSpellKeyUpper, options.IgnoreUpperCase);
        UserIni->WriteBool(kSpellSection, kSpellKeyNumbers, options.IgnoreNumbers);
        UserIni->WriteBool(kSpellSection, kSpellKeyAddresses, options.IgnoreAddresses);
        UserIni->WriteBool(kSpellSection, kSpellKeyQuoted, options.IgnoreQuotedLines);
        UserIni->WriteString(kSpellSection, kSpellKeyDictionaries, options.Dictionaries.join(QLatin1Char(',')).toUtf8());
    }
    Setup();
}

// Takes a single word: only surrounding blanks are removed, and the handling of dots and of
// hyphenated parts belongs to Misspelled.
bool TSpellChecker::Check(const QString& word) const
{
    const QString trimmed = word.trimmed();
    if (d_->Options.IgnoreAddresses && SpellLooksLikeAddress(trimmed))
        return true;
    return d_->WordPasses(trimmed);
}

QStringList TSpellChecker::Suggest(const QString& rawWord) const
{
    QString word = rawWord.trimmed();
    word.replace(QChar(0x2019), QLatin1Char('\''));
    QStringList suggestions;
    if (word.isEmpty() || word.size() > kSpellMaxWordLength)
        return suggestions;
    // Results follow the order of the open dictionaries, and a suggestion offered by two of them
    // appears once, at its first place.
    for (const TSpellDictionary& dictionary : d_->Dictionaries) {
        std::string bytes;
        if (!dictionary.Codec->Encode(word, bytes))
            continue;
        for (const std::string& suggestion : dictionary.Engine->suggest(bytes)) {
            const QString text = dictionary.Codec->Decode(suggestion);
            if (!text.isEmpty() && !suggestions.contains(text))
                suggestions.append(text);
        }
    }
    return suggestions;
}

std::vector<TSpellWord> TSpellChecker::Misspelled(const QString& text) const
{
    std::vector<TSpellWord> wrong;
    if (d_->Dictionaries.empty())
        return wrong;
    const qsizetype size = text.size();
    qsizetype lineStart = 0;
    // The comparison includes size so that an empty last line is handled like the others;
    // lineStart then becomes size + 1 and the loop ends. A "\r\n" pair merely yields an extra
    // empty line.
    while (lineStart <= size) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < size && text[lineEnd] != QLatin1Char('\n') && text[lineEnd] != QLatin1Char('\r') &&
               text[lineEnd] != QChar::ParagraphSeparator && text[lineEnd] != QChar::LineSeparator)
            ++lineEnd;
        if (!(d_->Options.IgnoreQuotedLines && SpellIsQuotedLine(text, lineStart, lineEnd))) {
            // Blank-free pieces: an address is passed over whole, the others are split into words.
            qsizetype i = lineStart;
            while (i < lineEnd) {
                while (i < lineEnd && SpellIsBlank(text[i]))
                    ++i;
                qsizetype pieceEnd = i;
                while (pieceEnd < lineEnd && !SpellIsBlank(text[pieceEnd]))
                    ++pieceEnd;
                if (i == pieceEnd)
                    break;
                // The trimmed range serves only the address test. "(/tmp/x)," is reduced to
                // "/tmp/x" and recognised, while the word scan below starts from the untrimmed
                // piece.
                qsizetype first = i, last = pieceEnd;
                while (first < last && QStringView(u"([{<\"'\u2018\u201C").contains(text[first]))
                    ++first;
                while (last > first && QStringView(u")]}>\"',;:.!?\u2019\u201D").contains(text[last - 1]))
                    --last;
                const bool address =
                    d_->Options.IgnoreAddresses && last > first && SpellLooksLikeAddress(text.mid(first, last - first));
                qsizetype w = i;
                while (!address && w < pieceEnd) {
                    while (w < pieceEnd && !SpellIsWordChar(text[w]))
                        ++w;
                    if (w >= pieceEnd)
                        break;
                    // A word: letters, digits and marks, with apostrophes and hyphens inside it.
                    const qsizetype start = w;
                    qsizetype end = w;
                    QList<qsizetype> hyphens;
                    // An apostrophe or hyphen joins the word only when a word character follows
                    // it: "don't" stays whole, "dogs'" ends after the "s", and "a--b" gives two
                    // words.
                    while (end < pieceEnd) {
                        if (SpellIsWordChar(text[end])) {
                            ++end;
                        } else if ((SpellIsApostrophe(text[end]) || text[end] == QLatin1Char('-')) &&
                                   end + 1 < pieceEnd && SpellIsWordChar(text[end + 1])) {
                            if (text[end] == QLatin1Char('-'))
                                hyphens.append(end);
                            ++end;
                        } else {
                            break;
                        }
                    }
                    w = end;
                    const QString word = text.mid(start, end - start);
                    if (d_->WordPasses(word))
                        continue;
                    // An abbreviation, which dictionaries hold with its dots ("usw.", "Tel.").
                    const qsizetype dotted = d_->AbbreviationEnd(text, start, end, pieceEnd);
                    if (dotted > end) {
                        // Continues after the last dot, so that the "B" of "z.B." is not checked
                        // again as a word.
                        w = dotted;
                        continue;
                    }
                    if (hyphens.isEmpty()) {
                        // Positions count from the start of the whole text, not of the line.
                        wrong.push_back({int(start), int(end - start)});
                        continue;
                    }
                    // A compound refused whole: each part on its own.
                    hyphens.append(end);
                    qsizetype partStart = start;
                    for (qsizetype hyphen : std::as_const(hyphens)) {
                        if (!d_->WordPasses(text.mid(partStart, hyphen - partStart)))
                            wrong.push_back({int(partStart), int(hyphen - partStart)});
                        partStart = hyphen + 1;
                    }
                }
                i = pieceEnd;
            }
        }
        lineStart = lineEnd + 1;
    }
    return wrong;
}

void TSpellChecker::IgnoreAll(const QString& word)
{
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty() || d_->Ignored.contains(trimmed))
        return;
    d_->Ignored.insert(trimmed);
    d_->Changed();
}

bool TSpellChecker::AddWord(const QString& word)
{
    const QString trimmed = word.trimmed();
    const QByteArray file = UserWordsFile();
    if (trimmed.isEmpty() || file.isEmpty())
        return false;
    // The file holds one word a line, so a line break inside a word would come back as two entries
    // at the next reading.
    for (QChar c : trimmed)
        if (SpellIsBlank(c) || c.category() == QChar::Other_Control)
            return false;
    // A word already listed counts as success, without writing the file or calling the listeners.
    if (d_->UserWordSet.contains(trimmed))
        return true;
    QByteArray line = trimmed.toUtf8() + '\n';
    // A file edited by hand may lack its final line break. Without the extra one in front, adding
    // "bar" after "foo" would store "foobar".
    QByteArray old;
    if (QFileInfo::exists(AnsiToUnicode(file)) && ReadFileToBytes(file, old) && !old.isEmpty() &&
        !old.endsWith('\n'))
        line.prepend('\n');
    // The file is written first and the memory changed only afterwards, so a failed write leaves
    // the list and the engines as they were.
    if (!AppendStringToFile(file, line)) {
        DebugLog("Spell check: cannot add a word to " + file + ": " + LastFileError());
        return false;
    }
    d_->UserWords.append(trimmed);
    d_->UserWordSet.insert(trimmed);
    d_->AddToDictionaries(trimmed);
    d_->Changed();
    return true;
}

QByteArray TSpellChecker::UserWordsFile()
{
    return UserRootPath.isEmpty() ? QByteArray() : WithSlash(UserRootPath) + "UserWords.txt";
}

bool TSpellChecker::HasUserWords() const
{
    // Before Setup the list in memory is empty whatever the file holds. This test keeps a caller
    // such as ConvertSpellList from extending that empty list and writing it over the user's
    // words.
    return d_->Setup && Ready() && !UserWordsFile().isEmpty();
}

QStringList TSpellChecker::UserWords() const
{
    return d_->UserWords;
}

bool TSpellChecker::SetUserWords(const QStringList& words)
{
    const QByteArray file = UserWordsFile();
    if (file.isEmpty())
        return false;
    QStringList list;
    QSet<QString> set;
    QByteArray text;
    for (const QString& raw : words) {
        const QString word = raw.trimmed();
        bool usable = !word.isEmpty() && !set.contains(word);
        for (QChar c : word)
            usable = usable && !SpellIsBlank(c) && c.category() != QChar::Other_Control;
        // Empty, repeated and unusable entries are left out silently; the call still succeeds with
        // the rest.
        if (!usable)
            continue;
        list.append(word);
        set.insert(word);
        text += word.toUtf8() + '\n';
    }
    if (!WriteStringToFile(file, text, false)) {
        DebugLog("Spell check: cannot write " + file + ": " + LastFileError());
        return false;
    }
    // Decides how the engines catch up. Going from "a", "b" to "b", "c" loses "a", so everything
    // is reopened and the list read back from the file just written; going to "a", "b", "c" only
    // adds "c".
    bool removed = false;
    for (const QString& word : std::as_const(d_->UserWords))
        removed = removed || !set.contains(word);
    if (removed) {
        // Hunspell forbids a removed word, even one of the dictionary: open them afresh.
        d_->OpenDictionaries();
    } else {
        for (const QString& word : std::as_const(list))
            if (!d_->UserWordSet.contains(word))
                d_->AddToDictionaries(word);
        d_->UserWords = list;
        d_->UserWordSet = set;
    }
    d_->Changed();
    return true;
}

bool TSpellChecker::ThesaurusAvailable() const
{
    // The search is put off until the first question and made once per opening of the
    // dictionaries. This const method fills the state through d_, so it is not a mere query.
    if (!d_->ThesaurusSearched) {
        d_->ThesaurusSearched = true;
        const auto files = FindThesaurusFiles(DictionaryFolders() + SystemThesaurusFolders());
        if (!files.isEmpty()) {
            // The first open dictionary's language: its own name first, then the language alone.
            const QString name = d_->Dictionaries.empty() ? QString() : d_->Dictionaries.front().Name;
            const QString language = name.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
            // The first file found remains the choice when no name matches, so a thesaurus of
            // another language can be the one in use.
            auto pick = files.front();
            bool picked = false;
            for (const QString& prefix : {name, language}) {
                if (prefix.isEmpty() || picked)
                    continue;
                for (const auto& pair : files) {
                    const QString file = QFileInfo(AnsiToUnicode(pair.first)).fileName();
                    // The character after the prefix must be a separator, or "en" would also match
                    // a name beginning "th_eng". With "en_GB" open, "th_en_US_v2.idx" fails for
                    // "en_GB" and is then picked for "en".
                    if (file.startsWith(QStringLiteral("th_") + prefix + QLatin1Char('_')) ||
                        file.startsWith(QStringLiteral("th_") + prefix + QLatin1Char('.')) ||
                        file.startsWith(QStringLiteral("th_") + prefix + QLatin1Char('-'))) {
                        pick = pair;
                        picked = true;
                        break;
                    }
                }
            }
            d_->Thesaurus = std::make_unique<TThesaurusFile>(pick.first, pick.second);
        }
    }
    return d_->Thesaurus != nullptr;
}

std::vector<TThesaurusMeaning> TSpellChecker::Lookup(const QString& word) const
{
    // The call also loads the thesaurus when needed, so it must come before d_->Thesaurus is used.
    if (!ThesaurusAvailable() || word.trimmed().isEmpty())
        return {};
    return d_->Thesaurus->Lookup(word);
}

int TSpellChecker::Generation() const
{
    return d_->Generation;
}

int TSpellChecker::AddChangeListener(std::function<void()> listener)
{
    const int id = d_->NextListener++;
    d_->Listeners[id] = std::move(listener);
    return id;
}

void TSpellChecker::RemoveChangeListener(int id)
{
    // An id that is unknown or already removed has no effect.
    d_->Listeners.erase(id);
}

TSpellChecker& SpellChecker()
{
    // Created at the first call and shared from then on. The constructor opens nothing, so Setup
    // has to run before words are really checked.
    static TSpellChecker checker;
    return checker;
}

int ConvertSpellList()
{
    if (!UserIni || UserIni->ReadBool(kSpellListSection, kSpellListKey, false))
        return 0;
    const QByteArray file = WithSlash(CommonRootPath) + "SpellList.txt";
    TSpellChecker& checker = SpellChecker();
    // These early returns leave the flag unset, so the conversion is tried again at a later call,
    // for instance once a dictionary is installed.
    if (CommonRootPath.isEmpty() || !QFileInfo::exists(AnsiToUnicode(file)) || !checker.HasUserWords())
        return 0;
    QByteArrayList lines;
    if (!ReadFileToStrings(file, &lines)) {
        DebugLog("Spell check: cannot read " + file + ": " + LastFileError());
        return 0;
    }
    // Starts from the present words because SetUserWords replaces the whole list; passing only the
    // new ones would drop the others.
    QStringList words = checker.UserWords();
    const int before = int(words.size());
    for (const QByteArray& line : std::as_const(lines)) {
        const QString word = AnsiToUnicode(line).trimmed();
        if (!word.isEmpty() && !words.contains(word))
            words.append(word);
    }
    const int added = int(words.size()) - before;
    // With nothing new the list is not rewritten, yet the flag below is still set. A failed write
    // returns before the flag, which leaves the conversion to be repeated.
    if (added > 0 && !checker.SetUserWords(words))
        return 0;
    UserIni->WriteBool(kSpellListSection, kSpellListKey, true);
    DebugLog("Spell check: " + QByteArray::number(added) + " words taken from " + file);
    return added;
}
