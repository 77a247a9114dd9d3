/*
 * Finds the meanings and synonyms of a word in a thesaurus made of an index file and a data file,
 * and lists such pairs in a set of folders. The first look-up loads the index into a hash from
 * lower-case word to byte offset; later ones use that hash and open the data file just to read one
 * entry. The character set named in the index decodes both files. Nothing here locks the loaded
 * state, so threads that share one object need a lock of their own around Lookup.
 */
#include "SpellInternal.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Limits against damaged files: the index is read whole, an entry is read line by line.
constexpr qint64 kThesaurusMaxIdxSize = 64 * 1024 * 1024;
constexpr qint64 kThesaurusMaxLine = 64 * 1024;
// One budget covers the headline of an entry and all its meaning lines, skipped bytes included.
constexpr qint64 kThesaurusMaxEntryBytes = 1024 * 1024;
// Bounds the loop in Lookup when a damaged headline claims a huge count.
constexpr int kThesaurusMaxMeanings = 500;

// One line of at most kThesaurusMaxLine bytes (the rest of a longer line is skipped), without its
// line end; false at the end of the file or when the budget is spent.
bool ReadThesaurusLine(QFile& file, QByteArray& line, qint64& budget)
{
    line.clear();
    if (file.atEnd() || budget <= 0)
        return false;
    bool first = true;
    while (budget > 0 && !file.atEnd()) {
        QByteArray part = file.readLine(std::min(kThesaurusMaxLine, budget) + 1);
        if (part.isEmpty())
            break;
        // A long line arrives in several parts. The first is kept, the others are read and charged
        // to the budget so that the next call starts at a new line.
        budget -= part.size();
        const bool ended = part.endsWith('\n');
        if (first)
            line = part;
        first = false;
        if (ended)
            break;
    }
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // A blank line also gives true, with line empty; callers must check the content themselves.
    return true;
}

}  // namespace

TThesaurusFile::TThesaurusFile(const QByteArray& idxPath, const QByteArray& datPath)
    : idx_(idxPath), dat_(datPath)
{
}

TThesaurusFile::~TThesaurusFile() = default;

bool TThesaurusFile::Load()
{
    // Set before anything can fail, so a bad index is tried and logged once and not again at each
    // look-up.
    loaded_ = true;
    // The size is checked before the read so that a huge file never gets into memory. A missing
    // file has size 0 and ends here too.
    const qint64 size = QFileInfo(AnsiToUnicode(idx_)).size();
    if (size <= 0 || size > kThesaurusMaxIdxSize) {
        DebugLog("Thesaurus index " + idx_ + " is empty or too large");
        return false;
    }
    QByteArray text;
    if (!ReadFileToBytes(idx_, text)) {
        DebugLog("Thesaurus index " + idx_ + " cannot be read: " + LastFileError());
        return false;
    }
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2) {
        DebugLog("Thesaurus index " + idx_ + " has no entries");
        return false;
    }
    codec_ = std::make_unique<TSpellCodec>(lines[0].trimmed());
    if (!codec_->Valid()) {
        DebugLog("Thesaurus index " + idx_ + " names an unknown character set: " + lines[0].trimmed().left(40));
        return false;
    }
    // The count on the second line is only a hint; the lines themselves are taken.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype bar = line.lastIndexOf('|');
        // Skips lines without a bar and lines with nothing before it. "cat|120" has its bar at 3
        // and gives the word "cat" at offset 120.
        if (bar <= 0)
            continue;
        bool ok = false;
        const qint64 offset = line.mid(bar + 1).toLongLong(&ok);
        if (!ok || offset < 0)
            continue;
        const QString word = codec_->Decode(line.left(bar)).toLower();
        // Words that differ only in case meet in one key; the first line in the index wins.
        if (!offsets_.contains(word))
            offsets_.insert(word, offset);
    }
    usable_ = !offsets_.isEmpty();
    return usable_;
}

std::vector<TThesaurusMeaning> TThesaurusFile::Lookup(const QString& word)
{
    std::vector<TThesaurusMeaning> meanings;
    if (!loaded_)
        Load();
    if (!usable_)
        return meanings;
    const QString key = word.trimmed().toLower();
    const auto found = offsets_.constFind(key);
    if (found == offsets_.constEnd())
        return meanings;
    QFile dat(AnsiToUnicode(dat_));
    // The offset is compared with the size because a seek past the end of a file can succeed.
    if (!dat.open(QIODevice::ReadOnly) || *found >= dat.size() || !dat.seek(*found)) {
        DebugLog("Thesaurus data " + dat_ + " cannot be read at the entry of " + key.toUtf8());
        return meanings;
    }
    qint64 budget = kThesaurusMaxEntryBytes;
    QByteArray line;
    if (!ReadThesaurusLine(dat, line, budget))
        return meanings;
    const qsizetype bar = line.lastIndexOf('|');
    bool ok = false;
    const int count = bar > 0 ? line.mid(bar + 1).trimmed().toInt(&ok) : 0;
    // The headline must name the word asked for, as in "cat|2" for two meanings. This catches an
    // index that does not belong to the data file, where the offset would land in another entry.
    if (bar <= 0 || !ok || count <= 0 || codec_->Decode(line.left(bar)).toLower() != key) {
        DebugLog("Thesaurus data " + dat_ + " holds no entry for " + key.toUtf8() + " at its offset");
        return meanings;
    }
    for (int i = 0; i < std::min(count, kThesaurusMaxMeanings); ++i) {
        if (!ReadThesaurusLine(dat, line, budget))
            break;
        const QStringList fields = codec_->Decode(line).split(QLatin1Char('|'));
        // A meaning line starts with "(part of speech)", "-" or nothing; anything else ends the entry.
        const QString head = fields[0].trimmed();
        const bool enclosed = head.startsWith(QLatin1Char('(')) && head.endsWith(QLatin1Char(')'));
        // A line without a bar ends the entry as well, so a count that is too high does not run
        // into the next headline: "dog|3" has the head "dog", which is no part of speech.
        if (fields.size() < 2 || !(enclosed || head.isEmpty() || head == QLatin1String("-")))
            break;
        TThesaurusMeaning meaning;
        if (enclosed)
            meaning.PartOfSpeech = head.mid(1, head.size() - 2).trimmed();
        // Field 0 is the part of speech, so "(noun)|feline|tabby" gives "noun" with two synonyms.
        // A line left without synonyms adds no meaning but still uses up one of the count.
        for (qsizetype f = 1; f < fields.size(); ++f) {
            const QString synonym = fields[f].trimmed();
            if (!synonym.isEmpty())
                meaning.Synonyms.append(synonym);
        }
        if (!meaning.Synonyms.isEmpty())
            meanings.push_back(std::move(meaning));
    }
    return meanings;
}

QList<QPair<QByteArray, QByteArray>> FindThesaurusFiles(const QByteArrayList& folders)
{
    QList<QPair<QByteArray, QByteArray>> found;
    for (const QByteArray& folder : folders) {
        const QDir dir(AnsiToUnicode(folder));
        const QStringList names =
            dir.entryList({QStringLiteral("th_*.idx")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& name : names) {
            // Swaps the four characters of ".idx": "th_en.idx" needs "th_en.dat" beside it, or the
            // index is left out.
            const QString dat = name.left(name.size() - 4) + QStringLiteral(".dat");
            if (dir.exists(dat))
                found.append({folder + UnicodeToAnsi(name), folder + UnicodeToAnsi(dat)});
        }
    }
    return found;
}
