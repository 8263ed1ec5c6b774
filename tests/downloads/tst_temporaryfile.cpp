/*
 * Exercises TemporaryFile through its claim, open, append and close steps: the stream identity it
 * keeps beside the file for a later row, how appends and isAtItsName behave once the file no
 * longer stands at its path, and how its directory follows TMPDIR. Every file is made from pathOf,
 * which maps a suffix to a path inside TemporaryFile::directory(), and cleanup() removes that
 * whole directory after each run so the next starts empty. The tests always claim before opening
 * and open before appending.
 */
#include "downloads/temporaryfile.h"
#include "tests/support/files.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

#include <unistd.h>

using namespace TestSupport;

namespace {

// Suffix 0 gives ".../Song.id.18" and suffix 2 gives ".../Song.id.18-2"; negative suffixes give
// the same as 0.
QString pathOf(int suffix)
{
    return TemporaryFile::directory() + "/Song.id.18"
        + (suffix > 0 ? "-" + QString::number(suffix) : QString());
}

} // namespace

class TstTemporaryFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void identityIsKeptBesideTheFile_data();
    void identityIsKeptBesideTheFile();
    void fileThatLeftItsName_data();
    void fileThatLeftItsName();
    void filesFollowTmpdir();
};

void TstTemporaryFile::cleanup()
{
    // QtTest calls this after every test function and data row.
    QDir(TemporaryFile::directory()).removeRecursively();
}

void TstTemporaryFile::identityIsKeptBesideTheFile_data()
{
    // clang-format off
    QTest::addColumn<bool>("recorded"); // the row that wrote the file recorded its stream
    QTest::addColumn<bool>("fileKept"); // the file is still there for the next row
    QTest::addColumn<QByteArray>("validator");

    // The identity should be read back only when it was recorded and its file was kept; a date is
    // kept as a validator just as an entity tag is.
    QTest::newRow("recorded, read by the next row") << true << true << QByteArray("\"v1\"");
    QTest::newRow("a date for a validator") << true << true << QByteArray("Tue, 15 Dec 2026 10:00:00 GMT");
    QTest::newRow("a leftover without a record") << false << true << QByteArray("\"v1\"");
    QTest::newRow("a record without its file") << true << false << QByteArray("\"v1\"");
    // clang-format on
}

// What identifies the stream outlives the row, beside the file, and goes with the file.
void TstTemporaryFile::identityIsKeptBesideTheFile()
{
    QFETCH(bool, recorded);
    QFETCH(bool, fileKept);
    QFETCH(QByteArray, validator);
    // A total of 48000 bytes with the row's validator.
    const ContentRange::StreamIdentity written {48000, validator};
    {
        // This scope destroys the first object before a second one claims the same name.
        TemporaryFile file(pathOf);
        QVERIFY(file.claim().ok);
        QVERIFY(file.open().ok);
        QCOMPARE(file.append("start"), TemporaryFile::Append::Done);
        if (recorded)
            file.setIdentity(written);
        file.close();
        if (!fileKept)
            QVERIFY(QFile::remove(file.fileName()));
    }
    TemporaryFile next(pathOf);
    QVERIFY(next.claim().ok);
    const ContentRange::StreamIdentity read = next.identity();
    // Without a record or without the file, the identity reads back empty: no validator and a
    // total of -1.
    const bool known = recorded && fileKept;
    QCOMPARE(read.validator, known ? validator : QByteArray());
    QCOMPARE(read.total, known ? written.total : qint64(-1));

    // After remove() no file, hidden ones included, is left in the directory.
    next.remove();
    QCOMPARE(QDir(TemporaryFile::directory()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TstTemporaryFile::fileThatLeftItsName_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("its directory removed") << "directory removed";
    QTest::newRow("renamed away") << "renamed";
    QTest::newRow("another file put in its place") << "replaced";
}

// An open file that no longer stands at its name takes no more writes, and says so.
void TstTemporaryFile::fileThatLeftItsName()
{
    QFETCH(QString, how);
    TemporaryFile file(pathOf);
    QVERIFY(file.claim().ok);
    QVERIFY(file.open().ok);
    QCOMPARE(file.append("start"), TemporaryFile::Append::Done);
    QVERIFY(file.isAtItsName());

    // The name is taken before the file is moved or deleted.
    const QString name = file.fileName();
    if (how == "deleted")
        QVERIFY(QFile::remove(name));
    else if (how == "directory removed")
        QVERIFY(QDir(TemporaryFile::directory()).removeRecursively());
    else if (how == "renamed")
        QVERIFY(QFile::rename(name, name + ".moved"));
    else
        QVERIFY(QFile::remove(name) && (writeFile(name, "theirs"), QFile::exists(name)));

    QVERIFY(!file.isAtItsName());
    // A renamed file is still linked under another name, so the append returns Done though
    // isAtItsName is false; deletion, a removed directory or a replacement gives Gone.
    const bool unlinked = how != "renamed";
    QCOMPARE(file.append("more"),
             unlinked ? TemporaryFile::Append::Gone : TemporaryFile::Append::Done);
    file.close();
    // The stranger's file at the name was not written to.
    if (how == "replaced")
        QCOMPARE(fileBytes(name), QByteArray("theirs"));
    // A claim afterwards makes the name the row's again, lock and all.
    QVERIFY(file.claim().ok);
    // The claim holds the name through a ".lock" file beside it.
    QVERIFY(QFile::exists(file.fileName() + ".lock"));
}

// The temporary files go where TMPDIR names when they are made, however often it changed.
void TstTemporaryFile::filesFollowTmpdir()
{
    const QByteArray before = qgetenv("TMPDIR");
    // TMPDIR is put back when the function returns, even after a failed check.
    const auto restore = qScopeGuard([&before] { qputenv("TMPDIR", before); });
    // "first" comes twice, so a return to an earlier value must be followed too.
    for (const char *name : {"first", "second", "first"}) {
        const QString dir = TestEnvironment::tempDir() + QLatin1Char('/') + QLatin1String(name);
        QVERIFY(QDir().mkpath(dir));
        qputenv("TMPDIR", QFile::encodeName(dir));
        TemporaryFile file(pathOf);
        QVERIFY(file.claim().ok);
        // The expected folder is TMPDIR's canonical path plus "tandrel-" and the effective user
        // id, for example ".../first/tandrel-1000" for uid 1000.
        QCOMPARE(QFileInfo(file.fileName()).dir().absolutePath(),
                 QFileInfo(dir).canonicalFilePath()
                     + QStringLiteral("/tandrel-%1").arg(::geteuid()));
        QVERIFY(QFile::exists(file.fileName() + ".lock"));
    }
}

TANDREL_TEST_MAIN(TstTemporaryFile)
#include "tst_temporaryfile.moc"
