/*
 * Reads an INI settings store as Qt's settings code writes it, without loading it through
 * QSettings: the file is mapped read-only, or held as given bytes, and index() walks it once with
 * a line reader that follows Qt's rules. For each full key (section prefix plus unescaped key) it
 * records the offset and length of its last line, keeps earlier duplicates in shadowed_, and notes
 * each section's header and end, while ordered_ says whether the top-level keys were strictly
 * increasing. keyOf() and valueOf() decode a single line on demand, reproducing Qt's unescaping of
 * keys, values, lists and the "@Type(...)" forms. lowerBound() binary-searches the raw top-level
 * lines for a key or the place it would go, which relies on those lines being sorted. The Storage
 * is held through a shared pointer.
 */
#include "core/settingsfile.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringList>

#include <cstring>
#include <new>
#include <utility>

#include <sys/stat.h>

namespace {

// Bit flags per byte: Space marks blanks to skip, Special marks bytes where readLine() must stop
// and look; line breaks carry both.
enum CharTrait : unsigned char { Space = 1, Special = 2 };

struct CharTraits
{
    // Indexed by the byte's unsigned value, so each scan tests a byte with one lookup; unlisted
    // bytes have no traits.
    unsigned char of[256] = {};
    constexpr CharTraits()
    {
        for (unsigned char c : {'\t', ' '})
            of[c] = Space;
        for (unsigned char c : {'\n', '\r'})
            of[c] = Space | Special;
        for (unsigned char c : {'"', ';', '=', '\\'})
            of[c] = Special;
    }
};
constexpr CharTraits kTraits;

unsigned char traits(char c)
{
    // The cast makes bytes above 0x7f index 128 to 255 rather than a negative position.
    return kTraits.of[static_cast<unsigned char>(c)];
}

// One logical line from `pos` on, as Qt's reader finds it: blanks and empty lines skipped, a
// line break inside quotes or after a backslash kept in the line, a comment (";") skipped.
// False when no line is left.
bool readLine(QByteArrayView data, qsizetype &pos, qsizetype &lineStart, qsizetype &lineLength,
              qsizetype &equals)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equals = -1;
    // Leading blanks and empty lines are skipped, so lineStart lands on the first byte of a line.
    lineStart = pos;
    while (lineStart < size && (traits(data[lineStart]) & Space))
        ++lineStart;

