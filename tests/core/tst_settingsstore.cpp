// The settings store against its file: a store of an earlier run, writes that fail, a kill
// during a write, two processes on one store and the write at the program's end.

#include "core/settingsfile.h"
#include "core/settingsstore.h"
#include "tests/support/logcapture.h"
#include "tests/support/queuedsignalspy.h"
#include "tests/support/scopedfilepermissionsobeyed.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <optional>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kWaitMs = 60000;
// Set in a child run of this test: what it does, and the directory of its settings.
const char kChildVariable[] = "TANDREL_STORE_CHILD";
const char kChildConfigVariable[] = "TANDREL_STORE_CHILD_CONFIG";
const char kKillChild[] = "kill";
const char kShareChild[] = "share";
const char kExitChild[] = "exit";
// Entries enough that a write of the file lasts a while.
constexpr int kFillerEntries = 20000;
constexpr int kShareRounds = 6;
constexpr int kShareEntries = 40;

QVariantHash entryFor(int i)
{
    return {{QStringLiteral("title"), QStringLiteral("Artist %1 - Song, \"live\" %1").arg(i)},
            {QStringLiteral("duration"), 60 + i % 600},
            {QStringLiteral("webpage"),
             QUrl(QStringLiteral("http://www.youtube.com/watch?v=v%1").arg(i))}};
}

QString storeFile(const QString &configDir)
{
    return configDir + QStringLiteral("/Tandrel Org./Tandrel.conf");
}

// The store's file as the next run of a settings object reads it: a copy at a path that no
// settings object of this process has read, with its keys and values.
QVariantMap onDisk(const QString &file, bool *ok = nullptr)
{
    static int copies = 0;
    const QString copy =
        TestSupport::TestEnvironment::tempDir() + QStringLiteral("/copy%1.conf").arg(++copies);
    QVariantMap values;
    if (QFile::copy(file, copy)) {
        QSettings settings(copy, QSettings::IniFormat);
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
        if (ok)
            *ok = settings.status() == QSettings::NoError;
    } else if (ok) {
        *ok = false;
    }
    QFile::remove(copy);
    return values;
}

bool waitUntilLoaded()
{
    SettingsStore *store = SettingsStore::instance();
    return store->isLoaded() || QSignalSpy(store, &SettingsStore::loaded).wait(kWaitMs);
}

// A write of everything set so far; true when it was written.
bool writeNow()
{
    SettingsStore *store = SettingsStore::instance();
    TestSupport::QueuedSignalSpy written(store, &SettingsStore::written);
    TestSupport::QueuedSignalSpy failed(store, &SettingsStore::writeFailed);
    store->flush();
    // A write under way when the flush is asked for ends first and is told too, without the
    // changes made since it began: those are written once no key waits any more.
    const QStringList keys = store->keys();
    const auto allWritten = [&] {
        return std::all_of(keys.cbegin(), keys.cend(),
                           [store](const QString &key) { return store->isWritten(key); });
    };
    return QTest::qWaitFor(
               [&] { return !failed.isEmpty() || (!written.isEmpty() && allWritten()); }, kWaitMs)
        && failed.isEmpty();
}

// The child runs. "kill": filler entries, then writes in rounds, each told on the standard
// output once written, until killed. "share": rounds of entries of its own and a setting,
// beside the test's own process. "exit": one value, and the end of the program at once.
int childMain(int argc, char **argv)
{
    qputenv("XDG_CONFIG_HOME", qgetenv(kChildConfigVariable));
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
    SettingsStore *store = SettingsStore::instance();
    const QByteArray mode = qgetenv(kChildVariable);
    if (mode == kExitChild) {
        store->setValue(QStringLiteral("setAtTheEnd"), entryFor(1));
        return 0;
    }
    if (!waitUntilLoaded())
        return 1;
    if (mode == kKillChild) {
        for (int i = 0; i < kFillerEntries; ++i)
            store->setValue(QStringLiteral("filler%1").arg(i), entryFor(i));
        for (int round = 1;; ++round) {
            for (int i = 0; i < 50; ++i)
                store->setValue(QStringLiteral("r%1_%2").arg(round).arg(i), entryFor(i));
            if (!writeNow())
                return 1;
            std::printf("written %d\n", round);
            std::fflush(stdout);
        }
    }
    for (int round = 0; round < kShareRounds; ++round) {
        for (int i = 0; i < kShareEntries; ++i)
            store->setValue(QStringLiteral("child%1_%2").arg(round).arg(i), entryFor(i));
        store->setValue(QStringLiteral("definition"), QStringLiteral("720p"));
        if (!writeNow())
            return 1;
    }
    return 0;
}

