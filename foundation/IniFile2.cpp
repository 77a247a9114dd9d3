/*
 * Reads and changes INI settings files line by line, keeping the raw text of each line so that a
 * change leaves the other lines as they were. Reads take a parsed model from Load, which answers
 * from a shared cache as long as the file's identity on disk is unchanged. Changes run through
 * Modify: it takes the file's write lock, copies the model, lets the caller edit the copy and has
 * Save write it. Cached models are const and shared, so a reader keeps its snapshot while a writer
 * puts a new one in its place. Single changes work on the flat line list; WriteChanges uses
 * IniBatch, which indexes sections and keys.
 */
#include "IniFile2.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "TextUtils.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

// ReadString and ReadBool cut a value to this many bytes; the file and the model keep it whole.
constexpr int MaxValueRead = 2047;
// Limits the names ReadSection gives out; the names that fit are kept.
constexpr int SectionKeysBuffer = 16384;
// Limits ReadSections, which gives an empty list once the names reach it.
constexpr qsizetype MaxSectionNamesBuffer = 8388608;
// The default RemoveKey hands to ReadString, to tell a missing key from one with an empty value.
const QByteArray NilMarker = QByteArrayLiteral("<-nil->");
const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// A fixed set, independent of the locale; the no-break space of Windows-1252 (0xA0) is not part of
// it.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

QByteArray Trimmed(const QByteArray& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // On a text of blanks alone start runs up to end, the second loop stops at once and the result
    // is empty.
    while (start < end && IsBlank(text.at(start)))
        ++start;
    while (end > start && IsBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool SameName(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CompareTextNoCase(a, b) == 0;
}

// Line breaks inside a name or value would start new lines (and new keys or sections) in the file.
QByteArray OneLine(const QByteArray& text)
{
    // A text without line breaks comes back unchanged. In others each CR and each LF becomes a
    // space, so a CR LF leaves two.
    if (!text.contains('\r') && !text.contains('\n'))
        return text;
    QByteArray result = text;
    result.replace('\r', ' ');
    result.replace('\n', ' ');
    return result;
}

// --- The parsed file ----------------------------------------------------------------------------

struct IniLine
{
    // Other takes blank lines, comment lines and a "[" line without "]". They answer no lookup and
    // are kept for their raw text.
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    QByteArray raw;    // the line as in the file, with its line end
    QByteArray name;   // section or key name, trimmed
    QByteArray value;  // key value as read: trimmed, one pair of quotes removed
};

struct IniModel
{
    // In file order. Serialize just joins the raw texts, so an edit has to change raw; name and
    // value alone never reach the file.
    QList<IniLine> lines;
    // Read from a UTF-16 file holding text outside Windows-1252: the lines hold "?" for it, so the
    // file is never written from them.
    bool keepFile = false;

    // Index of the first header of the section, -1 when none.
    int FindSection(const QByteArray& section) const
    {
        // The first header wins, so a later section of the same name is hidden from the lookups
        // built on this.
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].kind == IniLine::Section && SameName(lines[i].name, section))
                return i;
        return -1;
    }
    // One past the last line of the section that starts at `header`.
    int SectionEnd(int header) const
    {
        // header must be a real index: callers test for -1 first. A section without lines gives
        // header + 1.
        int i = header + 1;
        while (i < lines.size() && lines[i].kind != IniLine::Section)
            ++i;
        return i;
    }
    // Gives an index into lines, not an offset in the section. Of several lines with the same key
    // the first one counts.
    int FindKey(int header, const QByteArray& key) const
    {
        const int end = SectionEnd(header);
        for (int i = header + 1; i < end; ++i)
            if (lines[i].kind == IniLine::Key && SameName(lines[i].name, key))
                return i;
        return -1;
    }
};

