// The settings file: the input is the whole file. The store reads it with a reader of its own,
// which must read every key and value as a settings object of Qt's reads the same file.

#include "fuzzsupport.h"

#include "core/settingsfile.h"

#include <QDataStream>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QUtf8StringView>

#include <new>

namespace {

QByteArray serialised(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

// The bytes say it for every type, NaN and nested lists included.
bool same(const QVariant &a, const QVariant &b)
{
    return a.metaType() == b.metaType() && serialised(a) == serialised(b);
}

} // namespace

// A damaged length in a value makes either reader ask for up to gigabytes, which the sanitizers
// fill slowly: such a request fails at once instead (std::bad_alloc), as it would where there
// is no memory.
extern "C" const char *__asan_default_options()
{
    return "max_allocation_size_mb=256:allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzSupport::input(data, size);
    // Qt keeps the files it parsed and takes one back unread while its time and size stay:
    // every input gets a name of its own.
    static int inputs = 0;
    const QString path = FuzzSupport::tempDir() + QStringLiteral("/settings-%1.ini").arg(++inputs);
    {
        QFile file(path);
        FuzzSupport::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                               && file.write(bytes) == bytes.size(),
                           "cannot write the input");
    }

    const SettingsFile read(bytes);
    QSettings qt(path, QSettings::IniFormat);
    QStringList keys;
    bool readWhole = true;
    try {
        keys = qt.allKeys();
    } catch (const std::bad_alloc &) {
        readWhole = false;
    }
    // Read by now; a run of hours leaves no files behind for the end to remove.
    QFile::remove(path);
    // Qt's reader cannot read the file whole: nothing to measure the store against.
    if (!readWhole)
        return 0;
    // What Qt's reader cannot parse, it reads in part; and bytes that are no UTF-8 each reader
    // replaces in its own way. The store need only survive them.
    if (qt.status() != QSettings::NoError || !QUtf8StringView(bytes).isValidUtf8())
        return 0;

    const QList<QString> ownKeys = read.lines().keys();
    FuzzSupport::check(QSet<QString>(keys.cbegin(), keys.cend())
                           == QSet<QString>(ownKeys.cbegin(), ownKeys.cend()),
                       "the store reads other keys than Qt's reader");
    for (const QString &key : keys) {
        // A key that is no settings path of its own ("", "/a", "a//b") Qt lists, but looks up as
        // another.
        if (key.isEmpty() || key.startsWith(u'/') || key.endsWith(u'/')
            || key.contains(QLatin1String("//")) || !qt.contains(key))
            continue;
        const SettingsFile::Line line = read.lines().value(key);
        const QVariant own =
            SettingsFile::valueOf(QByteArrayView(read.bytes()).sliced(line.offset, line.length));
        QVariant qtValue;
        // Where a damaged length makes Qt's reader ask for more memory than there is, the store
        // reads no value.
        try {
            qtValue = qt.value(key);
        } catch (const std::bad_alloc &) {
            FuzzSupport::check(!own.isValid(), "the store reads a value Qt cannot");
            continue;
        }
        FuzzSupport::check(same(own, qtValue), "the store reads a value as Qt does not");
    }
    return 0;
}