QProcessEnvironment childEnvironment(const char *mode, const QString &configDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), QLatin1String(mode));
    environment.insert(QLatin1String(kChildConfigVariable), configDir);
    return environment;
}

} // namespace

class TstSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeOfAnEarlierRun();
    void failingWrites_data();
    void failingWrites();
    void killDuringAWrite();
    void twoProcessesOnOneStore();
    void exitWaitsForTheLastWrite();

private:
    QString file_;
    QVariantMap earlier_; // what the earlier run wrote
    std::optional<TestSupport::ScopedFilePermissionsObeyed> obeyed_;
};

void TstSettingsStore::initTestCase()
{
    // Before the store's thread starts, which takes this thread's powers.
    obeyed_.emplace();
    file_ = storeFile(TestSupport::TestEnvironment::configDir());
    QVERIFY(QDir().mkpath(QFileInfo(file_).absolutePath()));
    // Values of every kind and text that the format escapes, written by Qt itself.
    earlier_ = {
        {QStringLiteral("downloadsLocation"), QStringLiteral("/home/some one/Mu,sic; \"x\" é")},
        {QStringLiteral("definition"), QStringLiteral("360p")},
        {QStringLiteral("aB3_x-Z9q0w"), entryFor(7)},
        {QStringLiteral("emptyHash"), QVariantHash()},
        {QStringLiteral("notAHash"), QStringLiteral("@starts with an at")},
        {QStringLiteral("list"), QStringList {QStringLiteral("a"), QStringLiteral(" b "), {}}},
        {QStringLiteral("number"), 42},
        {QStringLiteral("bytes"), QByteArray("\x01\x02=;\"\\\n", 8)},
        {QStringLiteral("blanks"), QStringLiteral("  around  ")},
        {QStringLiteral("line breaks"), QStringLiteral("one\ntwo\r\nthree\ttab")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("rect"), QRect(1, 2, 3, 4)},
        {QStringLiteral("size"), QSize(5, 6)},
        {QStringLiteral("point"), QPoint(7, 8)},
        {QStringLiteral("url"), QUrl(QStringLiteral("http://example.org/a b?c=d"))},
        {QStringLiteral("section/inner key"), 3.5},
        {QStringLiteral("%General/odd"), true},
        {QStringLiteral("unicode ключ"), QStringLiteral("значение")},
    };
    for (int i = 0; i < 200; ++i)
        earlier_.insert(QStringLiteral("v%1").arg(i), entryFor(i));
    QSettings earlier(file_, QSettings::IniFormat);
    for (auto it = earlier_.cbegin(); it != earlier_.cend(); ++it)
        earlier.setValue(it.key(), it.value());
    earlier.sync();
    QCOMPARE(earlier.status(), QSettings::NoError);
    // Qt's own reading is the measure.
    earlier_ = onDisk(file_);
    QVERIFY(earlier_.size() > 200);
}

