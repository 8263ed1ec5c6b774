#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

// A settings file's bytes in Qt's INI format (the native format of the program's store on
// Linux), kept as they are, with an index of the lines that hold its keys. Lines are found and
// values decoded by the rules of Qt's own reader, so that a key reads as a settings object
// would read it; a value becomes a variant only when it is asked for, through Qt's variant
// serialisation for the "@Variant(...)" form.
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

    SettingsFile();
    // Indexes `bytes`.
    explicit SettingsFile(QByteArray bytes);

    const QByteArray &bytes() const { return bytes_; }
    // The line of each key, the last one where a key stands twice.
    const QHash<QString, Line> &lines() const { return lines_; }
    // Lines of keys that stand again further down; a settings object drops them as it writes.
    const QList<Line> &shadowed() const { return shadowed_; }
    const QList<Section> &sections() const { return sections_; }
    // The section whose keys start with `prefix`; -1 when the file has none.
    int sectionOf(const QString &prefix) const;

    // The key of a line's text as Qt unescapes it ("%20" a blank, "\" a slash), without the
    // section's prefix.
    static QString keyOf(QByteArrayView line);
    // The value of a line's text, as a settings object reads it.
    static QVariant valueOf(QByteArrayView line);
    // The whole line of `line` in `bytes`, with its line break.
    static QByteArrayView withBreak(const QByteArray &bytes, const Line &line);

private:
    void index();

    QByteArray bytes_;
    QHash<QString, Line> lines_;
    QList<Line> shadowed_;
    QList<Section> sections_;
};
