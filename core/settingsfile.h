#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// A settings file's bytes in Qt's INI format (the native format of the program's store on
// Linux), kept as they are, with an index of the lines that hold its keys. Lines are found and
// values decoded by the rules of Qt's own reader, so that a key reads as a settings object
// would read it; a value becomes a variant only when it is asked for, through Qt's variant
// serialisation for the "@Variant(...)" form.
//
// Qt's settings code writes the keys of a section in order; before the index exists, a key
// of the top level can be found by a binary search of the bytes.
class SettingsFile final
{
public:
    // A logical line "key=value" (which may span several lines of text).
    struct Line
    {
        qint64 offset = 0;
        qint32 length = 0;
        qint32 section = 0; // into sections()
    };
    struct Section
    {
        QString prefix; // "" for the top level, "name/" for [name]
        QByteArray header; // its "[name]" line as the file writes it; empty when it has none
        qint64 end = 0; // just past its last line or its header; where new lines go
        bool present = false; // it has a header or a line in the file
    };
    // Which file a path named, and in what state: it differs after any write that replaced it.
    struct Stamp
    {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &other) const
        {
            return size == other.size && modifiedNs == other.modifiedNs && inode == other.inode;
        }
    };

    SettingsFile();
    // Indexes `bytes`.
    explicit SettingsFile(QByteArray bytes);
    // The file at `path` mapped into memory, not indexed; empty when there is none. False
    // with `error` set when it cannot be read.
    static bool map(const QString &path, SettingsFile *file, QString *error);
    // Of the file at `path` now; the empty stamp when there is none.
    static Stamp stampOf(const QString &path);
    // Of the file that was mapped, taken from the same descriptor: another process that
    // replaces the file meanwhile does not pass for what was read.
    Stamp stamp() const;

    // Finds the lines of the keys and the sections.
    void index();
    bool isIndexed() const { return indexed_; }
    // The top level's keys stand in order, as Qt's settings code writes them.
    bool isOrdered() const { return ordered_; }

    QByteArrayView bytes() const;
    // Keeps bytes() valid for its holder when this file is replaced or goes.
    std::shared_ptr<const void> keepBytes() const { return storage_; }
    // The line of each key, the last one where a key stands twice.
    const QHash<QString, Line> &lines() const { return lines_; }
    // Lines of keys that stand again further down; a settings object drops them as it writes.
    const QList<Line> &shadowed() const { return shadowed_; }
    const QList<Section> &sections() const { return sections_; }
    // The section whose keys start with `prefix`; -1 when the file has none.
    int sectionOf(const QString &prefix) const;
    // The line of `key` at the top level, by a binary search (see above): what a file that
    // Qt's settings code wrote holds, before the index exists.
    std::optional<Line> findInOrder(const QString &key) const;
    // Where a new key of the top level goes in an ordered file: the start of the first line
    // whose key is greater, or the end of the section.
    qint64 insertionPoint(const QString &key) const;

    // The key of a line's text as Qt unescapes it ("%20" a blank, "\" a slash), without the
    // section's prefix.
    static QString keyOf(QByteArrayView line);
    // The value of a line's text, as a settings object reads it.
    static QVariant valueOf(QByteArrayView line);
    // The whole line of `line` in `bytes`, with its line break.
    static QByteArrayView withBreak(QByteArrayView bytes, const Line &line);

private:
    struct Storage;
    // Where the first line of the top level whose key is not less than `key` starts, or the
    // end of the top level; `equal` and `line` tell whether it is the key's own.
    qint64 lowerBound(const QString &key, bool *equal, Line *line) const;
    qint64 topLevelStart() const;

    std::shared_ptr<Storage> storage_;
    bool indexed_ = false;
    bool ordered_ = false;
    QHash<QString, Line> lines_;
    QList<Line> shadowed_;
    QList<Section> sections_;
};