QByteArray ValueAsRead(const QByteArray& rawValue)
{
    QByteArray value = Trimmed(rawValue);
    // Trimming comes before the quotes are removed, so blanks inside them survive: "  a " in
    // quotes reads as the text with its blanks. Both quotes must be of the same kind, and the size
    // test keeps a lone quote as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

// Sorts one line into its kind while raw keeps it untouched. A ";" starts a comment only at the
// beginning of the line: "a=1 ; x" has the value "1 ; x".
IniLine ParseLine(const QByteArray& raw)
{
    IniLine line;
    line.raw = raw;
    const QByteArray text = Trimmed(raw);
    if (text.isEmpty() || text.startsWith(';'))
        return line;
    if (text.startsWith('[')) {
        // Text behind the first "]" is ignored: "[Main] rest" is the section "Main". "[]" is a
        // section with an empty name.
        const int close = int(text.indexOf(']'));
        if (close > 0) {
            line.kind = IniLine::Section;
            line.name = Trimmed(text.mid(1, close - 1));
        }
        return line;
    }
    line.kind = IniLine::Key;
    const int eq = int(text.indexOf('='));
    // A line without "=" is a key with an empty value. Otherwise the first "=" divides: "a=b=c" is
    // key "a" with value "b=c".
    if (eq < 0) {
        line.name = text;
        return line;
    }
    line.name = Trimmed(text.left(eq));
    line.value = ValueAsRead(text.mid(eq + 1));
    return line;
}

std::shared_ptr<IniModel> Parse(const QByteArray& content)
{
    auto model = std::make_shared<IniModel>();
    qsizetype start = 0;
    while (start < content.size()) {
        // A line ends at LF, CR LF or a lone CR (a file with CR-only line ends).
        qsizetype end = start;
        while (end < content.size() && content[end] != '\n' && content[end] != '\r')
            ++end;
        // Takes the line end into the line, two bytes for CR LF and one otherwise. "a=1\r\nb=2"
        // gives "a=1\r\n" and "b=2"; a line end at the very end of the file adds no empty line.
        if (end < content.size())
            end += content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n' ? 2 : 1;
        const QByteArray raw = content.mid(start, end - start);
        // A UTF-8 byte order mark left by an editor: the first line is read after it, and kept.
        if (start == 0 && raw.startsWith(Utf8Bom)) {
            // With the mark in front, "[Main]" would not start with "[" and would be read as a
            // key. Putting raw back afterwards makes Serialize write the mark again.
            model->lines.append(ParseLine(raw.mid(Utf8Bom.size())));
            model->lines.back().raw = raw;
        } else {
            model->lines.append(ParseLine(raw));
        }
        start = end;
    }
    return model;
}

// A file saved as UTF-16 with its byte order mark (as Windows editors save "Unicode") is read as
// the text it holds; written again, it takes the program's own form, unless its text does not fit
// Windows-1252.
std::shared_ptr<IniModel> ParseFile(const QByteArray& content)
{
    const bool little = content.startsWith("\xFF\xFE");
    if (!little && !content.startsWith("\xFE\xFF"))
        return Parse(content);
    QStringDecoder decoder(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    const QString text = decoder.decode(QByteArrayView(content).sliced(2));
    QByteArray ansi;
    // A decoding error counts like text that does not fit, as the file could not be given back
    // from the lines. The model still serves reads, while keepFile makes Modify refuse to write.
    const bool fits = TryUnicodeToAnsi(text, ansi) && !decoder.hasError();
    std::shared_ptr<IniModel> model = Parse(ansi);
    model->keepFile = !fits;
    return model;
}

QByteArray Serialize(const IniModel& model)
{
    QByteArray content;
    for (const IniLine& line : model.lines)
        content.append(line.raw);
    return content;
}

bool EndsLine(const QByteArray& raw)
{
    return raw.endsWith('\n') || raw.endsWith('\r');
}

// CR LF is tested first because it ends with LF as well. A line without an end, such as the last
// one of a file, gets CR LF.
QByteArray LineEnd(const QByteArray& raw)
{
    if (raw.endsWith("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (raw.endsWith('\n'))
        return QByteArrayLiteral("\n");
    if (raw.endsWith('\r'))
        return QByteArrayLiteral("\r");
    return QByteArrayLiteral("\r\n");
}

// Goes through ParseLine so that name and value are what a later read of the file would give. A
// key beginning with ";" or "[" therefore does not come back as a key line.
IniLine MakeKeyLine(const QByteArray& key, const QByteArray& value, const QByteArray& lineEnd)
{
    return ParseLine(OneLine(key) + '=' + OneLine(value) + lineEnd);
}

void EnsureLastLineEnds(IniModel& model)
{
    // Without this an appended line would run on in the same line as the last one.
    if (!model.lines.isEmpty() && !EndsLine(model.lines.back().raw))
        model.lines.back().raw.append("\r\n");
}

// WriteString on the model.
void SetKey(IniModel& model, const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    const int header = model.FindSection(section);
    if (header < 0) {
        EnsureLastLineEnds(model);
        // One blank line sets the new section apart, unless the file is empty or already ends with
        // a blank line.
        if (!model.lines.isEmpty() && !Trimmed(model.lines.back().raw).isEmpty())
            model.lines.append(ParseLine(QByteArrayLiteral("\r\n")));
        model.lines.append(ParseLine('[' + OneLine(section) + "]\r\n"));
        model.lines.append(MakeKeyLine(key, value, QByteArrayLiteral("\r\n")));
        return;
    }
    const int at = model.FindKey(header, key);
    if (at >= 0) {
        IniLine& line = model.lines[at];
        const QByteArray raw = line.raw;
        const int eq = int(raw.indexOf('='));
        // The text before "=" stays as it is, with its spelling and indentation, and so does the
        // line end: setting "  Width = 10\n" to 20 gives "  Width =20\n".
        const QByteArray name = eq >= 0 ? raw.left(eq) : Trimmed(raw);
        line = ParseLine(name + '=' + OneLine(value) + LineEnd(raw));
        return;
    }
    // After the last line of the section that is not blank.
    int insertAt = model.SectionEnd(header);
    // Steps back over the blank lines that part this section from the next, but not past the
    // header. For "[A]", "x=1", "", "[B]" it goes from 3 to 2, so the new key follows "x=1" and
    // the blank line stays before "[B]".
    while (insertAt > header + 1 && Trimmed(model.lines[insertAt - 1].raw).isEmpty())
        --insertAt;
    // The line before may be the header itself, and at the end of the file it may lack a line end.
    if (!EndsLine(model.lines[insertAt - 1].raw))
        model.lines[insertAt - 1].raw.append("\r\n");
    model.lines.insert(insertAt, MakeKeyLine(key, value, QByteArrayLiteral("\r\n")));
}

// Whether the key holds the value already, stored as it would be read back.
bool StoredAsWritten(const IniModel& model, const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    const int header = model.FindSection(section);
    const int at = header < 0 ? -1 : model.FindKey(header, key);
    // Equal values are not enough: one with blanks around it or in a pair of quotes would be read
    // back differently from how it was given, so it does not count as stored.
    return at >= 0 && model.lines[at].value == value && Trimmed(value) == value && value == ValueAsRead(value);
}

bool EraseSections(IniModel& model, const QByteArray& section)
{
    bool erased = false;
    // Searches anew after each removal, because the indexes have shifted and a further section of
    // that name may follow. The comments and blank lines of a section go with it.
    for (int header = model.FindSection(section); header >= 0; header = model.FindSection(section)) {
        model.lines.remove(header, model.SectionEnd(header) - header);
        erased = true;
    }
    return erased;
}

// A batch of changes on the file split into sections, each with an index of its keys, so that
// thousands of keys cost no more than a search each. Gives the lines SetKey and EraseSections
// would give one change after the other.
class IniBatch
{
public:
    explicit IniBatch(const IniModel& model)
    {
        // Present even for an empty file, so AppendToLast has a part to add to and the loops over
        // real sections can start at 1.
        parts_.push_back({});  // the lines before the first section
        for (const IniLine& line : model.lines) {
            if (line.kind == IniLine::Section)
                parts_.push_back({line, {}, {}});
            else
                AppendToLast(line);
        }
        IndexSections();
    }

    // Applies one change and tells whether it altered anything; changes given later see the
    // result. The caller leaves out empty section names, and empty keys where nothing is erased.
    bool Apply(const TIniChange& change)
    {
        if (change.EraseSection) {
            const QByteArray name = AsciiUpperText(change.Section);
            const auto before = parts_.size();
            // Starts behind the first part, whose lines stand before any section and must stay.
            parts_.erase(std::remove_if(parts_.begin() + 1, parts_.end(),
                                        [&](const Part& part) { return AsciiUpperText(part.header.name) == name; }),
                         parts_.end());
            if (parts_.size() == before)
                return false;
            // The sections behind a removed one have moved up. The key indexes count within their
            // own part and stay right.
            IndexSections();
            return true;
        }
        const IniLine keyLine = MakeKeyLine(change.Key, change.Value, QByteArrayLiteral("\r\n"));
        if (keyLine.kind != IniLine::Key) {
            // A name that reads as a section or comment line: the plain way.
            IniModel flat;
            // The whole file is flattened and split again, since the line added may itself begin a
            // section and so move the borders of the parts.
            WriteTo(flat);
            SetKey(flat, change.Section, change.Key, change.Value);
            *this = IniBatch(flat);
            return true;
        }
        const auto found = sections_.constFind(AsciiUpperText(change.Section));
        if (found == sections_.constEnd()) {
            // A new section at the end of the file, after a blank line.
            IniLine* last = LastLine();
            if (last && !EndsLine(last->raw))
                last->raw.append("\r\n");
            if (last && !Trimmed(last->raw).isEmpty())
                AppendToLast(ParseLine(QByteArrayLiteral("\r\n")));
            parts_.push_back({ParseLine('[' + OneLine(change.Section) + "]\r\n"), {}, {}});
            // The name comes from the parsed header, not from the change: section "a]b" is written
            // as "[a]b]" and reads as "a". The index must hold what the file says, and an earlier
            // section of that name keeps its place in it.
            const QByteArray name = AsciiUpperText(parts_.back().header.name);
            if (!sections_.contains(name))
                sections_.insert(name, int(parts_.size()) - 1);
            AppendToLast(keyLine);
            return true;
        }
        Part& part = parts_[size_t(found.value())];
        const auto key = part.keys.constFind(AsciiUpperText(change.Key));
        if (key != part.keys.constEnd()) {
            IniLine& line = part.body[key.value()];
            if (line.value == change.Value && Trimmed(change.Value) == change.Value &&
                change.Value == ValueAsRead(change.Value))
                return false;  // already stored as it would be read back
            const int eq = int(line.raw.indexOf('='));
            // The text before "=" stays, and with it the name and position of the line, so the key
            // index needs no update.
            const QByteArray name = eq >= 0 ? line.raw.left(eq) : Trimmed(line.raw);
            line = ParseLine(name + '=' + OneLine(change.Value) + LineEnd(line.raw));
            return true;
        }
        // After the last line of the section that is not blank (only blank lines move).
        int at = int(part.body.size());
        while (at > 0 && Trimmed(part.body[at - 1].raw).isEmpty())
            --at;
        IniLine& before = at > 0 ? part.body[at - 1] : part.header;
        if (!EndsLine(before.raw))
            before.raw.append("\r\n");
        // The lines pushed back are blank and not in the index, so the positions stored there stay
        // right.
        part.body.insert(at, keyLine);
        // The parsed name may differ from change.Key: key "a=b" reads as "a". If that name is
        // indexed already, its earlier line stays the one found.
        const QByteArray name = AsciiUpperText(keyLine.name);
        if (!part.keys.contains(name))
            part.keys.insert(name, at);
        return true;
    }

    void WriteTo(IniModel& model) const
    {
        // Replaces the lines alone; keepFile of the target stays as it was.
        model.lines.clear();
        for (size_t i = 0; i < parts_.size(); ++i) {
            if (i > 0)
                model.lines.append(parts_[i].header);
            model.lines.append(parts_[i].body);
        }
    }

private:
    struct Part
    {
        IniLine header;
        QList<IniLine> body;
        QHash<QByteArray, int> keys;  // first line of each key name, upper-cased
    };

    // Indexes the first line of each key name, in step with FindKey. It does not end the line
    // before: callers see to that first.
    void AppendToLast(const IniLine& line)
    {
        Part& part = parts_.back();
        if (line.kind == IniLine::Key) {
            const QByteArray name = AsciiUpperText(line.name);
            if (!part.keys.contains(name))
                part.keys.insert(name, int(part.body.size()));
        }
        part.body.append(line);
    }
    // Walks backwards because a section without lines ends with its own header, while the first
    // part has no header to give. Null when there are no lines at all. The pointer holds only
    // until lines or parts are added.
    IniLine* LastLine()
    {
        for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) {
            if (!part->body.isEmpty())
                return &part->body.back();
            if (part != std::prev(parts_.rend()))
                return &part->header;
        }
        return nullptr;
    }
    // The first section of each name.
    void IndexSections()
    {
        sections_.clear();
        for (size_t i = 1; i < parts_.size(); ++i) {
            const QByteArray name = AsciiUpperText(parts_[i].header.name);
            if (!sections_.contains(name))
                sections_.insert(name, int(i));
        }
    }

    std::vector<Part> parts_;
    // Upper-cased section name to position in parts_. Stale after a part is removed, until
    // IndexSections has run.
    QHash<QByteArray, int> sections_;
};

// --- Files, their cache and their locks ---------------------------------------------------------

struct FileIdentity
{
    // Together these tell whether a cached model still fits the file. A file replaced by a rename
    // normally shows another inode, and the change time moves even when a program sets the
    // modification time back.
    dev_t device = 0;
    ino_t inode = 0;
    // No real file has this size, so an identity not filled in matches none.
    off_t size = -1;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A reader's shared pointer keeps its model alive after the entry is replaced or removed.
struct CacheEntry
{
    FileIdentity identity;
    std::shared_ptr<const IniModel> model;
};

// Guards both the cache and the map of write locks. It is held for lookups and updates, not while
// a file is read, parsed or written, so a slow file does not hold up the others.
QMutex g_cacheLock;
QHash<QByteArray, CacheEntry> g_cache;
// One lock per settings file, owned here and never dropped while the program runs.
std::map<QByteArray, std::unique_ptr<QMutex>> g_writeLocks;

QMutex& WriteLock(const QByteArray& fileName)
{
    // Released on return, before the caller locks the mutex it gets. The reference stays good
    // because the mutex lives on the heap and its entry is never removed.
    QMutexLocker locker(&g_cacheLock);
    std::unique_ptr<QMutex>& lock = g_writeLocks[fileName];
    if (!lock)
        lock = std::make_unique<QMutex>();
    return *lock;
}

// False for a missing file and for anything that is not a regular file, such as a folder. A
// symbolic link is followed, so the identity is that of the file it points to.
bool Identify(const QByteArray& nativeName, FileIdentity& identity)
{
    struct stat st;
    if (::stat(nativeName.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

// The file as it is on disk now (empty when missing). A file that is there but cannot be read
// also gives an empty model, with unreadable set: it must not be written over.
std::shared_ptr<const IniModel> Load(const QByteArray& fileName, bool* unreadable = nullptr)
{
    if (unreadable)
        *unreadable = false;
    static const auto empty = std::make_shared<const IniModel>();
    const QString path = AnsiToUnicode(fileName);
    const QByteArray native = QFile::encodeName(path);
    FileIdentity before;
    // A missing file is not reported as unreadable, which lets Modify create it from the empty
    // model.
    if (!Identify(native, before))
        return empty;
    {
        QMutexLocker locker(&g_cacheLock);
        const auto it = g_cache.constFind(fileName);
        // The identity was taken from the disk just now, so a change made by another program is
        // noticed as well.
        if (it != g_cache.constEnd() && it->identity == before)
            return it->model;
    }
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray content = opened ? file.readAll() : QByteArray();
    // A read that breaks off half-way leaves a shortened content; without the error test it would
    // pass for the whole file, and the next write would lose the rest.
    if (!opened || file.error() != QFileDevice::NoError) {
        if (unreadable)
            *unreadable = true;
        return empty;
    }
    file.close();
    std::shared_ptr<const IniModel> model = ParseFile(content);
    // When the identities differ, the model still answers this call, and the next Load reads the
    // file again.
    FileIdentity after;
    // Cached only when the file did not change while it was read.
    if (Identify(native, after) && after == before && after.size == content.size()) {
        QMutexLocker locker(&g_cacheLock);
        g_cache.insert(fileName, CacheEntry{after, model});
    }
    return model;
}

void Forget(const QByteArray& fileName)
{
    QMutexLocker locker(&g_cacheLock);
    g_cache.remove(fileName);
}

// Writes the file and remembers what was written, so the next read needs no parse.
bool Save(const QByteArray& fileName, const IniModel& model)
{
    // Comes before the write, so that a failed write leaves no entry behind. The caller holds the
    // file's write lock.
    Forget(fileName);
    if (!WriteStringToFile(fileName, Serialize(model), false))
        return false;
    FileIdentity identity;
    // No parse is needed because edits build their lines through ParseLine, so name and value
    // already match raw. If the identity cannot be taken, the save still counts and the next Load
    // reads the file.
    if (Identify(QFile::encodeName(AnsiToUnicode(fileName)), identity)) {
        QMutexLocker locker(&g_cacheLock);
        g_cache.insert(fileName, CacheEntry{identity, std::make_shared<const IniModel>(model)});
    }
    return true;
}

// Runs a change on a fresh copy of the file under the file's write lock and saves it when the
// change says something changed.
template <class Change>
bool Modify(const QByteArray& fileName, Change&& change)
{
    // Held over load, change and save, so that two writers of one file cannot undo each other's
    // work; readers do not wait for it. The mutex is not recursive: a change must not call a
    // writing method on the same file.
    QMutexLocker locker(&WriteLock(fileName));
    bool unreadable = false;
    // A copy, since the model from Load is shared with the cache and with readers.
    IniModel model = *Load(fileName, &unreadable);
    if (unreadable) {
        WriteDebugLog(1, "Settings file cannot be read, so it is not written: " + fileName);
        return false;
    }
    if (model.keepFile) {
        WriteDebugLog(1, "Settings file holds UTF-16 text outside Windows-1252, so it is not written: " + fileName);
        return false;
    }
    // Nothing to write counts as success. Edits made by a change that returns false are dropped
    // with the copy.
    if (!change(model))
        return true;
    if (Save(fileName, model))
        return true;
    WriteDebugLog(2, "Settings file not written: " + fileName);
    return false;
}

// The whole text has to be a number: an optional sign, then decimal digits, or up to eight
// hexadecimal ones after "$" or "0x". value is set only on success.
bool ParseInteger(const QByteArray& text, int& value)
{
    QByteArray t = text;
    bool negative = false;
    if (t.startsWith('-') || t.startsWith('+')) {
        negative = t.startsWith('-');
        t.remove(0, 1);
    }
    bool ok = false;
    qint64 number;
    if (t.startsWith('$') || t.startsWith("0x") || t.startsWith("0X")) {
        t.remove(0, t.startsWith('$') ? 1 : 2);
        if (t.isEmpty() || t.size() > 8)
            return false;
        for (char c : t)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
        // Hexadecimal digits are taken as a 32-bit pattern: "$FFFFFFFF" gives -1.
        number = qint64(std::int32_t(t.toUInt(&ok, 16)));
    } else {
        if (t.isEmpty())
            return false;
        for (char c : t)
            if (c < '0' || c > '9')
                return false;
        number = t.toLongLong(&ok, 10);
        // The limit is one higher for a negative number: "-2147483648" passes, "2147483648" fails.
        // Numbers too long even for 64 bits have already cleared ok.
        if (ok && number > qint64(INT32_MAX) + (negative ? 1 : 0))
            ok = false;
    }
    if (!ok)
        return false;
    value = int(negative ? -number : number);
    return true;
}

}  // namespace

// Keeps the name and does not touch the file. The parsed contents live in the shared cache, so
// several objects for one file work on the same state.
TIniFile2::TIniFile2(const QByteArray& fileName) : m_fileName(fileName) {}

QByteArray TIniFile2::ReadString(const QByteArray& section, const QByteArray& key,
                                 const QByteArray& defaultValue) const
{
    if (section.isEmpty() || key.isEmpty())
        return defaultValue;
    const auto model = Load(m_fileName);
    const int header = model->FindSection(section);
    const int at = header < 0 ? -1 : model->FindKey(header, key);
    // The default stands for a missing key; a key that is there with an empty value gives an empty
    // text.
    if (at < 0)
        return defaultValue;
    return model->lines[at].value.left(MaxValueRead);
}

bool TIniFile2::WriteString(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    if (section.isEmpty() || key.isEmpty())
        return false;
    return Modify(m_fileName, [&](IniModel& model) {
        // An unchanged value leaves the file untouched, and the method still returns true.
        if (StoredAsWritten(model, section, key, value))
            return false;
        SetKey(model, section, key, value);
        return true;
    });
}

bool TIniFile2::WriteChanges(const QList<TIniChange>& changes)
{
    // One load and at most one save for the whole batch, so either all its changes reach the file
    // or none.
    return Modify(m_fileName, [&](IniModel& model) {
        IniBatch batch(model);
        bool changed = false;
        // Apply stands before "|| changed" on purpose: the other way round, the first change that
        // took effect would keep the later ones from being applied. Changes without a section, or
        // without a key where one is needed, are passed over.
        for (const TIniChange& change : changes)
            if (!change.Section.isEmpty() && (change.EraseSection || !change.Key.isEmpty()))
                changed = batch.Apply(change) || changed;
        if (changed)
            batch.WriteTo(model);
        return changed;
    });
}

int TIniFile2::ReadInteger(const QByteArray& section, const QByteArray& key, int defaultValue) const
{
    if (section.isEmpty() || key.isEmpty())
        return defaultValue;
    // A missing key reads as an empty text, which ParseInteger rejects, so it ends at the default
    // just like a text that is no number.
    const QByteArray text = ReadString(section, key, QByteArray());
    int value = 0;
    return ParseInteger(text, value) ? value : defaultValue;
}

bool TIniFile2::WriteInteger(const QByteArray& section, const QByteArray& key, int value)
{
    return WriteString(section, key, QByteArray::number(value));
}

bool TIniFile2::ReadBool(const QByteArray& section, const QByteArray& key, bool defaultValue) const
{
    if (section.isEmpty())
        return defaultValue;
    // An empty key is looked up as it is (a line "=1" answers it).
    const auto model = Load(m_fileName);
    const int header = model->FindSection(section);
    const int at = header < 0 ? -1 : model->FindKey(header, key);
    int value = 0;
    // Numbers alone are understood: "2" and "-1" are true, "0" is false, while a word such as
    // "true" gives the default.
    if (at < 0 || !ParseInteger(model->lines[at].value.left(MaxValueRead), value))
        return defaultValue;
    return value != 0;
}

bool TIniFile2::WriteBool(const QByteArray& section, const QByteArray& key, bool value)
{
    return WriteString(section, key, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

double TIniFile2::ReadFloat(const QByteArray& section, const QByteArray& key, double defaultValue) const
{
    const QByteArray text = ReadString(section, key, QByteArray());
    bool ok = false;
    // Expects "." as the decimal sign whatever the locale, so "1,5" gives the default, and so does
    // the empty text of a missing key.
    const double value = text.toDouble(&ok);
    return ok ? value : defaultValue;
}

bool TIniFile2::WriteFloat(const QByteArray& section, const QByteArray& key, double value)
{
    // Fifteen significant digits keep rounding noise out of the file: the result of 0.1 + 0.2 is
    // stored as 0.3.
    return WriteString(section, key, QByteArray::number(value, 'g', 15));
}

void TIniFile2::ReadSection(const QByteArray& section, QByteArrayList& list) const
{
    list.clear();
    if (section.isEmpty())
        return;
    const auto model = Load(m_fileName);
    const int header = model->FindSection(section);
    if (header < 0)
        return;
    // The names and their NULs fill a 16 KB buffer that ends with a second NUL.
    qsizetype room = SectionKeysBuffer - 2;
    const int end = model->SectionEnd(header);
    for (int i = header + 1; i < end && room > 0; ++i) {
        const IniLine& line = model->lines[i];
        if (line.kind != IniLine::Key)
            continue;
        // A name too long for the room left is cut, and room then falls to zero or below, which
        // ends the loop. A name of 9 bytes uses 10. A key that stands twice is listed twice.
        list.append(line.name.left(room));
        room -= line.name.size() + 1;
    }
}

void TIniFile2::ReadSections(QByteArrayList& list) const
{
    list.clear();
    const auto model = Load(m_fileName);
    qsizetype total = 0;
    for (const IniLine& line : model->lines)
        if (line.kind == IniLine::Section) {
            list.append(line.name);
            total += line.name.size() + 1;
        }
    // All or nothing, unlike ReadSection, which gives the names that fit.
    if (total >= MaxSectionNamesBuffer - 2)
        list.clear();
}

void TIniFile2::ReadSectionValues(const QByteArray& section, QByteArrayList& list) const
{
    QByteArrayList names;
    ReadSection(section, names);
    list.clear();
    // Each value is looked up by name, so the limits of ReadSection and ReadString both apply, and
    // a repeated key gives its first value each time: "a=1", "a=2" is listed as "a=1", "a=1".
    for (const QByteArray& name : names)
        list.append(name + '=' + ReadString(section, name, QByteArray()));
}

void TIniFile2::ReadWholeSection(const QByteArray& section, QByteArrayList& list) const
{
    list.clear();
    if (section.isEmpty())
        return;
    const auto model = Load(m_fileName);
    QSet<QByteArray> seen;
    bool inSection = false;
    // Unlike ReadSectionValues this joins all sections of the name, cuts nothing and works on a
    // single snapshot. "[A]" with x=1 and a later "[A]" with x=2 and y=3 give "x=1" and "y=3".
    for (const IniLine& line : model->lines) {
        if (line.kind == IniLine::Section)
            inSection = SameName(line.name, section);
        else if (inSection && line.kind == IniLine::Key && !seen.contains(AsciiUpperText(line.name))) {
            seen.insert(AsciiUpperText(line.name));
            list.append(line.name + '=' + line.value);
        }
    }
}

bool TIniFile2::SectionExists(const QByteArray& section) const
{
    return !section.isEmpty() && Load(m_fileName)->FindSection(section) >= 0;
}

bool TIniFile2::ValueExists(const QByteArray& section, const QByteArray& key) const
{
    if (section.isEmpty() || key.isEmpty())
        return false;
    const auto model = Load(m_fileName);
    const int header = model->FindSection(section);
    return header >= 0 && model->FindKey(header, key) >= 0;
}

bool TIniFile2::EraseSection(const QByteArray& section)
{
    if (section.isEmpty())
        return false;
    // A section that does not exist is no failure: nothing is written and the result is true.
    return Modify(m_fileName, [&](IniModel& model) { return EraseSections(model, section); });
}

bool TIniFile2::DeleteKey(const QByteArray& section, const QByteArray& key)
{
    if (section.isEmpty() || key.isEmpty())
        return false;
    return Modify(m_fileName, [&](IniModel& model) {
        const int header = model.FindSection(section);
        const int at = header < 0 ? -1 : model.FindKey(header, key);
        if (at < 0)
            return false;
        // Removes just the first line of that name, so a second one would then be the line that is
        // read. RemoveKey takes out all of them in the section.
        model.lines.remove(at);
        return true;
    });
}

QByteArray TIniFile2::ReadSectionKeysText(const QByteArray& section) const
{
    QByteArrayList names;
    ReadSection(section, names);
    return names.join(',');
}

bool TIniFile2::WriteSectionValues(const QByteArray& section, const QByteArrayList& lines)
{
    if (section.isEmpty())
        return false;
    return Modify(m_fileName, [&](IniModel& model) {
        // The old section goes first, with its comments, so SetKey builds the new one at the end
        // of the file. Without a named line in the list the section is simply gone.
        EraseSections(model, section);
        for (const QByteArray& line : lines) {
            const int eq = int(line.indexOf('='));
            const QByteArray name = Trimmed(eq < 0 ? line : line.left(eq));
            // A line without "=" becomes a key with an empty value. When a name comes twice, the
            // later value replaces the earlier one in its place.
            if (!name.isEmpty())
                SetKey(model, section, name, eq < 0 ? QByteArray() : line.mid(eq + 1));
        }
        return true;
    });
}

bool TIniFile2::RemoveKey(const QByteArray& section, const QByteArray& key)
{
    if (section.isEmpty() || key.isEmpty())
        return false;
    // A look without the write lock that spares the work when the key is missing; the search under
    // the lock below is the one that counts.
    if (ReadString(section, key, NilMarker) == NilMarker)
        return false;
    bool removed = false;
    const bool ok = Modify(m_fileName, [&](IniModel& model) {
        const int header = model.FindSection(section);
        if (header < 0)
            return false;
        // Runs from the end to the front, so a removal does not shift the lines still to be
        // visited.
        for (int i = model.SectionEnd(header) - 1; i > header; --i)
            if (model.lines[i].kind == IniLine::Key && SameName(model.lines[i].name, key)) {
                model.lines.remove(i);
                removed = true;
            }
        return removed;
    });
    // True only when a line was removed and the file was saved as well.
    return ok && removed;
}

bool TIniFile2::ReplaceRootFolder(const QByteArray& oldFolder, const QByteArray& newFolder)
{
    if (oldFolder.isEmpty())
        return false;
    bool changed = false;
    Modify(m_fileName, [&](IniModel& model) {
        bool inSection = false;
        for (IniLine& line : model.lines) {
            if (line.kind == IniLine::Section) {
                // Keys before the first section or under a header without a name are left alone.
                inSection = !line.name.isEmpty();
                continue;
            }
            if (!inSection || line.kind != IniLine::Key || line.name.isEmpty())
                continue;
            // Only values that begin with the old folder are changed, in whatever case they spell
            // it.
            if (line.value.size() < oldFolder.size() ||
                CompareTextNoCase(line.value.left(oldFolder.size()), oldFolder) != 0)
                continue;
            const int eq = int(line.raw.indexOf('='));
            if (eq < 0)
                continue;
            line = ParseLine(line.raw.left(eq) + '=' + ReplacedAllNoCase(oldFolder, newFolder, line.value) +
                             LineEnd(line.raw));
            changed = true;
        }
        return changed;
    });
    return changed;
}

bool CleanIniFile(const QByteArray& fileName)
{
    if (!StoredFileExists(fileName, true))
        return false;
    // The same lock Modify takes, since this reads and writes the file without the model.
    QMutexLocker locker(&WriteLock(fileName));
    QByteArrayList lines;
    if (!ReadFileToStrings(fileName, &lines))
        return false;
    // The count shows whether anything was removed; if not, the file is not written.
    const qsizetype before = lines.size();
    lines.removeIf([](const QByteArray& line) { return line == "="; });
    if (lines.size() == before)
        return true;
    // The write below bypasses Save, so the cached model has to be dropped here.
    Forget(fileName);
    return WriteStringsToFile(fileName, lines, false);
}