    qsizetype i = lineStart;
    while (i < size) {
        char ch = data[i];
        // Ordinary bytes are passed in a tight loop; running off the end ends the line there.
        while (!(traits(ch) & Special)) {
            if (++i == size)
                goto done;
            ch = data[i];
        }
        ++i;
        if (ch == '=') {
            // Only the first '=' outside quotes is recorded; a line without one keeps equals at
            // -1.
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            // A break as the line's first byte is treated as an empty line and passed; inside
            // quotes a break stays in the line; otherwise the line ends before it and pos stays on
            // it for the next call.
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // The byte after a backslash always stays in the line; an escaped "\n\r" or "\r\n"
            // pair counts as one break, so the next physical line continues this one.
            if (i < size) {
                const char escaped = data[i++];
                if (i < size) {
                    const char next = data[i];
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ';' that opens the line makes it a comment: skip to its break, then past blanks,
            // and start the line again after it; a later ';' outside quotes ends the line before
            // it.
            if (i == lineStart + 1) {
                while (i < size && (ch = data[i]) != '\n' && ch != '\r')
                    ++i;
                while (i < size && (traits(data[i]) & Space))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    lineLength = i - lineStart;
    // For "a=1\n" this gives lineStart 0, lineLength 3, equals 1 and pos 3; the next call skips
    // the break, finds nothing and returns false.
    return lineLength > 0;
}

// A key's text that Qt's reader takes as it is.
bool isPlainKey(QByteArrayView key)
{
    for (char c : key) {
        // A '%' escape, a backslash or a non-ASCII byte needs decoding; any other key reads the
        // same as Latin-1.
        if (c == '%' || c == '\\' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

QString unescapedKey(QByteArrayView key)
{
    // The usual key needs no unescaping.
    if (isPlainKey(key))
        return QString::fromLatin1(key);

    // As with a value: a byte order mark that starts the key's text is dropped, one further on
    // is a character of it.
    const QString decoded = QStringDecoder(QStringDecoder::Utf8)(key);
    const qsizetype size = decoded.size();
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        // In a key a backslash stands for '/', the group separator.
        if (ch == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        // A '%' that ends the key is kept literally.
        if (ch != u'%' || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        // "%XX" takes two hex digits and "%UXXXX" four, each giving one UTF-16 unit; "%41" becomes
        // 'A'.
        int digits = 2;
        qsizetype first = i + 1;
        if (decoded.at(i + 1) == u'U') {
            ++first;
            digits = 4;
        }
        // Too few characters left for the digits: the '%' is kept and scanning resumes just after
        // it, as it also does when the digits are not hex.
        if (first + digits > size) {
            result += u'%';
            ++i;
            continue;
        }
        bool ok = false;
        const ushort code = QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

void chopTrailingSpaces(QString &text, qsizetype limit)
{
    qsizetype n = text.size();
    // Only blanks at or after limit are dropped, so blanks produced by an escape earlier in the
    // text survive.
    while (n > limit && (text.at(n - 1) == u' ' || text.at(n - 1) == u'\t'))
        --n;
    text.truncate(n);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Callers pass only hex digits, so what is left here is 'A' to 'F'.
    return c - 'A' + 10;
}

// Qt's unescaping of a value's text: quotes, backslash escapes, and commas outside quotes,
// which make it a list. True for a list, in `list`; otherwise the text is in `text`.
bool unescapedValue(QByteArrayView str, QString &text, QStringList &list)
{
    static const char escapeCodes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                          {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                          {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    // One decoder for the whole value, as Qt's reader has: it drops a byte order mark at the
    // start of the value's text and keeps one further on.
    QStringDecoder toUtf16(QStringDecoder::Utf8);
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    // Accumulates the code of a "\x" or octal escape across the hexEscape and octEscape loops.
    char16_t escape = 0;
    qsizetype i = 0;
    qsizetype chopLimit = 0;
    const qsizetype size = str.size();

skipSpaces:
    while (i < size && (str[i] == ' ' || str[i] == '\t'))
        ++i;
normal:
    // Text already gathered, from escapes or earlier runs, sits below chopLimit and is never
    // trimmed.
    chopLimit = text.size();
    while (i < size) {
        switch (str[i]) {
        case '\\': {
            ++i;
            // A backslash that ends the value is dropped.
            if (i >= size)
                goto end;
            const char ch = str[i++];
            for (const auto &code : escapeCodes) {
                if (ch == code[0]) {
                    text += QLatin1Char(code[1]);
                    goto normal;
                }
            }
            // "\x" takes every hex digit that follows, so "\x41" gives 'A'; "\x" with no digit
            // after it adds nothing.
            if (ch == 'x') {
                escape = 0;
                if (i >= size)
                    goto end;
                if (isHexDigit(str[i]))
                    goto hexEscape;
            } else if (ch >= '0' && ch <= '7') {
                escape = char16_t(ch - '0');
                goto octEscape;
            } else if (ch == '\n' || ch == '\r') {
                if (i < size) {
                    const char next = str[i];
                    if ((next == '\n' || next == '\r') && next != ch)
                        ++i;
                }
            }
            chopLimit = text.size();
            break;
        }
        // Quotes toggle; after a closing quote blanks are skipped, and quoted turns off the
        // trimming of trailing blanks for the current item.
        case '"':
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                goto skipSpaces;
            break;
        case ',':
            // A comma outside quotes makes the value a list and ends an item: "a, b" gives ["a",
            // "b"], the blank after the comma skipped by skipSpaces, and "a," gives ["a", ""].
            if (!inQuotes) {
                if (!quoted)
                    chopTrailingSpaces(text, chopLimit);
                if (!isList) {
                    isList = true;
                    list.clear();
                }
                list.append(text);
                text.clear();
                quoted = false;
                ++i;
                goto skipSpaces;
            }
            // Inside quotes a comma is plain text.
            Q_FALLTHROUGH();
        default: {
            // A run of plain bytes up to the next backslash, quote or comma is decoded as UTF-8 in
            // one piece.
            qsizetype j = i + 1;
            while (j < size && str[j] != '\\' && str[j] != '"' && str[j] != ',')
                ++j;
            text += toUtf16(str.sliced(i, j - i));
            i = j;
        }
        }
    }
    if (!quoted)
        chopTrailingSpaces(text, chopLimit);
    goto end;

hexEscape:
    if (i >= size) {
        text += QChar(escape);
        goto end;
    }
    if (isHexDigit(str[i])) {
        escape = char16_t((escape << 4) + hexValue(str[i]));
        ++i;
        goto hexEscape;
    }
    text += QChar(escape);
    goto normal;

octEscape:
    if (i >= size) {
        text += QChar(escape);
        goto end;
    }
    if (str[i] >= '0' && str[i] <= '7') {
        escape = char16_t((escape << 3) + (str[i] - '0'));
        ++i;
        goto octEscape;
    }
    text += QChar(escape);
    goto normal;

end:
    // The item after the last comma joins the list; for a single value list is left as it was.
    if (isList)
        list.append(text);
    return isList;
}

QStringList splitArgs(const QString &s, qsizetype index)
{
    QStringList result;
    QString item;
    // index is the position of '('; a space ends an item and ')' adds the last one, so "@Size(3
    // 4)" from index 5 gives ["3", "4"].
    for (++index; index < s.size(); ++index) {
        const QChar c = s.at(index);
        if (c == u')') {
            result.append(item);
        } else if (c == u' ') {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

QVariant stringToVariant(const QString &s)
{
    // A leading '@' may mark a typed form; "@@" stands for a literal '@'; an unknown form or one
    // with the wrong argument count stays the plain string.
    if (s.startsWith(u'@')) {
        if (s.endsWith(u')')) {
            if (s.startsWith(QLatin1String("@ByteArray("))) {
                // 11 and 8 are the lengths of "@ByteArray(" and "@String("; chopping removes the
                // closing ')', and toLatin1 turns each character back into one byte.
                return QVariant(QStringView(s).sliced(11).chopped(1).toLatin1());
            } else if (s.startsWith(QLatin1String("@String("))) {
                return QVariant(QStringView(s).sliced(8).chopped(1).toString());
            } else if (s.startsWith(QLatin1String("@Variant("))
                       || s.startsWith(QLatin1String("@DateTime("))) {
                const bool dateTime = s.at(1) == u'D';
                QByteArray bytes = QStringView(s).sliced(dateTime ? 10 : 9).toLatin1();
                QDataStream stream(&bytes, QIODevice::ReadOnly);
                // "@DateTime(" values are read with Qt 5.6's stream format and "@Variant(" values
                // with Qt 4.0's.
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant result;
                // A damaged length in the bytes asks for more memory than there is: the value
                // is unreadable, not the whole store.
                try {
                    stream >> result;
                } catch (const std::bad_alloc &) {
                    return QVariant();
                }
                return result;
            } else if (s.startsWith(QLatin1String("@Rect("))) {
                const QStringList args = splitArgs(s, 5);
                if (args.size() == 4)
                    return QVariant(
                        QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt()));
            } else if (s.startsWith(QLatin1String("@Size("))) {
                const QStringList args = splitArgs(s, 5);
                if (args.size() == 2)
                    return QVariant(QSize(args[0].toInt(), args[1].toInt()));
            } else if (s.startsWith(QLatin1String("@Point("))) {
                const QStringList args = splitArgs(s, 6);
                if (args.size() == 2)
                    return QVariant(QPoint(args[0].toInt(), args[1].toInt()));
            } else if (s == QLatin1String("@Invalid()")) {
                return QVariant();
            }
        }
        if (s.startsWith(QLatin1String("@@")))
            return QVariant(s.sliced(1));
    }
    return QVariant(s);
}

QVariant stringListToVariant(const QStringList &list)
{
    // Items without '@' stay strings, and "@@" items lose one '@'; the first item with a single
    // '@' turns the whole result into a QVariantList built from the original items, so ["@@a",
    // "b"] gives ["@a", "b"] and ["@Size(1 2)", "x"] gives [QSize(1, 2), "x"].
    QStringList strings = list;
    for (QString &text : strings) {
        if (!text.startsWith(u'@'))
            continue;
        if (text.size() >= 2 && text.at(1) == u'@') {
            text.remove(0, 1);
            continue;
        }
        QVariantList variants;
        variants.reserve(list.size());
        for (const QString &item : list)
            variants.append(stringToVariant(item));
        return variants;
    }
    return strings;
}

// Where a line's key ends: its first "=" outside quotes.
qsizetype equalsOf(QByteArrayView line)
{
    // The same rule as readLine(): the first '=' outside quotes, a backslash hiding the byte after
    // it.
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == '\\') {
            ++i;
        } else if (ch == '=' && !inQuotes) {
            return i;
        }
    }
    return -1;
}

// The order of the keys as Qt's settings code writes them: of their unescaped texts.
int compareKey(QByteArrayView text, const QString &key)
{
    // A plain key compares as Latin-1 without building a new string; the result orders the same as
    // comparing unescaped keys.
    if (isPlainKey(text))
        return QLatin1String(text.data(), text.size()).compare(key);
    return unescapedKey(text).compare(key);
}

SettingsFile::Stamp stampOfStatus(const struct stat &status)
{
    // Size, modification time in nanoseconds since the epoch, and inode number.
    return {qint64(status.st_size),
            qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            quint64(status.st_ino)};
}

} // namespace

// Either owned bytes or a mapped file; data and size point into whichever is used, and stay null
// and 0 for an empty store.
struct SettingsFile::Storage
{
    QByteArray owned;
    QFile mapped;
    const char *data = nullptr;
    qint64 size = 0;
    Stamp stamp;
};

// Section 0, with the empty prefix, is the top level: keys before any header belong to it.
SettingsFile::SettingsFile() : storage_(std::make_shared<Storage>()), sections_ {Section {}} { }

SettingsFile::SettingsFile(QByteArray bytes) : SettingsFile()
{
    storage_->owned = std::move(bytes);
    storage_->data = storage_->owned.constData();
    storage_->size = storage_->owned.size();
    index();
}

// A missing file gives an empty store and true; only a failure to open or to map returns false
// with `error` set.
bool SettingsFile::map(const QString &path, SettingsFile *file, QString *error)
{
    *file = SettingsFile();
    Storage &storage = *file->storage_;
    storage.mapped.setFileName(path);
    if (!storage.mapped.exists())
        return true;
    if (!storage.mapped.open(QIODevice::ReadOnly)) {
        *error = storage.mapped.errorString();
        return false;
    }
    struct stat status;
    // If fstat fails the stamp stays default.
    if (::fstat(storage.mapped.handle(), &status) == 0)
        storage.stamp = stampOfStatus(status);
    storage.size = storage.mapped.size();
    // An empty file is left unmapped; bytes() is then an empty view.
    if (storage.size == 0)
        return true;
    // The file's own pages, not a copy of them: a store of years is hundreds of megabytes.
    storage.data = reinterpret_cast<const char *>(
        storage.mapped.map(0, storage.size, QFileDevice::MapPrivateOption));
    if (!storage.data) {
        *error = storage.mapped.errorString();
        // Resetting size keeps bytes() an empty view over the null pointer.
        storage.size = 0;
        return false;
    }
    return true;
}

SettingsFile::Stamp SettingsFile::stampOf(const QString &path)
{
    struct stat status;
    // A file that cannot be stat'ed, such as a missing one, gives a default stamp.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return stampOfStatus(status);
}

SettingsFile::Stamp SettingsFile::stamp() const
{
    return storage_->stamp;
}

QByteArrayView SettingsFile::bytes() const
{
    return QByteArrayView(storage_->data, storage_->size);
}

qint64 SettingsFile::topLevelStart() const
{
    const QByteArrayView data = bytes();
    // Past the byte order mark and blanks: when no header comes first, top-level keys start there;
    // a "[General]" header in any case means they start on the next line; any other header returns
    // -1, meaning no top-level run at the file's start.
    qint64 pos = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (pos < data.size() && (traits(data[pos]) & Space))
        ++pos;
    if (pos >= data.size() || data[pos] != '[')
        return pos;
    const qsizetype end = data.indexOf('\n', pos);
    const QByteArrayView header = data.sliced(pos, (end < 0 ? data.size() : end) - pos).trimmed();
    if (header.compare("[general]", Qt::CaseInsensitive) != 0)
        return -1;
    return end < 0 ? data.size() : end + 1;
}

qint64 SettingsFile::lowerBound(const QString &key, bool *equal, Line *found) const
{
    *equal = false;
    const QByteArrayView data = bytes();
    qint64 lo = topLevelStart();
    if (lo < 0)
        return data.size();
    // Search bounds: from the first top-level key to the end of the top-level section when index()
    // found one, otherwise to the end of the data.
    qint64 hi = indexed_ && sections_.first().present ? sections_.first().end : data.size();
    // Lines that start before lo have smaller keys; those that start at hi or later do not.
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        qint64 start = mid;
        // lo is always a line start; for a larger mid, start moves to the first line beginning at
        // or after mid.
        if (mid > lo) {
            const qsizetype previousBreak = data.indexOf('\n', mid - 1);
            start = previousBreak < 0 ? data.size() : previousBreak + 1;
        }
        // If no line begins between mid and hi, the answer lies below mid.
        while (start < hi && (traits(data[start]) & Space))
            ++start;
        if (start >= hi) {
            hi = mid;
            continue;
        }
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        const QByteArrayView line = data.sliced(start, end - start);
        // Unlike keyOf(), the first '=' is taken regardless of quotes.
        const qsizetype equals = line.indexOf('=');
        // Another section, or a line that holds no key: as if greater.
        const int order =
            line.startsWith('[') || equals < 0 ? 1 : compareKey(line.first(equals).trimmed(), key);
        if (order < 0) {
            // A smaller key means every line up to this one is smaller. For "a=1\nc=3\n" and key
            // "b" the search ends at 4, the start of "c=3".
            lo = end + 1;
        } else {
            if (order == 0) {
                *equal = true;
                qsizetype length = line.size();
                while (length > 0 && (traits(line[length - 1]) & Space))
                    --length;
                *found = {start, qint32(length), 0};
            }
            hi = start;
        }
    }
    // lo can pass the end when the last line has no break.
    return std::min<qint64>(lo, data.size());
}

std::optional<SettingsFile::Line> SettingsFile::findInOrder(const QString &key) const
{
    bool equal = false;
    Line line;
    lowerBound(key, &equal, &line);
    if (!equal)
        return std::nullopt;
    return line;
}

qint64 SettingsFile::insertionPoint(const QString &key) const
{
    bool equal = false;
    Line line;
    const qint64 at = lowerBound(key, &equal, &line);
    return at;
}

int SettingsFile::sectionOf(const QString &prefix) const
{
    // Linear search; -1 when no section has that prefix yet.
    for (int i = 0; i < sections_.size(); ++i) {
        if (sections_.at(i).prefix == prefix)
            return i;
    }
    return -1;
}

QString SettingsFile::keyOf(QByteArrayView line)
{
    // A line without '=' is all key.
    const qsizetype equals = equalsOf(line);
    return unescapedKey(line.first(equals < 0 ? line.size() : equals).trimmed());
}

QVariant SettingsFile::valueOf(QByteArrayView line)
{
    const qsizetype equals = equalsOf(line);
    if (equals < 0)
        return {};
    QString text;
    QStringList list;
    const QByteArrayView value = line.sliced(equals + 1);
    text.reserve(value.size());
    // A value with an unquoted comma becomes a list; otherwise a single value.
    return unescapedValue(value, text, list) ? stringListToVariant(list) : stringToVariant(text);
}

QByteArrayView SettingsFile::withBreak(QByteArrayView bytes, const Line &line)
{
    // The slice covers the line and one following "\r", "\n" or "\r\n", so cutting it out removes
    // the whole line.
    qint64 end = line.offset + line.length;
    if (end < bytes.size() && bytes.at(end) == '\r')
        ++end;
    if (end < bytes.size() && bytes.at(end) == '\n')
        ++end;
    return bytes.sliced(line.offset, end - line.offset);
}

void SettingsFile::index()
{
    // Runs at most once per object, even if called again.
    if (indexed_)
        return;
    indexed_ = true;
    ordered_ = true;
    const QByteArrayView data = bytes();
    QString previousTopKey;
    bool anyTopKey = false;
    bool topLevelLeft = false;
    qsizetype pos = 0;
    int current = 0;
    qsizetype lineStart = 0;
    qsizetype lineLength = 0;
    qsizetype equals = -1;
    bool firstLine = true;
    while (readLine(data, pos, lineStart, lineLength, equals)) {
        // Qt's reader trims a key before it drops the byte order mark that starts the file:
        // blanks after the mark stay in the first line's key.
        const bool afterMark =
            std::exchange(firstLine, false) && lineStart == 0 && data.startsWith("\xef\xbb\xbf");
        const qsizetype keyStart = lineStart;
        if (afterMark) {
            // The byte order mark and blanks after it are left out of the recorded line; a line of
            // nothing else is skipped.
            lineStart += 3;
            lineLength -= 3;
            while (lineLength > 0 && (traits(data[lineStart]) & Space)) {
                ++lineStart;
                --lineLength;
            }
            if (lineLength <= 0)
                continue;
        }
        const QByteArrayView line = data.sliced(lineStart, lineLength);
        const qint64 lineEnd =
            withBreak(data, {lineStart, qint32(lineLength), 0}).size() + lineStart;
        if (line.startsWith('[')) {
            // A header's name runs from '[' to ']' or the line's end, trimmed. "General" in any
            // case is the top level; "%General" names a section literally called "General"; other
            // names are unescaped and get a '/' appended as their key prefix.
            qsizetype close = line.indexOf(']');
            if (close < 0)
                close = line.size();
            const QByteArrayView name = line.first(close).sliced(1).trimmed();
            QString prefix;
            if (name.compare("general", Qt::CaseInsensitive) != 0) {
                if (name.compare("%general", Qt::CaseInsensitive) == 0)
                    prefix = QString::fromLatin1(name.sliced(1));
                else
                    prefix = unescapedKey(name);
                prefix += u'/';
            }
            int next = sectionOf(prefix);
            // A repeated header continues the existing section rather than adding one; the
            // section's end moves to its latest line.
            if (next < 0) {
                sections_.append({prefix, line.toByteArray(), 0, false});
                next = int(sections_.size() - 1);
            }
            // Once top-level keys have been seen and another section begins, the top level is no
            // longer one contiguous run, so any later top-level key clears ordered_.
            topLevelLeft = topLevelLeft || (current == 0 && next != 0 && anyTopKey);
            current = next;
            if (sections_.at(current).header.isEmpty())
                sections_[current].header = line.toByteArray();
            sections_[current].end = lineEnd;
            sections_[current].present = true;
            continue;
        }
        // A line with no '=' holds no key and is ignored.
        if (equals < 0)
            continue;
        // The file's mark goes with the first key's text, whose decoding drops it.
        const QByteArrayView keyText = data.sliced(keyStart, equals - keyStart).trimmed();
        QString key = sections_.at(current).prefix + unescapedKey(keyText);
        const Line entry {lineStart, qint32(lineLength), current};
        auto it = lines_.find(key);
        // A duplicate key: the later line wins, the earlier one goes to shadowed_, and the file no
        // longer counts as ordered.
        if (it != lines_.end()) {
            shadowed_.append(*it);
            *it = entry;
            ordered_ = false;
        } else {
            it = lines_.insert(std::move(key), entry);
        }
        if (current == 0) {
            // Top-level keys must increase strictly: "b" after "a" keeps ordered_, while "a" after
            // "b" clears it.
            if (topLevelLeft || (anyTopKey && !(previousTopKey < it.key())))
                ordered_ = false;
            previousTopKey = it.key();
            anyTopKey = true;
        }
        // The section now ends after this line and its break.
        sections_[current].end = lineEnd;
        sections_[current].present = true;
    }
}