// A file in today's format, made by today's code, reads back whole; changes reach the file
// beside every other key, as Qt reads them.
void TstSettingsStore::storeOfAnEarlierRun()
{
    SettingsStore *store = SettingsStore::instance();
    QCOMPARE(store->fileName(), file_);
    QVERIFY(waitUntilLoaded());
    QStringList keys = store->keys();
    keys.sort();
    QCOMPARE(keys, earlier_.keys());
    for (auto it = earlier_.cbegin(); it != earlier_.cend(); ++it)
        QVERIFY2(store->value(it.key()) == it.value(), qPrintable(it.key()));

    QVariantMap expected = earlier_;
    const auto change = [&](const QString &key, const QVariant &value) {
        store->setValue(key, value);
        if (value.isValid())
            expected.insert(key, value);
        else
            expected.remove(key);
    };
    change(QStringLiteral("downloadsLocation"), QStringLiteral("/chosen"));
    change(QStringLiteral("v5"), QVariant());
    change(QStringLiteral("section/inner key"), QVariant());
    change(QStringLiteral("newEntry"), entryFor(1000));
    change(QStringLiteral("another/section"), QStringLiteral("new"));
    QVERIFY(writeNow());
    QCOMPARE(onDisk(file_), expected);
    // The lines written since the file was read, and a second write over them.
    change(QStringLiteral("newEntry"), entryFor(1001));
    change(QStringLiteral("v6"), entryFor(6000));
    QVERIFY(writeNow());
    QCOMPARE(onDisk(file_), expected);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(store->value(it.key()) == it.value(), qPrintable(it.key()));
    QVERIFY(!store->value(QStringLiteral("v5")).isValid());

    // In the order Qt's settings code keeps, so that the next run finds a key before its index
    // is built.
    SettingsFile file;
    QString error;
    QVERIFY2(SettingsFile::map(file_, &file, &error), qPrintable(error));
    for (const QString &key : expected.keys()) {
        if (!key.contains(u'/'))
            QVERIFY2(file.findInOrder(key), qPrintable(key));
    }
    QVERIFY(!file.findInOrder(QStringLiteral("v5")));
    file.index();
    QVERIFY(file.isOrdered());
}

void TstSettingsStore::failingWrites_data()
{
    QTest::addColumn<bool>("directoryInPlace");
    // A full disk needs a small file system of its own, which only root can mount.
    QTest::newRow("a read-only folder") << false;
    QTest::newRow("a directory in the file's place") << true;
}

// A write that fails is logged with its cause and not reported as written; the next change
// writes it, with every entry.
void TstSettingsStore::failingWrites()
{
    QFETCH(bool, directoryInPlace);
    SettingsStore *store = SettingsStore::instance();
    QVERIFY(waitUntilLoaded());
    QVERIFY(writeNow());
    const QVariantMap before = onDisk(file_);
    const QString folder = QFileInfo(file_).absolutePath();
    const QString aside = file_ + QStringLiteral(".aside");
    if (directoryInPlace) {
        QVERIFY(QFile::rename(file_, aside));
        QVERIFY(QDir().mkdir(file_));
    } else {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }

    TestSupport::LogCapture log;
    TestSupport::QueuedSignalSpy written(store, &SettingsStore::written);
    TestSupport::QueuedSignalSpy failed(store, &SettingsStore::writeFailed);
    const QString key = QStringLiteral("whileFailing");
    store->setValue(key, entryFor(1));
    store->flush();
    QVERIFY(failed.wait(kWaitMs));
    QVERIFY(written.isEmpty());
    const QString cause = failed.first().first().toString();
    QVERIFY(!cause.isEmpty());
    QVERIFY2(log.anyContains(QStringLiteral("Settings not written:")), qPrintable(cause));
    QVERIFY(log.anyContains(cause));
    QVERIFY(!store->isWritten(key));
    QCOMPARE(store->value(key), QVariant(entryFor(1)));

    if (directoryInPlace) {
        QVERIFY(QDir().rmdir(file_));
    } else {
        QVERIFY(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    failed.clear();
    store->setValue(QStringLiteral("afterwards"), entryFor(2));
    QVERIFY(writeNow());
    QVERIFY(store->isWritten(key));
    QVariantMap expected = before;
    expected.insert(key, entryFor(1));
    expected.insert(QStringLiteral("afterwards"), entryFor(2));
    QCOMPARE(onDisk(file_), expected);
    QFile::remove(aside);
}

// A kill at any moment of a write leaves a file that reads, with every entry of the last
// write that ended.
void TstSettingsStore::killDuringAWrite()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    for (int rounds : {2, 3, 5}) {
        QProcess child;
        child.setProcessEnvironment(childEnvironment(kKillChild, config.path()));
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(kWaitMs));
        int last = 0;
        while (last < rounds) {
            QVERIFY2(child.waitForReadyRead(kWaitMs), child.readAllStandardError().constData());
            while (child.canReadLine())
                last = child.readLine().trimmed().split(' ').last().toInt();
        }
        // The next round's write is under way.
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(kWaitMs));
        while (child.canReadLine())
            last = child.readLine().trimmed().split(' ').last().toInt();

        bool ok = false;
        const QVariantMap values = onDisk(storeFile(config.path()), &ok);
        QVERIFY(ok);
        for (int round = 1; round <= last; ++round) {
            for (int i = 0; i < 50; ++i) {
                const QString key = QStringLiteral("r%1_%2").arg(round).arg(i);
                QVERIFY2(values.value(key) == QVariant(entryFor(i)), qPrintable(key));
            }
        }
        QVERIFY(values.contains(QStringLiteral("filler%1").arg(kFillerEntries - 1)));
        QVERIFY(!QFile::exists(storeFile(config.path()) + QStringLiteral(".lock"))
                || child.exitStatus() == QProcess::CrashExit);
    }
}

