#pragma once
// Pieces of the spelling checker shared by its source files: the character set of a dictionary or
// thesaurus file, and the thesaurus file reader.

#include "SpellChecker.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <string>

class QStringDecoder;
class QStringEncoder;

// A dictionary's character set by its name in the file ("UTF-8", "ISO8859-1", "KOI8-R"...).
class TSpellCodec
{
public:
    explicit TSpellCodec(const QByteArray& name);
    ~TSpellCodec();
    TSpellCodec(const TSpellCodec&) = delete;
    TSpellCodec& operator=(const TSpellCodec&) = delete;

    // False when no converter is known for the name.
    bool Valid() const { return kind_ != Kind::None; }
    // False when the text holds a character the set lacks.
    bool Encode(const QString& text, std::string& bytes) const;
    QString Decode(const QByteArray& bytes) const;
    QString Decode(const std::string& bytes) const { return Decode(QByteArray::fromStdString(bytes)); }

private:
    enum class Kind { None, Utf8, Latin1, Ansi, Named };
    Kind kind_ = Kind::None;
    std::unique_ptr<QStringEncoder> encoder_;
    std::unique_ptr<QStringDecoder> decoder_;
};

// A MyThes thesaurus: the ".idx" (its character set, a count, then sorted "word|offset" lines)
// read at the first look-up, and the ".dat" read only where an entry starts.
class TThesaurusFile
{
public:
    TThesaurusFile(const QByteArray& idxPath, const QByteArray& datPath);
    ~TThesaurusFile();
    std::vector<TThesaurusMeaning> Lookup(const QString& word);
    QByteArray IdxPath() const { return idx_; }

private:
    bool Load();
    QByteArray idx_;
    QByteArray dat_;
    bool loaded_ = false;
    bool usable_ = false;
    std::unique_ptr<TSpellCodec> codec_;
    QHash<QString, qint64> offsets_;  // lower-case word -> offset in the .dat
};

// The thesaurus pairs ("th_*.idx" with its ".dat") in the folders, in folder order.
QList<QPair<QByteArray, QByteArray>> FindThesaurusFiles(const QByteArrayList& folders);
