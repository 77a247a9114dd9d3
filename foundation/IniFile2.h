#pragma once
// TIniFile2: the settings file class, with the Windows profile-file rules the system's files follow.
//
// Format: "[section]" lines start sections; "name=value" lines belong to the last section; section
// and key names are matched without regard to case (ASCII); names and values are read with the
// surrounding blanks removed, and a value enclosed in matching double or single quotes without
// them; lines starting with ";" are comments. Integers are decimal text (read also as hexadecimal
// with "0x" or "$"), booleans "1" and "0", floats with "." whatever the locale.
//
// Every read looks at the file as it is on disk (a parse is cached by the file's identity, size
// and time); every write reads, changes and writes the whole file at once under a lock per path,
// so several objects and threads on one file never lose each other's keys. Lines a write does not
// touch keep their bytes and order; a new key goes at the end of its section, a new section at the
// end of the file. The plain file name is used as given (encrypted twins are never resolved).
//
// Reads hand out at most 2,047 characters of a value and at most 16 KB of key names per section
// (ReadSection, ReadSectionValues), as the profile functions do; whole-section operations
// (RemoveKey, ReplaceRootFolder, EraseSection) work on the raw lines and lose nothing.
//
// Empty section or key names: reads give the default, writes do nothing (ReadBool consults the
// file for an empty key). Writes report failure by their result and in the debug log.

#include <QByteArray>
#include <QByteArrayList>

// One change of a batch (TIniFile2::WriteChanges): name=value written into the section, or the
// section erased.
struct TIniChange
{
    QByteArray Section;
    QByteArray Key;
    QByteArray Value;
    bool EraseSection = false;
};

class TIniFile2
{
public:
    explicit TIniFile2(const QByteArray& fileName);

    const QByteArray& FileName() const { return m_fileName; }

    QByteArray ReadString(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue) const;
    bool WriteString(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    int ReadInteger(const QByteArray& section, const QByteArray& key, int defaultValue) const;
    bool WriteInteger(const QByteArray& section, const QByteArray& key, int value);
    bool ReadBool(const QByteArray& section, const QByteArray& key, bool defaultValue) const;
    bool WriteBool(const QByteArray& section, const QByteArray& key, bool value);
    double ReadFloat(const QByteArray& section, const QByteArray& key, double defaultValue) const;
    bool WriteFloat(const QByteArray& section, const QByteArray& key, double value);

    // Key names of the section in file order (cleared for an empty section name).
    void ReadSection(const QByteArray& section, QByteArrayList& list) const;
    // All section names in file order; empty when they exceed 8,388,608 bytes.
    void ReadSections(QByteArrayList& list) const;
    // "name=value" for each key of the section.
    void ReadSectionValues(const QByteArray& section, QByteArrayList& list) const;
    // "name=value" for each key of every section of that name, each name once with the value reads
    // give, and without the limits above: for moving a section elsewhere before erasing it.
    void ReadWholeSection(const QByteArray& section, QByteArrayList& list) const;
    bool SectionExists(const QByteArray& section) const;
    bool ValueExists(const QByteArray& section, const QByteArray& key) const;

    // Removes every section of that name with all its lines.
    bool EraseSection(const QByteArray& section);
    // Removes the first entry of the key.
    bool DeleteKey(const QByteArray& section, const QByteArray& key);
    // Writes go to disk at once; kept for callers that flush at shutdown.
    void UpdateFile() {}

    // The changes in order as WriteString and EraseSection make them, in one read and one write
    // of the file (a write per key rewrites the whole file each time). Empty names are skipped.
    bool WriteChanges(const QList<TIniChange>& changes);

    // Key names joined by ",".
    QByteArray ReadSectionKeysText(const QByteArray& section) const;
    // Erases the section, then writes each line as name (before the first "=", trimmed) and value
    // (after it); a line without "=" is a name with an empty value; empty names are skipped.
    bool WriteSectionValues(const QByteArray& section, const QByteArrayList& lines);
    // Removes every entry of the section whose name equals the key (without regard to case).
    // An absent key leaves the file untouched.
    bool RemoveKey(const QByteArray& section, const QByteArray& key);
    // Every value that begins with oldFolder (without regard to case) gets each occurrence of
    // oldFolder replaced by newFolder. True when any value changed.
    bool ReplaceRootFolder(const QByteArray& oldFolder, const QByteArray& newFolder);

private:
    QByteArray m_fileName;
};

// Removes every line that is exactly "=" from the file (its encrypted twin counts as the file);
// writes it back plain. False when the file is missing or cannot be read or written.
bool CleanIniFile(const QByteArray& fileName);