// This process and a child write the same store at the same time: each keeps the other's
// entries and settings, in the file and in memory.
void TstSettingsStore::twoProcessesOnOneStore()
{
    SettingsStore *store = SettingsStore::instance();
    QVERIFY(waitUntilLoaded());
    QProcess child;
    child.setProcessEnvironment(
        childEnvironment(kShareChild, TestSupport::TestEnvironment::configDir()));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(kWaitMs));
    for (int round = 0; round < kShareRounds; ++round) {
        for (int i = 0; i < kShareEntries; ++i)
            store->setValue(QStringLiteral("parent%1_%2").arg(round).arg(i), entryFor(i));
        store->setValue(QStringLiteral("downloadsLocation"), QStringLiteral("/shared"));
        QVERIFY(writeNow());
    }
    // It may have ended while this process waited for its own writes.
    QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(kWaitMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // What the child wrote last comes in with this process's next write.
    store->setValue(QStringLiteral("last"), 1);
    QVERIFY(writeNow());

    const QVariantMap values = onDisk(file_);
    for (int round = 0; round < kShareRounds; ++round) {
        for (int i = 0; i < kShareEntries; ++i) {
            for (const char *who : {"parent", "child"}) {
                const QString key =
                    QStringLiteral("%1%2_%3").arg(QLatin1String(who)).arg(round).arg(i);
                QVERIFY2(values.value(key) == QVariant(entryFor(i)), qPrintable(key));
                QVERIFY2(store->value(key) == QVariant(entryFor(i)), qPrintable(key));
            }
        }
    }
    QCOMPARE(values.value(QStringLiteral("downloadsLocation")),
             QVariant(QStringLiteral("/shared")));
    QCOMPARE(values.value(QStringLiteral("definition")), QVariant(QStringLiteral("720p")));
    QCOMPARE(store->value(QStringLiteral("definition")), QVariant(QStringLiteral("720p")));
}

// A program that ends at once after a change has it in its file.
void TstSettingsStore::exitWaitsForTheLastWrite()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcess child;
    child.setProcessEnvironment(childEnvironment(kExitChild, config.path()));
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(kWaitMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(onDisk(storeFile(config.path())).value(QStringLiteral("setAtTheEnd")),
             QVariant(entryFor(1)));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return childMain(argc, argv);
    TestSupport::TestEnvironment environment;
    QApplication app(argc, argv);
    TstSettingsStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsstore.moc"
